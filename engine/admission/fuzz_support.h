// Pieces shared by the admission fuzz targets: the input split into lines,
// and one project with every kind of filter switched on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/params.h"
#include "engine/model/project.h"

namespace vt::engine::fuzzing {

// The input's lines (split at LF only, so that CR and TAB stay inside).
inline std::vector<std::string> InputLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (true) {
    const size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// A project with groups, scopes, server, folder and file lists, a skip list,
// a user and logout links; built once.
inline TDClass& FuzzProject() {
  static TDClass* project = [] {
    InitParams();
    auto* p = new TDClass();
    p->ResetDefaults();
    p->URL = "http://www.site.example/gallery/index.html\r\nhttps://img.example/pics/\r\n#note";
    p->User = "anna";
    p->RSrvsIn = {"*.example", "http://x", " xx"};
    p->RSrvsEx = {"ads.*"};
    p->RPathIn = {"http://*/gallery/", "http://#bad.example/p/", "/pics/"};
    p->RPathEx = {"/private/"};
    p->RFileIn = {"*.jpg", "link:*photo*", "/gallery/*/*.png", "http://img.example/#pics/a"};
    p->RFileEx = {"thumb*"};
    p->SkipURLs.Add("http://www.site.example/skip/*");
    p->Group(kOther).Scope = 4;
    return p;
  }();
  return *project;
}

}  // namespace vt::engine::fuzzing
