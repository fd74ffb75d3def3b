// A crawl whose project indexes its files: the index companion holds the
// words of the saved pages and nothing of pictures or style sheets, an
// unchanged file is not read again, and the index's batches and flushes
// behave over the crawled files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/index/full_text_index.h"
#include "engine/index/index_library.h"
#include "engine/index/index_texts.h"
#include "engine/index/index_work.h"
#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "platform/codepage.h"
#include "platform/message_loop.h"
#include "tests/integration/crawl_test_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_paths.h"

namespace vt::testing {
namespace {

constexpr char kIndexTypes[] = "types { text/html html; text/css css; text/plain txt; image/gif gif; }";

class CrawlIndexTest : public CrawlTest {
 protected:
  void SetUp() override {
    CrawlTest::SetUp();
    WriteFile("site/index.html",
              "<html><head><link rel=\"stylesheet\" href=\"style.css\"></head><body>"
              "<h1>Zebrafinch</h1><p>Only <b>saved</b> pages<img src=\"pic.gif\"></p>"
              "<a href=\"two.html\">next</a><a href=\"notes.txt\">notes</a><script>var scriptword = "
              "1;</script></body></html>");
    WriteFile("site/two.html", "<html><body><p>Okapi &amp; zebrafinch</p></body></html>");
    WriteFile("site/notes.txt", "Plain notes about the aardvark.\n");
    WriteFile("site/style.css", ".sheetword { color: red }\n");
    WriteFile("site/pic.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;pictureword", 24));
    ASSERT_TRUE(nginx_.Start(Path("site"), kIndexTypes));
    engine::TDClass project;
    project.ResetDefaults();
    project.IndexFiles = true;
    WriteFile("out/project.txt", engine::SaveObjectToText(project));
  }
  void TearDown() override {
    engine::ResetIndexWork();
    CrawlTest::TearDown();
  }

  // A crawl of the site; `mode` "0" only asks whether each file changed.
  TCrawlOutcome CrawlSite(const std::string& mode = "") {
    std::vector<std::string> args{"--project", Path("out/project.txt"), "-d", "2", nginx_.Url("/index.html")};
    if (!mode.empty()) args.insert(args.begin(), {"--mode", mode});
    return Crawl(args);
  }

  // vistrel-index-query's output lines for `args`, and its exit status.
  std::vector<std::string> Query(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<std::string> argv{vt::testing::BuiltFile("vistrel-index-query")};
    argv.insert(argv.end(), args.begin(), args.end());
    TProgramRun run;
    const std::string out = Path("out/query.out");
    if (!run.Start(argv, Environment(), out, Path("out/query.err"))) return {};
    const int code = run.Wait(kRunSeconds);
    if (status != nullptr) *status = code;
    return Lines(ReadFile(out));
  }
  // The crawled file of the site's `name`, as the index names it.
  std::string Saved(const std::string& name) const {
    return engine::IndexDocumentName(DownloadFolder() + "/127.0.0.1_3A" + std::to_string(nginx_.Port()) + "/" + name);
  }
  // The site's folder below the download folder, relative to it.
  std::string Server() const { return "127.0.0.1_3A" + std::to_string(nginx_.Port()); }

  TNginxServer nginx_;
};

TEST_F(CrawlIndexTest, TheIndexHoldsTheSavedPagesWordsOnly) {
  const TCrawlOutcome outcome = CrawlSite();
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  ASSERT_TRUE(std::filesystem::exists(DownloadFolder() + "/127.0.0.1_3A" + std::to_string(nginx_.Port()) + "/pic.gif"))
      << outcome.out;
  EXPECT_EQ(Query({"okapi"}), std::vector<std::string>{Saved("two.html")});
  EXPECT_EQ(Query({"zebrafinch"}), (std::vector<std::string>{Saved("index.html"), Saved("two.html")}));
  EXPECT_EQ(Query({"zebrafinch", "saved"}), std::vector<std::string>{Saved("index.html")})
      << ReadFile(Path("out/query.err")) << ::testing::PrintToString(Query({"--list"}));
  for (const char* absent : {"sheetword", "pictureword", "scriptword", "amp"}) {
    int status = -1;
    EXPECT_EQ(Query({absent}, &status), std::vector<std::string>{}) << absent;
    EXPECT_EQ(status, 1) << absent;
  }
  EXPECT_EQ(Query({"aardvark"}), std::vector<std::string>{Saved("notes.txt")});
  EXPECT_EQ(Query({"--counters"}), (std::vector<std::string>{"added=3", "same=0"}));

  // A second run that asks whether each file changed: the text file comes
  // back unchanged, and the index finds it as it is without reading it. (The
  // pages are saved again, and so indexed again.)
  const std::string notes = Server() + "/notes.txt";
  const auto stamps = Stamps(DownloadFolder());
  // The index dates a document to the second of its last write: the pages
  // saved again count as new only once the clock has left the second of
  // their first save (a fast crawl can run twice within one second).
  const auto firstSave = std::max(std::filesystem::last_write_time(DownloadFolder() + "/" + Server() + "/index.html"),
                                  std::filesystem::last_write_time(DownloadFolder() + "/" + Server() + "/two.html"));
  while (std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now()) <=
         std::chrono::floor<std::chrono::seconds>(firstSave)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const TCrawlOutcome again = CrawlSite("0");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(Stamps(DownloadFolder()).at(notes), stamps.at(notes)) << again.out;
  EXPECT_EQ(Query({"--counters"}), (std::vector<std::string>{"added=5", "same=1"})) << again.out;
  EXPECT_EQ(Query({"aardvark"}), std::vector<std::string>{Saved("notes.txt")});
}

// The index module in this process over the crawled pages, with the
// companion library from the program folder.
TEST_F(CrawlIndexTest, BatchesFlushesAndProjectIdsOverCrawledPages) {
  const TCrawlOutcome outcome = CrawlSite();
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  engine::ResetIndexWork();
  const std::string folder = Path("own-index");
  ASSERT_EQ(
      engine::StartIndex(vt::testing::BuiltFile("vt_fulltext"), folder, platform::kNoWindow, engine::kMsgIndexReport),
      0);

  // An empty flush posts its message at once, to this thread.
  std::vector<uint32_t> posted;
  engine::SetIndexThreadMessageHandler([&posted](uint32_t message) { posted.push_back(message); });
  engine::FlushIndex(platform::kNoWindow, engine::kMsgIndexFlushed);
  platform::ProcessMessages();
  engine::SetIndexThreadMessageHandler(nullptr);
  EXPECT_EQ(posted, std::vector<uint32_t>{engine::kMsgIndexFlushed});

  // The crawled page offered by two projects: one entry, both IDs.
  const std::string server = DownloadFolder() + "/127.0.0.1_3A" + std::to_string(nginx_.Port());
  const std::string page = server + "/index.html";
  engine::QueueFileForIndex(page, 1);
  engine::QueueFileForIndex(page, 2);
  engine::QueueFileForIndex(page, 1);
  ASSERT_TRUE(engine::PendingIndexEntry(page));
  EXPECT_EQ(engine::PendingIndexEntry(page)->Ids, ",1,2,");
  // Three more files: four stay pending; the fifth hands all five over.
  for (int i = 0; i < 3; ++i) {
    WriteFile("extra/" + std::to_string(i) + ".html", "<p>extra" + std::to_string(i) + "</p>");
    engine::QueueFileForIndex(Path("extra/" + std::to_string(i) + ".html"), 1);
  }
  EXPECT_EQ(engine::PendingIndexCount(), 4u);
  const int64_t read = engine::IndexFilesRead();
  engine::QueueFileForIndex(server + "/two.html", 3);
  ASSERT_TRUE(WaitFor([&] { return engine::IndexFilesRead() == read + 5; }, kRunSeconds));
  EXPECT_EQ(engine::PendingIndexCount(), 0u);

  // The page changed since: indexed again with the union of the IDs.
  std::filesystem::last_write_time(page, std::filesystem::last_write_time(page) + std::chrono::seconds(5));
  engine::QueueFileForIndex(page, 5);
  // A flush that waits returns (30 seconds at the very most).
  engine::FlushIndexAndWait();
  const char16_t* listing = engine::IndexEntries().EnumerateIndexDocuments(folder.c_str());
  ASSERT_NE(listing, nullptr);
  std::string text;
  platform::WideToCodePage(platform::kCodePageUtf8, listing, text);
  engine::IndexEntries().CloseFind(listing);
  EXPECT_NE(text.find(engine::IndexDocumentName(page) + "\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\t,1,2,5,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("two.html\t"), std::string::npos) << text;
}

}  // namespace
}  // namespace vt::testing
