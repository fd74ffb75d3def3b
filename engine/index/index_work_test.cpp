/*
 * Drives the index work list end to end: pages written to a temporary folder are offered, indexed
 * by the index thread and looked up again through the index library. The pending list, the thread
 * and the reports belong to the process, so the fixture resets them around each test, and the
 * count of files read is compared with an earlier value. Indexing starts with a fifth pending
 * file, a flush or HandOverBatch and runs on another thread, so a test waits or polls before it
 * judges the result. The last two tests enter through AddFileToIndex, where the record's project
 * and MIME type come in.
 */
#include "engine/index/index_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/index/full_text_index.h"
#include "engine/index/index_library.h"
#include "engine/index/index_texts.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "platform/codepage.h"
#include "platform/message_loop.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

using Clock = std::chrono::steady_clock;
// Room for a loaded machine; the conditions are polled.
constexpr auto kPatience = std::chrono::seconds(60);

// The deadline is looked at only after a failed check, so the condition is tried at least once and
// a late success still counts.
template <typename TCondition>
bool Eventually(TCondition condition) {
  const auto until = Clock::now() + kPatience;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class IndexWorkTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ResetIndexWork();
    // Only the name is made here; one test puts a plain file there before the index starts.
    folder_ = Path("Index");
  }
  void TearDown() override {
    // Goes before the base class's teardown, so that the index thread has ended before the test's
    // folder is given up.
    ResetIndexWork();
    SetIndexThreadMessageHandler(nullptr);
    TempFolderTest::TearDown();
  }

  void StartCompanion() {
    // Without a report window the reports are still recorded, and the tests read them through
    // LastIndexReport or the observer.
    ASSERT_EQ(StartIndex(vt::testing::BuiltFile("vt_fulltext"), folder_, platform::kNoWindow, kMsgIndexReport), 0);
  }

  // A saved page "name" holding `words`.
  std::string Page(const std::string& name, const std::string& words) {
    WriteFile("dl/" + name, "<html><body><p>" + words + "</p></body></html>");
    return Path("dl/" + name);
  }

  // The index's documents as lines "name\tdate\tids".
  std::vector<std::string> Documents() {
    std::vector<std::string> lines;
    // The text is the library's until CloseFind, so it is copied out as UTF-8 first; null means
    // there is no listing and nothing to close.
    const char16_t* text = IndexEntries().EnumerateIndexDocuments(folder_.c_str());
    if (text == nullptr) return lines;
    std::string all;
    platform::WideToCodePage(platform::kCodePageUtf8, text, all);
    IndexEntries().CloseFind(text);
    size_t start = 0;
    // Each line must end in a newline: "a\nb\n" gives "a" and "b", and text behind the last
    // newline is dropped.
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(all.substr(start, end - start));
    }
    return lines;
  }
  // The stored ID list of `file`; "" when it is not in the index.
  std::string StoredIds(const std::string& file) {
    for (const std::string& line : Documents()) {
      // The tab in the prefix keeps a name from matching a longer one that begins with it. The IDs
      // stand behind the last tab: "name\t123\t,1,2," gives ",1,2,".
      if (line.starts_with(file + "\t")) return line.substr(line.rfind('\t') + 1);
    }
    return "";
  }
  std::vector<std::string> Found(const std::string& word) {
    std::vector<std::string> names;
    std::u16string query;
    platform::CodePageToWide(platform::kCodePageUtf8, word, query);
    const char16_t* text = IndexEntries().FindDocuments(folder_.c_str(), query.c_str());
    if (text == nullptr) return names;
    std::string all;
    platform::WideToCodePage(platform::kCodePageUtf8, text, all);
    IndexEntries().CloseFind(text);
    size_t start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      names.push_back(all.substr(start, end - start));
    }
    return names;
  }

  std::string folder_;
};

// Three offers of one file make one entry, below a full batch, so it stays pending and can be
// examined. The second offer by project 7 leaves a single 7 in the list.
TEST_F(IndexWorkTest, AFileOfferedTwiceIsOneEntryWithBothIds) {
  StartCompanion();
  const std::string page = Page("a.html", "alpha");
  QueueFileForIndex(page, 7);
  QueueFileForIndex(page, 12);
  QueueFileForIndex(page, 7);
  EXPECT_EQ(PendingIndexCount(), 1u);
  ASSERT_TRUE(PendingIndexEntry(page));
  EXPECT_EQ(PendingIndexEntry(page)->Ids, ",12,7,");
  EXPECT_EQ(PendingIndexEntry(page)->Date, 0);
  EXPECT_EQ(PendingIndexEntry(page)->ExtraA, " ");
}

TEST_F(IndexWorkTest, FourFilesStayPendingTheFifthHandsAllOver) {
  StartCompanion();
  const int64_t readBefore = IndexFilesRead();
  for (int i = 1; i <= 4; ++i)
    QueueFileForIndex(Page("p" + std::to_string(i) + ".html", "word" + std::to_string(i)), 1);
  EXPECT_EQ(PendingIndexCount(), 4u);
  EXPECT_FALSE(IndexThreadBusy());
  EXPECT_EQ(IndexFilesRead(), readBefore);
  QueueFileForIndex(Page("p5.html", "word5"), 1);
  // Both conditions are needed: the fifth file can be counted as read while the thread is still
  // busy with the batch.
  ASSERT_TRUE(Eventually([&] { return IndexFilesRead() == readBefore + 5 && !IndexThreadBusy(); }));
  EXPECT_EQ(PendingIndexCount(), 0u);
  EXPECT_EQ(Documents().size(), 5u);
  // The index lists documents under the names IndexDocumentName makes, so the local path is
  // converted before comparing.
  EXPECT_EQ(Found("word3"), std::vector<std::string>{IndexDocumentName(Path("dl/p3.html"))});
}

TEST_F(IndexWorkTest, AnEmptyFlushPostsAtOnceToTheCallingThread) {
  StartCompanion();
  std::vector<uint32_t> posted;
  SetIndexThreadMessageHandler([&posted](uint32_t message) { posted.push_back(message); });
  FlushIndex(platform::kNoWindow, kMsgIndexFlushed);
  // The message waits in this thread's own queue; the handler sees it only when the queue is
  // processed.
  platform::ProcessMessages();
  EXPECT_EQ(posted, std::vector<uint32_t>{kMsgIndexFlushed});
  // With nothing pending the waiting flush returns at once.
  const auto start = Clock::now();
  FlushIndexAndWait();
  // Staying under the limit of 30000 / 1000 = 30 seconds shows that the wait did not end by timing
  // out.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(kIndexFlushWaitMs / 1000));
}

TEST_F(IndexWorkTest, FlushAndWaitIndexesFewerThanABatch) {
  StartCompanion();
  QueueFileForIndex(Page("one.html", "first <b>bold</b>text"), 3);
  QueueFileForIndex(Page("two.html", "second"), 3);
  FlushIndexAndWait();
  EXPECT_EQ(Documents().size(), 2u);
  // An inline tag does not split a word: "<b>bold</b>text" is found as "boldtext".
  EXPECT_EQ(Found("boldtext").size(), 1u);
  EXPECT_EQ(PendingIndexCount(), 0u);
}

TEST_F(IndexWorkTest, AnUnchangedFileIsNotReadAChangedOneGetsTheUnionOfIds) {
  StartCompanion();
  const std::string page = Page("u.html", "unchanged");
  QueueFileForIndex(page, 1);
  FlushIndexAndWait();
  const std::string name = IndexDocumentName(page);
  EXPECT_EQ(StoredIds(name), ",1,");
  const int64_t read = IndexFilesRead();

  QueueFileForIndex(page, 2);
  FlushIndexAndWait();
  EXPECT_EQ(IndexFilesRead(), read);
  // Project 2 is not added to the stored list while the file is unchanged; its ID arrives with the
  // next real change, below.
  EXPECT_EQ(StoredIds(name), ",1,");

  Page("u.html", "changed words");
  // Dates are kept in whole seconds, so a rewrite within the same second could pass for unchanged;
  // moving the time by five seconds rules that out.
  std::filesystem::last_write_time(page, std::filesystem::last_write_time(page) + std::chrono::seconds(5));
  QueueFileForIndex(page, 2);
  FlushIndexAndWait();
  EXPECT_EQ(IndexFilesRead(), read + 1);
  EXPECT_EQ(StoredIds(name), ",1,2,");
  EXPECT_EQ(Found("changed").size(), 1u);
  EXPECT_EQ(Found("unchanged").size(), 0u);
}

TEST_F(IndexWorkTest, APageThatIsOnlyAScriptIsNotAdded) {
  StartCompanion();
  WriteFile("dl/s.html", "<script>var x = 'hidden';</script>");
  QueueFileForIndex(Path("dl/s.html"), 1);
  FlushIndexAndWait();
  EXPECT_EQ(Documents().size(), 0u);
  EXPECT_EQ(Found("hidden").size(), 0u);
}

TEST_F(IndexWorkTest, AnIndexThatCannotOpenReportsAndTheFlushStillEnds) {
  // A plain file takes the folder's name. StartIndex still returns 0, since it loads the library;
  // the failure comes when the thread opens the index.
  WriteFile("Index", "a file where the index folder should be");
  StartCompanion();
  QueueFileForIndex(Page("x.html", "lost"), 1);
  const auto start = Clock::now();
  FlushIndexAndWait();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(kIndexFlushWaitMs / 1000));
  // While the flush was pending its report stayed back.
  EXPECT_EQ(IndexReportCount(), 0);
  // The next hand-over drops the batch left behind (and frees its pages);
  // the new one cannot be indexed either.
  ASSERT_TRUE(Eventually([] { return !IndexThreadBusy(); }));
  QueueFileForIndex(Page("y.html", "next"), 1);
  // Handed over directly, not flushed: a pending flush would hold back the report that is awaited
  // here.
  HandOverBatch(platform::kNoWindow, 0);
  ASSERT_TRUE(Eventually([] { return LastIndexReport().Code == 4; }));
  EXPECT_EQ(LastIndexReport().Text, "Cannot open index: " + folder_);
  EXPECT_EQ(LastIndexReport().Subject, "");
  EXPECT_TRUE(LastIndexReport().Flag);
  EXPECT_EQ(PendingIndexCount(), 0u);
}

TEST_F(IndexWorkTest, AMissingFileIsReportedAndTheBatchGoesOn) {
  StartCompanion();
  // Offered ahead of the good file, so that finding "present" shows the batch went on past the
  // failure.
  QueueFileForIndex(Path("dl/missing.html"), 1);
  QueueFileForIndex(Page("here.html", "present"), 1);
  std::vector<TIndexReport> reports;
  // The observer runs on the index thread and fills a local vector, so the vector is read only
  // once the thread is idle and the observer is removed.
  SetIndexReportObserver([&reports](const TIndexReport& r) { reports.push_back(r); });
  HandOverBatch(platform::kNoWindow, 0);
  ASSERT_TRUE(Eventually([&] { return Found("present").size() == 1; }));
  ASSERT_TRUE(Eventually([] { return !IndexThreadBusy(); }));
  SetIndexReportObserver(nullptr);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].Text, "Cannot open file");
  EXPECT_EQ(reports[0].Subject, Path("dl/missing.html"));
}

// Twelve offers would fill two batches, yet nothing is queued and the missing library is reported
// once, not once per file.
TEST_F(IndexWorkTest, WithoutTheLibraryReportOneAndNothingIsQueued) {
  // The test program's folder holds no index library.
  TDClass project;
  project.ResetDefaults();
  project.IndexFiles = true;
  project.IID = 4;
  InstallFullTextIndex();
  for (int i = 0; i < 12; ++i) {
    TGetRec record;
    record.Project = &project;
    record.MIMEType = "text/html";
    record.FName = Page("m" + std::to_string(i) + ".html", "nothing");
    AddFileToIndex(record);
  }
  EXPECT_TRUE(FullTextIndexStarted());
  EXPECT_FALSE(IndexLibraryLoaded());
  EXPECT_EQ(PendingIndexCount(), 0u);
  EXPECT_EQ(IndexReportCount(), 1);
  EXPECT_EQ(LastIndexReport().Code, 1);
  EXPECT_EQ(LastIndexReport().Subject, "Indexing Thread");
  EXPECT_EQ(LastIndexReport().Text, "Full-text index library is not loaded.");
  EXPECT_FALSE(project.LIndexed);
  TeardownFullTextIndex();
}

// Three of the cases are queued, fewer than a batch, so the pending count can only grow. With five
// queued cases the hand-over would empty the list and upset the counts.
TEST_F(IndexWorkTest, OnlyTextOfIndexingProjectsIsOffered) {
  StartCompanion();
  TDClass project;
  project.ResetDefaults();
  project.IID = 9;
  struct TCase {
    bool indexFiles;
    std::string mime;
    bool queued;
  };
  // The type is matched without regard to case, "text/" also counts further inside it, and CSS is
  // turned away although it is text.
  const TCase cases[] = {{true, "text/html", true},   {true, "application/xhtml+text/x", true},
                         {true, "image/jpeg", false}, {true, "TEXT/CSS", false},
                         {true, "TEXT/plain", true},  {false, "text/html", false}};
  InstallFullTextIndex();
  int n = 0;
  for (const TCase& c : cases) {
    project.IndexFiles = c.indexFiles;
    TGetRec record;
    record.Project = &project;
    record.MIMEType = c.mime;
    // A new name for each case: a file already pending would only take the project's ID, and the
    // count would not rise.
    record.FName = Page("o" + std::to_string(n++) + ".html", "x");
    const size_t before = PendingIndexCount();
    AddFileToIndex(record);
    EXPECT_EQ(PendingIndexCount(), before + (c.queued ? 1 : 0)) << c.mime;
  }
  EXPECT_TRUE(project.LIndexed);
  TeardownFullTextIndex();
}

}  // namespace
}  // namespace vt::engine
