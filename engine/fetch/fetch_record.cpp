// Placeholder until the fetch start lands.
#include "engine/fetch/fetch.h"
#include "engine/model/get_rec.h"
#include "engine/scheduler/connection.h"

namespace vt::engine {

void FetchRecord(TGetRec&, TConnection&) {}
bool ParseProxyEntry(const std::string&, int32_t& kind, std::string&, int32_t&, std::string&, std::string&) {
  kind = 0;
  return false;
}
void ApplyProxyEntry(net::THTTPClient&, const std::string&) {}
std::string NextGlobalProxy(int32_t) { return {}; }
void SupplyCookie(TGetRec&, net::THTTPClient&, std::string&) {}
void ReportTorrentFile(TGetRec&, net::THTTPClient&, const std::string&) {}
void GetExistingFile(TGetRec&, net::THTTPClient&, std::string&) {}

}  // namespace vt::engine
