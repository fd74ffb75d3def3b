// Suspend to file and resume: the record file's sections, the companion file,
// a resume in a second process (the probe), swap mode, the run state of
// resumed projects, damaged and foreign files.
#include "engine/scheduler/suspend_resume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "engine/model/engine_locks.h"
#include "engine/scheduler/parser.h"
#include "engine/scheduler/queue_services.h"
#include "engine/scheduler/scheduler_test_support.h"
#include "engine/scheduler/swap_files.h"
#include "engine/scheduler/visited_sets_file.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

using testing::SchedulerTest;

// What a resume reported through the manager's events.
struct TSeen {
  std::vector<int32_t> changes;     // OnQueueChange kinds in order
  std::vector<std::string> status;  // kind 102 lines
  int Count(int32_t kind) const { return static_cast<int>(std::count(changes.begin(), changes.end(), kind)); }
};

// Fixture for suspend and resume within one process and across two. The manager is told not to
// start downloads, so what a test queues is exactly what a suspend has to write. Events are
// collected in seen_, while ProbeResume hands a suspend file and a stream of projects to the probe
// program, which shares no memory with the test and so can know only what the files hold.
class SuspendResumeTest : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    SetEngineServices(&queueServices_);
    // Each project gets its own folder, dl1/ to dl4/ under the test's home.
    // ForeignPathsOfAResumedRecordAreCleared relies on dl1/ being the folder of project 1.
    for (size_t i = 0; i < 4; ++i) Project(i).Dir = Path("dl" + std::to_string(i + 1)) + "/";
    MakeManager(2);
    // Nothing starts, so the queues stay as the test filled them.
    manager_->OnCanStart = [](void*, bool& allow) { allow = false; };
    // The handler keeps only the kind, in order of arrival, so a test can check both how often a
    // kind was raised and which came first and last.
    manager_->OnQueueChange = [this](void*, TGetRec*, int32_t, const std::string&, int32_t kind) {
      seen_.changes.push_back(kind);
    };
    // Only lines of kind kStatusStop are kept. The tests for damaged files and failed suspends
    // expect exactly one such line, so other status output must not get in.
    manager_->OnStatus = [this](void*, const std::string& text, int32_t, int32_t kind) {
      if (kind == kStatusStop) seen_.status.push_back(text);
    };
  }
  void TearDown() override {
    // Some tests point the global QueueManager at manager_. It is cleared before the base class
    // tears down, so nothing reaches the manager through the global after that.
    QueueManager = nullptr;
    SchedulerTest::TearDown();
  }

  // Queues `count` URLs "http://<host>/p<i>.html", marking each visited.
  std::vector<std::string> Fill(TDClass& project, const std::string& host, int count) {
    std::vector<std::string> urls;
    for (int i = 0; i < count; ++i) {
      urls.push_back("http://" + host + "/p" + std::to_string(i) + ".html");
      auto record = Rec(project, urls.back());
      manager_->AddToQueue(record, true, false, false);
    }
    return urls;
  }
  // Returns the queue's URLs in queue order. GetItem may add more text after a \x01 character,
  // which is cut off; without that character find gives npos and substr keeps the whole string.
  static std::vector<std::string> QueuedUrls(TQueue& queue) {
    std::vector<std::string> urls;
    for (int32_t i = 0; i < queue.GetCount(); ++i) {
      int32_t iid = 0;
      std::string url;
      queue.GetItem(i, iid, url);
      urls.push_back(url.substr(0, url.find('\x01')));
    }
    return urls;
  }
  // The IIDs of the queue descriptions of a record file, in file order.
  static std::vector<int32_t> SectionOrder(const std::string& text) {
    std::vector<int32_t> iids;
    // A queue description is a type-3 object, and the first "IID=" after its type line is its
    // project's. The ++at steps off the match just handled, as the next find would otherwise
    // return the same position for ever. stoi stops at the line end, so "IID=2\r\n" gives 2.
    for (size_t at = 0; (at = text.find("Type=3\r\n", at)) != std::string::npos; ++at) {
      const size_t iid = text.find("IID=", at);
      iids.push_back(std::stoi(text.substr(iid + 4)));
    }
    return iids;
  }
  // Writes `projects` to a stream file for the probe.
  void WriteProjects(const std::string& fileName, std::initializer_list<TDClass*> projects) {
    // The writer is local, so the stream is closed when the function returns and the probe started
    // afterwards finds a finished file. The count goes first, before the projects.
    TNewAStream writer(fileName, foundation::TAnStream::kRewrite);
    ASSERT_TRUE(writer.Opened());
    writer.WriteCount(static_cast<int32_t>(projects.size()));
    for (TDClass* project : projects) writer.WriteObject(*project);
  }
  // Runs `vt-engine-probe resume` and returns its output; `exitCode` its code.
  static std::string ProbeResume(const std::string& file, const std::string& projects,
                                 const std::vector<std::string>& urls, int& exitCode) {
    // The program path and both file names are put in single quotes for the shell that popen
    // starts, so blanks in them do no harm. None of them may hold a single quote itself.
    std::string command =
        std::string("'") + vt::testing::BuiltFile("vt-engine-probe") + "' resume '" + file + "' '" + projects + "'";
    for (const std::string& url : urls) command += " '" + url + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0, so output longer than the buffer is collected in pieces. The
    // pipe has to be drained before pclose, which waits for the probe to end: a probe blocked on a
    // full pipe would never do so.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not an exit code. A probe ended by a signal has no exit code
    // and is reported as -1, which differs from the 0 the tests expect.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }

  TQueueServices queueServices_;
  TSeen seen_;
};

// Project 1's queue is made first and project 2's second, and the file lists them the other way
// round, as 2 then 1. The companion file must follow the same order, with an entry for project 2
// too, although that project has no visited set.
TEST_F(SuspendResumeTest, SectionsLastQueueFirstCompanionInTheSameOrder) {
  Fill(Project(0), "a.example", 3);
  // Project 2's records are queued without a visited check: it has no set.
  for (int i = 0; i < 2; ++i) Queue(Project(1), "http://b.example/q" + std::to_string(i) + ".html");
  ASSERT_EQ(Project(1).Visited, nullptr);
  ASSERT_TRUE(manager_->SuspendToFile(Path("s.qnq"), nullptr, false));

  // A successful suspend takes the queues out of memory and leaves Busy at 0, so the manager is
  // ready for the next operation.
  EXPECT_TRUE(manager_->Queues.empty());
  EXPECT_EQ(manager_->Busy, 0);
  EXPECT_EQ(Project(0).SuspendFile, Path("s.qnq"));
  const std::string text = ReadFile(Path("s.qnq"));
  EXPECT_TRUE(text.starts_with("Stream 1.2 File\r\n"));
  EXPECT_EQ(SectionOrder(text), (std::vector<int32_t>{2, 1}));
  // The last record of project 2 stands before the first of project 1, so the records themselves
  // are grouped by queue and follow the same reversed order as the descriptions.
  EXPECT_LT(text.find("http://b.example/q1.html"), text.find("http://a.example/p0.html"));

  std::vector<TLoadedVisitedSet> sets;
  std::string damage;
  ASSERT_TRUE(ReadVisitedSets(Path("s.qnqh"), sets, damage)) << damage;
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].IID, 2);
  EXPECT_EQ(sets[0].Set->Count(), 0u);  // an empty set stands for none
  EXPECT_EQ(sets[1].IID, 1);
  EXPECT_TRUE(sets[1].Set->Contains("http://a.example/p2.html"));
}

// Nine records are written: four of project 1, three of project 2 and two of project 3. Six should
// come back, because one of project 2's is refused by a filter and project 3 is not known to the
// probe.
TEST_F(SuspendResumeTest, SecondProcessResumesTheSameQueuesAndVisitedSets) {
  const std::vector<std::string> a = Fill(Project(0), "a.example", 4);
  std::vector<std::string> b = Fill(Project(1), "b.example", 2);
  b.push_back("http://b.example/skip/x.html");
  auto skipped = Rec(Project(1), b.back());
  manager_->AddToQueue(skipped, true, false, false);
  Fill(Project(2), "c.example", 2);  // its project is unknown to the second process
  ASSERT_TRUE(manager_->SuspendToFile(Path("s.qnq"), nullptr, true));

  // The second process knows projects 1 and 2 only; project 2's filters now
  // refuse one of its records.
  Project(1).SkipURLs.Add("http://b.example/skip/");
  WriteProjects(Path("projects.stream"), {&Project(0), &Project(1)});
  int exitCode = -1;
  const std::string out =
      ProbeResume(Path("s.qnq"), Path("projects.stream"), {a[0], a[3], b[0], "http://c.example/p0.html"}, exitCode);
  EXPECT_EQ(exitCode, 0) << out;

  std::map<int32_t, std::vector<std::string>> queues;
  std::vector<int32_t> changes;
  std::vector<std::string> visited;
  std::istringstream lines(out);
  int32_t current = 0;
  // The probe prints one fact per line, with the kind before the first tab. The offsets are the
  // lengths of the prefixes, such as 10 for "queue\tiid=". A "url" line names no queue and belongs
  // to the "queue" line last seen, which `current` remembers.
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("change\t")) changes.push_back(std::stoi(line.substr(7)));
    if (line.starts_with("queue\tiid=")) current = std::stoi(line.substr(10));
    if (line.starts_with("url\t")) queues[current].push_back(line.substr(4));
    if (line.starts_with("visited\t")) visited.push_back(line.substr(8));
  }
  EXPECT_EQ(queues[1], a);
  // Only the first two of b's three URLs are expected, as the third lies under the skipped folder.
  EXPECT_EQ(queues[2], std::vector<std::string>(b.begin(), b.begin() + 2));
  // The records of the unknown project must not create a queue, not even an empty one.
  EXPECT_FALSE(queues.contains(3));
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front(), kQueueChangeResumeStart);
  EXPECT_EQ(changes.back(), kQueueChangeResumeEnd);
  // Start and end frame the whole resume and are raised once each, not once per queue. Between
  // them comes one "added" per record really queued, 4 + 2 = 6, so refused and unknown records
  // raise none.
  EXPECT_EQ(std::count(changes.begin(), changes.end(), kQueueChangeResumeStart), 1);
  EXPECT_EQ(std::count(changes.begin(), changes.end(), kQueueChangeResumeEnd), 1);
  EXPECT_EQ(std::count(changes.begin(), changes.end(), kQueueChangeAdded), 6);
  // The probe answers for both sets and all four URLs asked, giving eight lines of project, 1 or
  // 0, and URL. A URL is visited only in the set of its own project, which shows that the sets
  // were not mixed up or merged.
  const std::vector<std::string> expected = {
      "iid=1\t1\t" + a[0], "iid=1\t1\t" + a[3], "iid=1\t0\t" + b[0], "iid=1\t0\thttp://c.example/p0.html",
      "iid=2\t0\t" + a[0], "iid=2\t0\t" + a[3], "iid=2\t1\t" + b[0], "iid=2\t0\thttp://c.example/p0.html",
  };
  EXPECT_EQ(visited, expected);
}

// With Swapping set, SuspendToFile and ResumeFromFile work on the list passed in instead of the
// manager's queues. The 250 records are read back in two parts, 100 and then 150, from the same
// file.
TEST_F(SuspendResumeTest, SwapModeResumeTakesMaxCountAndLeavesTheRest) {
  TRecordList list;
  for (int i = 0; i < 250; ++i) list.push_back(Rec(Project(0), "http://a.example/" + std::to_string(i)));
  manager_->Swapping = true;
  ASSERT_TRUE(manager_->SuspendToFile(Path("swap.tmp"), &list, false));
  // Records leave the list once the file holds them, so a full write of all 250 empties it.
  EXPECT_TRUE(list.empty());
  TRecordList first, rest;
  EXPECT_EQ(manager_->ResumeFromFile(Path("swap.tmp"), &first, 100), 100);
  // The first read blanks out the objects it took, so this one starts at record 100. A maximum of
  // 0 means no limit.
  EXPECT_EQ(manager_->ResumeFromFile(Path("swap.tmp"), &rest, 0), 150);
  manager_->Swapping = false;
  ASSERT_EQ(first.size(), 100u);
  ASSERT_EQ(rest.size(), 150u);
  EXPECT_EQ(first.back()->URL, "http://a.example/99");
  EXPECT_EQ(rest.front()->URL, "http://a.example/100");
  EXPECT_EQ(rest.back()->URL, "http://a.example/249");
  // Swap mode raises no event and leaves Busy alone.
  EXPECT_TRUE(seen_.changes.empty());
  EXPECT_EQ(manager_->Busy, 0);
  // Swap mode writes no companion file of visited sets, since the projects keep theirs in memory.
  EXPECT_FALSE(std::filesystem::exists(Path("swap.tmph")));
}

TEST_F(SuspendResumeTest, DamagedSwapFileGivesItsFirstRecordsAndAStatusLine) {
  // The header promises three objects, but only two readable records follow before the damage.
  std::string text = "Stream 1.2 File\r\nCount=3\r\n";
  for (int i = 0; i < 2; ++i)
    text += "[Object]\r\nType=2\r\nIID=1\r\nURL=http://a.example/" + std::to_string(i) + "\r\n";
  // Each of these objects announces one child and the next one is that child, so the nesting grows
  // by one per turn and passes kMaxNesting, where the reader gives up.
  for (int i = 0; i < kMaxNesting + 5; ++i) text += "[Object]\r\nType=1\r\nText=level\r\nCount=1\r\n";
  WriteFile("swap.tmp", text);
  TRecordList list;
  manager_->Swapping = true;
  // The damage does not make the call fail: the two records before it are kept and counted, and
  // the damage is reported through the status line.
  EXPECT_EQ(manager_->ResumeFromFile(Path("swap.tmp"), &list, 0), 2);
  manager_->Swapping = false;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->URL, "http://a.example/1");
  ASSERT_EQ(seen_.status.size(), 1u);
  EXPECT_NE(seen_.status[0].find(Path("swap.tmp")), std::string::npos) << seen_.status[0];
  EXPECT_TRUE(seen_.changes.empty());
}

// Records waiting to be parsed are written ahead of the download queues: first ParseList, then
// ParseOverflow, then the queues' own sections. On resume they are downloaded again, so their
// bodies on disk are not needed and go.
TEST_F(SuspendResumeTest, ParseQueueGoesFirstAndItsBodiesAreDeleted) {
  Fill(Project(1), "b.example", 1);
  const std::string body = Path("temp/htt1.tmp");
  WriteFile("temp/htt1.tmp", "body");
  auto parsed = Rec(Project(0), "http://a.example/parse.html");
  parsed->Temp = body;
  manager_->ParseList.push_back(std::move(parsed));
  manager_->ParseOverflow.push_back(Rec(Project(0), "http://a.example/overflow.html"));
  // With true as the last argument the parse queue is written as it stands. With false it is
  // parsed first, as SuspendParsesTheParseQueueFirstAndItsLinksResume shows.
  ASSERT_TRUE(manager_->SuspendToFile(Path("s.qnq"), nullptr, true));

  EXPECT_TRUE(manager_->ParseList.empty());
  EXPECT_TRUE(manager_->ParseOverflow.empty());
  EXPECT_FALSE(std::filesystem::exists(body));
  const std::string text = ReadFile(Path("s.qnq"));
  const size_t parse = text.find("http://a.example/parse.html");
  const size_t overflow = text.find("http://a.example/overflow.html");
  const size_t section = text.find("Type=3\r\n");
  ASSERT_NE(overflow, std::string::npos);
  EXPECT_LT(parse, overflow);
  EXPECT_LT(overflow, section);

  // A resume queues them in their project's download queue.
  EXPECT_EQ(manager_->ResumeFromFile(Path("s.qnq"), nullptr, 0), 3);
  TQueue* queue = TQueueManager::QueueOf(Project(0));
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(QueuedUrls(*queue),
            (std::vector<std::string>{"http://a.example/parse.html", "http://a.example/overflow.html"}));
}

// The parse queue's records in a second process: "url" lines of `iid`'s queue.
std::vector<std::string> ResumedUrls(const std::string& out, int32_t iid) {
  std::vector<std::string> urls;
  std::istringstream lines(out);
  int32_t current = 0;
  for (std::string line; std::getline(lines, line);) {
    // A "url" line does not say which queue it belongs to, so the number from the last "queue"
    // line decides whether it is kept.
    if (line.starts_with("queue\tiid=")) current = std::stoi(line.substr(10));
    if (line.starts_with("url\t") && current == iid) urls.push_back(line.substr(4));
  }
  return urls;
}

TEST_F(SuspendResumeTest, UnparsedParseQueueWithItsSwapFileResumesInASecondProcess) {
  std::vector<std::string> urls;
  // 2001 records are enough to make the parse queue move one chunk to a swap file, which the
  // assertion after the loop confirms. The suspend then has to gather records from both disk and
  // memory.
  for (int i = 0; i < 2001; ++i) {
    urls.push_back("http://a.example/parse" + std::to_string(i) + ".html");
    auto record = Rec(Project(0), urls.back());
    manager_->QueueForParsing(record, false);
  }
  ASSERT_EQ(manager_->ParseSwapFiles.size(), 1u);
  ASSERT_TRUE(manager_->SuspendToFile(Path("s.qnq"), nullptr, true));
  EXPECT_EQ(manager_->ParseBacklog(), 0);

  WriteProjects(Path("projects.stream"), {&Project(0)});
  int exitCode = -1;
  const std::string out = ProbeResume(Path("s.qnq"), Path("projects.stream"), {}, exitCode);
  EXPECT_EQ(exitCode, 0) << out.substr(0, 2000);
  // Comparing the whole list checks the order as well: the records from the swap file must come
  // back in their place among those that stayed in memory, with none lost or doubled.
  EXPECT_EQ(ResumedUrls(out, 1), urls);
}

// With false as the last argument the suspend first works through the parse queue. A document is
// then finished and only the links found in it go into the file, so the second process downloads
// the links and not the documents again.
TEST_F(SuspendResumeTest, SuspendParsesTheParseQueueFirstAndItsLinksResume) {
  // Found-link processing on the main thread queues what a document holds.
  SetDocumentProcessor([](TGetRec& record, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) {
    auto link = std::make_unique<TGetRec>();
    link->URL = record.URL + "?link";
    link->Project = record.Project;
    QueueManager->AddToQueue(link, true, true, true);
  });
  // The document processor above adds its links through the global QueueManager, so the global
  // must be set before the suspend runs it.
  QueueManager = manager_.get();
  std::vector<std::string> done;
  manager_->OnFileDone = [&done](TGetRec& record, int64_t) { done.push_back(record.URL); };
  Fill(Project(0), "a.example", 1);
  for (int i = 0; i < 3; ++i) {
    auto record = Rec(Project(0), "http://a.example/doc" + std::to_string(i) + ".html");
    Project(0).ParseAdded();
    manager_->QueueForParsing(record, false);
  }
  ASSERT_TRUE(manager_->SuspendToFile(Path("s.qnq"), nullptr, false));
  // The processor is not part of the fixture, so it is removed here, ahead of the checks, and
  // cannot run for a later test.
  SetDocumentProcessor({});
  EXPECT_EQ(done, (std::vector<std::string>{"http://a.example/doc0.html", "http://a.example/doc1.html",
                                            "http://a.example/doc2.html"}));

  WriteProjects(Path("projects.stream"), {&Project(0)});
  int exitCode = -1;
  const std::string out = ProbeResume(Path("s.qnq"), Path("projects.stream"), {}, exitCode);
  EXPECT_EQ(exitCode, 0) << out;
  // p0 was queued before the suspend and stays first. The links follow in document order, and doc0
  // to doc2 themselves are absent because they were parsed.
  EXPECT_EQ(ResumedUrls(out, 1),
            (std::vector<std::string>{"http://a.example/p0.html", "http://a.example/doc0.html?link",
                                      "http://a.example/doc1.html?link", "http://a.example/doc2.html?link"}));
}

// Both projects enter the resume with the same run state and differ only in TAG. Project 1, with
// TAG 11, must keep every value set here, while project 2 is switched to running, has LSize reset
// to 0 and reports the change.
TEST_F(SuspendResumeTest, ProjectAlreadyResumingKeepsItsRunState) {
  Fill(Project(0), "a.example", 2);
  Fill(Project(1), "b.example", 2);
  ASSERT_TRUE(manager_->SuspendToFile(Path("s.qnq"), nullptr, true));
  // The handlers are attached after the suspend, so only state changes made by the resume can be
  // recorded.
  std::vector<std::pair<int32_t, int32_t>> events;  // (IID, kind)
  for (size_t i = 0; i < 2; ++i) {
    Project(i).OnStateChange = [&events](TDClass& sender, int32_t kind, int32_t) {
      if (kind == 5) events.emplace_back(sender.IID, kind);
    };
    Project(i).Stopped = true;
    Project(i).Running = false;
    Project(i).LSize = 77;
  }
  Project(0).TAG = 11;
  // All four records return, so keeping project 1's run state does not mean that its records are
  // passed over.
  EXPECT_EQ(manager_->ResumeFromFile(Path("s.qnq"), nullptr, 0), 4);

  EXPECT_TRUE(Project(0).Stopped);
  EXPECT_FALSE(Project(0).Running);
  EXPECT_EQ(Project(0).TAG, 11);
  EXPECT_EQ(Project(0).LSize, 77);
  EXPECT_FALSE(Project(1).Stopped);
  EXPECT_TRUE(Project(1).Running);
  EXPECT_EQ(Project(1).TAG, 0);
  EXPECT_EQ(Project(1).LSize, 0);
  EXPECT_EQ(events, (std::vector<std::pair<int32_t, int32_t>>{{2, 5}}));
  EXPECT_EQ(Project(1).QueueCount, 2);
  EXPECT_EQ(manager_->Busy, 0);
}

// Three files that cannot be read to a normal end. Whatever the damage, the resume must still
// raise its start and end events once each and bring Busy back to 0, or the manager would look
// busy from then on.
TEST_F(SuspendResumeTest, DamagedFilesGiveTheRecordsBeforeTheDamage) {
  const std::string good =
      "[Object]\r\nType=2\r\nIID=1\r\nURL=http://a.example/1.html\r\n"
      "[Object]\r\nType=2\r\nIID=1\r\nURL=http://a.example/2.html\r\n";
  std::string deep;
  for (int i = 0; i < kMaxNesting + 5; ++i) deep += "[Object]\r\nType=1\r\nText=level\r\nCount=1\r\n";
  struct TCase {
    std::string name, text;
    size_t queued;
  };
  // In deep.qnq two good records come before the nesting and two after it; only the first two
  // count, as reading stops at the damage. In count.qnq the count is no number, so the file fails
  // before its first record. An empty file gives nothing but is not damaged.
  const TCase cases[] = {
      {"deep.qnq", "Stream 1.2 File\r\n" + good + deep + good, 2},
      {"count.qnq", "Stream 1.2 File\r\nCount=many\r\n" + good, 0},
      {"empty.qnq", "", 0},
  };
  for (const TCase& c : cases) {
    seen_ = {};
    WriteFile(c.name, c.text);
    manager_->ResumeFromFile(Path(c.name), nullptr, 0);
    // No queue exists when nothing was resumed, so a null pointer counts as 0 records.
    TQueue* queue = TQueueManager::QueueOf(Project(0));
    EXPECT_EQ(queue != nullptr ? queue->GetCount() : 0, static_cast<int32_t>(c.queued)) << c.name;
    EXPECT_EQ(seen_.Count(kQueueChangeResumeStart), 1) << c.name;
    EXPECT_EQ(seen_.Count(kQueueChangeResumeEnd), 1) << c.name;
    EXPECT_EQ(manager_->Busy, 0) << c.name;
    if (c.name == "empty.qnq") {
      EXPECT_TRUE(seen_.status.empty());
    } else {
      ASSERT_EQ(seen_.status.size(), 1u) << c.name;
      EXPECT_NE(seen_.status[0].find(Path(c.name)), std::string::npos) << seen_.status[0];
    }
    // Drops the records of this case. Otherwise the two from deep.qnq would still be in project
    // 1's queue when count.qnq expects 0.
    manager_->StopAll();
  }
}

TEST_F(SuspendResumeTest, DamagedCompanionFileStillResumesTheRecords) {
  Fill(Project(0), "a.example", 2);
  ASSERT_TRUE(manager_->SuspendToFile(Path("s.qnq"), nullptr, true));
  // The cut falls inside the visited set, after the four bytes of the project number, so the
  // loader finds a set that ends too early.
  std::filesystem::resize_file(Path("s.qnqh"), 100);
  // The set in memory is dropped first. One found after the resume could then only have come from
  // the damaged file, and the check for null at the end shows that no partly read set is attached.
  Project(0).Visited.reset();
  EXPECT_EQ(manager_->ResumeFromFile(Path("s.qnq"), nullptr, 0), 2);
  ASSERT_EQ(seen_.status.size(), 1u);
  EXPECT_NE(seen_.status[0].find(Path("s.qnqh")), std::string::npos) << seen_.status[0];
  EXPECT_EQ(Project(0).Visited, nullptr);
}

// A record file can name paths outside the project's folder. On resume such paths are emptied
// while the record itself is still queued, so only the path fields are lost.
TEST_F(SuspendResumeTest, ForeignPathsOfAResumedRecordAreCleared) {
  const std::string inside = Path("dl1/a.example/page.html");
  const std::string outside = Path("elsewhere/victim");
  // CopyTo begins with the text "dl1/" but leaves that folder through "..", so comparing the start
  // of the path is not enough to judge it. thrS lies truly inside and has to survive.
  WriteFile("foreign.qnq",
            "Stream 1.2 File\r\n[Object]\r\nType=2\r\nIID=1\r\nURL=http://a.example/page.html\r\n"
            "FName=" +
                outside + "\r\nTemp=" + outside + "\r\nthrS=" + inside + "\r\nCopyTo=" + Path("dl1/../elsewhere/x") +
                "\r\n");
  ASSERT_EQ(manager_->ResumeFromFile(Path("foreign.qnq"), nullptr, 0), 1);
  TQueue* queue = TQueueManager::QueueOf(Project(0));
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->Records.size(), 1u);
  const TGetRec& record = *queue->Records.front();
  EXPECT_EQ(record.URL, "http://a.example/page.html");
  EXPECT_EQ(record.FName, "");
  EXPECT_EQ(record.Temp, "");
  EXPECT_EQ(record.CopyTo, "");
  EXPECT_EQ(record.thrS, inside);
}

TEST_F(SuspendResumeTest, ServicesSuspendOneProjectAndStopIt) {
  QueueManager = manager_.get();
  Fill(Project(0), "a.example", 3);
  Fill(Project(1), "b.example", 1);
  // The call goes through the engine services that SetUp installed. Only the given project is
  // suspended: project 2 keeps its queue and does not appear in the file or its companion.
  EngineServices().SuspendProjectToFile(Project(0), Path("one.qnq"));
  const std::string text = ReadFile(Path("one.qnq"));
  // The count covers the three records plus the one queue description, which makes 4.
  EXPECT_TRUE(text.starts_with("Stream 1.2 File\r\nCount=4\r\n")) << text.substr(0, 40);
  EXPECT_EQ(SectionOrder(text), (std::vector<int32_t>{1}));
  EXPECT_EQ(Project(0).SuspendFile, Path("one.qnq"));
  EXPECT_EQ(TQueueManager::QueueOf(Project(0)), nullptr);
  EXPECT_NE(TQueueManager::QueueOf(Project(1)), nullptr);
  std::vector<TLoadedVisitedSet> sets;
  std::string damage;
  ASSERT_TRUE(ReadVisitedSets(Path("one.qnqh"), sets, damage));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].IID, 1);
}

// A suspend that cannot write every waiting record fails, says why and
// changes nothing: the queue keeps its records and swap files, the project
// is not marked suspended and the earlier suspend file stays as it was. Once
// the fault is gone, a suspend holds every record.
TEST_F(SuspendResumeTest, FailedSuspendKeepsTheQueueItsSwapFilesAndTheEarlierFile) {
  using vt::testing::TFaultySystemCalls;
  QueueManager = manager_.get();
  // Project 2 supplies the earlier, good pair of files. Their contents are kept in memory so that
  // each failed attempt below can be checked to have left both untouched.
  Fill(Project(1), "b.example", 2);
  ASSERT_TRUE(manager_->SuspendToFile(Path("s.qnq"), nullptr, false));
  const std::string earlier = ReadFile(Path("s.qnq"));
  const std::string earlierSets = ReadFile(Path("s.qnqh"));

  // 2500 records push one chunk into a swap file, so a suspend has to read that file as well as
  // the records in memory.
  const std::vector<std::string> urls = Fill(Project(0), "a.example", 2500);
  TQueue* queue = TQueueManager::QueueOf(Project(0));
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->SwapFiles.size(), 1u);
  const std::string swap = queue->SwapFiles[0].FileName;
  Project(0).SuspendFile.clear();

  enum class TFault { kUnreadableSwapFile, kWriteFails, kFlushFails, kProjectWriteFails };
  for (const TFault fault :
       {TFault::kUnreadableSwapFile, TFault::kWriteFails, TFault::kFlushFails, TFault::kProjectWriteFails}) {
    SCOPED_TRACE(static_cast<int>(fault));
    seen_.status.clear();
    bool suspended = true;
    if (fault == TFault::kUnreadableSwapFile) {
      // The swap file is out of reach while the suspend runs.
      std::filesystem::rename(swap, swap + ".aside");
      suspended = manager_->SuspendToFile(Path("s.qnq"), nullptr, false);
      std::filesystem::rename(swap + ".aside", swap);
    } else {
      // The object lives only inside this block, so the faults are over before the checks below
      // read files.
      TFaultySystemCalls faults;
      if (fault == TFault::kFlushFails) {
        faults.FailNth(TFaultySystemCalls::TCall::kSync, 1, EIO, true);
      } else {
        // Failing at the 200th write lets the suspend get part of the way, so there is unfinished
        // output to clean up.
        faults.FailNth(TFaultySystemCalls::TCall::kWrite, 200);
      }
      suspended = fault == TFault::kProjectWriteFails ? manager_->SuspendProject(Path("s.qnq"), Project(0), true)
                                                      : manager_->SuspendToFile(Path("s.qnq"), nullptr, false);
    }
    EXPECT_FALSE(suspended);
    ASSERT_EQ(seen_.status.size(), 1u);
    EXPECT_NE(seen_.status[0].find("Suspend to " + Path("s.qnq") + " failed"), std::string::npos) << seen_.status[0];
    // It must be the same queue object, not one rebuilt from the file. GetCount still gives 2500
    // because it includes the records in the swap file.
    ASSERT_EQ(TQueueManager::QueueOf(Project(0)), queue);
    EXPECT_EQ(queue->GetCount(), 2500);
    ASSERT_EQ(queue->SwapFiles.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(swap));
    EXPECT_EQ(Project(0).SuspendFile, "");
    EXPECT_EQ(ReadFile(Path("s.qnq")), earlier);
    EXPECT_EQ(ReadFile(Path("s.qnqh")), earlierSets);
    // A failed suspend must not leave a partly written file with ".writing" in its name behind.
    for (const auto& entry : std::filesystem::directory_iterator(Home())) {
      EXPECT_EQ(entry.path().string().find(".writing"), std::string::npos) << entry.path();
    }
  }

  // The same queue has now been through four failed attempts. That this suspend holds all 2500
  // records in order shows that none of them took, doubled or moved a record.
  ASSERT_TRUE(manager_->SuspendToFile(Path("s.qnq"), nullptr, false));
  EXPECT_EQ(Project(0).SuspendFile, Path("s.qnq"));
  WriteProjects(Path("projects.stream"), {&Project(0)});
  int exitCode = -1;
  const std::string out = ProbeResume(Path("s.qnq"), Path("projects.stream"), {}, exitCode);
  EXPECT_EQ(exitCode, 0) << out.substr(0, 2000);
  EXPECT_EQ(ResumedUrls(out, 1), urls);
}

}  // namespace
}  // namespace vt::engine
