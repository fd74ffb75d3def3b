// The document processor over arbitrary pages kept in memory, with links
// found and nothing written. The first byte picks the MIME type and the file
// name (and so the dispatch); the rest is the body. It must neither crash
// nor read outside the text, whatever the tags, quotes and blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/document/document_processor.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  static TDClass* project = [] {
    InitParams();
    auto* p = new TDClass();
    p->ResetDefaults();
    p->SetURL("http://site.example/dir/index.htm");
    p->Lev = 5;
    return p;
  }();
  static constexpr const char* kKinds[][2] = {
      {"text/html", "page.htm"},       {"text/html", "menu.js"},
      {"text/xml", "feed.xml"},        {"video/x-ms-asf", "list.asx"},
      {"text/css", "style.css"},       {"application/pdf", "doc.pdf"},
      {"audio/x-mpegurl", "list.m3u"}, {"text/html; charset=utf-8", "page.htm"},
  };
  const auto& kind = kKinds[data[0] & 7];
  project->EnableScript = (data[0] & 8) != 0;
  TGetRec rec;
  rec.URL = "http://site.example/dir/page.htm";
  rec.Project = (data[0] & 16) != 0 ? project : nullptr;
  rec.MIMEType = kind[0];
  rec.FName = kind[1];
  rec.Lev = 3;
  const size_t length = size - 1;
  rec.Buffer = std::make_unique<char[]>(length + 1);
  if (length > 0) std::memcpy(rec.Buffer.get(), data + 1, length);
  rec.BufferEnd = rec.Buffer.get() + length;
  bool deleteTemp = false;
  ProcessDocument(rec, "", "", false, deleteTemp, false, nullptr);
  return 0;
}
