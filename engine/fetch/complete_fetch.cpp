// Placeholder until the completion lands.
#include "engine/fetch/fetch.h"
#include "engine/model/get_rec.h"

namespace vt::engine {

void CompleteFetch(TGetRec&, net::THTTPClient&, int32_t) {}
bool NextAltURL(TGetRec& record, bool rotate) {
  if (record.AltURLs.empty()) return false;
  record.URL = record.AltURLs.front();
  record.AltURLs.erase(record.AltURLs.begin());
  if (!rotate) record.AltURLs.push_back(record.URL);
  return true;
}

}  // namespace vt::engine
