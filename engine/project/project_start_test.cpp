/*
 * Feeds start texts to TDClass::StartDownload and checks what comes of them: the records in the
 * project's queue, the fields set on the project, and the events and status lines raised. A test
 * usually calls Start and then reads the queue through Waiting, while handlers installed in SetUp
 * collect events and status lines for the whole test. A start only queues its records; fetching
 * waits until the main thread's messages are served, so the queue can be inspected right after the
 * call. Several tests start one project twice, because records of the first start stay queued
 * while its options must not carry over.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/model/project.h"
#include "engine/project/dll_filter.h"
#include "engine/scheduler/queue.h"
#include "engine/scheduler/queue_services.h"
#include "engine/scheduler/scheduler_test_support.h"
#include "platform/dynamic_library.h"
#include "platform/message_loop.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

// One call of OnStatus; the kind is kept beside the text so that Status can filter on it.
struct TStatusLine {
  std::string text;
  int32_t kind;
};

// Each test gets one project with known caption, folder and level. The recorded events and status
// lines are not cleared between starts, so a test that starts twice sees those of both.
class ProjectStartTest : public testing::SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    MakeManager(2);
    // Only a raw pointer is handed out here; manager_ stays the owner.
    QueueManager = manager_.get();
    manager_->OnStatus = [this](void*, const std::string& text, int32_t, int32_t kind) {
      status_.push_back({text, kind});
    };
    project_ = &Project(0);
    // The caption turns up again in the message about a run-before program that fails to start.
    project_->Caption = "Pics";
    project_->Dir = Path("dl") + "/";
    // Records without a level of their own are expected to carry this 5, so it differs from the 0
    // of a single URL and the 2 of the level test.
    project_->Lev = 5;
    // Only the kind is kept: 1 is a change of state, 2 the end of a run.
    project_->OnStateChange = [this](TDClass&, int32_t kind, int32_t) { events_.push_back(kind); };
  }
  void TearDown() override {
    // A test may end with its run still going, and then Finish has not unloaded the filter
    // library. It is done here while project_ is still usable, before the base class tears down.
    UnloadDllFilter(*project_);
    SchedulerTest::TearDown();
  }

  // Replaces the whole start text and starts the project on the calling thread. The result is that
  // of StartDownload, which is false when the text queues nothing.
  bool Start(const std::string& text, bool automatic = false) {
    project_->URL = text;
    return project_->StartDownload(automatic);
  }
  // The waiting records of the project's queue, in queue order.
  std::vector<TGetRec*> Waiting() const {
    // The pointers are borrowed from the queue's own records, so they must not be used once a
    // record has left the queue. A project without a queue gives an empty list.
    std::vector<TGetRec*> records;
    if (TQueue* queue = TQueueManager::QueueOf(*project_)) {
      for (const auto& record : queue->Records) records.push_back(record.get());
    }
    return records;
  }
  // Copies the addresses, so the result stays valid when the records go.
  std::vector<std::string> WaitingURLs() const {
    std::vector<std::string> urls;
    for (TGetRec* record : Waiting()) urls.push_back(record->URL);
    return urls;
  }
  int Events(int32_t kind) const {
    int n = 0;
    // The comparison binds tighter than the assignment, so this adds 1 for a match and 0
    // otherwise.
    for (int32_t k : events_) n += k == kind ? 1 : 0;
    return n;
  }
  std::vector<std::string> Status(int32_t kind) const {
    std::vector<std::string> lines;
    for (const TStatusLine& line : status_) {
      if (line.kind == kind) lines.push_back(line.text);
    }
    return lines;
  }

  // The recorder's output, or "" when it never comes.
  static std::string WaitForFile(const std::string& path) {
    // The program is started without waiting for it, so its file is polled for: 600 tries 50 ms
    // apart give it about 30 seconds.
    for (int i = 0; i < 600; ++i) {
      if (access(path.c_str(), F_OK) == 0) return ReadFile(path);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  // Set in SetUp and not owned by the fixture.
  TDClass* project_ = nullptr;
  std::vector<int32_t> events_;
  std::vector<TStatusLine> status_;
};

// Two addresses times two post lines make four records. The address varies slowest, and the post
// lines count for both addresses although they stand after them.
TEST_F(ProjectStartTest, EveryStartURLWithEveryPostLine) {
  ASSERT_TRUE(Start("http://a.example/\r\nhttp://b.example/\r\npost=x=1\r\npost=x=2"));
  std::vector<std::pair<std::string, std::string>> got;
  for (TGetRec* record : Waiting()) {
    got.emplace_back(record->URL, record->PostData);
    EXPECT_TRUE(record->MultiStart);
    EXPECT_TRUE(record->StartingURL);
    EXPECT_TRUE(record->Img);
    EXPECT_EQ(record->Project, project_);
    EXPECT_EQ(record->Lev, 5);
    EXPECT_EQ(record->Cookie, "");
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"http://a.example/", "x=1"},
                                                                   {"http://a.example/", "x=2"},
                                                                   {"http://b.example/", "x=1"},
                                                                   {"http://b.example/", "x=2"}}));
  EXPECT_TRUE(project_->Running);
  EXPECT_EQ(project_->QueueCount, 4);
  // Post data is part of the visited key, joined to the address with a question mark. Without it
  // the second post to the same address would look like a repeat.
  EXPECT_TRUE(project_->IsVisited("http://a.example/?x=2"));
  EXPECT_EQ(project_->PrevURL, "http://a.example/?x=1");
  // The counters changed while starting, yet one state event follows the start.
  EXPECT_EQ(events_, (std::vector<int32_t>{1}));
}

// One address, two post lines and two cookie lines give 1 x 2 x 2 = 4 records, with the cookie
// varying fastest. The second cookie line counts although it follows the address.
TEST_F(ProjectStartTest, CookieLinesMultiplyAndOneRefererServesAll) {
  ASSERT_TRUE(
      Start("cookie=c=1\r\nreferer=http://r.example/{:iid}\r\nhttp://a.example/\r\ncookie=c=2\r\n"
            "post=p=1\r\npost=p=2\r\nreferer=http://second.example/"));
  const std::vector<TGetRec*> records = Waiting();
  ASSERT_EQ(records.size(), 4u);  // the second referer line is a start URL admission refuses
  std::vector<std::string> combos;
  for (TGetRec* record : records) {
    combos.push_back(record->PostData + "|" + record->Cookie);
    // The {:iid} mark in the referer line is replaced by the project's IID.
    EXPECT_EQ(record->Referer, "http://r.example/" + std::to_string(project_->IID));
  }
  EXPECT_EQ(combos, (std::vector<std::string>{"p=1|c=1", "p=1|c=2", "p=2|c=1", "p=2|c=2"}));
}

TEST_F(ProjectStartTest, GlobalRefererWhenNoRefererLine) {
  ASSERT_TRUE(Start("globalreferer=http://g.example/\r\nhttp://a.example/"));
  ASSERT_EQ(Waiting().size(), 1u);
  EXPECT_EQ(Waiting()[0]->Referer, "http://g.example/");
  // A single record is not a multiple start, unlike the four records of the first test.
  EXPECT_FALSE(Waiting()[0]->MultiStart);
}

// Options and a comment line leave no address to fetch, so no queue is made. One change event is
// still raised, but no end event, since no run was under way.
TEST_F(ProjectStartTest, OnlyOptionLinesQueueNothing) {
  EXPECT_FALSE(Start("channels=3\r\n# nothing to fetch\r\ndelay=1"));
  EXPECT_FALSE(project_->Running);
  EXPECT_EQ(TQueueManager::QueueOf(*project_), nullptr);
  EXPECT_EQ(Events(1), 1);
  EXPECT_EQ(Events(2), 0);
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(ProjectStartTest, MissingSchemes) {
  // The scheme is added before admission, which then normalises the URL.
  const struct {
    const char* line;
    const char* url;
  } cases[] = {
      {"host.example/path/a.html", "http://host.example/path/a.html"},
      {"C:\\x", "file://C:/x"},
      {"\\\\srv\\share\\a", "file:////srv/share/a"},
      {"ab", "http://ab/"},
      {"C:\\", "http://c:/"},  // shorter than 4 characters
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Start(c.line)) << c.line;
    ASSERT_FALSE(Waiting().empty()) << c.line;
    // Records of the earlier cases are still waiting, so only the last one belongs to this case.
    EXPECT_EQ(Waiting().back()->URL, c.url) << c.line;
  }
}

TEST_F(ProjectStartTest, ArchivedAddressFollowsTheArchivePrefix) {
  ASSERT_TRUE(Start("http://web.archive.org/web/2005/http://x.example/a"));
  EXPECT_EQ(WaitingURLs(), (std::vector<std::string>{"http://web.archive.org/web/2005/x.example/a"}));
}

// The post line stands before both addresses, yet only the ordinary one takes it. The single URL
// also ignores the project's level of 5.
TEST_F(ProjectStartTest, SingleURLHasLevelZeroAndNoPost) {
  ASSERT_TRUE(Start("post=a=1\r\nsingleurl=http://s.example/x\r\nhttp://n.example/"));
  const std::vector<TGetRec*> records = Waiting();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->URL, "http://s.example/x");
  EXPECT_TRUE(records[0]->SingleURL);
  EXPECT_EQ(records[0]->Lev, 0);
  EXPECT_EQ(records[0]->PostData, "");
  EXPECT_FALSE(records[1]->SingleURL);
  EXPECT_EQ(records[1]->Lev, 5);
  EXPECT_EQ(records[1]->PostData, "a=1");
}

// The first address keeps the project's 5 and the second gets 2. A value that is no number brings
// back the project's level instead of keeping the 2, hence 5 for the third.
TEST_F(ProjectStartTest, LevelLineActsOnTheLinesAfterIt) {
  ASSERT_TRUE(Start("http://a.example/\r\nlevel=2\r\nhttp://b.example/\r\nlevel=x\r\nhttp://c.example/"));
  std::vector<int32_t> levels;
  for (TGetRec* record : Waiting()) levels.push_back(record->Lev);
  EXPECT_EQ(levels, (std::vector<int32_t>{5, 2, 5}));
}

TEST_F(ProjectStartTest, QueueSettingsFromTheStartText) {
  ASSERT_TRUE(
      Start("channels=3\r\nchannelsperserver=2\r\nadditional=DepthFirst\r\nhttp://a.example/\r\n"
            "http://b.example/"));
  // The settings live on the queue, which can be looked up only after the start has queued
  // something.
  TQueue* queue = TQueueManager::QueueOf(*project_);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->MaxConnections, 3);
  EXPECT_EQ(queue->MaxPerServer, 2);
  EXPECT_TRUE(queue->DepthFirst);
}

TEST_F(ProjectStartTest, OptionValuesAfterTheStart) {
  ASSERT_TRUE(Start("modifiedsince=5 Mar 2007\r\ndelay=0-3\r\nhttp://a.example/"));
  EXPECT_EQ(project_->ModifiedSince, "Sun, 5 Mar 2007 00:00:00 GMT");
  // The upper end of 0-3 is stored in milliseconds, so 3 becomes 3000.
  EXPECT_EQ(project_->Pause, 3000);
  EXPECT_EQ(project_->RndPause, 0);
  EXPECT_TRUE(project_->ZeroRndPause);
  // A start without those lines leaves none of them behind.
  ASSERT_TRUE(Start("http://a.example/"));
  EXPECT_EQ(project_->ModifiedSince, "");
  EXPECT_EQ(project_->Pause, 0);
  EXPECT_FALSE(project_->ZeroRndPause);
}

// The second text has none of the option lines, so every flag must be back at its default and the
// new record must carry no referer.
TEST_F(ProjectStartTest, FlagsOfAnEarlierStartDoNotOutliveTheirLines) {
  ASSERT_TRUE(
      Start("additional=countcrc,addoriginalurl,parseincludedscripts,finalizeallfilesonstop\r\n"
            "globalreferer=http://g.example/\r\nhttp://a.example/"));
  EXPECT_TRUE(project_->CountCrc);
  EXPECT_TRUE(project_->AddOriginalUrl);
  ASSERT_TRUE(Start("http://a.example/"));
  EXPECT_FALSE(project_->CountCrc);
  EXPECT_FALSE(project_->AddOriginalUrl);
  EXPECT_FALSE(project_->ParseIncludedScripts);
  EXPECT_FALSE(project_->FinalizeAllFilesOnStop);
  EXPECT_EQ(project_->GlobalReferer, "");
  // The first start's record still waits with its referer, so the check has to look at the last
  // record.
  EXPECT_EQ(Waiting().back()->Referer, "");
}

// A plain start forgets the visited addresses and does not enter the waiting ones. With
// keepcurrenturls, the addresses of records still in the queue are entered as visited.
TEST_F(ProjectStartTest, KeepCurrentURLsMarksWaitingRecordsVisited) {
  ASSERT_TRUE(Queue(*project_, "http://old.example/waiting"));
  project_->MarkVisited("http://old.example/visited");
  ASSERT_TRUE(Start("http://a.example/"));
  EXPECT_FALSE(project_->IsVisited("http://old.example/waiting"));
  EXPECT_FALSE(project_->IsVisited("http://old.example/visited"));
  ASSERT_TRUE(Start("additional=keepcurrenturls\r\nhttp://b.example/"));
  EXPECT_TRUE(project_->IsVisited("http://old.example/waiting"));
  EXPECT_TRUE(project_->IsVisited("http://a.example/"));  // still waiting from the first start
}

TEST_F(ProjectStartTest, OnlyTheLastAdmittedRecordPostsTheStart) {
  // The refused address stands last on purpose: the last line of the text is then not the last
  // admitted record, and the start must still be posted.
  ASSERT_TRUE(Start("http://a.example/\r\nhttp://b.example/\r\nunknown://c"));
  EXPECT_TRUE(fetched_.empty());  // nothing starts inside the call
  platform::ProcessMessages();
  EXPECT_EQ(fetched_, (std::vector<std::string>{"http://a.example/"}));
}

TEST_F(ProjectStartTest, AutomaticReachesEveryRecordAndTheServicesStartToo) {
  ASSERT_TRUE(Start("http://a.example/", true));
  EXPECT_TRUE(Waiting().back()->Automatic);
  TQueueServices services;
  // Start is bypassed here, so the text has to be set by hand before the service is called.
  project_->URL = "http://b.example/";
  services.StartDownload(*project_, false);
  EXPECT_EQ(WaitingURLs().back(), "http://b.example/");
  EXPECT_FALSE(Waiting().back()->Automatic);
}

// The quoted words arrive as one argument and the semicolons are left alone, as no shell is
// involved. The recorder takes its first argument as the output file and writes the others one a
// line.
TEST_F(ProjectStartTest, RunBeforeProgramGetsItsArgumentsVerbatim) {
  const std::string out = Path("args");
  ASSERT_TRUE(Start("runbefore=" + vt::testing::BuiltFile("vt-argv-recorder") + " " + out +
                    " \"with blanks here\" a;b;c\r\nhttp://a.example/"));
  EXPECT_EQ(WaitForFile(out), "with blanks here\na;b;c\n");
  EXPECT_TRUE(Status(kStatusStop).empty());
}

TEST_F(ProjectStartTest, MissingRunBeforeProgramIsReportedAndTheStartGoesOn) {
  const std::string command = Path("no-such-tool") + " -x";
  EXPECT_TRUE(Start("runbefore=" + command + "\r\nhttp://a.example/"));
  // The message quotes the whole command line, arguments included, and the address is queued all
  // the same.
  EXPECT_EQ(Status(kStatusStop), (std::vector<std::string>{"Failed executing the " + command +
                                                           " when starting the download of the \"Pics\" project."}));
  EXPECT_EQ(Waiting().size(), 1u);
}

TEST_F(ProjectStartTest, FilterLibraryIsInitialisedAndShutDownAtTheRunsEnd) {
  // The test holds its own load of the library, so the functions looked up below can still be
  // called after the project has unloaded it.
  void* probe = platform::LoadDynamicLibrary(vt::testing::BuiltFile("vt_test_filter_complete"));
  ASSERT_NE(probe, nullptr);
  const auto parameter =
      reinterpret_cast<const char* (*)()>(platform::DynamicLibrarySymbol(probe, "TestFilterLastParameter"));
  const auto shutdowns = reinterpret_cast<int (*)()>(platform::DynamicLibrarySymbol(probe, "TestFilterShutdownCalls"));
  // The counter belongs to the library and may not start at zero, so only the difference is
  // checked.
  const int shutdownsBefore = shutdowns();

  ASSERT_TRUE(Start("dllfilter=" + vt::testing::BuiltFile("vt_test_filter_complete") +
                    ",keep big; pictures\r\nhttp://a.example/"));
  EXPECT_NE(project_->FilterLibrary, nullptr);
  // The parameter is everything after the comma, with its blanks and semicolon intact.
  EXPECT_EQ(std::string(parameter()), "keep big; pictures");
  EXPECT_EQ(Status(3), (std::vector<std::string>{"DLL Init: " + vt::testing::BuiltFile("vt_test_filter_complete")}));

  // On the main thread Finish runs its steps before it returns, so the shutdown can be checked at
  // once.
  project_->Finish();
  EXPECT_EQ(shutdowns(), shutdownsBefore + 1);
  EXPECT_EQ(project_->FilterLibrary, nullptr);
  // Comes last because parameter and shutdowns point into the library.
  platform::FreeDynamicLibrary(probe);
}

// The start succeeds even so; the project just runs without a filter, with neither the library nor
// its function pointers set.
TEST_F(ProjectStartTest, FilterLibraryLackingAnExportIsUnused) {
  ASSERT_TRUE(Start("dllfilter=" + vt::testing::BuiltFile("vt_test_filter_incomplete") + ",p\r\nhttp://a.example/"));
  EXPECT_EQ(project_->FilterLibrary, nullptr);
  EXPECT_EQ(project_->FilterAllowFile, nullptr);
}

}  // namespace
}  // namespace vt::engine
