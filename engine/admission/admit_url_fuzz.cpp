// AdmitUrl over arbitrary URLs and rule lists. The first byte picks the
// options, the first line is the URL, the second the referer, the rest the
// substitution rules. Without rules the admitted URL must hold no TAB, CR or
// LF and a lower-case host; a file: URL must never pass from a web referer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/admission/fuzz_support.h"
#include "engine/admission/url_admission.h"
#include "engine/admission/url_text.h"
#include "engine/model/get_rec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<std::string> lines = fuzzing::InputLines(data + 1, size - 1);
  TGetRec record;
  record.URL = lines[0];
  record.Referer = lines.size() > 1 ? lines[1] : "";
  record.Project = (options & 1) != 0 ? &fuzzing::FuzzProject() : nullptr;
  record.SingleURL = (options & 2) != 0;
  record.StartingURL = (options & 4) != 0;
  record.ImgTagLink = (options & 8) != 0;
  const TSubstitutionRules rules(lines.begin() + std::min<size_t>(lines.size(), 2), lines.end());
  std::string anchor, last;
  const bool admitted = AdmitUrl(record, anchor, (options & 16) != 0, (options & 32) != 0, last, &rules, true);
  if (!admitted || !rules.empty()) return 0;
  const std::string& url = record.URL;
  if (url.find_first_of("\t\r\n") != std::string::npos) std::abort();
  if (StartsWithNoCase(url, "file:")) {
    if (!record.StartingURL && !StartsWithNoCase(record.Referer, "file:")) std::abort();
    return 0;
  }
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) std::abort();
  const size_t hostEnd = url.find('/', scheme + 3);
  for (size_t i = scheme + 3; i < hostEnd && i < url.size(); ++i) {
    if (url[i] >= 'A' && url[i] <= 'Z') std::abort();
  }
  return 0;
}
