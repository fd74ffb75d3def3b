// The parse queue and the parser thread: swapping and refilling the queue,
// a parse on its own thread at the configured priority, failures reported by
// phase, the merge of found links on the main thread, existing files, and a
// stop in the middle of a parse.
#include "engine/scheduler/parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/fetch/file_operations_test_support.h"
#include "engine/links/found_links.h"
#include "engine/model/params.h"
#include "engine/project/engine_threads.h"
#include "engine/project/project_test_support.h"
#include "engine/scheduler/engine_temp_files.h"
#include "engine/scheduler/scheduler_test_support.h"
#include "engine/storage/description_files.h"
#include "platform/message_loop.h"
#include "platform/thread_priority.h"

namespace vt::engine::testing {
namespace {

namespace fs = std::filesystem;

// Gives `record` `body` as its body in memory.
void SetBody(TGetRec& record, const std::string& body) {
  // One byte more than the body is allocated: BufferEnd marks the end of the content, BufferLimit
  // the end of the allocation. The 13 characters of "<html></html>" take 14 bytes, with BufferEnd
  // at offset 13 and BufferLimit at 14. make_unique zeroes the array, so the spare byte is a
  // terminating null.
  record.Buffer = std::make_unique<char[]>(body.size() + 1);
  std::copy(body.begin(), body.end(), record.Buffer.get());
  record.BufferEnd = record.Buffer.get() + body.size();
  record.BufferLimit = record.BufferEnd + 1;
}

// A record that notes on which thread it is freed.
class TWatchedRec : public TGetRec {
 public:
  // Both counters must outlive the record, which may be freed long after the test handed it over.
  // They are atomic because the destructor can run on a parser thread. Without `freedElsewhere`, a
  // release off the main thread goes uncounted and shows up as a missing count in `freedOnMain`.
  TWatchedRec(std::atomic<int>* freedOnMain, std::atomic<int>* freedElsewhere = nullptr)
      : freedOnMain_(freedOnMain), freedElsewhere_(freedElsewhere) {}
  ~TWatchedRec() override {
    if (platform::IsMainThread()) {
      ++*freedOnMain_;
    } else if (freedElsewhere_ != nullptr) {
      ++*freedElsewhere_;
    }
  }

 private:
  std::atomic<int>* freedOnMain_;
  std::atomic<int>* freedElsewhere_;
};

// Fixture around one queue manager whose callbacks append to the vectors below. A test hands in
// records with Parse, pumps the main thread with ParsedAll and then compares what was collected.
// The document processor a test installs stands in for the real parsing and runs on whichever
// thread does the parse.
class ParserTest : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    // Temporary files go to a folder of the test's own, so that FilesWith can tell whether a parse
    // left some behind.
    Params().TempDir = Path("tmp") + "/";
    fs::create_directories(Path("tmp"));
    MakeManager(1);
    QueueManager = manager_.get();
    // Found links wait in their queue: nothing is fetched.
    manager_->OnCanStart = [](void*, bool& allow) { allow = false; };
    // Other status kinds are ignored, so stops_ holds just the texts sent as kStatusStop, in order
    // of arrival.
    manager_->OnStatus = [this](void*, const std::string& text, int32_t, int32_t kind) {
      if (kind == kStatusStop) stops_.push_back(text);
    };
    // URL and size are copied out because the record may be freed soon after the announcement.
    manager_->OnFileDone = [this](TGetRec& record, int64_t size) { done_.push_back({record.URL, size}); };
    // The sender is kept purely as an identity to compare with the manager's address; it must not
    // be dereferenced later, since a parser may be gone by then.
    manager_->OnQueueChange = [this](void* sender, TGetRec*, int32_t, const std::string&, int32_t kind) {
      if (kind == kQueueChangeAdded) addedBy_.push_back(sender);
      if (kind == kQueueChangeStopAll) ++stopAlls_;
    };
  }
  void TearDown() override {
    // The manager goes first, while QueueManager still points to it, and its end waits for a
    // running parser. The processor is cleared after that, because it may hold references to
    // locals of the finished test body. A test that already reset the manager makes the first step
    // a no-op.
    manager_.reset();
    QueueManager = nullptr;
    SetDocumentProcessor({});
    SchedulerTest::TearDown();
  }

  // Queues `record` for parsing (counted in, as the completion does) and
  // starts the parser.
  void Parse(std::unique_ptr<TGetRec> record) {
    // The project's count is raised before the record is given away; the tests expect ParseCount
    // to be back at 0 once the parse is finished.
    if (record->Project != nullptr) record->Project->ParseAdded();
    std::unique_ptr<TGetRec> queued = std::move(record);
    manager_->QueueForParsing(queued, true);
  }
  // Serves the main thread until `count` documents were announced and no
  // parser thread is left.
  bool ParsedAll(size_t count) {
    // Ended threads leave the count through Reap, so it is called on every pass. All four
    // conditions are needed: a document can be announced while its thread still exists or while
    // other records wait. `count` is compared with the whole of done_, so a test either clears
    // done_ between documents or passes a running total.
    return PumpUntil(
        [&] {
          EngineThreads(TEngineThreadKind::kParser).Reap();
          return done_.size() >= count && manager_->ParserCount() == 0 && manager_->ParseList.empty() &&
                 EngineThreads(TEngineThreadKind::kParser).Count() == 0;
        },
        120);
  }
  // A project without a queue gives the same empty list as one whose queue is empty; where the
  // difference matters, ask QueueOf directly.
  std::vector<std::string> QueuedUrls(TDClass& project) {
    std::vector<std::string> urls;
    TQueue* queue = TQueueManager::QueueOf(project);
    if (queue == nullptr) return urls;
    for (auto& record : queue->Records) urls.push_back(record->URL);
    return urls;
  }
  // Files of `folder` whose names begin with `prefix`.
  std::vector<std::string> FilesWith(const std::string& folder, const std::string& prefix) {
    // A folder that was never created counts as holding no files, where directory_iterator would
    // throw. The order of the names is unspecified, so compare the number of names and not their
    // sequence.
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
  }
  // A found link of the document being parsed, as found-link processing
  // hands it over on a parser thread.
  static TGetRec* Find(TGetRec& document, const std::string& url) {
    // The link itself is given away to AddFound. The returned pointer does not own it and is null
    // when the link was refused, for example as a duplicate.
    auto link = std::make_unique<TGetRec>();
    link->URL = url;
    link->Project = document.Project;
    return FoundLinkHandlers().AddFound(*document.Parser, std::move(link));
  }

  // The defaulted comparison lets a test check the whole of done_ against a literal list, which
  // also catches surplus announcements.
  struct TDone {
    std::string url;
    int64_t size;
    bool operator==(const TDone&) const = default;
  };
  // Announced documents in order of arrival; the size is -1 for an existing file that was reported
  // without a parse.
  std::vector<TDone> done_;
  std::vector<std::string> stops_;
  // Sender of each kQueueChangeAdded event, one entry per event and not per link.
  std::vector<void*> addedBy_;
  int stopAlls_ = 0;
};

// Records 0 to 999 fill ParseList, 1000 to 1999 gather in the overflow and go to a swap file when
// the thousandth arrives, and 2000 starts a new overflow. Refilling takes them back in the same
// order: swap file first, overflow last. No parser is started, so nothing drains the list in
// between.
TEST_F(ParserTest, OverflowSwapsAtItsThousandthRecordAndRefillsOnlyWhenEmpty) {
  for (int i = 0; i < 2001; ++i) {
    auto record = Rec(Project(0), "http://h/" + std::to_string(i));
    manager_->QueueForParsing(record, false);
  }
  ASSERT_EQ(manager_->ParseList.size(), 1000u);
  ASSERT_EQ(manager_->ParseSwapFiles.size(), 1u);  // records 1000 to 1999
  const std::string swap = manager_->ParseSwapFiles[0].FileName;
  EXPECT_TRUE(fs::path(swap).filename().string().starts_with(kParseSwapPrefix));
  ASSERT_EQ(manager_->ParseOverflow.size(), 1u);  // the 1001st overflow record
  EXPECT_EQ(manager_->ParseOverflow.front()->URL, "http://h/2000");

  // A body in memory joins ParseList whatever its size.
  auto memory = Rec(Project(0), "http://h/memory");
  SetBody(*memory, "<html></html>");
  manager_->QueueForParsing(memory, false);
  EXPECT_EQ(manager_->ParseList.size(), 1001u);
  EXPECT_EQ(manager_->ParseList.back()->URL, "http://h/memory");
  // The backlog counts all three places: 1001 in ParseList, 1000 in the swap file and 1 in the
  // overflow.
  EXPECT_EQ(manager_->ParseBacklog(), 2002);

  manager_->RefillParseList();  // not empty: nothing moves
  EXPECT_EQ(manager_->ParseList.size(), 1001u);
  // Emptying the list by hand plays the part of a parser that has taken all its records.
  manager_->ParseList.clear();
  manager_->RefillParseList();
  ASSERT_EQ(manager_->ParseList.size(), 1000u);
  EXPECT_EQ(manager_->ParseList.front()->URL, "http://h/1000");
  // The record has been through a file, so its project pointer had to be found again on loading.
  // The swap file is removed once it has been read.
  EXPECT_EQ(manager_->ParseList.front()->Project, &Project(0));
  EXPECT_TRUE(manager_->ParseSwapFiles.empty());
  EXPECT_FALSE(fs::exists(swap));
  EXPECT_EQ(manager_->ParseOverflow.size(), 1u);
  manager_->ParseList.clear();
  manager_->RefillParseList();
  ASSERT_EQ(manager_->ParseList.size(), 1u);
  EXPECT_EQ(manager_->ParseList.front()->URL, "http://h/2000");
  EXPECT_TRUE(manager_->ParseOverflow.empty());
}

// One parse per priority option, all with the same project and manager, so the counts grow from
// round to round. The processor runs on the parser thread and notes what it sees there; the links
// it finds must end up in the project's queue in the order found.
TEST_F(ParserTest, ThreadParsesAtItsPriorityAndTheMainThreadMergesAndFrees) {
  struct TCase {
    int32_t option;
    int niceSteps;
    bool idle;
  };
  // The test process may itself run with a raised nice value, so the expectations are relative to
  // this start.
  const int startNice = platform::CurrentThreadNice();
  // Option 3 selects idle scheduling in place of nice steps. Option 5 brings neither and ends up
  // like option 0.
  const TCase cases[] = {{0, 0, false}, {1, 5, false}, {2, 10, false}, {3, 0, true}, {5, 0, false}};
  TDClass& project = Project(0);
  project.RunMode = 0;
  manager_->EnsureQueue(project);  // the project runs
  std::atomic<int> freedOnMain{0};
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.option);
    Params().ParserPriority = c.option;
    struct TSeen {
      // mainThread and nice start with values the checks below refuse, so a processor that was
      // never called cannot pass. The struct is written on the parser thread and read after
      // ParsedAll has seen that thread go, which is why it needs no lock.
      bool mainThread = true;
      int nice = -100;
      bool idle = false;
      std::string session;
    } seen;
    SetDocumentProcessor([&](TGetRec& record, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) {
      seen.mainThread = platform::IsMainThread();
      seen.nice = platform::CurrentThreadNice();
      seen.idle = platform::CurrentThreadIdle();
      const std::string base = "http://h/" + std::to_string(round) + "/";
      EXPECT_NE(Find(record, base + "a"), nullptr);
      EXPECT_NE(Find(record, base + "b"), nullptr);
      EXPECT_EQ(Find(record, base + "a"), nullptr);  // found twice: kept once
    });
    auto record = std::make_unique<TWatchedRec>(&freedOnMain);
    record->Project = &project;
    record->URL = "http://h/page" + std::to_string(round);
    // The checks of a round compare complete lists, so entries of the round before must go.
    done_.clear();
    addedBy_.clear();
    Parse(std::move(record));
    ASSERT_TRUE(ParsedAll(1));

    EXPECT_FALSE(seen.mainThread);
    // 19 is the highest nice value, so the sum is capped: from a start of 0, option 2 gives 10,
    // while from a start of 15 it gives 19 and not 25.
    EXPECT_EQ(seen.nice, std::min(startNice + c.niceSteps, 19));
    EXPECT_EQ(seen.idle, c.idle);
    EXPECT_EQ(done_, (std::vector<TDone>{{"http://h/page" + std::to_string(round), 0}}));
    // The counter is not reset between rounds: after the third parse it must be 3. A record freed
    // on the parser thread would leave it behind.
    EXPECT_EQ(freedOnMain.load(), round + 1);
    // Two links were kept but one event arrived, so the merge announces them together.
    ASSERT_EQ(addedBy_.size(), 1u);  // sent by the parser thread
    EXPECT_NE(addedBy_[0], static_cast<void*>(manager_.get()));
    ++round;
  }
  std::vector<std::string> expected;
  for (int i = 0; i < round; ++i) {
    for (const char* name : {"a", "b"}) expected.push_back("http://h/" + std::to_string(i) + "/" + name);
  }
  EXPECT_EQ(QueuedUrls(project), expected);
  // Two links from each of the five rounds make 10; the repeated "a" adds nothing.
  EXPECT_EQ(project.QueueCount, 2 * round);
  EXPECT_EQ(project.ParseCount, 0);
  EXPECT_EQ(project.SPar, round);
  // The priorities were applied to the parser threads alone and must not have touched the main
  // thread.
  EXPECT_EQ(platform::CurrentThreadNice(), startNice);
  EXPECT_TRUE(project.IsVisited("http://h/0/a"));
}

// Two failures at different points of the parse: an exception out of the processor, and a copy
// that fails before the processor is reached. Neither may end the thread early, so both documents
// are still announced and counted out.
TEST_F(ParserTest, FailuresAreReportedByPhaseAndTheDocumentStillCompletes) {
  SetDocumentProcessor([](TGetRec& record, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) {
    if (record.URL.ends_with("/throws")) throw std::runtime_error("cannot read the page");
  });
  Parse(Rec(Project(0), "http://h/throws"));
  ASSERT_TRUE(ParsedAll(1));
  // The copy of a file that is not there fails while the file is prepared.
  auto missing = Rec(Project(0), "http://h/missing");
  missing->CopyFrom = Path("nowhere.bin");
  missing->CopyTo = Path("dl/copy.bin");
  Parse(std::move(missing));
  ASSERT_TRUE(ParsedAll(2));

  // The reports are waited for separately, as the announcement of a document does not prove that
  // its status text has been delivered.
  ASSERT_TRUE(PumpUntil([&] { return stops_.size() >= 2; }));
  ASSERT_EQ(stops_.size(), 2u);
  // The number names the phase: 2 while the processor runs, 0 while the file is being prepared.
  // The second text carries the state in words as well.
  EXPECT_EQ(stops_[0], "Parser error 2: cannot read the page URL: http://h/throws");
  EXPECT_TRUE(stops_[1].starts_with("Parser error 0: cannot copy " + Path("nowhere.bin"))) << stops_[1];
  EXPECT_TRUE(stops_[1].ends_with(" URL: http://h/missing\r\nParser state: preparing")) << stops_[1];
  EXPECT_EQ(done_.size(), 2u);
  EXPECT_EQ(Project(0).ParseCount, 0);
}

TEST_F(ParserTest, GzipBodyInMemoryIsUnpackedAndPlacedWithoutTemporaryFiles) {
  const std::string page = "<html><body>unpacked page</body></html>";
  std::string damaged = Gzip(page);
  // A gzip stream ends with four bytes of CRC-32 and four bytes of length, so the sixth byte from
  // the end lies within the CRC. The packed data itself stays intact and the damage shows up when
  // the checksum is compared, after everything was unpacked.
  damaged[damaged.size() - 6] ^= 0x55;  // the CRC-32 no longer fits
  struct TCase {
    std::string name, body, expected;
    bool gzipped;
  };
  // The damaged body is expected unchanged on disk, still packed: a failed unpacking must not
  // leave a partial or unverified page in its place.
  const TCase cases[] = {{"packed.html", Gzip(page), page, true}, {"broken.html", damaged, damaged, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = Rec(Project(0), "http://h/" + c.name);
    record->FName = Path("dl/" + c.name);
    record->thrD = record->FName;
    record->Writable = true;
    record->GZipped = true;
    SetBody(*record, c.body);
    // Starts as the opposite of the expected flag, so the check fails if the processor never runs.
    bool gzippedSeen = !c.gzipped;
    std::string source;
    SetDocumentProcessor(
        [&](TGetRec& r, const std::string& s, const std::string& d, bool w, bool& deleteTemp, bool, TDBURLs2* table) {
          // The flag tells the processor what it was given: cleared after a successful unpacking,
          // still set when the packed bytes were kept.
          gzippedSeen = r.GZipped;
          source = s;
          PlaceDocumentUnparsed(r, s, d, w, deleteTemp, false, table);
        });
    done_.clear();
    Parse(std::move(record));
    ASSERT_TRUE(ParsedAll(1));
    EXPECT_EQ(gzippedSeen, c.gzipped);
    EXPECT_EQ(source, Path("dl/" + c.name) + ".primary");
    EXPECT_EQ(ReadFile(Path("dl/" + c.name)), c.expected);
    // The announced size is that of the file as stored: the page's length for the good body, the
    // packed length for the damaged one.
    EXPECT_EQ(done_, (std::vector<TDone>{{"http://h/" + c.name, static_cast<int32_t>(c.expected.size())}}));
    EXPECT_FALSE(fs::exists(Path("dl/" + c.name) + ".primary"));
    EXPECT_TRUE(FilesWith(Path("tmp"), kDownloadTempPrefix).empty());
  }
}

// The record is queued without starting a parser, and ParseAllNow does the work before it returns,
// so the checks follow at once without pumping messages. The outcome must match the threaded
// route: unpacked file in place, no primary copy or temporary file left.
TEST_F(ParserTest, ParseAllNowPreparesTheFileAsTheThreadDoes) {
  const std::string page = "<html>parsed before a suspend</html>";
  auto record = Rec(Project(0), "http://h/page.html");
  record->FName = Path("dl/page.html");
  record->thrD = record->FName;
  record->Writable = true;
  record->GZipped = true;
  SetBody(*record, Gzip(page));
  // Counted in by hand because Parse, which does this elsewhere, would also start a thread.
  Project(0).ParseAdded();
  manager_->QueueForParsing(record, false);
  manager_->ParseAllNow();

  EXPECT_TRUE(manager_->ParseList.empty());
  EXPECT_EQ(manager_->ParserCount(), 0);
  EXPECT_EQ(ReadFile(Path("dl/page.html")), page);
  EXPECT_FALSE(fs::exists(Path("dl/page.html.primary")));
  EXPECT_TRUE(FilesWith(Path("tmp"), kDownloadTempPrefix).empty());
  EXPECT_EQ(done_, (std::vector<TDone>{{"http://h/page.html", static_cast<int32_t>(page.size())}}));
  EXPECT_EQ(Project(0).ParseCount, 0);
}

TEST_F(ParserTest, WaitingForAFileOperationEndsWhenNoneRuns) {
  // The copy's source is still there, but no file operation of the project
  // runs: the thread stops waiting and the parse goes on without Temp.
  WriteFile("dl/body.tmp", "body");
  auto record = Rec(Project(0), "http://h/page.html");
  // WaitFor and Temp name the same file, as if a copy from it were still under way. Waiting for
  // the file to vanish would never end here, since nobody deletes it.
  record->WaitFor = Path("dl/body.tmp");
  record->Temp = Path("dl/body.tmp");
  // Any text but the expected empty one will do; it shows whether the processor ran at all.
  std::string tempSeen = "unset";
  SetDocumentProcessor(
      [&](TGetRec& r, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) { tempSeen = r.Temp; });
  Parse(std::move(record));
  ASSERT_TRUE(ParsedAll(1));
  EXPECT_EQ(tempSeen, "");
  EXPECT_TRUE(fs::exists(Path("dl/body.tmp")));  // not this thread's to delete
}

// The processor holds the parse open between two flags: `inside` tells the main thread that the
// parse has begun, `release` lets it go on. The stop therefore falls in the middle of the parse on
// every run, whatever the timing.
TEST_F(ParserTest, StopAllInTheMiddleOfAParseLeavesNoThreadAndNoTemporaryFile) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  SetDocumentProcessor([&](TGetRec& record, const std::string& s, const std::string& d, bool w, bool& deleteTemp, bool,
                           TDBURLs2* table) {
    Find(record, "http://h/found");
    inside = true;
    while (!release.load()) std::this_thread::yield();
    PlaceDocumentUnparsed(record, s, d, w, deleteTemp, false, table);
  });
  manager_->EnsureQueue(Project(0));
  auto record = Rec(Project(0), "http://h/page.html");
  record->FName = Path("dl/page.html");
  record->thrD = record->FName;
  record->Writable = true;
  record->GZipped = true;
  SetBody(*record, Gzip("<html>page</html>"));
  Parse(std::move(record));
  // More work waits behind it, some of it swapped out.
  for (int i = 0; i < 2001; ++i) Parse(Rec(Project(0), "http://h/" + std::to_string(i)));
  ASSERT_EQ(manager_->ParseSwapFiles.size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return inside.load(); }));
  EXPECT_EQ(FilesWith(Path("tmp"), kDownloadTempPrefix).size(), 1u);  // the packed body

  // StopAll must return while the parse is still held, because `release` is set after it; a
  // StopAll that waited for the thread would hang here.
  manager_->StopAll();
  release = true;
  ASSERT_TRUE(ParsedAll(1));
  EXPECT_TRUE(FilesWith(Path("tmp"), kDownloadTempPrefix).empty());
  EXPECT_TRUE(FilesWith(EngineQueueFolder(), kParseSwapPrefix).empty());
  EXPECT_FALSE(fs::exists(Path("dl/page.html.primary")));
  EXPECT_EQ(TQueueManager::QueueOf(Project(0)), nullptr);  // stopped, and the found link was dropped
  // The page in progress is still announced, while the 2001 records waiting behind it are dropped
  // without an announcement.
  EXPECT_EQ(done_.size(), 1u);
}

// Both routes: the whole engine to a file, and one project.
class ParserSuspendTest : public ParserTest, public ::testing::WithParamInterface<bool> {};

// The link is found after the suspend has begun, so it reaches the file only if the suspend waits
// for the thread and merges its links before writing. The parameter picks the route: true for
// SuspendToFile, false for SuspendProject.
TEST_P(ParserSuspendTest, SuspendWaitsForARunningParseAndKeepsItsFoundLinks) {
  const bool wholeEngine = GetParam();
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  SetDocumentProcessor([&](TGetRec& record, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) {
    inside = true;
    while (!release.load()) std::this_thread::yield();
    // Late enough that a suspend not waiting for the thread has written its file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Find(record, "http://h/found-while-suspending");
  });
  Project(0).RunMode = 0;
  manager_->EnsureQueue(Project(0));
  Parse(Rec(Project(0), "http://h/page.html"));
  ASSERT_TRUE(PumpUntil([&] { return inside.load(); }));
  // Released before the suspend and not after it: the suspend blocks the main thread until the
  // parse ends, so a later release would never be reached.
  release = true;
  const std::string file = Path("suspend.qnq");
  if (wholeEngine) {
    ASSERT_TRUE(manager_->SuspendToFile(file, nullptr, false));
  } else {
    manager_->SuspendProject(file, Project(0), true);
  }
  EXPECT_EQ(manager_->ParserCount(), 0);
  EXPECT_NE(ReadFile(file).find("http://h/found-while-suspending"), std::string::npos) << ReadFile(file);
}

// The generator replaces the numeric suffixes, so a failure names the route it happened on.
INSTANTIATE_TEST_SUITE_P(Routes, ParserSuspendTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WholeEngine" : "OneProject");
                         });

// A report with the stop-all flag is held back until the parser thread ends. It then stops
// everything, or, if the project's Additional text has suspendtofileonlimit, suspends that project
// instead; the status text is sent either way.
TEST_F(ParserTest, AStopAllReportGoesWhenTheThreadEndsOrSuspendsTheProject) {
  const std::string text = "Not enough disk space(1 free, min 5242880 required): page.html";
  SetDocumentProcessor([&](TGetRec& record, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) {
    record.Parser->Report(text, true);
    EXPECT_TRUE(stops_.empty());  // nothing is sent before the thread ends
  });
  struct TCase {
    std::string additional;
    int stopAlls;
    size_t suspends;
  };
  const TCase cases[] = {{"", 1, 0}, {"suspendtofileonlimit=limit", 0, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.additional);
    stops_.clear();
    stopAlls_ = 0;
    services_.suspendedTo.clear();
    Project(0).Additional = c.additional;
    Parse(Rec(Project(0), "http://h/page.html"));
    ASSERT_TRUE(PumpUntil([&] { return !stops_.empty(); }));
    ASSERT_TRUE(ParsedAll(1));
    // Cleared so that ParsedAll(1) of the next case waits for that case's own document.
    done_.clear();
    EXPECT_EQ(stops_, std::vector<std::string>{text});
    EXPECT_EQ(stopAlls_, c.stopAlls);
    ASSERT_EQ(services_.suspendedTo.size(), c.suspends);
    if (c.suspends > 0) {
      // The option's value is the beginning of the name suspended to.
      EXPECT_TRUE(services_.suspendedTo[0].starts_with("limit"));
    }
  }
}

// The parse is kept busy until the manager's window is gone, so it ends with no main-thread
// receiver left for its record. The thread must then free the record itself, exactly once, and
// announce nothing.
TEST_F(ParserTest, ManagerGoingInTheMiddleOfAParseLeavesTheRecordToTheThread) {
  std::atomic<bool> inside{false};
  SetDocumentProcessor([&](TGetRec&, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) {
    inside = true;
    while (platform::IsWindow(QueueWindow())) std::this_thread::yield();
  });
  std::atomic<int> freedOnMain{0};
  std::atomic<int> freedElsewhere{0};
  auto record = std::make_unique<TWatchedRec>(&freedOnMain, &freedElsewhere);
  record->Project = &Project(0);
  record->URL = "http://h/page.html";
  Parse(std::move(record));
  ASSERT_TRUE(PumpUntil([&] { return inside.load(); }));

  // The window has to be destroyed before the wait for the thread starts; in the other order the
  // processor's loop and this call would wait for each other forever.
  manager_.reset();  // waits for the thread
  QueueManager = nullptr;
  EXPECT_EQ(EngineThreads(TEngineThreadKind::kParser).Count(), 0u);
  EXPECT_EQ(freedElsewhere.load(), 1);
  EXPECT_EQ(freedOnMain.load(), 0);
  EXPECT_TRUE(done_.empty());
}

// A page links to three files that exist locally and one that does not. The image is reported as
// it is, the HTML page is parsed again from its primary copy, the class file is kept from parsing
// by the project's mask, and the new page goes to the queue.
TEST_F(ParserTest, ExistingFilesAreReportedReparsedOrLeftToTheQueue) {
  TDClass& project = Project(0);
  project.RunMode = 2;  // existing files are not fetched again
  project.SkipParsingFiles = {"*.class"};
  Params().OverflowFolders = false;
  manager_->EnsureQueue(project);
  const std::string folder = Path("dl");
  fs::create_directories(folder);
  struct TFile {
    std::string name, mime, content;
    bool primary;
  };
  const TFile files[] = {{"a.gif", "image/gif", "GIF89a", false},
                         {"b.html", "text/html", "<html>b</html>", true},
                         {"c.class", "application/octet-stream", "class", false}};
  for (const TFile& file : files) {
    WriteFile("dl/" + file.name, file.content);
    if (file.primary) WriteFile("dl/" + file.name + ".primary", file.content);
    // The description stored beside a file supplies its MIME type, since no server answer exists
    // for a file that is not fetched.
    TDescr3Rec description;
    description.FileName = file.name;
    description.MIMEType = file.mime;
    WriteDescription(folder, description);
  }
  std::vector<std::string> parsed;
  SetDocumentProcessor(
      [&](TGetRec& record, const std::string& source, const std::string&, bool, bool&, bool, TDBURLs2*) {
        parsed.push_back(record.URL + " " + source);
        // The re-parse of b.html comes through the same processor and must not find the links a
        // second time.
        if (record.URL != "http://h/page") return;
        for (const TFile& file : files) {
          auto link = std::make_unique<TGetRec>();
          link->URL = "http://h/" + file.name;
          link->Project = record.Project;
          link->Path = folder;
          link->RFile = file.name;
          link->FName = folder + "/" + file.name;
          link->RFileExists = true;
          // A class file the project's masks keep from being parsed again.
          link->JavaClass = file.name.ends_with(".class");
          FoundLinkHandlers().AddFound(*record.Parser, std::move(link));
        }
        Find(record, "http://h/new.html");  // no local file: fetched
      });
  Parse(Rec(project, "http://h/page"));
  // Four announcements are due: the page and the three existing files, although just two documents
  // pass through the processor.
  ASSERT_TRUE(ParsedAll(4));

  // The page, then the existing page re-parsed from its primary copy.
  EXPECT_EQ(parsed, (std::vector<std::string>{"http://h/page ", "http://h/b.html " + folder + "/b.html.primary"}));
  std::vector<TDone> expected = {{"http://h/a.gif", -1},
                                 {"http://h/c.class", -1},
                                 {"http://h/page", 0},
                                 {"http://h/b.html", static_cast<int32_t>(files[1].content.size())}};
  // Both lists are sorted because the order of the announcements is not part of what is checked
  // here.
  std::sort(done_.begin(), done_.end(), [](const TDone& x, const TDone& y) { return x.url < y.url; });
  std::sort(expected.begin(), expected.end(), [](const TDone& x, const TDone& y) { return x.url < y.url; });
  EXPECT_EQ(done_, expected);
  EXPECT_EQ(QueuedUrls(project), std::vector<std::string>{"http://h/new.html"});
  // Each of the three existing files counts here, whether it was parsed again or not.
  EXPECT_EQ(project.S304, 3);
  EXPECT_EQ(project.ParseCount, 0);
}

TEST_F(ParserTest, ExistingFileRulesByModeMasksMediaAndSizeLimit) {
  Params().OverflowFolders = false;
  WriteFile("dl/a.gif", "GIF89a");
  // The length is given because the literal begins with null bytes; without it the string would
  // end before its first character.
  WriteFile("dl/movie.mpg", std::string("\x00\x00\x01\xba", 4) + "mpeg data");
  WriteFile("dl/list.mpg", "[Reference]\nRef1=http://h/movie.mpg\n");
  TDescr3Rec description;
  description.FileName = "a.gif";
  description.MIMEType = "image/gif";
  WriteDescription(Path("dl"), description);
  enum TOutcome { kFetched, kReported, kDropped, kParsedAgain };
  struct TCase {
    const char* name;
    int32_t mode;
    std::vector<std::string> skipExisting;
    bool skipMedia, overLimit;
    std::string additional, file;
    TOutcome outcome;
  };
  const TCase cases[] = {
      {"mode 0 fetches again", 0, {}, false, false, "", "a.gif", kFetched},
      {"a skipexistingfiles mask", 0, {"*/a.gif"}, false, false, "", "a.gif", kReported},
      {"media of a skip-media project", 0, {}, true, false, "", "a.gif", kReported},
      {"mode 2", 2, {}, false, false, "", "a.gif", kReported},
      {"mode 2, no file", 2, {}, false, false, "", "missing.gif", kFetched},
      {"size limit reached", 2, {}, false, true, "", "a.gif", kDropped},
      {"size limit, suspending", 2, {}, false, true, "suspendtofileonlimit=x", "a.gif", kReported},
      {"a script that is an MPEG stream", 2, {}, false, false, "", "movie.mpg", kReported},
      {"a script that is a stream reference", 2, {}, false, false, "", "list.mpg", kParsedAgain},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDClass& p = Project(0);
    p.RunMode = c.mode;
    p.SkipExistingFiles = c.skipExisting;
    p.SkipMedia = c.skipMedia;
    p.LimBTSize = c.overLimit;
    p.LimTSize = 1;
    p.LSize = c.overLimit ? 2048 : 0;
    p.Additional = c.additional;
    // The parser is built directly and not run as a thread, so TreatExistingFiles can be called on
    // its own with a single link, and its effect on that link read at once.
    TParser parser(*manager_, Rec(p, "http://h/page"), platform::TThreadPriority::kNormal, false);
    auto link = Rec(p, std::string("http://h/") + c.file);
    link->Path = Path("dl");
    link->RFile = c.file;
    link->FName = Path("dl/") + c.file;
    link->PFT = &p.Group(kImages);
    link->ScriptFile = std::string(c.file).ends_with(".mpg");
    // Copied first, because the link is moved away in the same call that needs its URL, and the
    // order in which arguments are evaluated is not fixed.
    const std::string key = link->URL;
    parser.FoundLinks.Add(key, std::move(link));
    parser.TreatExistingFiles();
    // A dropped link keeps its entry in Items and loses its record, so index 0 stays valid and the
    // null pointer is the sign of the drop.
    const TGetRec* kept = parser.FoundLinks.Items[0].Record.get();
    TOutcome outcome = kFetched;
    if (kept == nullptr) {
      outcome = kDropped;
    } else if (kept->ToOnNewFile) {
      outcome = kReported;
    } else if (kept->InProgress && kept->thrS == kept->FName) {
      outcome = kParsedAgain;
    }
    EXPECT_EQ(outcome, c.outcome);
    if (kept != nullptr && outcome != kParsedAgain) {
      EXPECT_FALSE(kept->InProgress);
    }
  }
  // Of all the rows, list.mpg alone is parsed again. The other outcomes must leave the count as it
  // was.
  EXPECT_EQ(Project(0).ParseCount, 1);  // the reference counted in for its parse
}

TEST_F(ParserTest, CollectLinkKeysPostDataAndHonoursVisitedForceAndStop) {
  TParser parser(*manager_, Rec(Project(0), "http://h/page"), platform::TThreadPriority::kNormal, true);
  auto link = [this](const std::string& url, const std::string& post = "") {
    auto record = Rec(Project(0), url);
    record->PostData = post;
    return record;
  };
  Project(0).MarkVisited("http://h/visited");
  struct TCase {
    std::string url, post;
    bool force, kept;
  };
  const TCase cases[] = {{"http://h/a", "", false, true},        {"http://h/a", "", false, false},
                         {"http://h/a", "x=1", false, true},     {"http://h/a", "", true, true},
                         {"http://h/visited", "", false, false}, {"http://h/visited", "", true, true}};
  for (const TCase& c : cases) {
    auto record = link(c.url, c.post);
    EXPECT_EQ(parser.CollectLink(record, c.force) != nullptr, c.kept) << c.url << " " << c.post << " " << c.force;
    // The record is taken over even when the link is refused, so a caller must not use it after
    // the call.
    EXPECT_EQ(record, nullptr);
  }
  std::vector<std::string> keys;
  for (const TFoundLink& found : parser.FoundLinks.Items) keys.push_back(found.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"http://h/a", "http://h/a", "http://h/a?x=1", "http://h/visited"}));
  EXPECT_TRUE(Project(0).IsVisited("http://h/a?x=1"));

  parser.FoundURLs = std::make_unique<std::map<std::string, int32_t>>();  // as the running thread has it
  auto refused = link("http://h/refused");
  refused->LinkFlags = 7;
  parser.CollectFoundURL(*refused);
  EXPECT_EQ(parser.FoundURLs->at("http://h/refused"), 7);

  // A requested stop outweighs force: the late link is refused and the four collected before it
  // stay.
  parser.StopRequested = true;
  auto late = link("http://h/late");
  EXPECT_EQ(parser.CollectLink(late, true), nullptr);
  EXPECT_EQ(parser.FoundLinks.Items.size(), 4u);
}

}  // namespace
}  // namespace vt::engine::testing
