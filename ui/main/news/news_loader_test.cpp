// The news loader: its names, days and list grammar, the banner made safe,
// and whole updates against a scripted news server on 127.0.0.1 (packs by
// bare name and by full address, a body that is no zip archive, a pack whose
// members climb out of their folder, a pack with scripts, a length of 2^40).
#include "ui/main/news/news_loader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/params.h"
#include "foundation/system/registry_routines.h"
#include "net/client/http_client.h"
#include "net/protocols.h"
#include "platform/registry.h"
#include "platform/zip_archive.h"
#include "tests/support/scripted_server.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/main/settings.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;
using vt::testing::TScriptedConnection;
using vt::testing::TScriptedServer;

constexpr char kPackA[] = "11111111-2222-3333-4444-555555555555.zip";
constexpr char kPackB[] = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE.zip";
// MakeLoader leaves RegistryKey as the loader set it, so the checks of the stored day also rest on
// the loader's own default key leading here.
constexpr char kNewsKey[] = "Software\\Quorvane\\Vistrel\\Parameters\\News";
// A fixed day handed over through Today keeps the real date out of the tests; 46000 is B3B0 in
// hexadecimal.
constexpr int32_t kToday = 46000;

TEST(NewsNamesTest, FileNamesOfAddressesAndPackNames) {
  const std::pair<const char*, const char*> urls[] = {
      {"http://host/packs/a.zip", "a.zip"},
      {"http://host/packs/a.zip?x=/y#z", "a.zip"},
      {"http://host/a.zip#frag/b", "a.zip"},
      {"http://host", ""},
      {"a.zip", ""},
      {"ftp://h/d\\e.zip", "e.zip"},
      {"http://host/%2e%2e%2fx.zip", "%2e%2e%2fx.zip"},
  };
  for (const auto& [url, name] : urls) EXPECT_EQ(FileNameFromURL(url), name) << url;

  // A name with no extension passes, so the caller has to check for ".zip" itself. The last row
  // gives its length, 36 + 1 + 4 = 41, because a plain literal would stop at the NUL and leave the
  // accepted 36 characters.
  const std::pair<std::string, bool> names[] = {
      {kPackA, true},
      {"60F09358-B0ED-4672-8ED4-63D9DE327198.zip", true},
      {"60F09358-B0ED-4672-8ED4-63D9DE327198", true},
      {"60F09358B0ED-4672-8ED4-63D9DE327198.zip", false},
      {"60F09358-B0ED-4672-8ED4-63D9DE32719.zip", false},
      {"short.zip", false},
      {"../../../../../../-....-....-....-.....zip", false},
      {"........-....-....-....-....\\.......zip", false},
      {"", false},
      {std::string("60F09358-B0ED-4672-8ED4-63D9DE327198\0.zip", 41), false},
  };
  for (const auto& [name, guid] : names) EXPECT_EQ(IsGuidFileName(name), guid) << name;
}

TEST(NewsNamesTest, UpdateDaysAreStoredAsSixteenHexDigits) {
  EXPECT_EQ(DayToHex(46000), "000000000000B3B0");
  EXPECT_EQ(DayToHex(0), "0000000000000000");
  // Reading is all or nothing: "12G4" gives 0, not 0x12. "FFFFFFFFFF" does not fit 32 bits, and
  // the twenty-digit text gives 0 although its value would be 1, so the length is limited as well
  // as the value. Short and lower-case texts are accepted.
  const std::pair<const char*, int32_t> texts[] = {
      {"000000000000B3B0", 46000}, {"b3b0", 46000}, {"", 0}, {"xyz", 0}, {"12G4", 0}, {"-5", 0}, {"FFFFFFFFFF", 0},
      {"00000000000000000001", 0},
  };
  for (const auto& [text, day] : texts) EXPECT_EQ(HexToDay(text), day) << text;
}

TEST(NewsNamesTest, TheStartDecisionFollowsTheDaysSinceTheLastUpdate) {
  struct TCase {
    int32_t Last;
    int32_t Today;
    bool Due;
  };
  // The limit is inclusive: 46000 - 45995 = 5 is below 6 and not due, 46000 - 45994 = 6 is due. A
  // day in the future counts as due, since otherwise no update would run until the clock had
  // caught up with it.
  const TCase cases[] = {
      {0, kToday, true},             // never updated
      {kToday, kToday, false},       // today
      {kToday - 3, kToday, false},   // three days ago
      {kToday - 5, kToday, false},   // the last day before the interval
      {kToday - 6, kToday, true},    // six days ago
      {kToday - 400, kToday, true},  // long ago
      {kToday + 2, kToday, true},    // a clock set back
      {-3, kToday, true},            // nonsense
  };
  for (const TCase& c : cases) EXPECT_EQ(NewsUpdateDue(c.Last, c.Today, 6), c.Due) << c.Last;
}

TEST(NewsNamesTest, ListLinesAreBareNamesOrAddressesWithNumbers) {
  const std::string folder = "http://news.test/download/packs/";
  // The text mixes "\r\n", "\n" and a lone "\r" as line ends. "=4" has a number but no reference
  // and yields no entry. The NUL is added as a string of its own because a literal would end
  // there, and "g.zip" behind it must not show up.
  const std::vector<TNewsListEntry> entries = ParseNewsList(
      "a.zip=3\r\nhttp://x.test/b.zip\n\nFTP://y.test/c.zip=abc\rHTTPS://z.test/d.zip=12\r\n  \r\n"
      "e.zip=\r\n=4\r\nf.zip" +
          std::string(1, '\0') + "g.zip\r\n",
      folder);
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {folder + "a.zip", 3},        {"http://x.test/b.zip", 9}, {"FTP://y.test/c.zip", 9},
      {"HTTPS://z.test/d.zip", 12}, {folder + "e.zip", 9},      {folder + "f.zip", 9},
  };
  // Stops the test on a wrong count, because the loop below indexes both lists with the same i.
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].URL, expected[i].first) << i;
    EXPECT_EQ(entries[i].Number, expected[i].second) << i;
  }
}

TEST(NewsHtmlTest, TheBannerLosesScriptsFramesFormsHandlersAndForeignAddresses) {
  // Only "a.png" counts as a picture of the pack, so "b.png" below shows what happens to a
  // relative address the pack does not hold.
  const auto isPicture = [](const std::string& name) { return name == "a.png"; };
  struct TCase {
    const char* Html;
    const char* Safe;
  };
  // Some rows depend on details of the parsing. "&#106;" is "j", so addresses are judged after
  // their character references are decoded. A nested object is counted, so the first closing tag
  // does not end the removal. An element never closed takes the rest of the text with it. In "<img
  // src=a.png/>" the slash belongs to the unquoted value, which is then no picture, while "a.png
  // />" keeps its src.
  const TCase cases[] = {
      {"<div class=\"ad\"><a href=\"http://x.test/\" target=\"_blank\"><img src=\"a.png\"></a></div>",
       "<div class=\"ad\"><a href=\"http://x.test/\" target=\"_blank\"><img src=\"a.png\"></a></div>"},
      {"<p>x<script>alert(1)</script>y</p>", "<p>xy</p>"},
      {"<SCRIPT type=text/javascript>a<b</SCRIPT >z", "z"},
      {"<img src=\"a.png\" onerror=\"alert(1)\" OnLoad='x'>", "<img src=\"a.png\">"},
      {"<img src=\"b.png\"><img src=\"../a.png\"><img src=\"file:///etc/passwd\">", "<img><img><img>"},
      {"<a href=\"javascript:alert(1)\">j</a><a href=\" JaVaScRiPt:x\">k</a>", "<a>j</a><a>k</a>"},
      {"<a href=\"&#106;avascript:x\">e</a><a href='HTTPS://y.test/?a=\"1\"'>q</a>",
       "<a>e</a><a href=\"HTTPS://y.test/?a=&quot;1&quot;\">q</a>"},
      {"<iframe src=\"http://x.test/\">in</iframe><frameset><frame src=x></frameset>t", "t"},
      {"<object data=\"x.swf\"><param name=a></object><embed src=\"http://x.test/y.swf\">o", "o"},
      {"<form action=\"http://x.test/\"><input name=p></form>f", "f"},
      {"<!-- <script>x</script> --><!--[if IE]><script>y</script><![endif]-->c", "c"},
      {"<svg><script>x</script><a xlink:href=\"javascript:1\"></a></svg>s", "s"},
      {"<div style=\"color:red\">a</div><div style=\"background:url(javascript:x)\">b</div>",
       "<div style=\"color:red\">a</div><div>b</div>"},
      {"<meta http-equiv=\"refresh\" content=\"0;url=javascript:x\"><base href=\"http://x/\">m", "m"},
      {"1 < 2 > 0 <3", "1 &lt; 2 &gt; 0 &lt;3"},
      {"<script>never ends", ""},
      {"<object><object></object>still inside</object>out", "out"},
      {"<img src=a.png />", "<img src=\"a.png\" />"},
      {"<img src=a.png/>", "<img>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(SanitizeNewsHtml(c.Html, isPicture), c.Safe) << c.Html;
}

TEST(NewsHtmlTest, PicturesOfThePackPointAtTheUnpackedFiles) {
  // The space and the "&" are there on purpose: the first has to be percent-encoded in the URL,
  // the second written as "&amp;" inside the attribute.
  const std::string folder = "/home/u/My News&Co/Temp/";
  const std::string local =
      QUrl::fromLocalFile(QString::fromStdString(folder + "a.png")).toString(QUrl::FullyEncoded).toStdString();
  std::string escaped;
  for (char c : local) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
  struct TCase {
    std::string Html;
    std::string Rewritten;
  };
  // The name is taken after the last "/", "\" or ":", so "x\y:a.png" gives "a.png". An http
  // address is left alone, "datasrc" is not mistaken for "src", and a tag whose quote never closes
  // comes back unchanged.
  const TCase cases[] = {
      {"<img src=\"a.png\">", "<img src=\"" + escaped + "\">"},
      {"<img src=\"x\\y:a.png\">", "<img src=\"" + escaped + "\">"},
      {"<img src=\"a.png\"><img src=\"a.png\">", "<img src=\"" + escaped + "\"><img src=\"" + escaped + "\">"},
      {"<img src=\"http://x.test/a.png\">", "<img src=\"http://x.test/a.png\">"},
      {"<img datasrc=\"a.png\">", "<img datasrc=\"a.png\">"},
      {"<img src=\"a.png", "<img src=\"a.png"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RewriteSrcLinks(c.Html, folder), c.Rewritten) << c.Html;
  EXPECT_EQ(local.find(' '), std::string::npos);
}

// --- whole updates against a scripted news server ------------------------------

// An HTTP/1.0 reply with its length.
std::string NewsReply(const std::string& body, const std::string& status = "200 OK") {
  return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs a loader against a server whose handler looks replies up in replies_ and notes each request
// in requests_. Both are shared with the test body, so they are touched only under lock_. The
// loader's callbacks append to events_, which gives the order in which things were reported.
class NewsLoaderTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    net::InstallBuiltInProtocols();
    engine::InitParams();
    // Set after InitParams, so that the reset does not undo it.
    engine::Params().Timeout = 10000;
    news_ = Path("dl/News/");
    ASSERT_TRUE(server_.Start([this](TScriptedConnection& connection) {
      const std::string request = connection.ReadRequest();
      const size_t space = request.find(' ');
      // Takes the text between the first two spaces: for "GET /x HTTP/1.0" they are at 3 and 6,
      // which leaves 6 - 3 - 1 = 2 characters, "/x". A request sent through a proxy has the full
      // URL here, so its reply must be registered under that URL.
      const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
      // A path nobody registered gets a 404, so an unexpected request fails plainly and still
      // shows up in requests_.
      std::string reply = NewsReply("no such file", "404 Not Found");
      {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(request);
        // The lookup comes first because operator[] would add an empty reply for an unknown path
        // and replace the 404.
        if (replies_.count(path) != 0) reply = replies_[path];
      }
      // Sent after the lock is released, so a slow transfer does not hold up Serve or Requests.
      connection.Send(reply);
    }));
  }
  void TearDown() override {
    // The server stops first, because its handler uses the members of this fixture. The parameters
    // are then reset so that a timeout or proxy set by one test does not reach the next.
    server_.Stop();
    engine::InitParams();
    TDesktopTest::TearDown();
  }

  void Serve(const std::string& path, const std::string& reply) {
    std::lock_guard<std::mutex> lock(lock_);
    // A second reply for the same path replaces the first, which lets a loop of cases serve a
    // different list each time.
    replies_[path] = reply;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.Port()); }

  // A zip archive of `members` (name and content), as bytes.
  std::string Pack(const std::vector<std::pair<std::string, std::string>>& members) {
    // Each call works in a numbered folder of its own, and outside "dl/", because one test lists
    // everything below that folder.
    const std::string parts = Path("parts" + std::to_string(++packs_) + "/");
    fs::create_directories(parts);
    const std::string zip = parts + "pack.zip";
    platform::TZipWriter writer(zip);
    std::string error;
    int index = 0;
    for (const auto& [name, content] : members) {
      // The source files are named 0, 1, 2 and so on, so a member name such as "../evil.txt" is
      // used only inside the archive and never as a path here.
      const std::string file = parts + std::to_string(index++);
      // The stream is a temporary that closes at the end of this statement, so the content is on
      // disk before AddFile is given the file.
      std::ofstream(file, std::ios::binary) << content;
      EXPECT_TRUE(writer.AddFile(name, file, &error)) << error;
    }
    EXPECT_TRUE(writer.Commit(&error)) << error;
    std::ifstream in(zip, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string Png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
  }

  std::unique_ptr<TNewsLoader> MakeLoader() {
    // The callbacks capture the fixture, so a loader must not outlive its test. OnNewsReady notes
    // only the file name, since CurrentPack holds a full path after ShowPack. Today reads today_
    // at the time of the call.
    auto loader = std::make_unique<TNewsLoader>();
    loader->Language = "en";
    loader->NewsFolder = news_;
    loader->NewsHost = Host();
    loader->Today = [this] { return today_; };
    loader->OnStarted = [this](TNewsLoader&) { events_.push_back("started"); };
    loader->OnNewsReady = [this](TNewsLoader& l) {
      events_.push_back("ready " + fs::path(l.CurrentPack()).filename().string());
    };
    loader->OnFinished = [this](TNewsLoader&) { events_.push_back("finished"); };
    return loader;
  }
  // Starts a loader and waits for its update (when it asks the server).
  std::unique_ptr<TNewsLoader> RunUpdate() {
    std::unique_ptr<TNewsLoader> loader = MakeLoader();
    loader->Start();
    // Start only begins the request, and Running turns false once the client is gone. When the
    // loader asks nothing the condition already holds.
    EXPECT_TRUE(WaitFor([&] { return !loader->Running(); }));
    return loader;
  }
  std::string StoredDay() {
    platform::TRegValue value;
    // A missing value and an empty one both come back as "", so callers cannot tell them apart.
    if (!platform::RegQueryValue(platform::TRegRoot::kCurrentUser, kNewsKey, "RecentUpdateDate", &value)) return "";
    return value.Text();
  }
  std::set<std::string> Zips() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(news_)) {
      // Takes every regular file, whatever its extension, so a temporary file left by a broken
      // transfer would show up in the comparisons. "Temp" is a folder and is left out.
      if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    return names;
  }
  // The local files the banner's pictures point at.
  static std::vector<std::string> Pictures(const std::string& html) {
    std::vector<std::string> files;
    for (size_t at = html.find("src=\""); at != std::string::npos; at = html.find("src=\"", at + 1)) {
      // The 5 is the length of src=" and the address runs to the next double quote, so the
      // attributes must be double-quoted, as the rewritten page has them. toLocalFile turns an
      // address that is not a file URL into an empty string.
      const std::string url = html.substr(at + 5, html.find('"', at + 5) - at - 5);
      files.push_back(QUrl(QString::fromStdString(url)).toLocalFile().toStdString());
    }
    return files;
  }

  TScriptedServer server_;
  std::mutex lock_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> requests_;
  std::string news_;
  int32_t today_ = kToday;
  int packs_ = 0;
  std::vector<std::string> events_;
};

TEST_F(NewsLoaderTest, TheFirstStartShowsTheDefaultPackThenTheListsPacksTheLastFetchedShown) {
  const std::string page = "<div><img src=\"b.png\"></div>";
  // One entry is a bare name and the other a full address outside the pack folder, so both ways of
  // forming a pack's address are used.
  Serve("/qv/getnews.asp?id=38",
        NewsReply(std::string(kPackA) + "=3\r\nhttp://" + Host() + "/elsewhere/" + kPackB + "\r\n"));
  Serve(std::string("/download/packs/") + kPackA, NewsReply(Pack({{"code.html", "<p>A</p>"}})));
  Serve(std::string("/elsewhere/") + kPackB, NewsReply(Pack({{"code.html", page}, {"b.png", Png(300, 180)}})));
  // A pack of an earlier list.
  fs::create_directories(news_);
  // The content need not be an archive: this file only has to lie in the folder when the list
  // arrives, to be deleted once a new pack is stored.
  const std::string stale = "99999999-2222-3333-4444-555555555555.zip";
  std::ofstream(news_ + stale) << "old";

  std::vector<std::string> defaultPictures;
  std::unique_ptr<TNewsLoader> loader = MakeLoader();
  loader->OnNewsReady = [&](TNewsLoader& l) {
    events_.push_back("ready " + fs::path(l.CurrentPack()).filename().string());
    // Only the first page counts; a later one must not replace the pictures of the default pack.
    if (defaultPictures.empty()) defaultPictures = Pictures(l.NewsPageText());
  };
  loader->Start();
  // The default pack is shown before the server answers, its pictures ours.
  ASSERT_FALSE(defaultPictures.empty());
  for (const std::string& file : defaultPictures) {
    EXPECT_EQ(QImage(QString::fromStdString(file)).size(), QSize(300, 180)) << file;
  }
  ASSERT_TRUE(WaitFor([&] { return !loader->Running(); }));

  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].rfind("GET /qv/getnews.asp?id=38 HTTP/", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("Accept-Language: en\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[1].rfind(std::string("GET /download/packs/") + kPackA, 0), 0u) << requests[1];
  EXPECT_EQ(requests[2].rfind(std::string("GET /elsewhere/") + kPackB, 0), 0u) << requests[2];
  // There is no "ready" for the fetched packs: an update only sets CurrentPack, and showing it is
  // left to the caller, as done below.
  const std::vector<std::string> events = {"ready " + std::string(kDefaultNewsPack), "started", "finished"};
  EXPECT_EQ(events_, events);
  // The packs of the list replaced the default pack and the earlier one.
  EXPECT_EQ(Zips(), (std::set<std::string>{kPackA, kPackB}));
  ASSERT_EQ(loader->LocalPacks().size(), 2u);
  // The pack fetched last stands first, although the list names it second. The numbers come from
  // the list: 3 for the first entry, the default 9 for the one without a number.
  EXPECT_EQ(loader->LocalPacks()[0].Name, kPackB);
  EXPECT_EQ(loader->LocalPacks()[0].Number, 9);
  EXPECT_EQ(loader->LocalPacks()[1].Name, kPackA);
  EXPECT_EQ(loader->LocalPacks()[1].Number, 3);
  EXPECT_EQ(loader->CurrentPack(), kPackB);
  EXPECT_EQ(StoredDay(), DayToHex(kToday));
  // What the main window does at the end: the pack fetched last is shown.
  loader->ShowPack(loader->CurrentPack());
  const std::vector<std::string> pictures = Pictures(loader->NewsPageText());
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0], news_ + "Temp/b.png");
  EXPECT_EQ(QImage(QString::fromStdString(pictures[0])).size(), QSize(300, 180));
}

TEST_F(NewsLoaderTest, BadPacksAreSkippedAndWriteNothingOutsideTheirFolder) {
  // The last three members try a climbing path, an absolute path and a subfolder. All three must
  // be skipped while the rest of the pack is still shown.
  const std::string hostile = Pack({{"code.html",
                                     "<img src=\"p.png\" onerror=\"document.title='x'\">"
                                     "<script>window.probe=1</script>"},
                                    {"p.png", Png(300, 180)},
                                    {"../evil.txt", "escaped"},
                                    {"/tmp/abs-evil.txt", "escaped"},
                                    {"sub/inner.txt", "nested"}});
  const std::string names[] = {"10000000-0000-0000-0000-000000000001.zip", "10000000-0000-0000-0000-000000000002.zip",
                               "10000000-0000-0000-0000-000000000003.zip", "10000000-0000-0000-0000-000000000004.zip",
                               "10000000-0000-0000-0000-000000000005.zip"};
  Serve("/qv/getnews.asp?id=38", NewsReply(names[0] + "\r\n" + names[1] + "\r\n" + names[2] + "\r\n" + names[3] +
                                           "\r\n../../evil.zip\r\nnot-a-guid.zip\r\n" + names[4] + "\r\n"));
  // No zip archive, a 404, a length of 2^40, a zip whose end is missing.
  Serve("/download/packs/" + names[0], NewsReply("<html>not a pack</html>"));
  // 1099511627776 is 2^40, far above the 16 MiB limit. The body starts with the zip signature, so
  // the signature check is not what turns this pack away.
  Serve("/download/packs/" + names[2],
        "HTTP/1.0 200 OK\r\nContent-Length: 1099511627776\r\n\r\nPK\3\4" + std::string(1000, 'x'));
  const std::string good = Pack({{"code.html", "<p>fine</p>"}});
  // The length announced is that of the half, so the transfer itself succeeds and the signature is
  // right; only the missing end of the archive gives it away.
  Serve("/download/packs/" + names[3], NewsReply(good.substr(0, good.size() / 2)));
  Serve("/download/packs/" + names[4], NewsReply(hostile));
  std::unique_ptr<TNewsLoader> loader = RunUpdate();
  // One request for the list and five for the packs: the two entries without a GUID name are
  // dropped before anything is asked.
  EXPECT_EQ(Requests().size(), 6u);
  // Only the one whole pack is kept: no partial files, no escaped names.
  EXPECT_EQ(Zips(), (std::set<std::string>{names[4]}));
  EXPECT_FALSE(fs::exists(Path("dl/evil.zip")));
  // The day is stored although four of the five packs failed, so the next start does not ask again
  // at once.
  EXPECT_EQ(StoredDay(), DayToHex(kToday));

  loader->ShowPack(loader->CurrentPack());
  std::set<std::string> unpacked;
  // The walk starts one level above the news folder, so a file that climbed out of "News/" would
  // be found too.
  for (const auto& entry : fs::recursive_directory_iterator(Path("dl"))) {
    unpacked.insert(fs::relative(entry.path(), Path("dl")).string());
  }
  EXPECT_EQ(unpacked,
            (std::set<std::string>{"News", "News/" + names[4], "News/Temp", "News/Temp/code.html", "News/Temp/p.png"}));
  EXPECT_FALSE(fs::exists("/tmp/abs-evil.txt"));
  // The banner keeps its picture, without the script and the handler.
  const std::string& text = loader->NewsPageText();
  EXPECT_EQ(text.find("script"), std::string::npos) << text;
  EXPECT_EQ(text.find("onerror"), std::string::npos) << text;
  EXPECT_EQ(Pictures(text), std::vector<std::string>{news_ + "Temp/p.png"});
}

TEST_F(NewsLoaderTest, AnUpdateDaysAgoShowsTheLocalPackAndAsksNothing) {
  struct TCase {
    const char* What;
    std::string Stored;
    bool Asks;
  };
  const TCase cases[] = {
      {"three days after an update", DayToHex(kToday - 3), false},
      {"the day of an update", DayToHex(kToday), false},
      {"six days after", DayToHex(kToday - 6), true},
      {"a date that is no hexadecimal", "not a date", true},
      {"no date", "", true},
  };
  Serve("/qv/getnews.asp?id=38", NewsReply(""));
  const std::string pack = Pack({{"code.html", "<p>local</p>"}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(news_);
    fs::create_directories(news_);
    std::ofstream(news_ + kPackA, std::ios::binary) << pack;
    // The key outlasts a pass of the loop, and a case that asked has stored today's day there,
    // which would decide the next case.
    platform::RegDeleteValue(platform::TRegRoot::kCurrentUser, kNewsKey, "RecentUpdateDate");
    if (!c.Stored.empty()) {
      platform::RegSetString(platform::TRegRoot::kCurrentUser, kNewsKey, "RecentUpdateDate", c.Stored);
    }
    // requests_ grows over the whole test, so each case is measured by the difference.
    const size_t before = Requests().size();
    events_.clear();
    std::unique_ptr<TNewsLoader> loader = RunUpdate();
    EXPECT_EQ(Requests().size(), before + (c.Asks ? 1 : 0));
    if (c.Asks) {
      // An empty list keeps the local packs and counts as an update.
      EXPECT_EQ(StoredDay(), DayToHex(kToday));
      // The default pack was written before the request, and with no pack of a new list arriving
      // nothing is deleted, so both files stay.
      EXPECT_EQ(Zips(), (std::set<std::string>{kPackA, kDefaultNewsPack}));
    } else {
      EXPECT_EQ(events_, std::vector<std::string>{"ready " + std::string(kPackA)});
      EXPECT_EQ(loader->NewsPageText(), "<p>local</p>");
      EXPECT_EQ(StoredDay(), c.Stored);
    }
  }
}

TEST_F(NewsLoaderTest, ThePackOnShowIsUnpackedAgainOnlyWhenItsFileChanged) {
  fs::create_directories(news_);
  const auto put = [&](const char* name, const std::string& text) {
    std::ofstream(news_ + name, std::ios::binary | std::ios::trunc) << Pack({{"code.html", text}});
  };
  put(kPackA, "<p>one</p>");
  put(kPackB, "<p>bee</p>");
  std::unique_ptr<TNewsLoader> loader = MakeLoader();
  struct TStep {
    const char* What;
    std::function<void()> Change;
    const char* Shown;  // a pack name
    bool Unpacked;
    const char* Text;
  };
  // Each step builds on the one before. "Back to the first" unpacks although that file is
  // unchanged, because the folder holds the other pack's files by then. "three" and "four!" have
  // five characters each, so the last step depends on the write time, which is moved on by 5
  // seconds to be clearly different.
  const TStep steps[] = {
      {"the first show", [] {}, kPackA, true, "one"},
      {"the same pack again", [] {}, kPackA, false, "one"},
      {"the pack fetched anew, another size", [&] { put(kPackA, "<p>three</p>"); }, kPackA, true, "three"},
      {"another pack", [] {}, kPackB, true, "bee"},
      {"back to the first", [] {}, kPackA, true, "three"},
      {"the same size, written later",
       [&] {
         put(kPackA, "<p>four!</p>");
         fs::last_write_time(news_ + kPackA, fs::last_write_time(news_ + kPackA) + std::chrono::seconds(5));
       },
       kPackA, true, "four!"},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    step.Change();
    // A file of our own in the pictures' folder goes only with an unpacking.
    std::ofstream(news_ + "Temp/mark.txt") << "x";
    events_.clear();
    loader->ShowPack(step.Shown);
    // Before the first show "Temp/" does not exist, so the mark cannot be written and this holds
    // by itself; from the second step on the check tells an unpacking from none.
    EXPECT_EQ(fs::exists(news_ + "Temp/mark.txt"), !step.Unpacked);
    EXPECT_EQ(events_.size(), step.Unpacked ? 1u : 0u);
    EXPECT_NE(loader->NewsPageText().find(step.Text), std::string::npos) << loader->NewsPageText();
    // The path is expected even when nothing was unpacked.
    EXPECT_EQ(loader->CurrentPack(), news_ + step.Shown);
  }
}

TEST_F(NewsLoaderTest, AFailedListKeepsThePacksAndTheDayForTheNextStart) {
  struct TCase {
    const char* What;
    std::string Reply;
  };
  // Each reply names a pack, so a loader that took the list would send a second request. The last
  // one announces no length, so only counting the bytes as they arrive can end it: 1100000 is more
  // than the limit of 1048576.
  const TCase cases[] = {
      {"not found", NewsReply(std::string(kPackB) + "\r\n", "404 Not Found")},
      {"a list announced over 1 MiB", "HTTP/1.0 200 OK\r\nContent-Length: 1099511627776\r\n\r\n" + std::string(kPackB)},
      {"a list of no length running past 1 MiB",
       "HTTP/1.0 200 OK\r\n\r\n" + std::string(kPackB) + "\r\n" + std::string(1100000, 'x')},
  };
  const std::string pack = Pack({{"code.html", "<p>kept</p>"}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Serve("/qv/getnews.asp?id=38", c.Reply);
    fs::remove_all(news_);
    fs::create_directories(news_);
    std::ofstream(news_ + kPackA, std::ios::binary) << pack;
    const size_t before = Requests().size();
    std::unique_ptr<TNewsLoader> loader = RunUpdate();
    EXPECT_EQ(Requests().size(), before + 1);
    EXPECT_EQ(Zips(), (std::set<std::string>{kPackA, kDefaultNewsPack}));
    // With no day stored the next start finds an update due and asks again.
    EXPECT_EQ(StoredDay(), "");
  }
}

TEST_F(NewsLoaderTest, AListLongerThanItsLengthKeepsTheAnnouncedBytes) {
  // The length covers the first line only; what follows is dropped.
  const std::string first = std::string(kPackA) + "\r\n";
  Serve("/qv/getnews.asp?id=38",
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(first.size()) + "\r\n\r\n" + first + kPackB + "\r\n");
  Serve(std::string("/download/packs/") + kPackA, NewsReply(Pack({{"code.html", "<p>A</p>"}})));
  Serve(std::string("/download/packs/") + kPackB, NewsReply(Pack({{"code.html", "<p>B</p>"}})));
  std::unique_ptr<TNewsLoader> loader = RunUpdate();
  EXPECT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Zips(), (std::set<std::string>{kPackA}));
}

TEST_F(NewsLoaderTest, TheOptionsProxyCarriesTheRequests) {
  // The proxy answers for a news server whose name nobody resolves.
  const std::string pack = Pack({{"code.html", "<p>via proxy</p>"}});
  // A request to an HTTP proxy names the full URL, so the replies are registered under it rather
  // than under a path.
  Serve(std::string("http://news.invalid/qv/getnews.asp?id=38"), NewsReply(std::string(kPackA) + "\r\n"));
  Serve(std::string("http://news.invalid/download/packs/") + kPackA, NewsReply(pack));
  engine::TParams& p = engine::Params();
  p.UseProxy = true;
  p.ProxyType = 0;  // "HTTP proxy"
  p.ProxyAddress = "127.0.0.1";
  p.ProxyPort = server_.Port();
  std::unique_ptr<TNewsLoader> loader = MakeLoader();
  // Names under ".invalid" are reserved never to resolve, so a request that went around the proxy
  // could not succeed.
  loader->NewsHost = "news.invalid";
  loader->Start();
  EXPECT_TRUE(WaitFor([&] { return !loader->Running(); }));
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("GET http://news.invalid/qv/getnews.asp?id=38 ", 0), 0u) << requests[0];
  EXPECT_EQ(requests[1].rfind(std::string("GET http://news.invalid/download/packs/") + kPackA + " ", 0), 0u)
      << requests[1];
  EXPECT_EQ(Zips(), (std::set<std::string>{kPackA}));
}

TEST(NewsProxyTest, TheProxysUserNameAndPasswordReachTheClient) {
  engine::InitParams();
  engine::Params().UseProxy = true;
  TEngineSettings settings;
  settings.UseProxy = true;
  settings.ProxyAddress = "proxy.test";
  settings.ProxyPort = 3128;
  settings.ProxyUsername = "user";
  settings.ProxyPassword = "secret";
  // The values have to travel from the settings to the engine's parameters and from there to the
  // client, so both Apply calls are needed, in this order.
  ApplyEngineSettings(settings, "/tmp/vt/");
  net::THTTPClient client(true);
  ApplyEngineProxy(client);
  EXPECT_EQ(client.ProxyKind, net::kProxyHttp);
  EXPECT_EQ(client.ProxyHost, "proxy.test");
  EXPECT_EQ(client.ProxyUser, "user");
  EXPECT_EQ(client.ProxyPassword, "secret");
  // Settings without them take them away again.
  ApplyEngineSettings(TEngineSettings(), "/tmp/vt/");
  ApplyEngineProxy(client);
  EXPECT_EQ(client.ProxyUser, "");
  EXPECT_EQ(client.ProxyPassword, "");
  // This test has no fixture to clean up after it, so it resets the shared parameters itself.
  engine::InitParams();
}

}  // namespace
}  // namespace vt::ui
