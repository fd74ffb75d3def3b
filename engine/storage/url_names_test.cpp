// URL to local file name: the stored path and link form of each case in one
// table, the length and component rules, the helpers and the project hook.
#include "engine/storage/url_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/admission/url_admission.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/storage/file_name_hash.h"
#include "foundation/system/checksums.h"

namespace vt::engine {
namespace {

constexpr const char* kDir = "/srv/dl/";

class UrlNamesTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_.ResetDefaults();
    project_.Dir = kDir;
  }

  // The stored path below kDir ("" when it is not below it).
  std::string Stored(const std::string& url) {
    std::string name = url;
    int32_t sepCount = 0;
    project_.LocalNameOf(name, true, nullptr, sepCount);
    if (!name.starts_with(kDir)) return "outside: " + name;
    return name.substr(std::string(kDir).size());
  }
  // The link form with a record of the project; `row` tells whether the name
  // needs a URL-table row (no table: the answer of a nil handle).
  std::string Link(const std::string& url, bool& row, int32_t tagKind = 0, bool withProject = true) {
    TGetRec rec;
    rec.Project = withProject ? &project_ : nullptr;
    std::string fileName;
    row = false;
    UrlToFileName(&rec, url, fileName, row, tagKind, nullptr, nullptr, false, false, false);
    return fileName;
  }

  TDClass project_;
};

TEST_F(UrlNamesTest, StoredPathAndLinkFormOfEachCase) {
  const std::string a300(300, 'a');
  const std::string host120 = std::string(116, 'h') + ".com";
  const std::string longComponent = a300.substr(0, 245) + FileNameHash(a300.substr(245));
  struct {
    std::string url;
    std::string stored;
    std::string link;
    bool row;
  } cases[] = {
      {"http://host/a b/c.htm", "host/a b/c.htm", "host/a b/c.htm", false},
      {"http://host:80/x.htm", "host/x.htm", "host/x.htm", false},
      {"http://host:8080/x.htm", "host_3A8080/x.htm", "host_3A8080/x.htm", false},
      // Only the default port as written goes: not one ending in its digits,
      // nor one written with a leading zero.
      {"http://host:180/x.htm", "host_3A180/x.htm", "host_3A180/x.htm", false},
      {"http://host:080/x.htm", "host_3A080/x.htm", "host_3A080/x.htm", false},
      {"http://host/dir/", "host/dir/default.htm", "host/dir/default.htm", false},
      {"http://host/p.php?id=5/7", "host/p.php@id=5_2F7", "host/p.php@id=5_2F7", false},
      {"http://host/a%20b%2Bc.htm", "host/a b+c.htm", "host/a%20b%2Bc.htm", false},
      {"http://host/%20/x", "host/_2520/x", "host/_2520/x", false},
      {"http://host/x_3a.htm", "host/x_5F3a.htm", "host/x_5F3a.htm", false},
      {"http://host/con/x.htm", "host/con_/x.htm", "host/con_/x.htm", true},
      {"http://con/x.htm", "con_/x.htm", "con_/x.htm", true},
      {"file://c:/docs/a%20b.htm", "Local Files/docs/a b.htm", "c_3A/docs/a%20b.htm", false},
      {"c:/docs/a%20b.htm", "Local Files/docs/a b.htm", "c_3A/docs/a%20b.htm", false},
      {"\\\\server\\share\\f.txt", "Local Files/server/share/f.txt", "server/share/f.txt", false},
      {"http://u:pw@host/x", "host/x", "host/x", true},
      {"https://host:443/a.jpg", "https@host/a.jpg", "https@host/a.jpg", false},
      {"ftp://host:21/pub/a.zip", "ftp@host/pub/a.zip", "ftp@host/pub/a.zip", false},
      {"mms://host/v.htm", "mms@host/v.htm", "mms@host/v.asf", false},
      // Where the two forms differ by design: flex has a folder only in the
      // link form, rtsp's port 80 is dropped only there.
      {"flex://host/a.swf", "host/a.swf", "flex@host/a.swf", false},
      {"rtsp://host:80/a.rm", "rtsp@host_3A80/a.rm", "rtsp@host/a.rm", false},
      {"rtsp://host/a.rm?cloakport=8080", "rtsp@host/a.rm", "rtsp@host/a.rm", false},
      {"http://host/a?x=1;jsessionid=2", "host/a@x=1", "host/a@x=1", false},
      {"http://host/a?x=1&PHPSESSID=9&y=2", "host/a@x=1&y=2", "host/a@x=1&y=2", false},
      {"http://host/\"*<>|.htm", "host/_2522_2A_3C_3E_7C.htm", "host/_2522_2A_3C_3E_7C.htm", false},
      {"http://host/\xC3\xA9.htm", "host/_25C3_25A9.htm", "host/_25C3_25A9.htm", false},
      {"http://host/a%zz%2", "host/a_25zz_252", "host/a_25zz_252", false},
      {"http://host/a%7eb%2fc", "host/a~b_252fc", "host/a~b_252fc", false},
      // Decided: both forms agree where the stored form alone used to break.
      {"http://host/com1%20x.htm", "host/com_1 x.htm", "host/com_1%20x.htm", true},
      {"http://host/a%20/b", "host/a/b", "host/a/b", true},
      {"http://host/a:80/b", "host/a_3A80/b", "host/a_3A80/b", false},
      {"http://h%41st/x", "h_2541st/x", "h_2541st/x", false},
      {"http://host/x\x1Fy", "host/x_1Fy", "host/x_1Fy", true},
      {std::string("http://host/x\0y/z", 17), "host/x_00y/z", "host/x_00y/z", true},
      // Decided: "." and ".." components cannot climb out.
      {"http://host/..%20/..%20/etc/passwd", "host/_2E_2E/_2E_2E/etc/passwd", "host/_2E_2E/_2E_2E/etc/passwd", true},
      {"http://host/.%20/x", "host/_2E/x", "host/_2E/x", true},
      {"http://host/%2e%2e/x", "host/_252e_252e/x", "host/_252e_252e/x", false},
      {"http://../x", "_2E_2E/x", "_2E_2E/x", true},
      {"http://./x", "_2E/x", "_2E/x", true},
      {"http://host/a/.", "host/a/_2E", "host/a/_2E", true},
      {"http://host/a\\..\\..\\x", "host/a/_2E_2E/_2E_2E/x", "host/a/_2E_2E/_2E_2E/x", true},
      {"http://host/a/../../x", "host/a/_2E_2E/_2E_2E/x", "host/a/_2E_2E/_2E_2E/x", true},
      {"http://host/;jsessionid=1../x", "host/_2E_2E/x", "host/_2E_2E/x", true},
      {"http:///etc/passwd", "etc/passwd", "etc/passwd", false},
      {"c:/../../x", "Local Files/_2E_2E/_2E_2E/x", "c_3A/_2E_2E/_2E_2E/x", true},
      // Decided: a component over 255 bytes keeps 245 and a hash, alike.
      {"http://" + host120 + "/" + a300 + "/b.htm", host120 + "/" + longComponent + "/b.htm",
       host120 + "/" + longComponent + "/b.htm", true},
  };
  for (const auto& c : cases) {
    bool row = false;
    EXPECT_EQ(Stored(c.url), c.stored) << c.url;
    EXPECT_EQ(Link(c.url, row), c.link) << c.url;
    EXPECT_EQ(row, c.row) << c.url;
  }
}

// The names a running project hands out (remembered per thread) are the ones
// made afresh, and follow every naming option changed between two asks.
TEST_F(UrlNamesTest, KnownNamesFollowTheNamingOptions) {
  struct {
    std::string url;
    std::string stored;        // the default page "default.htm"
    std::string otherDefault;  // "index.html"
  } cases[] = {
      {"http://host/dir/", "host/dir/default.htm", "host/dir/index.html"},
      {"http://host/dir/default.htm", "host/dir/default.htm", "host/dir/default.htm"},
      {"http://host/dir/index.html", "host/dir/index.html", "host/dir/index.html"},
      {"http://host/", "host/default.htm", "host/index.html"},
      {"http://host", "host", "host"},
      {"http://host/dir/?q=1", "host/dir/@q=1", "host/dir/@q=1"},
      {"http://host/a.php?x=/con/y", "host/a.php@x=_2Fcon__2Fy", "host/a.php@x=_2Fcon__2Fy"},
      {"http://HOST/Dir/A.JPG", "HOST/Dir/A.JPG", "HOST/Dir/A.JPG"},
      {"http://host/CON/x.htm", "host/CON_/x.htm", "host/CON_/x.htm"},
      {"http://host/cont/con/x", "host/cont/con_/x", "host/cont/con_/x"},
      {"http://host/a/Prn/Com1.txt", "host/a/Prn_/Com_1.txt", "host/a/Prn_/Com_1.txt"},
      {"http://host/com2.a/com1%20b/com1.c", "host/com_2.a/com_1 b/com_1.c", "host/com_2.a/com_1 b/com_1.c"},
      {"http://host/x/con", "host/x/con_", "host/x/con_"},
      {"http://host/pics/prn", "host/pics/prn", "host/pics/prn"},
      {"http://host/p/c/co/cOm1.txt", "host/p/c/co/cOm_1.txt", "host/p/c/co/cOm_1.txt"},
      {"http://host.com/x.jpg", "host.com/x.jpg", "host.com/x.jpg"},
  };
  const auto known = [this](const std::string& url) {
    std::string name;
    project_.LocalNameOf(url, 0, 0, name);
    if (!name.starts_with(kDir)) return "outside: " + name;
    return name.substr(std::string(kDir).size());
  };
  project_.PublishSettings();
  for (const auto& c : cases) {
    EXPECT_EQ(Stored(c.url), c.stored) << c.url;
    EXPECT_EQ(known(c.url), c.stored) << c.url;
    EXPECT_EQ(known(c.url), c.stored) << c.url << " asked again";
  }
  Params().DefaultPage = "index.html";
  for (const auto& c : cases) EXPECT_EQ(known(c.url), c.otherDefault) << c.url;
  RenameComFolders = true;
  EXPECT_EQ(known("http://host.com/x.jpg"), "host.co_/x.jpg");
  RenameComFolders = false;
  EXPECT_EQ(known("http://host.com/x.jpg"), "host.com/x.jpg");
  // Settings published again with another folder: names move with it.
  project_.Dir = "/srv/other/";
  project_.PublishSettings();
  std::string name;
  project_.LocalNameOf("http://host/dir/", 0, 0, name);
  EXPECT_EQ(name, "/srv/other/host/dir/index.html");
  project_.FreeCompiledFilters();
}

// A stored path is the folder written tidily (one separator between names, a
// leading pair kept) followed by the name, whatever shape the folder is given
// in and however folders alternate between calls.
TEST_F(UrlNamesTest, StoredPathsJoinTheFolderInEveryShape) {
  struct {
    std::string dir;
    std::string url;
    std::string path;
  } cases[] = {
      {"", "http://host/dir/", "host/dir/default.htm"},
      {"/", "http://host/a/b.htm", "/host/a/b.htm"},
      {"/srv/dl", "http://host/dir/", "/srv/dl/host/dir/default.htm"},
      {"/srv//dl//", "http://host//a.jpg", "/srv/dl/host/a.jpg"},
      {"\\\\net\\share", "http://host/a.jpg", "//net/share/host/a.jpg"},
      {"///srv", "http://host/a.jpg", "//srv/host/a.jpg"},
      {"/srv\\dl\\", "http://host/a\\b.jpg", "/srv/dl/host/a/b.jpg"},
      {"/srv/dl/", "http://host/", "/srv/dl/host/default.htm"},
      {"/srv/dl/", "http://", "/srv/dl/default.htm"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      std::string name = c.url;
      int32_t sepCount = 0;
      UrlToLocalPath(&project_, name, true, c.dir, sepCount, nullptr, false, true);
      EXPECT_EQ(name, c.path) << c.dir << " " << c.url;
    }
  }
}

TEST_F(UrlNamesTest, OptionsOfTheProjectAndTheLink) {
  bool row = false;
  EXPECT_EQ(Link("http://host/a b/c.htm", row, 0, false), "host/a%20b/c.htm");
  EXPECT_EQ(Link("http://host/dir/", row, 3), "host/dir/");
  EXPECT_EQ(Link("http://host", row), "host/default.htm");
  EXPECT_EQ(Link("http://host/a.htm#top", row), "host/a.htm#top");
  project_.LTMethod = 2;
  EXPECT_EQ(Stored("http://host/x_3a.htm"), "host/x_3a.htm");
  RenameComFolders = true;
  EXPECT_EQ(Stored("http://host.com/x"), "host.co_/x");
  std::string back = "host.co_/x";
  LocalNameToUrl(back);
  EXPECT_EQ(back, "host.com/x");
  RenameComFolders = false;
  Params().DefaultPage = "index.html";
  EXPECT_EQ(Stored("http://host/dir/"), "host/dir/index.html");
}

// Device names and the host's user information and port wherever they stand:
// before, across and after the sixteenth byte, and in both forms.
TEST_F(UrlNamesTest, DeviceNamesUserInfoAndPortsWhereverTheyStand) {
  struct {
    std::string url;
    std::string stored;
    std::string link;
  } cases[] = {
      {"http://host/abcdefgh/con/x.htm", "host/abcdefgh/con_/x.htm", "host/abcdefgh/con_/x.htm"},
      {"http://h/a/b/c/d/e/f/g/h/i/Prn/y", "h/a/b/c/d/e/f/g/h/i/Prn_/y", "h/a/b/c/d/e/f/g/h/i/Prn_/y"},
      {"http://hostname-long/com1.txt", "hostname-long/com_1.txt", "hostname-long/com_1.txt"},
      {"http://host/aaaaaaaaaaaaaaaaaaaa/cat/p", "host/aaaaaaaaaaaaaaaaaaaa/cat/p", "host/aaaaaaaaaaaaaaaaaaaa/cat/p"},
      {"http://host/aaaaaaaaaaaaaaaaaaaa/x/con", "host/aaaaaaaaaaaaaaaaaaaa/x/con_",
       "host/aaaaaaaaaaaaaaaaaaaa/x/con_"},
      {"http://u@v:pw@host:80/x", "host/x", "host/x"},
      {"http://host:80@evil/x", "evil/x", "evil/x"},
      {"http://host/a@b:80/x", "host/a_40b_3A80/x", "host/a_40b_3A80/x"},
      {"http://host:80\\x", "host/x", "host/x"},
      {"http://user@host", "host", "host/default.htm"},
  };
  for (const auto& c : cases) {
    bool row = false;
    EXPECT_EQ(Stored(c.url), c.stored) << c.url;
    EXPECT_EQ(Link(c.url, row), c.link) << c.url;
  }
}

// The link form's scheme folder is told whatever case the scheme is written
// in, a scheme longer than any it knows is a plain one, and the fragment
// after the name (and its default page) is kept as written. Asked one after
// the other, a long name first: no call sees what the one before left.
TEST_F(UrlNamesTest, LinkFormSchemesAndFragments) {
  const std::string longPath = "http://host/" + std::string(150, 'p') + "/x.htm#" + std::string(40, 'f');
  struct {
    std::string url;
    int32_t tagKind;
    std::string link;
  } cases[] = {
      {longPath, 0, "host/" + std::string(150, 'p') + "/x.htm#" + std::string(40, 'f')},
      {"HTTPS://host:443/a.jpg", 0, "https@host/a.jpg"},
      {"MmsT://host:1755/v.htm", 0, "mms@host/v.asf"},
      {"Flex://host/a.swf", 0, "flex@host/a.swf"},
      {"gopher://host/x", 0, "host/x"},
      {"rtsps://host:554/a.rm", 0, "host_3A554/a.rm"},
      {"http://host/dir/#top", 0, "host/dir/default.htm#top"},
      {"http://host/dir/#top", 3, "host/dir/#top"},
      {"http://host#x", 0, "host/default.htm#x"},
      {"http://host/p.htm#a b?c%20/d", 0, "host/p.htm#a b?c%20/d"},
      {"http://host/p.htm", 0, "host/p.htm"},
      // The archive's stub folder mark goes in any case, wherever it stands
      // behind other "_"s; without its "." or its "/" it is a name like any other.
      {"http://host/x.WAY_BACK_STUB/y", 0, "host/x/y"},
      {"http://a_b/c_d/x.Way_Back_Stub/y", 0, "a_b/c_d/x/y"},
      {"http://.way_back_stub/x", 0, "x"},
      {"http://host/way_back_stub/x", 0, "host/way_back_stub/x"},
      {"http://host/x.way_back_stub", 0, "host/x.way_back_stub"},
  };
  for (const auto& c : cases) {
    bool row = false;
    EXPECT_EQ(Link(c.url, row, c.tagKind), c.link) << c.url;
  }
}

TEST_F(UrlNamesTest, LongNamesEndInTheHashOfTheirTail) {
  const std::string tail(250, 'Q');
  // A query early in the name: its mark and 105 characters stay.
  const std::string queryUrl = "http://host/p?" + tail;
  const std::string queryName = "host/p@" + tail;
  const std::string queryKept = queryName.substr(0, 7 + 105) + FileNameHash(queryName.substr(7 + 105));
  EXPECT_EQ(Stored(queryUrl), queryKept);
  bool row = false;
  EXPECT_EQ(Link(queryUrl, row), queryKept);
  EXPECT_TRUE(row);
  // A path: the last early "/" and 100 characters stay; the tail is hashed
  // lower-cased with "\" separators.
  const std::string pathUrl = "http://host/d/" + tail.substr(100) + "/" + tail + ".htm";
  const std::string pathName = "host/d/" + tail.substr(100) + "/" + tail + ".htm";
  std::string rest = pathName.substr(7 + 100);
  for (char& c : rest) c = c == '/' ? '\\' : static_cast<char>(std::tolower(c));
  const std::string pathKept = pathName.substr(0, 107) + FileNameHash(rest);
  EXPECT_EQ(Stored(pathUrl), pathKept);
  EXPECT_EQ(Link(pathUrl, row), pathKept);
  // Kept escapes count as the one character they store, so both forms cut
  // at one place and hash one tail.
  const std::string escaped = "http://host/d/" + std::string(60, 'x') + "%21%28" + tail;
  std::string link = Link(escaped, row);
  LocalNameToUrl(link);
  const std::string stored = Stored(escaped);
  EXPECT_EQ(stored.size(), 7u + 100 + 10);
  EXPECT_EQ(stored.substr(stored.size() - 10), link.substr(link.size() - 10));
  EXPECT_EQ(Link("http://" + std::string(300, 'h') + "/x", row),
            std::string(245, 'h') + FileNameHash(std::string(55, 'h')) + "/x");
}

// The last early "/" is the last one among the first 99 units: a "/" at
// unit 99 is one, at unit 100 it is not. Units, not bytes: an escape the link
// form keeps counts as the one character it stores.
TEST_F(UrlNamesTest, LastEarlySeparatorIsCountedInUnits) {
  struct TCase {
    std::string linkFolder;    // as written in the URL
    std::string storedFolder;  // as stored
  };
  const std::string b = std::string(250, 'B') + ".htm";
  for (const size_t sepUnit : {98u, 99u, 100u, 101u}) {
    const std::string plain(sepUnit - 6, 'a');
    const std::string escapedTail(sepUnit - 7 - 4, 'a');
    for (const TCase& c : {TCase{plain, plain}, TCase{"a%21b/c" + escapedTail, "a!b/c" + escapedTail}}) {
      SCOPED_TRACE(c.linkFolder + " at " + std::to_string(sepUnit));
      const std::string storedName = "host/" + c.storedFolder + "/" + b;
      const size_t early = sepUnit < 100 ? sepUnit : c.storedFolder == plain ? 5 : 9;
      std::string rest = storedName.substr(early + 100);
      for (char& ch : rest) ch = ch == '/' ? '\\' : static_cast<char>(std::tolower(ch));
      const std::string hash = FileNameHash(rest);
      EXPECT_EQ(Stored("http://host/" + c.linkFolder + "/" + b), storedName.substr(0, early + 100) + hash);
      bool row = false;
      const std::string link = Link("http://host/" + c.linkFolder + "/" + b, row);
      const size_t extra = c.linkFolder.size() - c.storedFolder.size();
      EXPECT_EQ(link, ("host/" + c.linkFolder + "/" + b).substr(0, early + 100 + extra) + hash);
    }
  }
}

TEST_F(UrlNamesTest, FileNameHashIsTheSeededElfHashAndTheByteSum) {
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08X26", foundation::ElfHash("abc", 363033528));
  EXPECT_EQ(FileNameHash("abc"), expected);
  EXPECT_EQ(FileNameHash("").substr(8), "00");
  EXPECT_EQ(FileNameHash("abc").size(), 10u);
}

TEST_F(UrlNamesTest, StoredRowsGoThroughTheUrlTable) {
  std::vector<std::pair<std::string, std::string>> rows;
  bool answer = false;
  TUrlTableHooks table;
  table.StoreUrlRow = [&](const std::string& fileName, const std::string& url) {
    rows.emplace_back(fileName, url);
    return answer;
  };
  TGetRec rec;
  rec.Project = &project_;
  std::string fileName;
  bool stored = false;
  UrlToFileName(&rec, "http://u@host/x", fileName, stored, 0, nullptr, &table, false, false, false);
  EXPECT_EQ(fileName, "host/x");
  EXPECT_FALSE(stored);  // recorded: the name reads back through the table
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second, "http://u@host/x");
  answer = true;
  UrlToFileName(&rec, "http://u@host/x", fileName, stored, 0, nullptr, &table, false, false, false);
  EXPECT_TRUE(stored);
  UrlToFileName(&rec, "http://host/plain", fileName, stored, 0, nullptr, &table, false, false, false);
  EXPECT_TRUE(stored);  // never cleared
  EXPECT_EQ(rows.size(), 2u);
  // Without a project nothing is written to the table.
  rec.Project = nullptr;
  stored = false;
  UrlToFileName(&rec, "http://u@host/x", fileName, stored, 0, nullptr, &table, false, false, false);
  EXPECT_TRUE(stored);
  EXPECT_EQ(rows.size(), 2u);
}

TEST_F(UrlNamesTest, ShopSessionsAreRemovedAndKept) {
  TGetRec rec;
  rec.Project = &project_;
  TSiteSessionIds ids;
  std::string fileName;
  bool stored = false;
  UrlToFileName(&rec, "http://www.shop-one.invalid/item?BV_SessionID=@@1.2&BV_EngineID=x9&id=3", fileName, stored, 0,
                nullptr, nullptr, false, false, false, &ids);
  EXPECT_EQ(ids.SessionId, "BV_SessionID=@@1");
  EXPECT_EQ(ids.EngineId, "BV_EngineID=x9");
  EXPECT_EQ(Stored("http://www.shop-one.invalid/item?BV_EngineID=x9&id=3"), "www.shop-one.invalid/item@id=3");
  EXPECT_EQ(Stored("http://other.invalid/item?BV_EngineID=x9&id=3"), "other.invalid/item@BV_EngineID=x9&id=3");
}

TEST_F(UrlNamesTest, SubstitutionRulesCannotClimbOut) {
  project_.Substs = "*\tevil\t../../..\tX";
  std::string name = "http://host/evil/x.jpg";
  int32_t sepCount = 0;
  project_.LocalNameOf(name, true, nullptr, sepCount);
  EXPECT_EQ(name, std::string(kDir) + "host/_2E_2E/_2E_2E/_2E_2E/x.jpg");
  EXPECT_EQ(sepCount, 4);
  // Admission stores the same path as the record's file name.
  TGetRec record;
  record.URL = "http://host/a/b.jpg";
  record.Project = &project_;
  record.SingleURL = true;
  std::string anchor, last;
  ASSERT_TRUE(AdmitUrl(record, anchor, false, false, last, nullptr, false));
  EXPECT_EQ(record.FName, std::string(kDir) + "host/a/b.jpg");
  EXPECT_EQ(record.Path, std::string(kDir) + "host/a");
  EXPECT_EQ(record.RFile, "b.jpg");
}

TEST(UrlNameHelpers, RemoveUrlParam) {
  struct {
    const char* s;
    const char* param;
    const char* result;
    const char* removed;
  } cases[] = {
      {"a?BV=1&x=2", "BV", "a?x=2", "BV=1"},
      {"a?x=2&BV=1", "BV", "a?x=2", "BV=1"},
      {"a?BV=1", "BV", "a", "BV=1"},
      {"a;jsessionid=5?x=1", ";", "a?x=1", ";jsessionid=5"},
      {"a?x=1&BV=1.html", "BV", "a?x=1.html", "BV=1"},
      {"a-BV=1", "BV", "a", "BV=1"},
  };
  for (const auto& c : cases) {
    std::string s = c.s, removed;
    RemoveUrlParam(s, s.find(c.param), removed);
    EXPECT_EQ(s, c.result) << c.s;
    EXPECT_EQ(removed, c.removed) << c.s;
  }
  std::string s = "abc", removed = "old";
  RemoveUrlParam(s, 3, removed);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(removed, "");
}

TEST(UrlNameHelpers, SessionIdsBlankSegmentsAndUnescapes) {
  std::string s = "http://h/a;jsessionid=X1?sessionid=2&k=1&PHPSESSID=z";
  RemoveSessionIds(s);
  EXPECT_EQ(s, "http://h/a?k=1");
  s = "http://h/a;JSESSIONID=1";
  RemoveSessionIds(s);
  EXPECT_EQ(s, "http://h/a;JSESSIONID=1");

  EXPECT_TRUE(IsBlankSegment("h/%20/x", 2));
  EXPECT_TRUE(IsBlankSegment("h/ %20%20\\x", 3));
  EXPECT_FALSE(IsBlankSegment("h/a%20/x", 3));
  EXPECT_FALSE(IsBlankSegment("h%20/x", 1));
  EXPECT_FALSE(IsBlankSegment("h/%20", 2));

  EXPECT_EQ(UnescapeNameChars("a%20b%26%28%29%5B%5D%5b%21%2"), "a b&()[]%5b%21%2");
}

TEST(UrlNameHelpers, LocalNameToUrl) {
  struct {
    const char* name;
    const char* url;
  } cases[] = {
      {"pic@id=3.jpg", "pic?id=3.jpg"},
      {"a_3a_2fb", "a:_2fb"},
      {"a@b_2fc_5Cd_3c_3E", "a?b/c\\d<>"},
      {"x_5F3a_7c_2A_40_25", "x_3a|*@%"},
      {"dir\\file.htm", "dir/file.htm"},
      {"http://host/a@b/c", "http://host/a?b/c"},
      {"http://us@host/a", "http://us@host/a"},
      {"host/dir/qv_def73.htm", "host/dir/"},
      {"host/d@x/qv_def73.htm", "host/d?x/qv_def73.htm"},
      {"\x13\\a_2fb", "\\a/b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.name;
    LocalNameToUrl(s);
    EXPECT_EQ(s, c.url) << c.name;
  }
}

TEST(UrlNameHelpers, SplitUrl) {
  struct {
    const char* url;
    const char* dir;
    const char* scheme;
    const char* host;
    const char* server;
  } cases[] = {
      {"http://host/a/b.htm?x", "host/a/", "http://", "host", "http://host"},
      {"FTP://host/f", "host/", "FTP://", "host", "FTP://host"},
      {"host\\a\\b.htm", "host\\a\\", "http://", "host", "http://host"},
      {"http://host", "", "http://", "", "http://"},
      {"x/y?a/b", "x/", "http://", "x", "http://x"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    std::string dir, scheme, host, server;
    SplitUrl(c.url, dir, scheme, host, server);
    EXPECT_EQ(dir, c.dir) << c.url;
    EXPECT_EQ(scheme, c.scheme) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(server, c.server) << c.url;
  }
}

TEST(UrlNameHelpers, RelativeLocalLink) {
  struct {
    const char* target;
    const char* page;
    const char* link;
  } cases[] = {
      {"host/a/b.jpg", "host/a/index.htm", "b.jpg"},
      {"host/img/b.jpg", "host/a/c/index.htm", "../../img/b.jpg"},
      {"other/b.jpg", "host/a/index.htm", "../../other/b.jpg"},
      {"host/a/index.htm#top", "host/a/index.htm", "#top"},
      {"host/ab/x", "host/a/y", "../ab/x"},
      // Byte for byte: "A" is another folder than "a".
      {"host/A/x.jpg", "host/a/index.htm", "../A/x.jpg"},
      // Common beginnings longer than a compared word, parting inside one,
      // just behind a separator or at the page name's end.
      {"server.example/gallery/2024/pic.jpg", "server.example/gallery/2023/index.htm", "../2024/pic.jpg"},
      {"host/abcdefgh/i/x.jpg", "host/abcdefgh/j/index.htm", "../i/x.jpg"},
      {"host/abcdefg/x.jpg", "host/abcdefg/index.htm", "x.jpg"},
      {"host/a/index.htm", "host/a/index.htm", "index.htm"},
      {"host/a", "host/a/index.htm", "../a"},
      {"host/gallery/index.htm", "host/gallery/index.html", "index.htm"},
      {"host\\a\\b\\x.jpg", "host\\a\\c\\index.htm", "../b\\x.jpg"},
      {"x", "host/a/index.htm", "../../x"},
      {"", "host/a/index.htm", "../../"},
      // A page without a folder, and names parting right at the folder's end.
      {"x.jpg", "index.htm", "x.jpg"},
      {"a/x.jpg", "index.htm", "a/x.jpg"},
      {"host/a/", "host/a/index.htm", "../a/"},
      {"host/a/b/", "host/a/index.htm", "b/"},
      {"host/ab", "host/a/index.htm", "../ab"},
      // Parting at the last byte of a compared word and at the first of
      // the next.
      {"host/ab/x.jpg", "host/ac/index.htm", "../ab/x.jpg"},
      {"host/abcdefg/x.jpg", "host/abcdefh/index.htm", "../abcdefg/x.jpg"},
  };
  for (const auto& c : cases) {
    // With the page's folder worked out per link and once for the page.
    for (const bool folderKnown : {false, true}) {
      TLocalLinkPage page;
      page.PageLocalName = c.page;
      if (folderKnown) page.PageFolderEnd = LocalFolderEnd(c.page);
      std::string link;
      RelativeLocalLink(c.target, page, link);
      EXPECT_EQ(link, c.link) << c.target << (folderKnown ? " (folder known)" : "");
    }
  }
  TLocalLinkPage page;
  page.PageLocalName = "host/a/b/page.htm";
  page.AltLocalName = "host/ref.htm";
  page.UseAltLocalName = true;
  std::string link;
  RelativeLocalLink("host/x.jpg", page, link);
  EXPECT_EQ(link, "x.jpg");
  // Each name goes with its own folder.
  page.PageFolderEnd = LocalFolderEnd(page.PageLocalName);
  page.AltFolderEnd = LocalFolderEnd(page.AltLocalName);
  RelativeLocalLink("host/x.jpg", page, link);
  EXPECT_EQ(link, "x.jpg");
  page.UseAltLocalName = false;
  RelativeLocalLink("host/x.jpg", page, link);
  EXPECT_EQ(link, "../../x.jpg");
}

TEST_F(UrlNamesTest, LinkToLocalPathNamesTheStoredFile) {
  TLocalLinkPage page;
  page.Project = &project_;
  std::string path;
  for (const char* url : {"http://host/a/b.jpg", "https://host/a%20b.jpg", "ftp://host/pub/", "http://host/",
                          "http://host/x?y=1/2", "flex://host/m.swf",
                          // Empty components collapse, as in the stored name.
                          "http://host//a///b.jpg", "\\\\", "\\\\server\\\\share\\"}) {
    LinkToLocalPath(url, page, path);
    EXPECT_EQ(path, std::string(kDir) + Stored(url)) << url;
  }
  LinkToLocalPath("http://host/a.jpg#frag", page, path);
  EXPECT_EQ(path, std::string(kDir) + "host/a.jpg");
  LinkToLocalPath("http://host", page, path);
  EXPECT_EQ(path, std::string(kDir) + "host/default.htm");
  page.Project = nullptr;
  LinkToLocalPath("https://host/dir/", page, path);
  EXPECT_EQ(path, "https@host/dir/default.htm");
  LinkToLocalPath("http://host", page, path);
  EXPECT_EQ(path, "host/default.htm");
}

}  // namespace
}  // namespace vt::engine
