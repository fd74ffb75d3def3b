// The form collector and the postback links over arbitrary pages: fields of
// any kind and number, select lists that multiply, ASP.NET-style anchors and
// postback calls, catalogue calls cut short. Every edit must stay inside its
// tag and the text, and the form expansion inside its limits. The first byte
// picks the page's address (and so which site rules apply) and the project's
// form settings; the rest is the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/admission/site_values.h"
#include "engine/document/document_processor.h"
#include "engine/forms/form_collector.h"
#include "engine/forms/form_extractors.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scripts/script_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  static const std::string folder = [] {
    char pattern[] = "/tmp/vt-form-collector-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  static size_t records = 0;
  static TDClass* project = [] {
    InitParams();
    InstallScriptExtractors();
    InstallFormExtractors();
    DocumentExtractors() = RegisteredExtractors();
    // The records are counted and freed: no queue runs here.
    FormRecordSink() = [](TDocParseState&, std::unique_ptr<TGetRec>, bool) { ++records; };
    auto* p = new TDClass();
    p->ResetDefaults();
    p->SetURL("http://site.example/dir/index.htm");
    p->Lev = 5;
    p->User = "user";
    p->Psw = "secret";
    return p;
  }();
  const std::string urls[] = {
      "http://site.example/dir/page.htm",
      "http://site.example/dir/page.htm?q=1",
      std::string(kAdviserSectionPage) + "?ORG_PK=1",
      std::string(kCarCatalogueUsed) + "maker_search_w.cgi?baitai=goo&maker_cd=1010",
      std::string(kCarCatalogueUsed) + "summary_w.cgi?a=1&summary_offset=20",
      std::string(kCarCatalogueEnglish) + "bodytype_disp_w.cgi?x=1&offset=3",
      std::string(kBikeCatalogueSearch) + "search_result.cgi?maker=3&model=9",
      "http://other.example/login.htm",
  };
  project->EnableForms = (data[0] & 8) != 0;
  project->pswMethod = (data[0] & 16) != 0 ? 4 : 0;
  project->SkipFormDuplicates = (data[0] & 32) != 0;
  project->EnableScript = (data[0] & 64) == 0;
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
