// Placeholder until the saving branch lands.
#include "engine/fetch/fetch.h"
#include "engine/model/get_rec.h"

namespace vt::engine {

void SaveCompleteAnswer(std::unique_ptr<TGetRec>& record, net::THTTPClient&) { DropRecord(record); }
std::unique_ptr<TGetRec> WriteMovedPage(TGetRec&) { return nullptr; }
std::string RelativeMovedPath(const std::string&, const std::string& to) { return to; }
void FileToFolder(TGetRec&, const std::string&) {}
void ParseHandOff(std::unique_ptr<TGetRec>& record, const std::string&, const std::string&, bool, bool) {
  DropRecord(record);
}

}  // namespace vt::engine
