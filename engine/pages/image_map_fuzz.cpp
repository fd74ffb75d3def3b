// The page-element handlers and the site rules over arbitrary pages written
// to a file: image maps of any size and attributes, titles, player regions
// and the rules' in-place edits must stay inside the text and the map limit.
// The first byte picks the page's address (and so which site rules apply);
// the rest is the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/admission/site_values.h"
#include "engine/document/document_processor.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/pages/page_extractors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  static const std::string folder = [] {
    char pattern[] = "/tmp/vt-image-map-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  static TDClass* project = [] {
    InitParams();
    InstallPageExtractors();
    DocumentExtractors() = RegisteredExtractors();
    auto* p = new TDClass();
    p->ResetDefaults();
    p->SetURL("http://site.example/dir/index.htm");
    p->Lev = 5;
    p->ExploreSSMaps = true;
    return p;
  }();
  const std::string urls[] = {
      "http://site.example/dir/page.htm",
      std::string(kNumberedVideoPrefixes[0]) + "4711",
      "http://" + std::string(kNewsChannelHost) + "/video/page.htm",
      "http://" + std::string(kSecondVideoHost) + "/watch.htm",
      "http://" + std::string(kVideoSharingHost) + "/watch.htm",
      std::string(kBookSearchPrefix) + "book.htm",
      "http://" + std::string(kTabletVideoPath) + "clip.htm",
      std::string(kVideoSearchPagePrefixes[0]) + "docid=1",
  };
  project->SkipVideoBlocks = (data[0] & 8) != 0;
  TGetRec rec;
  rec.URL = urls[data[0] & 7];
  rec.Project = project;
  rec.MIMEType = "text/html";
  rec.FName = "page.htm";
  rec.Lev = 3;
  const size_t length = size - 1;
  rec.Buffer = std::make_unique<char[]>(length + 1);
  if (length > 0) std::memcpy(rec.Buffer.get(), data + 1, length);
  rec.BufferEnd = rec.Buffer.get() + length;
  bool deleteTemp = false;
  ProcessDocument(rec, "", folder + "/page.htm", true, deleteTemp, false, nullptr);
  return 0;
}
