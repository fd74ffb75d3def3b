// URL names over many hostile URLs from a seeded generator: every stored path
// stays below the download folder with safe components, and for http URLs
// the link written into a page, resolved against that page's stored file,
// names the stored file of its target.
//
// 100,000 URLs by default; VT_URL_NAMES_COUNT asks for another number (the
// full run is 1,000,000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/admission/url_admission.h"
#include "engine/admission/url_text.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/storage/url_names.h"
#include "engine/storage/url_names_test_support.h"

namespace vt::engine {
namespace {

// Builds random URLs from lists of awkward pieces and puts each through local naming twice, with a
// plain project and with one whose rules try to climb. URLs that admission accepts as http go on
// to a second check, where the previous accepted URL plays the page and the current one the link
// target. Failures are counted in full but only a few are kept as examples, reported after the
// loop. The generator's state is the only source of chance, so a run repeats from its seed.
constexpr const char* kHostileDir = "/srv/dl/";

// Hostile URLs: path-climbing forms in every disguise, odd hosts and ports,
// user information, control bytes, long segments, what admission decodes
// and what naming escapes.
class THostileUrls {
 public:
  explicit THostileUrls(uint64_t seed) : random_(seed) {}

  // Assembles scheme, host, up to six separated segments, a query in one URL of four and a
  // fragment in one of eight. The result is empty when the empty scheme and host meet with nothing
  // after them. Adding a draw or a list entry changes the URLs that follow for the same seed.
  std::string Next() {
    std::string url = Pick(kSchemes) + Host();
    const int segments = Number(0, 6);
    for (int i = 0; i < segments; ++i) url += Pick(kSeparators) + Segment();
    if (Number(0, 3) == 0) {
      url += "?";
      const int parts = Number(1, 3);
      for (int i = 0; i < parts; ++i) url += Segment() + Pick(kQueryGlue);
    }
    if (Number(0, 7) == 0) url += "#" + Segment();
    return url;
  }

 private:
  static constexpr std::string_view kSchemes[] = {"http://", "http://", "http://", "HTTP://", "https://", "ftp://",
                                                  "file://", "mms://",  "mmst://", "rtsp://", "pnm://",   "flex://",
                                                  "xyz://",  "",        "c:/",     "\\\\",    "http:///"};
  static constexpr std::string_view kHosts[] = {
      "host",    "Host.Example", "..",        ".",   "",       "u:pw@host", "a@..",
      "host:80", "host:8080",    "h%41st",    "con", "..%20",  "h\x1F",     "host:21",
      "x:80:80", "h/../..",      "h\\..\\..", "@",   "%2e%2e", "h?q=1",     "prn"};
  static constexpr std::string_view kSegments[] = {"..",
                                                   ".",
                                                   "..%20",
                                                   "%2e%2e",
                                                   ".%20",
                                                   "%20",
                                                   "a%20",
                                                   "\\..\\",
                                                   "x",
                                                   "con",
                                                   "com1%20x",
                                                   "a:80",
                                                   "%",
                                                   "%2",
                                                   "%7e",
                                                   "%2f",
                                                   "\x1F",
                                                   "_3a",
                                                   "a_2f",
                                                   "%21%28%5b",
                                                   "&#46;&#46;",
                                                   "&#0046;",
                                                   "&amp;",
                                                   "\t",
                                                   "\r\n",
                                                   "..\\",
                                                   "*<>|\"",
                                                   "@",
                                                   "~",
                                                   "%5D+",
                                                   " ",
                                                   "..%20%20",
                                                   ";jsessionid=1..",
                                                   "PHPSESSID=2",
                                                   "?sessionid=3",
                                                   "a.htm",
                                                   "b.jpg",
                                                   "%c3%a9",
                                                   "\xC3\xA9",
                                                   "/",
                                                   "//",
                                                   ":",
                                                   "%25",
                                                   "%2B",
                                                   "...",
                                                   ". ",
                                                   "%20%20",
                                                   "%2F..%2F"};
  static constexpr std::string_view kSeparators[] = {"/", "/", "/", "\\", "//", "/./", "/../"};
  static constexpr std::string_view kQueryGlue[] = {"&", "/", "=", "\\", "?", ""};

  // The array's length is deduced, so a list can grow without other changes. Number includes both
  // ends, hence N - 1.
  template <size_t N>
  std::string Pick(const std::string_view (&list)[N]) {
    return std::string(list[static_cast<size_t>(Number(0, N - 1))]);
  }
  int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // One host in sixteen is a run of 60 to 300 letters, which falls on both sides of the 255 bytes
  // a component may have.
  std::string Host() {
    if (Number(0, 15) == 0) return std::string(static_cast<size_t>(Number(60, 300)), 'h');
    return Pick(kHosts);
  }
  // Of twenty draws one gives a long segment, one raw bytes, one two joined entries and seventeen
  // a single entry. Joining makes forms the list lacks: "." and ".%20" become "..%20".
  std::string Segment() {
    switch (Number(0, 19)) {
      case 0:
        return std::string(static_cast<size_t>(Number(200, 300)), 'a');
      case 1: {
        std::string bytes;
        const int n = Number(1, 12);
        // Zero is among these bytes, so a URL may hold one in its middle and has to stay a
        // std::string throughout; a C string would cut it short.
        for (int i = 0; i < n; ++i) bytes += static_cast<char>(Number(0, 255));
        return bytes;
      }
      case 2:
        return Pick(kSegments) + Pick(kSegments);
      default:
        return Pick(kSegments);
    }
  }

  std::mt19937_64 random_;
};

class UrlNamesPropertyTest : public testing::EngineTest {};

TEST_F(UrlNamesPropertyTest, HostileUrlsStayInsideAndLinksNameTheStoredFile) {
  int64_t count = 100000;
  // Text that is not a number gives 0. The loop then does nothing and the last expectation fails,
  // as 0 is not greater than 0, so a mistyped count does not pass unnoticed.
  if (const char* asked = std::getenv("VT_URL_NAMES_COUNT")) count = std::atoll(asked);
  TDClass plain;
  plain.ResetDefaults();
  plain.Dir = kHostileDir;
  // A project whose local-name rules climb, and which keeps "_" as written.
  TDClass climbing;
  climbing.ResetDefaults();
  climbing.Dir = kHostileDir;
  climbing.LTMethod = 2;
  // The first rule turns "/x/" into "/../../..\", mixing both separators; the second puts "..%20/"
  // before "a.htm". Both texts also occur among the generated segments, so the rules do get used.
  climbing.Substs = "*\t/x/\t/../../..\\\tX\r\n*\ta.htm\t..%20/a.htm\tX";
  climbing.ApplyAllSubsts = true;
  // Built once, after the settings above are in place, and kept alive for the whole loop, which
  // passes only the raw pointer.
  const auto rules = BuildSubstitutionRules(&climbing, "");

  THostileUrls urls(20261214);
  int64_t outside = 0, unresolved = 0, linksChecked = 0;
  std::vector<std::string> examples;
  std::string pageStored, pageLink;
  for (int64_t i = 0; i < count; ++i) {
    const std::string url = urls.Next();
    if (url.empty()) continue;  // names nothing
    for (TDClass* project : {&plain, &climbing}) {
      // Naming overwrites its argument with the path, so each project needs its own copy of the
      // URL.
      std::string stored = url;
      int32_t sepCount = 0;
      project->LocalNameOf(stored, true, project == &climbing ? rules.get() : nullptr, sepCount);
      if (!IsContainedLocalPath(kHostileDir, stored)) {
        ++outside;
        // Stops at 10 while link failures may fill the list to 20, so broken containment cannot
        // crowd out the link examples.
        if (examples.size() < 10) examples.push_back("outside: " + url + " -> " + stored);
      }
    }
    TGetRec admitted;
    admitted.URL = url;
    std::string anchor, last;
    // From here on the admitted URL counts, not the raw one, as admission may rewrite it. A
    // refused URL leaves the remembered page as it was.
    if (!AdmitUrl(admitted, anchor, false, false, last, nullptr, false)) continue;
    if (!StartsWithNoCase(admitted.URL, "http://")) continue;
    std::string stored = admitted.URL;
    int32_t sepCount = 0;
    plain.LocalNameOf(stored, true, nullptr, sepCount);
    TGetRec rec;
    rec.Project = &plain;
    std::string link;
    bool row = false;
    UrlToFileName(&rec, admitted.URL, link, row, 0, nullptr, nullptr, false, false, false);
    // The first accepted URL has no page before it and only becomes the page for the next.
    if (!pageStored.empty()) {
      TLocalLinkPage page;
      // The page's name as written: with a lower-cased one the common folders
      // could differ in case on this file system.
      page.PageLocalName = pageLink;
      std::string relative;
      RelativeLocalLink(link, page, relative);
      ++linksChecked;
      // The link was made relative to the page's link form but is opened from its stored path, so
      // both must have the same folder depth. From host/a/c/index.htm to host/img/b.jpg the link
      // is "../../img/b.jpg", which has to open /srv/dl/host/img/b.jpg.
      const std::string opened = testing::ResolveLink(pageStored, relative);
      if (opened != stored) {
        ++unresolved;
        if (examples.size() < 20) {
          examples.push_back("link: " + admitted.URL + " stored " + stored + " link " + link + " from " + pageLink +
                             " as " + relative + " opens " + opened);
        }
      }
    }
    // Both forms must come from the same URL, so they move on together, even after a failed check.
    pageStored = stored;
    pageLink = link;
  }
  for (const std::string& example : examples) ADD_FAILURE() << example;
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(unresolved, 0);
  // Guards against a run that proves nothing because admission refused nearly everything: 100,000
  // URLs must give more than 10,000 checked links.
  EXPECT_GT(linksChecked, count / 10);
}

}  // namespace
}  // namespace vt::engine
