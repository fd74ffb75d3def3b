// URL naming over arbitrary URLs. The first byte picks the options (link
// translation method 2, a record without a project, a script value, the
// ".com" rule), the first line is the URL, the second a page URL, the rest
// local-name rules. Every stored path must lie below the download folder with
// safe components; an admitted http URL's link, written into the page and
// resolved against the page's stored file, must name the URL's stored file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/admission/fuzz_support.h"
#include "engine/admission/url_admission.h"
#include "engine/admission/url_text.h"
#include "engine/model/get_rec.h"
#include "engine/storage/url_names.h"
#include "engine/storage/url_names_test_support.h"

namespace {

using namespace vt::engine;

constexpr const char* kDir = "/srv/dl/";

TDClass& NamingProject() {
  static TDClass* project = [] {
    InitParams();
    auto* p = new TDClass();
    p->ResetDefaults();
    p->Dir = kDir;
    return p;
  }();
  return *project;
}

// The stored path and link form of an admitted http URL; false when the URL
// is not one.
bool AdmittedNames(const std::string& url, std::string& stored, std::string& link) {
  TGetRec admitted;
  admitted.URL = url;
  std::string anchor, last;
  if (!AdmitUrl(admitted, anchor, false, false, last, nullptr, false)) return false;
  if (!StartsWithNoCase(admitted.URL, "http://")) return false;
  stored = admitted.URL;
  int32_t sepCount = 0;
  NamingProject().LocalNameOf(stored, true, nullptr, sepCount);
  TGetRec rec;
  rec.Project = &NamingProject();
  bool row = false;
  UrlToFileName(&rec, admitted.URL, link, row, 0, nullptr, nullptr, false, false, false);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<std::string> lines = fuzzing::InputLines(data + 1, size - 1);
  const std::string& url = lines[0];
  const std::string page = lines.size() > 1 ? lines[1] : "";
  const TSubstitutionRules rules(lines.begin() + std::min<size_t>(lines.size(), 2), lines.end());
  TDClass& project = NamingProject();
  project.LTMethod = (options & 1) != 0 ? 2 : 0;
  RenameComFolders = (options & 8) != 0;

  std::string stored = url;
  int32_t sepCount = 0;
  project.LocalNameOf(stored, true, &rules, sepCount);
  if (!url.empty() && !IsContainedLocalPath(kDir, stored)) std::abort();

  TGetRec rec;
  rec.Project = (options & 2) != 0 ? nullptr : &project;
  std::string link;
  bool row = false;
  TSiteSessionIds ids;
  UrlToFileName(&rec, url, link, row, options >> 4, &rules, nullptr, (options & 4) != 0, (options & 16) != 0, true,
                &ids);
  std::string back = link;
  LocalNameToUrl(back);
  std::string dir, scheme, host, server, removed, path;
  SplitUrl(url, dir, scheme, host, server);
  TLocalLinkPage linkPage;
  linkPage.Project = rec.Project;
  linkPage.PageLocalName = page;
  RelativeLocalLink(link, linkPage, back);
  LinkToLocalPath(url, linkPage, path);
  if (rec.Project != nullptr && !IsContainedLocalPath(kDir, path)) std::abort();
  std::string param = url;
  if (!param.empty()) RemoveUrlParam(param, options % param.size(), removed);
  UnescapeNameChars(url);

  project.LTMethod = 0;
  RenameComFolders = false;
  std::string pageStored, pageLink, targetStored, targetLink;
  if (!AdmittedNames(page, pageStored, pageLink) || !AdmittedNames(url, targetStored, targetLink)) return 0;
  linkPage.Project = &project;
  linkPage.PageLocalName = pageLink;  // as written: this file system tells "A" from "a"
  RelativeLocalLink(targetLink, linkPage, back);
  if (testing::ResolveLink(pageStored, back) != targetStored) std::abort();
  return 0;
}
