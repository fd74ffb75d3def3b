#include "engine/admission/url_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/admission/admission_test_support.h"
#include "engine/admission/site_values.h"
#include "engine/admission/url_admission.h"
#include "engine/admission/url_text.h"
#include "engine/model/engine_locks.h"
#include "engine/model/get_rec.h"

namespace vt::engine {
namespace {

using testing::EngineTest;
using testing::ProjectFromSettings;

class FiltersTest : public EngineTest {
 protected:
  // AdmitUrl's answer and the record after it.
  static bool Admit(TDClass& project, TGetRec& record, const std::string& url) {
    record.URL = url;
    record.Project = &project;
    std::string anchor, last;
    return AdmitUrl(record, anchor, false, false, last, nullptr, false);
  }
};

// Every settings text is a start URL plus what the case needs; groups absent
// from it are empty, so links fall into the Other group (scope 0: the lists).
TEST_F(FiltersTest, RejectCodesFromSettings) {
  const std::string start = "URL=http://start.example/gallery/index.html\n";
  const std::string scopeOne = "FTText.Exts=html\nFTSizes=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1\n";
  struct {
    std::string settings;
    std::string url;
    int32_t code;
  } cases[] = {
      {"FTText.Exts=html\nFTOther.B=xooooo", "http://start.example/gallery/a.zip", kGroupNotTaken},
      {scopeOne, "http://other.example/gallery/a.zip", kOutsideScope},
      {"RSrvsBx=1", "http://other.example/a.zip", kOtherServer},
      {"RSrvsIn=good.example", "http://other.example/a.zip", kServerNotIncluded},
      {"RSrvsEx=bad.example", "http://bad.example/a.zip", kServerExcluded},
      {"RPathBx=1", "http://start.example/other/a.zip", kFolderOutside},
      {"RPathIn=/pics/", "http://start.example/other/a.zip", kFolderNotIncluded},
      {"RPathEx=/private/", "http://start.example/private/a.zip", kFolderExcluded},
      {"RFileBx=1", "http://start.example/gallery/a.zip", kFileNotStart},
      {"RFileIn=*.jpg", "http://start.example/gallery/a.zip", kFileNotIncluded},
      {"RFileEx=*.zip", "http://start.example/gallery/a.zip", kFileExcluded},
      {"SkipURLs=http://start.example/dir/*", "http://start.example/dir/a.gif", kOnSkipList},
      {"", "gopher://start.example/a", kUnknownScheme},
      {"RProtBx=2\nRProt=1", "ftp://start.example/a.zip", kProtocolRefused},
      {"", "file:///etc/passwd", kProtocolRefused},
      {"RProtBx=1", "https://start.example/a.zip", kProtocolRefused},
      {"", "http://start.example/logout.php", kLogoutLink},
      {"", std::string(kNeverFetchedScripts[0]), kSiteScript},
      {"", "http://start.example/gallery/a.zip", kAdmitted},
  };
  for (const auto& c : cases) {
    auto project = ProjectFromSettings(start + c.settings);
    ASSERT_NE(project, nullptr);
    TGetRec record;
    record.Referer = "http://start.example/gallery/index.html";
    const bool admitted = Admit(*project, record, c.url);
    EXPECT_EQ(admitted, c.code == kAdmitted) << c.settings << " " << c.url;
    EXPECT_EQ(record.LinkFlags, c.code) << c.settings << " " << c.url;
  }
}

TEST_F(FiltersTest, GroupsAndTheirFlags) {
  auto project = ProjectFromSettings(
      "URL=http://s.example/\nFTText.Exts=html\nFTImages.Exts=gif|jpg| xo\nFTOther.B=xooooo\n"
      "FTSizes=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
  project->PublishSettings();  // as a run's start does
  TGetRec record;
  EXPECT_EQ(GroupOfExtension(*project, record, kImages, "jpg"), 2);
  EXPECT_EQ(GroupOfExtension(*project, record, kImages, "gif"), 1);
  EXPECT_EQ(record.PFT, &project->Group(kImages));
  EXPECT_EQ(GroupOfExtension(*project, record, kImages, "png"), 0);
  EXPECT_EQ(GroupOfExtension(*project, record, kImages, ""), 0);

  // A group changed after use answers by its new text once the change is
  // published (and by the old one until then), the first line of a doubled
  // extension giving its flag.
  const std::string exts = project->Group(kImages).Exts;
  project->Group(kImages).Exts = "png\r\njpg\r\npng\r\n xo";
  EXPECT_EQ(GroupOfExtension(*project, record, kImages, "png"), 0);
  project->PublishSettings();
  EXPECT_EQ(GroupOfExtension(*project, record, kImages, "png"), 1);
  EXPECT_EQ(GroupOfExtension(*project, record, kImages, "jpg"), 2);
  EXPECT_EQ(GroupOfExtension(*project, record, kImages, "gif"), 0);
  project->Group(kImages).Exts = "png\r\n xo\r\ngif";  // a flag line with extensions after it is none
  project->PublishSettings();
  EXPECT_EQ(GroupOfExtension(*project, record, kImages, "gif"), 1);
  project->Group(kImages).Exts = exts;
  project->PublishSettings();

  // Other is off: an unknown extension is refused, unless the record is a
  // single URL.
  EXPECT_FALSE(Admit(*project, record, "http://s.example/a.xyz"));
  EXPECT_EQ(record.LinkFlags, kGroupNotTaken);
  TGetRec single;
  single.SingleURL = true;
  EXPECT_TRUE(Admit(*project, single, "http://s.example/a.xyz"));
  // Other on: the link is taken there.
  project->Group(kOther).Skip = false;
  project->PublishSettings();
  TGetRec other;
  EXPECT_TRUE(Admit(*project, other, "http://s.example/a.xyz"));
  EXPECT_EQ(other.PFT, &project->Group(kOther));
  // An image tag's link is an image whatever its extension; Text switched
  // off still takes a possible page as Text.
  TGetRec image;
  image.ImgTagLink = true;
  EXPECT_TRUE(Admit(*project, image, "http://s.example/pic.php"));
  EXPECT_EQ(image.PFT, &project->Group(kImages));
  project->Group(kText).Skip = true;
  project->PublishSettings();
  TGetRec page;
  EXPECT_TRUE(Admit(*project, page, "http://s.example/a.html"));
  EXPECT_EQ(page.PFT, &project->Group(kText));
  TGetRec video;
  EXPECT_TRUE(Admit(*project, video, "http://s.example/get_video?video_id=1"));
  EXPECT_EQ(video.PFT, &project->Group(kVideo));
}

TEST_F(FiltersTest, LogoutWords) {
  auto project = ProjectFromSettings("URL=http://s.example/");
  const std::pair<const char*, bool> cases[] = {
      {"http://s.example/LogOut", false},
      {"http://s.example/a?expire=1", false},
      {"http://s.example/a?x=1&expires=2", true},
      {"http://s.example/videoplayback?expire=1", true},
      {"http://s.example/a?q=a%2Cexpire", true},
      {"http://s.example/a.jpg", true},
      // A word after a near miss of its first bytes, one at the very end,
      // and a near miss alone.
      {"http://s.example/blog/logoff", false},
      {"http://s.example/x?bye", false},
      {"http://s.example/dele/te", true},
      // Each word wherever it stands.
      {"http://s.example/a/delete?id=1", false},
      {"http://s.example/logins/out", false},
      {"http://s.example/x/bye", false},
      {"http://s.example/signoff", false},
      {"http://s.example/a?&bye", false},
      // The anchor bytes of the words followed by other bytes, and "expire"
      // ending the address.
      {"http://s.example/dg/bb/xx/da/gx/bd", true},
      {"http://s.example/expire", false},
  };
  // Each also behind a first folder of every length, which moves the words
  // across the scan's block edges.
  constexpr std::string_view kSite = "http://s.example/";
  for (const auto& [url, admitted] : cases) {
    for (size_t length = 0; length < 34; ++length) {
      const std::string folder = length == 0 ? "" : std::string(length, 'a') + "/";
      const std::string moved = std::string(kSite) + folder + std::string(std::string_view(url).substr(kSite.size()));
      TGetRec record;
      EXPECT_EQ(Admit(*project, record, moved), admitted) << moved;
    }
  }
  TGetRec post;
  post.PostData = "action=signoff";
  EXPECT_FALSE(Admit(*project, post, "http://s.example/form"));
  TGetRec joined;  // "&bye" spans the address and its form data
  joined.PostData = "bye=1";
  EXPECT_FALSE(Admit(*project, joined, "http://s.example/form"));
  project->IgnoreLogout = false;
  TGetRec kept;
  EXPECT_TRUE(Admit(*project, kept, "http://s.example/logout"));
}

TEST_F(FiltersTest, OtherServerDepth) {
  auto project = ProjectFromSettings("URL=http://s.example/\nRSrvsBx=1\nOtherSrvLev=2");
  TGetRec record;
  EXPECT_TRUE(Admit(*project, record, "http://other.example/a.zip"));
  EXPECT_TRUE(record.NewLev);
  EXPECT_EQ(record.Lev, 1);
  // A further link from there keeps the level it was given.
  TGetRec further;
  further.NewLev = true;
  further.Lev = 0;
  EXPECT_TRUE(Admit(*project, further, "http://third.example/b.zip"));
  EXPECT_EQ(further.Lev, 0);
  TGetRec home;
  EXPECT_TRUE(Admit(*project, home, "http://www.s.example/c.zip"));
  EXPECT_FALSE(home.NewLev);
}

TEST_F(FiltersTest, FilterListEntries) {
  const TFilterContext folder{TFilterLevel::kFolder, "any.example", {}, {}};
  const TFilterContext file{TFilterLevel::kFile, "img.example", "/pics/2024/", "holiday photo"};
  struct {
    std::vector<std::string> list;
    const char* text;
    bool include;
    const TFilterContext* context;
    bool expected;
  } cases[] = {
      {{"http://*/pics/"}, "/pics/a/", true, &folder, true},
      {{"http://*/pics/"}, "/other/pics/", true, &folder, false},
      {{"http://#any.example/pics/"}, "/pics/", true, &folder, false},
      {{"http://other.example"}, "/x/", true, &folder, true},
      {{"/pics/", "http://other.example"}, "/x/", true, &folder, false},
      {{"LINK:*photo*"}, "a.jpg", true, &file, true},
      {{"link:*cat*"}, "a.jpg", true, &file, false},
      {{"/pics/*/*.jpg"}, "a.jpg", true, &file, true},
      {{"/#pics/*/*.jpg"}, "a.jpg", true, &file, false},
      {{"/*/a"}, "a.jpg", true, &file, true},
      {{"http://img.example/pics/2024/"}, "default.htm", true, &file, true},
      {{"http://*.example/pics/2024/b"}, "a.jpg", true, &file, false},
      {{"/a.j"}, "a.jpg", true, &file, true},
      {{"*.JPG"}, "a.jpg", false, &file, false},
      {{""}, "a.jpg", true, &file, false},
      {{}, "a.jpg", true, &file, true},
      {{"*.gif"}, "a.jpg", false, &file, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchFilterList(c.list, c.text, c.include, *c.context), c.expected)
        << (c.list.empty() ? "" : c.list[0]) << " " << c.text;
  }
  // A flag line switches entries off; a list led by a blank yields nothing.
  EXPECT_EQ(SwitchedOnEntries({"a", "b", "c", " xoX"}), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(SwitchedOnEntries({"a", "b", " o"}), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(SwitchedOnEntries({" a", "b"}).empty());
}

TEST_F(FiltersTest, DomainMatchEndsAtALabel) {
  struct {
    const char* start;
    const char* server;
    bool match;
  } cases[] = {
      {"http://www.site.example/", "img.site.example", true},  {"http://www.site.example/", "site.example", true},
      {"http://www.site.example/", "evilsite.example", false}, {"http://www.mysite.com/", "te.com", false},
      {"http://www.mysite.com/", "mysite.com:8080", true},     {"http://site.example/", "evilsite.example", false},
      {"http://site.example/", "a.b.site.example", true},      {"http://localhost/", "anything.example", true},
  };
  for (const auto& c : cases) {
    auto project = ProjectFromSettings(std::string("URL=") + c.start);
    const TDClass::TSettingsSnapshot settings = project->Settings();
    EXPECT_EQ(DomainMatch(CompileFilterLists(*settings, *project), c.server), c.match) << c.start << " " << c.server;
  }
  TCompiledFilters none;
  EXPECT_TRUE(DomainMatch(none, "x.example"));
}

TEST_F(FiltersTest, CredentialsStayWithTheStartHosts) {
  struct {
    int32_t pswMethod;
    const char* url;
    bool foreign;
  } cases[] = {
      {1, "http://other.example/a", true},
      {1, "http://other.example", true},
      {1, "http://img.site.example/a/b", false},
      {1, "http://evilsite.example/a", true},
      {0, "http://site.example/members/x.jpg", false},
      {0, "http://site.example/public/x.jpg", true},
      {0, "http://other.example/members/x.jpg", true},
  };
  for (const auto& c : cases) {
    auto project = ProjectFromSettings("URL=http://site.example/members/index.html\nUser=anna\nPsw=pw");
    project->pswMethod = c.pswMethod;
    TGetRec record;
    Admit(*project, record, c.url);
    EXPECT_EQ(record.ForeignServer, c.foreign) << c.pswMethod << " " << c.url;
  }
  auto anonymous = ProjectFromSettings("URL=http://site.example/");
  TGetRec record;
  Admit(*anonymous, record, "http://other.example/");
  EXPECT_FALSE(record.ForeignServer);
}

TEST_F(FiltersTest, SplitsUrls) {
  struct {
    const char* url;
    const char* server;
    const char* dir;
    const char* file;
  } cases[] = {
      {"http://u:p@Host:80/a//b\\c.jpg?x=/y", "Host", "/a/b/", "c.jpg?x=/y"},
      {"https://h:443", "h", "/", "default.htm"},
      {"http://h:443/a/", "h:443", "/a/", "default.htm"},
      {"ftp://h/#top", "h", "/", "default.htm#top"},
      {"no-scheme/x", "no-scheme", "/", "x"},
      // Separators in the query are no folders, but read as slashes too.
      {"http://h/a\\\\b/c.php?u=x:\\\\y//z#f/g", "h", "/a/b/", "c.php?u=x:/y/z#f/g"},
      {"http://h?q=/a/b", "h", "?q=/a/b", "default.htm"},
      {"http://h/a/#f", "h", "/a/", "default.htm#f"},
      {"http://h//a//", "h", "/a/", "default.htm"},
      {"http://h\\a\\b.jpg", "h", "/a/", "b.jpg"},
  };
  for (const auto& c : cases) {
    std::string server, dir, file;
    SplitServerDirFile(c.url, server, dir, file);
    EXPECT_EQ(server, c.server) << c.url;
    EXPECT_EQ(dir, c.dir) << c.url;
    EXPECT_EQ(file, c.file) << c.url;
    EXPECT_EQ(ServerOfUrl(c.url), c.server) << c.url;
    std::string fileAlone = "left over";
    FileNameOfUrl(c.url, fileAlone);
    EXPECT_EQ(fileAlone, c.file) << c.url;
  }
}

// The parts found once answer as SplitServerDirFile's own reading: the
// file name, and the extension the file-type groups are chosen by (read
// from the name up to its query or fragment, the default page standing in
// for a missing name), in the URL and in its lowered copy alike.
TEST_F(FiltersTest, PartsFoundOnceAnswerAsTheSplit) {
  struct {
    const char* url;
    const char* file;
    const char* extension;
  } cases[] = {
      {"http://h", "default.htm", "htm"},
      {"http://h:8080", "default.htm", "htm"},
      {"http://h?q=/a/b.jpg", "default.htm", "htm"},
      {"http://h/a/b.jpg?x=/c.png", "b.jpg?x=/c.png", "jpg"},
      {"http://h\\a\\B.JPG", "B.JPG", "JPG"},
      {"http://h/a//b\\\\c.Gif?u=x:\\\\y//z#f/g.png", "c.Gif?u=x:/y/z#f/g.png", "Gif"},
      {"http://h/a/#frag.png", "default.htm#frag.png", "htm"},
      {"http://h#f/a.png", "default.htm", "htm"},
      {"http://h?q#f/a.png", "default.htm", "htm"},
      {"ftp://h/dir/#/x.jpg", "default.htm#/x.jpg", "htm"},
      {"http://h/a/?.jpg", "?.jpg", "."},
      {"http://h/a/b.tar.gz#x", "b.tar.gz#x", "gz"},
      {"http://h/a.b/", "default.htm", "htm"},
      {"http://h/.htaccess", ".htaccess", "htaccess"},
      {"http://h/file.", "file.", "."},
      {"http://h/p%2Ejpg", "p%2Ejpg", "."},
      {"http://h/a%2Fb.png%3Fx", "a%2Fb.png%3Fx", "png%3Fx"},
      {"http://b\xC3\xBC"
       "cher.example/Bild.J\xC3\x96",
       "Bild.J\xC3\x96", "J\xC3\x96"},
      {"http://xn--bcher-kva.example:8080/x.gif", "x.gif", "gif"},
      {"http://u:p@h:80/x.png?y", "x.png?y", "png"},
      {"http://u@h/a.b@c/d.jpg", "d.jpg", "jpg"},
      {"https://[::1]:8443/v/clip.MP4?t=1", "clip.MP4?t=1", "MP4"},
      {"mailto:x@y.jpg", "default.htm", "htm"},
  };
  for (const auto& c : cases) {
    const std::string url = c.url;
    const TUrlParts parts = FindUrlParts(url);
    std::string server, dir, file;
    SplitServerDirFile(url, server, dir, file);
    EXPECT_EQ(file, c.file) << url;
    std::string fromParts = "left over";
    FileNameOfUrl(url, parts, fromParts);
    EXPECT_EQ(fromParts, file) << url;
    EXPECT_EQ(parts.Extension(url), c.extension) << url;
    const std::string lower = LowerAscii(url);
    EXPECT_EQ(parts.Extension(lower), LowerAscii(c.extension)) << url;
    EXPECT_EQ(FindUrlParts(lower).Stop, parts.Stop) << url;
    // A caller that knows the URL holds no query or fragment mark is
    // answered as one that does not.
    if (url.find_first_of("?#") == std::string::npos) {
      const TUrlParts unmarked = FindUrlParts(url, false);
      EXPECT_EQ(unmarked.HostBegin, parts.HostBegin) << url;
      EXPECT_EQ(unmarked.HostEnd, parts.HostEnd) << url;
      EXPECT_EQ(unmarked.Stop, parts.Stop) << url;
      EXPECT_EQ(unmarked.Name, parts.Name) << url;
    }
  }
}

// The file-type group follows the extension of the name alone: a query or
// fragment naming another type, or a folder with a dot, does not choose it.
TEST_F(FiltersTest, GroupsFollowTheNamesExtension) {
  auto project = ProjectFromSettings(
      "URL=http://s.example/\nFTText.Exts=htm|html\nFTImages.Exts=gif|jpg\nFTArchive.Exts=zip\n"
      "FTSizes=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
  struct {
    const char* url;
    int32_t group;
  } cases[] = {
      {"http://s.example/a/B.JPG?next=/c.zip", kImages},
      {"http://s.example/a.zip/", kText},
      {"http://s.example/a/#pic.jpg", kText},
      // The query mark behind the host opens the path ("/?"): the name is
      // the query alone, without an extension.
      {"http://s.example?f=/x.jpg", kOther},
      {"http://s.example/a\\b.ZIP", kArchive},
      {"http://s.example/get.zip%3Fid=1", kOther},
  };
  for (const auto& c : cases) {
    TGetRec record;
    Admit(*project, record, c.url);
    EXPECT_EQ(record.PFT, &project->Group(c.group)) << c.url;
  }
}

// Text, images, video, audio, archive and user-defined are asked in that
// order: the first holding an extension takes it, also when it is switched
// off there. Projects judged in turn on one thread each answer by their own
// groups.
TEST_F(FiltersTest, AnExtensionHeldByTwoGroupsGoesToTheFirstAsked) {
  const std::string sizes = "\nFTSizes=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
  auto both = ProjectFromSettings(
      "URL=http://s.example/\nFTText.Exts=htm|jpg\nFTImages.Exts=jpg|png|gif| xxo\n"
      "FTArchive.Exts=zip|png" +
      sizes);
  auto imagesOnly = ProjectFromSettings("URL=http://s.example/\nFTText.Exts=htm\nFTImages.Exts=png|jpg" + sizes);
  struct {
    TDClass* project;
    const char* url;
    int32_t group;
    bool admitted;
  } cases[] = {
      {both.get(), "http://s.example/a.jpg", kText, true},
      {both.get(), "http://s.example/a.png", kImages, true},
      {both.get(), "http://s.example/a.gif", kImages, false},
      {both.get(), "http://s.example/a.zip", kArchive, true},
      {imagesOnly.get(), "http://s.example/a.jpg", kImages, true},
      {both.get(), "http://s.example/b.jpg", kText, true},
  };
  for (const auto& c : cases) {
    TGetRec record;
    EXPECT_EQ(Admit(*c.project, record, c.url), c.admitted) << c.url;
    EXPECT_EQ(record.PFT, &c.project->Group(c.group)) << c.url;
  }
}

// The groups' extensions are looked up in one index of them all: for every
// extension it answers as asking the groups one after the other does (the
// first group holding it, its flag, a group switched off), also for
// extensions longer than a word, doubled lines and a group's flag line.
TEST_F(FiltersTest, TheExtensionIndexAnswersAsTheGroupsInTurn) {
  auto project = ProjectFromSettings(
      "URL=http://s.example/\nFTText.Exts=htm|html|shtml|jpg|JPEG|xhtml\n"
      "FTImages.Exts=jpg|png|gif|jpeg|webp|png| xxoxxo\nFTVideo.Exts=mp4|webm|longextension1|ogv\n"
      "FTAudio.Exts=mp3|ogg|ogv|longextension2| oxx\nFTArchive.Exts=zip|tar.gz|gz|mp3\nFTUDef.Exts=webm|bin|x\n"
      "FTSizes=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
  project->Group(kVideo).Skip = true;
  project->PublishSettings();
  const int32_t asked[] = {kText, kImages, kVideo, kAudio, kArchive, kUDef};
  const char* extensions[] = {"htm",
                              "html",
                              "shtml",
                              "jpg",
                              "jpeg",
                              "png",
                              "gif",
                              "webp",
                              "mp4",
                              "webm",
                              "ogv",
                              "mp3",
                              "ogg",
                              "zip",
                              "gz",
                              "bin",
                              "x",
                              "xhtml",
                              "longextension1",
                              "longextension2",
                              "longextension3",
                              "htmlx",
                              "h",
                              "pdf",
                              "tar",
                              "j"};
  for (const char* extension : extensions) {
    TGetRec walked;
    int32_t answer = 0;
    for (const int32_t group : asked) {
      answer = GroupOfExtension(*project, walked, group, extension);
      if (answer != 0) break;
    }
    TGetRec record;
    const bool admitted = Admit(*project, record, std::string("http://s.example/a.") + extension);
    if (answer == 0) {
      EXPECT_TRUE(record.PFT == nullptr || record.PFT == &project->Group(kOther)) << extension;
      continue;
    }
    EXPECT_EQ(record.PFT, walked.PFT) << extension;
    EXPECT_EQ(admitted, answer == 1) << extension;
  }
}

TEST_F(FiltersTest, StartListsAndMaskListsExpandMacros) {
  auto project = ProjectFromSettings(
      "URL=http://www.Site.example/gal/p1.html|#comment|ftp://files.example/pub/\n"
      "RFileIn=p{:1..3}.jpg");
  const TDClass::TSettingsSnapshot settings = project->Settings();
  const TCompiledFilters& filters = CompileFilterLists(*settings, *project);
  EXPECT_EQ(filters.StartServers.Items(),
            (std::vector<std::string>{"files.example", "site.example", "www.files.example", "www.site.example"}));
  EXPECT_EQ(filters.StartFolders.Items(), (std::vector<std::string>{"/gal/", "/pub/"}));
  EXPECT_TRUE(UnderStartFolder(filters, "/gal/x/"));
  EXPECT_FALSE(UnderStartFolder(filters, "/other/"));
  EXPECT_EQ(CompiledMask(*settings, *project, 4), (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg"}));
}

}  // namespace
}  // namespace vt::engine
