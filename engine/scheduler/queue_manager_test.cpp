/*
 * Drives the download scheduler through its public members and its hidden window, and checks the
 * pool, the rotation over project queues, the stops, the parse backlog and the message hand-over.
 * Waiting records go in per project, a start call picks one, and the URLs that reach a connection
 * are collected in fetched_ in order. A fake connection counts as busy through its active flag, so
 * a test decides when one becomes free. Work that is posted runs once platform::ProcessMessages is
 * called, which lets a test look at the state on both sides of the hand-over. The QueueManager
 * pointer is global and is not set by the constructor, so the tests that go through the engine
 * services set it themselves.
 */
#include "engine/scheduler/queue_manager.h"

#include <gtest/gtest.h>

#include "engine/model/params.h"
#include "engine/scheduler/engine_temp_files.h"
#include "engine/scheduler/queue_services.h"
#include "engine/scheduler/scheduler_test_support.h"
#include "engine/scheduler/swap_files.h"
#include "net/client/http_client.h"
#include "platform/message_loop.h"
#include "platform/process_alive.h"
#include "platform/window.h"

namespace vt::engine::testing {
namespace {

class QueueManagerTest : public SchedulerTest {
 protected:
  // Busy connections of the pool, by position.
  void MakeBusy(std::initializer_list<size_t> positions) {
    // The flag alone makes a connection busy for the pool; no record is attached and nothing is
    // fetched.
    for (size_t i : positions) FakeAt(*manager_, i).active = true;
  }
  // The numbers are read in pool order, so a result of 0, 1, 2 shows that the connections were
  // renumbered to match their positions.
  std::vector<int32_t> Indexes() {
    std::vector<int32_t> result;
    for (auto& connection : manager_->Connections) result.push_back(connection->ConnectionIndex());
    return result;
  }
  // In the expectations below kind 1 goes with a connection added and kind 2 with one removed; the
  // index is the number it had at that moment, before any renumbering.
  struct TChange {
    int32_t index, kind;
    bool operator==(const TChange&) const = default;
  };
  // Hooks into manager_, so it must follow MakeManager; connections made before the call are not
  // in changes_.
  void RecordConnectionChanges() {
    manager_->OnConnectionChange = [this](void*, int32_t index, int32_t kind) { changes_.push_back({index, kind}); };
  }
  std::vector<TChange> changes_;
};

TEST_F(QueueManagerTest, ChunkSizeShrinksAsQueuesGrow) {
  // The pairs stand on both sides of each border (2 and 3, 6 and 7, 14 and 15, 29 and 30, 59 and
  // 60), so a border moved by one queue fails.
  const std::pair<size_t, int32_t> cases[] = {{0, 1000}, {2, 1000}, {3, 500}, {6, 500}, {7, 200}, {14, 200},
                                              {15, 100}, {29, 100}, {30, 50}, {59, 50}, {60, 30}, {500, 30}};
  for (auto [queues, chunk] : cases) EXPECT_EQ(TQueueManager::ChunkSizeFor(queues), chunk) << queues;

  MakeManager(1);
  // The third queue crosses the first border, which shows that making a queue recomputes the chunk
  // size without a further call.
  for (size_t i = 0; i < 3; ++i) manager_->EnsureQueue(Project(i));
  EXPECT_EQ(manager_->ChunkSize, 500);
  // The third queue is freed once empty: two queues again.
  EXPECT_TRUE(Project(2).Queue->ReleaseIfEmpty());
  EXPECT_EQ(manager_->ChunkSize, 1000);
  // Queues owned the freed queue, so the project's pointer must be cleared with it or it would
  // dangle.
  EXPECT_EQ(Project(2).Queue, nullptr);
}

TEST_F(QueueManagerTest, CreateNumbersConnectionsAndMakesTheQueueWindow) {
  MakeManager(3);
  EXPECT_EQ(Indexes(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_NE(QueueWindow(), platform::kNoWindow);
  // Answering 1 lets the system log off; a 0 here would make the hidden window block the end of
  // the session.
  auto answer = platform::SendMessage(QueueWindow(), kMsgQueryEndSession);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 1);
  // This number is none of the window's messages and must be answered with 0. The fallback of -1
  // keeps a failed send from passing as that answer.
  EXPECT_EQ(platform::SendMessage(QueueWindow(), 0x8040).value_or(-1), 0);
  manager_.reset();
  EXPECT_EQ(QueueWindow(), platform::kNoWindow);
}

// An owner that shows no protocol log turns the protocol texts off: no
// connection raises them any more, those added later included, while the
// other texts still come.
TEST_F(QueueManagerTest, ProtocolTextsTurnedOffReachNoConnection) {
  // No factory is given, so the pool holds real connections with an HTTP client to log through.
  manager_ = std::make_unique<TQueueManager>(1);
  std::vector<int32_t> kinds;
  manager_->OnStatus = [&](void*, const std::string&, int32_t, int32_t kind) { kinds.push_back(kind); };
  auto logEverywhere = [&] {
    kinds.clear();
    for (auto& connection : manager_->Connections) {
      ASSERT_NE(connection->Http(), nullptr);
      // The protocol text holds two lines and is reported line by line, hence two protocol kinds
      // before the one result kind.
      connection->Http()->Log("GET / HTTP/1.1\r\nHost: h\r\n", net::kLogProtocol, net::kLogSent);
      connection->Http()->Log("Download complete.", net::kLogResult);
    }
  };
  logEverywhere();
  EXPECT_EQ(kinds, (std::vector<int32_t>{net::kLogProtocol, net::kLogProtocol, net::kLogResult}));
  manager_->SetProtocolTexts(false);
  // Growing after the switch-off checks that a new connection takes over the setting: two
  // connections now give one result text each and no protocol text.
  manager_->SetConnectionCount(2);
  logEverywhere();
  EXPECT_EQ(kinds, (std::vector<int32_t>{net::kLogResult, net::kLogResult}));
}

TEST_F(QueueManagerTest, ShrinkSkipsBusyConnectionsAndRenumbers) {
  MakeManager(5);
  RecordConnectionChanges();
  MakeBusy({3, 4});
  // Kept by address, because the connection's number and position change in the shrink.
  TFakeConnection* busy3 = &FakeAt(*manager_, 3);
  manager_->SetConnectionCount(3);
  // The pool is searched from its end: 4 and 3 are busy and skipped, then 2 and 1 are removed,
  // which makes 5 into 3. The old 0, 3 and 4 remain and become 0, 1 and 2, so the old 3 now stands
  // at position 1.
  EXPECT_EQ(changes_, (std::vector<TChange>{{2, 2}, {1, 2}}));
  ASSERT_EQ(manager_->Connections.size(), 3u);
  EXPECT_EQ(Indexes(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(manager_->Connections[1].get(), busy3);
  EXPECT_EQ(manager_->PendingConnectionCount, 0);
}

TEST_F(QueueManagerTest, ShrinkOfAnAllBusyPoolStaysPendingUntilConnectionsAreFree) {
  MakeManager(5);
  RecordConnectionChanges();
  MakeBusy({0, 1, 2, 3, 4});
  manager_->SetConnectionCount(3);
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(manager_->Connections.size(), 5u);
  // The pending value is the wanted pool size, not the number of connections still to remove,
  // which would be 2 here. A value of 0 means that nothing is pending.
  EXPECT_EQ(manager_->PendingConnectionCount, 3);

  // A later start tries again.
  FakeAt(*manager_, 4).active = false;
  FakeAt(*manager_, 0).active = false;
  Queue(Project(0), "http://h/a");
  // The pending shrink must come before a connection is picked. Were the record started first, it
  // would occupy connection 0, and the removal of 0 expected below could not happen.
  manager_->StartNext(false);
  EXPECT_EQ(manager_->Connections.size(), 3u);
  EXPECT_EQ(manager_->PendingConnectionCount, 0);
  EXPECT_EQ(changes_, (std::vector<TChange>{{4, 2}, {0, 2}}));
}

TEST_F(QueueManagerTest, PoolSizesOutsideOneTo500AreIgnoredAndGrowthStartsRecords) {
  MakeManager(2);
  RecordConnectionChanges();
  // Takes the values just outside the range, 0 and 501, and a negative one; an ignored size must
  // not stay behind as a pending one either.
  for (int32_t n : {0, -1, 501}) {
    manager_->SetConnectionCount(n);
    EXPECT_EQ(manager_->Connections.size(), 2u) << n;
    EXPECT_EQ(manager_->PendingConnectionCount, 0) << n;
  }
  EXPECT_TRUE(changes_.empty());

  for (int i = 0; i < 4; ++i) Queue(Project(0), "http://h/" + std::to_string(i));
  // Growth hands out records to the whole pool: the two old connections were idle as well, so four
  // records start, not two.
  manager_->SetConnectionCount(4);
  EXPECT_EQ(changes_, (std::vector<TChange>{{2, 1}, {3, 1}}));
  EXPECT_EQ(Indexes(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(fetched_.size(), 4u);  // every idle connection got a record
}

TEST_F(QueueManagerTest, StartNextRotatesOverQueuesAndSkipsPausedOnes) {
  // Three connections, because each of the three starts below keeps one occupied.
  MakeManager(3);
  TDClass& first = Project(0);
  TDClass& second = Project(1);
  Queue(first, "http://a/1");
  Queue(first, "http://a/2");
  Queue(second, "http://b/1");
  // Queues stand in the order they were made, so 1 is the second project's. After its record is
  // taken the position wraps from 1 to 0.
  manager_->NextQueue = 1;
  manager_->StartNext(false);
  EXPECT_EQ(fetched_, std::vector<std::string>{"http://b/1"});
  EXPECT_EQ(manager_->NextQueue, 0);

  Queue(second, "http://b/2");
  second.Queue->Paused = true;
  // The search begins at the paused queue 1, passes it over and takes from queue 0; the next
  // position is then 1 again, one past the queue that gave the record.
  manager_->NextQueue = 1;
  manager_->StartNext(false);
  EXPECT_EQ(fetched_.back(), "http://a/1");
  EXPECT_EQ(manager_->NextQueue, 1);

  // Out of range is clamped to the last queue.
  second.Queue->Paused = false;
  // With two queues 7 becomes 1, so b/2 is taken rather than a/2, which is waiting too.
  manager_->NextQueue = 7;
  manager_->StartNext(false);
  EXPECT_EQ(fetched_.back(), "http://b/2");
}

TEST_F(QueueManagerTest, StartNextWaitsForAnIdleConnectionAndAsksOnCanStart) {
  MakeManager(1);
  Queue(Project(0), "http://h/1");
  Queue(Project(0), "http://h/2");
  bool allow = false;
  // The event answers through its reference argument; leaving it false vetoes the start, and the
  // record stays queued for a later call.
  manager_->OnCanStart = [&allow](void*, bool& a) { a = allow; };
  manager_->StartNext(false);
  EXPECT_TRUE(fetched_.empty());
  allow = true;
  manager_->StartNext(false);
  manager_->StartNext(false);
  EXPECT_EQ(fetched_, std::vector<std::string>{"http://h/1"});  // the second waits
  // A record being fetched still belongs to its queue, so the count is 2: one in transfer and one
  // waiting.
  EXPECT_EQ(Project(0).Queue->GetCount(), 2);
  // Busy is raised before the connection is freed, so the next call finds an idle connection and a
  // waiting record and still must not start it.
  manager_->Busy = 1;
  FakeAt(*manager_, 0).Complete();
  manager_->StartNext(false);
  EXPECT_EQ(fetched_.size(), 1u);
  manager_->Busy = 0;
  manager_->StartNext(false);
  EXPECT_EQ(fetched_.back(), "http://h/2");
}

TEST_F(QueueManagerTest, ParseBackPressureActsOnlyWithALimit) {
  MakeManager(1);
  for (int i = 0; i < 5; ++i) {
    auto record = Rec(Project(1), "http://p/" + std::to_string(i));
    // Without parsers started the five records stay where they are, which makes the backlog
    // exactly 5 for the limits tried below.
    manager_->QueueForParsing(record, false);
  }
  ASSERT_EQ(manager_->ParseBacklog(), 5);
  Queue(Project(0), "http://h/1");
  // A limit of 0 means no limit, so the backlog of 5 does not hold the download back.
  Params().QueueLimit = 0;
  manager_->StartNext(false);
  EXPECT_EQ(fetched_.size(), 1u);
  EXPECT_FALSE(manager_->Throttled);

  FakeAt(*manager_, 0).Complete();
  Queue(Project(0), "http://h/2");
  // Now 5 waiting records exceed the limit of 3: the start is withheld although the connection is
  // free, and Throttled remembers that downloads are being held.
  Params().QueueLimit = 3;
  manager_->StartNext(false);
  EXPECT_EQ(fetched_.size(), 1u);
  EXPECT_TRUE(manager_->Throttled);

  // A parser's end with the backlog below the limit lets downloads go on.
  manager_->ParseList.clear();
  // The message is the only trigger here: no StartNext is called, so the second fetch must come
  // from the window's handler once it finds the backlog below the limit.
  platform::PostMessage(QueueWindow(), kMsgParserEnded);
  platform::ProcessMessages();
  EXPECT_FALSE(manager_->Throttled);
  EXPECT_EQ(fetched_.size(), 2u);
}

TEST_F(QueueManagerTest, RecordsQueuedWithPostStartThroughTheMessageLoop) {
  MakeManager(2);
  auto record = Rec(Project(0), "http://h/1");
  // With `post` set, the start is left to a message to the queue window, so nothing may be fetched
  // before the loop has run.
  EXPECT_TRUE(manager_->AddToQueue(record, true, false, true));
  EXPECT_TRUE(fetched_.empty());
  platform::ProcessMessages();
  EXPECT_EQ(fetched_, std::vector<std::string>{"http://h/1"});

  // The completion's removal posts the next start.
  auto second = Rec(Project(0), "http://h/2");
  manager_->AddToQueue(second, true, false, false);
  FakeAt(*manager_, 0).Complete();
  platform::ProcessMessages();
  EXPECT_EQ(fetched_.back(), "http://h/2");
}

TEST_F(QueueManagerTest, AddToQueueWithoutRecordOrProject) {
  MakeManager(1);
  Queue(Project(0), "http://h/1");
  std::unique_ptr<TGetRec> none;
  // A null record serves as a plain request to start the next one; false says that nothing was
  // queued, not that the start failed.
  EXPECT_FALSE(manager_->AddToQueue(none, false, false, false));
  EXPECT_EQ(fetched_.size(), 1u);  // the null record started the next one

  auto orphan = std::make_unique<TGetRec>();
  orphan->URL = "http://h/2";
  EXPECT_FALSE(manager_->AddToQueue(orphan, false, false, false));
  // The pointer is passed by reference and must stay filled on this refusal, or the caller would
  // lose a record that no queue holds.
  EXPECT_NE(orphan, nullptr);  // the caller keeps it
}

TEST_F(QueueManagerTest, DefaultFetchDropsTheRecordSoTheRunCanEnd) {
  // Made directly instead of through MakeManager, so that the manager's own FetchRecord stays in
  // place.
  manager_ = std::make_unique<TQueueManager>(1, FakeConnectionFactory());
  std::vector<std::string> lines;
  manager_->OnStatus = [&lines](void*, const std::string& text, int32_t, int32_t kind) {
    if (kind == 2) lines.push_back(text);
  };
  TDClass& project = Project(0);
  // Set by hand, so that the false expected below shows the run being ended by the dropped record.
  project.Running = true;
  Queue(project, "http://h/1");
  manager_->StartNext(false);
  EXPECT_EQ(lines, std::vector<std::string>{"Cannot fetch http://h/1"});
  EXPECT_FALSE(project.Running);
  EXPECT_EQ(project.QueueCount, 0);
  EXPECT_EQ(project.Queue, nullptr);
  EXPECT_FALSE(FakeAt(*manager_, 0).active);
}

TEST_F(QueueManagerTest, LinkListsAreHandledOnlyWithTheirTag) {
  MakeManager(1);
  std::vector<std::vector<std::string>> lists;
  manager_->OnLinkList = [&lists](void*, std::vector<std::string>& urls) { lists.push_back(urls); };
  // 7 is not kLinkListTag, so the handler must leave both the message and its list alone; the list
  // then still counts as pending.
  ASSERT_TRUE(PostQueueList(kMsgLinkList, {"http://h/a", "http://h/page"}, 7));
  platform::ProcessMessages();
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(PendingQueueMessageData(), 1u);  // untouched

  ASSERT_TRUE(PostQueueList(kMsgLinkList, {"http://h/b", "http://h/page"}, kLinkListTag));
  // This message frees its list without raising OnLinkList, so one list is reported from the two,
  // and the pending count falls back to the untagged one.
  ASSERT_TRUE(PostQueueList(kMsgDropLinkList, {"x"}, kLinkListTag));
  platform::ProcessMessages();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0], std::vector<std::string>{"http://h/b"});  // the page line taken off
  EXPECT_EQ(PendingQueueMessageData(), 1u);

  manager_.reset();  // what was never handled goes with the manager
  EXPECT_EQ(PendingQueueMessageData(), 0u);
}

TEST_F(QueueManagerTest, PostedTextsReachOnStatusAndAStopAllReportStops) {
  MakeManager(1);
  std::vector<std::pair<std::string, int32_t>> lines;
  int stopAll = 0;
  manager_->OnStatus = [&lines](void*, const std::string& text, int32_t, int32_t kind) {
    // Status line refreshes come through the same event and would mix with the posted texts, so
    // they are left out.
    if (kind != kStatusWord) lines.emplace_back(text, kind);
  };
  manager_->OnQueueChange = [&stopAll](void*, TGetRec*, int32_t, const std::string&, int32_t kind) {
    if (kind == kQueueChangeStopAll) ++stopAll;
  };
  Queue(Project(0), "http://h/1");
  ASSERT_TRUE(PostQueueText(kMsgStatusText, 0, "posted"));
  ASSERT_TRUE(PostQueueText(kMsgParserReport, 0, "report"));
  platform::ProcessMessages();
  EXPECT_EQ(stopAll, 0);
  // The first argument is the stop-all flag. The report sent with 0 merely showed its text; with 1
  // the text is shown and every queue is stopped as well.
  ASSERT_TRUE(PostQueueText(kMsgParserReport, 1, "limit reached"));
  platform::ProcessMessages();
  EXPECT_EQ(stopAll, 1);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, int32_t>>{
                       {"posted", kStatusPosted}, {"report", kStatusStop}, {"limit reached", kStatusStop}}));
  EXPECT_TRUE(manager_->Queues.empty());
}

TEST_F(QueueManagerTest, SuspendReportSuspendsTheProjectOnItsLimit) {
  MakeManager(1);
  std::vector<std::pair<std::string, int32_t>> lines;
  manager_->OnStatus = [&lines](void*, const std::string& text, int32_t, int32_t kind) {
    lines.emplace_back(text, kind);
  };
  TDClass& project = Project(0);
  // The file to suspend to is read from the project's own settings text, as a key and a value.
  project.Additional = "suspendtofileonlimit=" + Path("limit.qnq");
  ASSERT_TRUE(PostQueueText(kMsgSuspendReport, reinterpret_cast<platform::TWParam>(&project), "limit reached"));
  // A report without a project must still show its text, but there is nothing to suspend, so
  // suspendedTo keeps its single entry.
  ASSERT_TRUE(PostQueueText(kMsgSuspendReport, 0, "no project"));
  platform::ProcessMessages();
  EXPECT_EQ(services_.suspendedTo, std::vector<std::string>{Path("limit.qnq")});
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, int32_t>>{{"limit reached", kStatusStop},
                                                                 {"no project", kStatusStop}}));
}

TEST_F(QueueManagerTest, StopAllAbortsStopsAndReportsReady) {
  MakeManager(2);
  std::vector<std::string> words;
  manager_->OnStatus = [&words](void*, const std::string& text, int32_t, int32_t kind) {
    if (kind == kStatusWord) words.push_back(text);
  };
  for (int i = 0; i < 3; ++i) Queue(Project(0), "http://a/" + std::to_string(i));
  Queue(Project(1), "http://b/1");
  auto parse = Rec(Project(1), "http://b/parse");
  // Set by hand to match the parse record queued below; the 0 after the stop shows that the count
  // follows when such a record is dropped.
  Project(1).ParseCount = 1;
  manager_->MaxParsers = 0;  // the parse record stays queued for the stop to drop
  manager_->QueueForParsing(parse, false);
  manager_->StartAllIdle(false);
  // Without two running transfers the checks on aborted connections would prove nothing, so the
  // test ends here if one is missing.
  ASSERT_TRUE(FakeAt(*manager_, 0).active && FakeAt(*manager_, 1).active);

  manager_->StopAll();
  EXPECT_TRUE(manager_->Queues.empty());
  EXPECT_TRUE(manager_->ParseList.empty());
  EXPECT_EQ(Project(1).ParseCount, 0);
  EXPECT_EQ(FakeAt(*manager_, 0).aborts, 1);
  EXPECT_FALSE(FakeAt(*manager_, 1).active);
  EXPECT_EQ(Project(0).QueueCount, 0);
  EXPECT_TRUE(Project(0).Stopped);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back(), "Ready");
}

TEST_F(QueueManagerTest, StopProjectWithoutAQueueChangesNothing) {
  MakeManager(2);
  int events = 0;
  manager_->OnQueueChange = [&events](void*, TGetRec*, int32_t, const std::string&, int32_t) { ++events; };
  Queue(Project(0), "http://a/1");
  manager_->StartAllIdle(false);
  // The stop returns early for a project without a queue: no event is raised, and the other
  // project's transfer goes on.
  manager_->StopProject(Project(1), true);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(FakeAt(*manager_, 0).aborts, 0);
  EXPECT_TRUE(FakeAt(*manager_, 0).active);
  EXPECT_NE(Project(0).Queue, nullptr);
}

TEST_F(QueueManagerTest, StopProjectFinalizesOnRequestAndDropsItsWaitingForPasswords) {
  MakeManager(2);
  TDClass& stopped = Project(0);
  TDClass& other = Project(1);
  // The project's own setting is enough: the stop is called with `finalizeStreams` false, and the
  // stream is finalized rather than aborted all the same.
  stopped.FinalizeAllFilesOnStop = true;
  Queue(stopped, "http://a/1");
  Queue(other, "http://b/1");
  manager_->StartAllIdle(false);
  auto& waiting = AskPasswordList().Waiting;
  // Records waiting for a password stand in this list outside the queues, so the stop has to
  // search it by project.
  waiting.push_back(Rec(stopped, "http://a/secret"));
  waiting.push_back(Rec(other, "http://b/secret"));

  manager_->StopProject(stopped, false);
  EXPECT_EQ(FakeAt(*manager_, 0).finalizes, 1);
  EXPECT_EQ(FakeAt(*manager_, 0).aborts, 0);
  EXPECT_TRUE(FakeAt(*manager_, 1).active);  // the other project goes on
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]->URL, "http://b/secret");
  EXPECT_EQ(stopped.SAbr, 1);
  EXPECT_EQ(stopped.Queue, nullptr);
  // The list outlives the manager, and the record left in it points to a project of this test.
  AskPasswordList().Clear();
}

TEST_F(QueueManagerTest, StopProjectDropsOnlyItsOwnRecordsFromParseSwapFiles) {
  MakeManager(1);
  TDClass& stopped = Project(0);  // IID 1
  TDClass& other = Project(1);    // IID 2
  std::vector<int32_t> iids;
  manager_->OnQueueChange = [&iids](void*, TGetRec*, int32_t iid, const std::string&, int32_t kind) {
    if (kind == kQueueChangeStopProject) iids.push_back(iid);
  };
  // A parse swap file with two records of the stopped project and one of
  // another project whose URL ends in "IID=1" (so a line break follows it).
  TRecordList records;
  records.push_back(Rec(stopped, "http://a/1"));
  // A lure for a search in the file's text: this record belongs to project 2, yet its URL, and the
  // Referer set below, end in the very text that would name project 1.
  records.push_back(Rec(other, "http://b/list?IID=1"));
  records.push_back(Rec(stopped, "http://a/2"));
  records[1]->Referer = "http://b/?IID=1";
  const std::string name = NewEngineTempFile(EngineQueueFolder(), kParseSwapPrefix);
  ASSERT_EQ(WriteSwapRecords(name, records, kParseChunk, false), 3);
  // Registered by hand with the count just written; the stop must lower it by the records it
  // drops, from 3 to 1.
  manager_->ParseSwapFiles.push_back({name, 3});
  stopped.ParseCount = 2;
  other.ParseCount = 1;
  Queue(stopped, "http://a/waiting");
  // A record of the other project waits in memory, so the parser the stop
  // starts takes that one and the swap file stays on disk.
  manager_->ParseList.push_back(Rec(other, "http://b/parsing"));

  manager_->StopProject(stopped, false);
  EXPECT_EQ(iids, std::vector<int32_t>{1});
  EXPECT_EQ(stopped.Queue, nullptr);
  ASSERT_EQ(manager_->ParseSwapFiles.size(), 1u);
  EXPECT_EQ(manager_->ParseSwapFiles[0].Count, 1);
  EXPECT_EQ(stopped.ParseCount, 0);
  EXPECT_EQ(stopped.SAbr, 3);  // two parse records and the waiting one

  TRecordList back;
  // Dropped records stay in the file but are marked unreadable, so reading it skips them and
  // returns 1.
  EXPECT_EQ(ReadSwapRecords(name, back, 0), 1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->URL, "http://b/list?IID=1");
  EXPECT_EQ(back[0]->Referer, "http://b/?IID=1");
  // The project is found again on reading, as the live object and not as a copy.
  EXPECT_EQ(back[0]->Project, &other);
}

TEST_F(QueueManagerTest, ServicesAnswerThroughTheManager) {
  TQueueServices services;
  // Without a manager the services answer with false and 0 instead of failing.
  EXPECT_FALSE(services.QueueManagerExists());
  EXPECT_EQ(services.ChannelCount(), 0);
  MakeManager(2);
  QueueManager = manager_.get();
  EXPECT_TRUE(services.QueueManagerExists());
  TDClass& project = Project(0);
  // A project without a queue gives no count at all, which differs from a count of 0, and its
  // pause cannot be set.
  EXPECT_FALSE(services.QueuedCount(project).has_value());
  EXPECT_FALSE(services.SetQueuePaused(project, true));
  Queue(project, "http://h/1");
  Queue(project, "http://h/2");
  EXPECT_EQ(services.QueuedCount(project), 2);
  EXPECT_TRUE(services.SetQueuePaused(project, true));
  EXPECT_EQ(services.QueuePaused(project), true);
  // Both connections are idle and two records wait, so the pause alone keeps them from starting.
  services.StartIdleConnections();
  EXPECT_TRUE(fetched_.empty());
  services.SetQueuePaused(project, false);
  services.StartIdleConnections();
  EXPECT_EQ(fetched_.size(), 2u);
  FakeAt(*manager_, 1).total = 100;
  FakeAt(*manager_, 1).received = 40;
  auto channel = services.Channel(1);
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->URL, "http://h/2");
  EXPECT_EQ(channel->Length, 100);
  EXPECT_EQ(channel->Read, 40);
  EXPECT_FALSE(services.Channel(2).has_value());
  services.SetConnectionCount(4);
  EXPECT_EQ(services.ChannelCount(), 4);
  services.StopProject(project);
  EXPECT_EQ(project.Queue, nullptr);
  manager_.reset();
  // The destructor must clear the global pointer, or the services would go on asking a freed
  // manager.
  EXPECT_EQ(QueueManager, nullptr);
}

TEST_F(QueueManagerTest, AutomationReadsTheConnections) {
  TQueueServices services;
  // InvokeID reads the connection members through the engine services, so the real ones replace
  // the fixture's for this test.
  SetEngineServices(&services);
  MakeManager(3);
  QueueManager = manager_.get();
  FakeAt(*manager_, 2).status = "Receiving";
  auto invoke = [this](const std::string& name, const TInvokeArgs& args, platform::automation::TVariant& result) {
    int32_t id = 0;
    EXPECT_EQ(manager_->GetIDOfName(name, id), platform::automation::S_OK) << name;
    return manager_->InvokeID(id, 0, args, result);
  };
  platform::automation::TVariant result;
  EXPECT_EQ(invoke("CHANNELCOUNT", {}, result), platform::automation::S_OK);
  EXPECT_EQ(result.integer, 3);
  platform::automation::TVariant index;
  index.vt = platform::automation::VT_I4;
  index.integer = 2;
  EXPECT_EQ(invoke("CHANNELMSG", {&index}, result), platform::automation::S_OK);
  EXPECT_EQ(result.text, u"Receiving");
  // The local services end with this test, so the fixture's must be back in place first. The
  // checks above use EXPECT, which goes on after a failure and so still reaches this line.
  SetEngineServices(&services_);
}

TEST_F(QueueManagerTest, ClientLogStoresTheStatusTextOnlyWithoutOnStatus) {
  MakeManager(1);
  TFakeConnection& connection = FakeAt(*manager_, 0);
  // The last two arguments are the flags and the kind. Kind 3 is protocol text, which is not kept
  // as a status even when no OnStatus is set.
  connection.OnLog(connection, "GET / HTTP/1.1", 1, 3);
  EXPECT_EQ(connection.status, "");
  connection.OnLog(connection, "Connecting", 0, 0);
  EXPECT_EQ(connection.status, "Connecting");
  void* sender = nullptr;
  manager_->OnStatus = [&sender](void* s, const std::string&, int32_t, int32_t) { sender = s; };
  connection.OnLog(connection, "Done", 0, 2);
  // The event names the connection as its sender, not the manager, and the connection's own status
  // text is then left as it was.
  EXPECT_EQ(sender, static_cast<void*>(&connection));
  EXPECT_EQ(connection.status, "Connecting");
}

TEST_F(QueueManagerTest, ParserDoneCountsOffReportsAndFreesTheRecord) {
  MakeManager(1);
  std::vector<std::string> lines;
  std::vector<int32_t> sizes;
  manager_->OnStatus = [&lines](void*, const std::string& text, int32_t, int32_t kind) {
    if (kind == kStatusParseLog) lines.push_back(text);
  };
  manager_->OnFileDone = [&sizes](TGetRec&, int64_t size) { sizes.push_back(size); };
  int merged = 0;
  manager_->MergeFoundLinks = [&merged](TGetRec&, TParser*) { ++merged; };
  TDClass& project = Project(0);
  project.Running = true;
  project.ParseCount = 1;
  auto record = Rec(project, "http://h/page");
  record->Size = 1234;
  auto answer =
      platform::SendMessage(QueueWindow(), kMsgParserDone, reinterpret_cast<platform::TWParam>(record.release()), 0);
  EXPECT_EQ(answer.value_or(-1), 0);
  EXPECT_EQ(merged, 1);
  EXPECT_EQ(sizes, std::vector<int32_t>{1234});
  EXPECT_EQ(project.ParseCount, 0);
  EXPECT_FALSE(project.Running);  // nothing left: the run ended
  EXPECT_EQ(lines, (std::vector<std::string>{"Parsing end.", "Parsing files added."}));
}

TEST_F(QueueManagerTest, StatusLineShowsTheParseBacklog) {
  MakeManager(1);
  EXPECT_EQ(manager_->UpdateStatus(), "Ready");
  Queue(Project(0), "http://h/1");
  EXPECT_EQ(manager_->UpdateStatus(), "Downloading");
  auto parse = Rec(Project(0), "http://h/p");
  manager_->QueueForParsing(parse, false);
  // A waiting parse record takes precedence over the download that is still queued.
  EXPECT_EQ(manager_->UpdateStatus(), "Parsing (1)");
}

TEST_F(QueueManagerTest, ParseQueueSwapsItsThousandthOverflowRecord) {
  MakeManager(1);
  for (int i = 0; i < 2001; ++i) {
    auto record = Rec(Project(0), "http://h/" + std::to_string(i));
    manager_->QueueForParsing(record, false);
  }
  // The first 1000 records fill ParseList and the next 1000 fill ParseOverflow, which goes to one
  // swap file on reaching that number; record 2001 begins a new overflow. The backlog is 1 x 1000
  // + 1000 + 1 = 2001.
  EXPECT_EQ(manager_->ParseList.size(), 1000u);
  ASSERT_EQ(manager_->ParseSwapFiles.size(), 1u);
  EXPECT_EQ(manager_->ParseOverflow.size(), 1u);
  EXPECT_EQ(manager_->ParseBacklog(), 2001);
  // The file's name carries the id of the process that made it, by which its owner can be told.
  EXPECT_EQ(EngineTempFileOwner(manager_->ParseSwapFiles[0].FileName, kParseSwapPrefix), platform::CurrentProcessId());
}

}  // namespace
}  // namespace vt::engine::testing
