// Placeholder until the response checks land.
#include "engine/fetch/fetch.h"
#include "engine/model/get_rec.h"

namespace vt::engine {

void OnResponseHeaders(TGetRec&, net::THTTPClient&, bool& handled) { handled = false; }
void OnResponseData(TGetRec&, net::THTTPClient&, const char*, bool&, int32_t) {}
void WriteFileHeader(TGetRec&, net::THTTPClient&, const char*, int32_t& done, int32_t) { done = -1; }
bool IsParsable(const std::string& mimeType, const std::string&) { return mimeType.empty(); }
bool IsFlashMovie(const std::string&, const std::string&) { return false; }
bool ProbeImageSize(const std::string&, const char*, int64_t, int32_t&, int32_t&) { return false; }
std::string ContentDispositionName(const std::string&) { return {}; }

}  // namespace vt::engine
