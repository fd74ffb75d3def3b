/*
 * Exercises the download queue with swap files on disk and fake connections, from adding a record
 * to picking, stopping and saving. New records fill Records up to one chunk and then Overflow; a
 * full chunk of Overflow moves to a swap file, so queue order is memory, disk, overflow. Refill
 * brings records back from disk, and PickNext chooses what may start under the limits. MakeManager
 * comes before any use of a queue, since queues are obtained from manager_, and the chunk size
 * falls from 1000 with one queue to 500 with three.
 */
#include "engine/scheduler/queue.h"

#include <gtest/gtest.h>

#include "engine/macros/url_macros.h"
#include "engine/model/engine_streams.h"
#include "engine/scheduler/engine_temp_files.h"
#include "engine/scheduler/queue_services.h"
#include "engine/scheduler/scheduler_test_support.h"
#include "engine/scheduler/swap_files.h"
#include "platform/file_system.h"
#include "platform/process_alive.h"

namespace vt::engine::testing {
namespace {

// The number matches the order of adding, so the item at index n of an untouched queue is Url(n +
// 1).
std::string Url(int i) {
  return "http://h/p" + std::to_string(i) + ".jpg";
}

class QueueTest : public SchedulerTest {
 protected:
  TQueue& QueueOf(TDClass& project) { return manager_->EnsureQueue(project); }
  // The queue of `project` (one of the first three) in a manager with three
  // queues, whose chunk is 500.
  TQueue& QueueAmongThree(TDClass& project) {
    MakeManager(1);
    // The queues must exist before records are added: with a single queue the chunk is 1000, and
    // the first swap would come at another count.
    for (size_t i = 0; i < 3; ++i) QueueOf(Project(i));
    return QueueOf(project);
  }
  // Adds records without a start message; checks the count after each.
  void AddAll(TQueue& queue, TDClass& project, int from, int to) {
    // The expected count runs on over calls: after a call for 1 to 1000, record 1001 is checked
    // against 1001 - 1001 + 1 + 1000 = 1001. A failed ASSERT leaves only this helper, so the
    // calling test still carries on.
    for (int i = from; i <= to; ++i) {
      auto record = Rec(project, Url(i));
      queue.Add(record, false, false, false);
      ASSERT_EQ(record, nullptr);
      ASSERT_EQ(queue.GetCount(), i - from + 1 + countBefore_) << "after record " << i;
    }
    countBefore_ += to - from + 1;
  }
  std::string ItemURL(TQueue& queue, int32_t index) {
    int32_t iid = -1;
    std::string url;
    queue.GetItem(index, iid, url);
    return url;
  }
  // Counts the records of earlier AddAll calls. It belongs to the fixture and not to a queue, so a
  // test can fill only one queue through AddAll.
  int countBefore_ = 0;
};

TEST_F(QueueTest, BreadthFirstKeepsOneChunkInMemoryAndSwapsTheNext) {
  MakeManager(1);
  TDClass& project = Project(0);
  // The records of the start URL "http://h/p{:1..2500}.jpg".
  TMacroTexts urls;
  std::string single;
  ExpandUrlMacros(nullptr, "http://h/p{:1..2500}.jpg", true, single, "", 0, 0, &urls);
  ASSERT_EQ(urls.size(), 2500u);
  TQueue& queue = QueueOf(project);
  ASSERT_EQ(manager_->ChunkSize, 1000);
  for (size_t i = 0; i < urls.size(); ++i) {
    auto record = Rec(project, urls[i].Text);
    // False does not mean a lost record here: record 2000 completes a chunk in Overflow and goes
    // to disk with it, yet the count still grows to 2000.
    const bool inMemory = queue.Add(record, false, false, false);
    ASSERT_EQ(queue.GetCount(), static_cast<int32_t>(i + 1));
    // The 2000th record takes the first 1000 of Overflow to disk with it.
    ASSERT_EQ(inMemory, i + 1 != 2000) << i;
    if (i + 1 == 1999) {
      EXPECT_TRUE(queue.SwapFiles.empty());
      EXPECT_EQ(queue.Overflow.size(), 999u);
    }
  }
  // Of the 2500 records, 1 to 1000 stay in memory, 1001 to 2000 are in the swap file and 2001 to
  // 2500 wait in Overflow.
  EXPECT_EQ(queue.Records.size(), 1000u);
  ASSERT_EQ(queue.SwapFiles.size(), 1u);
  EXPECT_EQ(queue.SwapFiles[0].Count, 1000);
  EXPECT_EQ(queue.SwappedCount, 1000);
  EXPECT_EQ(queue.Overflow.size(), 500u);
  EXPECT_EQ(project.QueueCount, 2500);

  // The swap file lies in the data folder's "Queue" under this process's name.
  const std::string& file = queue.SwapFiles[0].FileName;
  EXPECT_EQ(file.rfind(EngineQueueFolder() + "/que", 0), 0u) << file;
  EXPECT_EQ(EngineTempFileOwner(file, kQueueSwapPrefix), platform::CurrentProcessId());

  // Queue order over memory, disk and overflow.
  EXPECT_EQ(ItemURL(queue, 0), Url(1));
  // The indexes sit on both sides of each border: 999 is the last in memory, 1000 and 1999 are the
  // ends of the swap file, and 2000 is the first in Overflow.
  EXPECT_EQ(ItemURL(queue, 999), Url(1000));
  EXPECT_EQ(ItemURL(queue, 1000), Url(1001));
  EXPECT_EQ(ItemURL(queue, 1999), Url(2000));
  EXPECT_EQ(ItemURL(queue, 2000), Url(2001));
  EXPECT_EQ(ItemURL(queue, 2499), Url(2500));
  // Valid indexes end at 2499, so an index equal to the count gives an empty URL.
  EXPECT_EQ(ItemURL(queue, 2500), "");
  int32_t iid = 0;
  std::string url;
  // Index 1500 lies in the swap file, so the project's IID must be found for a record that is no
  // longer in memory.
  queue.GetItem(1500, iid, url);
  EXPECT_EQ(iid, project.IID);
}

TEST_F(QueueTest, RefillReadsBackOnlyOnceHalfAChunkIsLeft) {
  MakeManager(1);
  TDClass& project = Project(0);
  TQueue& queue = QueueOf(project);
  AddAll(queue, project, 1, 2500);
  // Removing 499 of 1000 leaves 501, one more than half a chunk, so the next Refill must change
  // nothing.
  queue.Records.erase(queue.Records.begin(), queue.Records.begin() + 499);
  ASSERT_EQ(queue.Records.size(), 501u);
  queue.Refill();
  EXPECT_EQ(queue.Records.size(), 501u);
  EXPECT_EQ(queue.SwapFiles.size(), 1u);

  // Now 500 records are left, which is exactly half a chunk, and the 1000 from disk join them to
  // make 1500.
  queue.Records.pop_front();
  queue.Refill();
  EXPECT_EQ(queue.Records.size(), 1500u);
  EXPECT_TRUE(queue.SwapFiles.empty());
  EXPECT_EQ(queue.SwappedCount, 0);
  // Refill takes the swap file and leaves Overflow alone; the total is 1500 + 500 = 2000.
  EXPECT_EQ(queue.Overflow.size(), 500u);
  // The 500 records still in memory keep indexes 0 to 499, so the first one from disk lands at
  // 500.
  EXPECT_EQ(queue.Records[500]->URL, Url(1001));
  EXPECT_EQ(queue.Records.back()->URL, Url(2000));
  EXPECT_EQ(queue.Records.back()->Project, &project);
  EXPECT_EQ(queue.GetCount(), 2000);
}

TEST_F(QueueTest, RefillTakesAShortSwapFileOnlyOnce) {
  TDClass& project = Project(0);
  TQueue& queue = QueueAmongThree(project);
  ASSERT_EQ(manager_->ChunkSize, 500);
  // A file counted for 1000 records that holds only 300 (cut short on disk).
  TRecordList records;
  for (int i = 1; i <= 300; ++i) records.push_back(Rec(project, Url(i)));
  const std::string name = NewEngineTempFile(EngineQueueFolder(), kQueueSwapPrefix);
  // The return value is the number of records written, 300, although up to 1000 were allowed.
  ASSERT_EQ(WriteSwapRecords(name, records, 1000, false), 300);
  // The count claims two chunks of 500. If Refill trusted it, it would keep the file for another
  // 500 records after the first read.
  queue.SwapFiles.push_back({name, 1000});
  queue.SwappedCount = 1000;

  queue.Refill();
  ASSERT_EQ(queue.Records.size(), 300u);
  EXPECT_EQ(queue.Records.back()->URL, Url(300));
  EXPECT_TRUE(queue.SwapFiles.empty());
  // The whole claim of 1000 has to go, not just the 300 records read, or the queue would go on
  // counting records that do not exist.
  EXPECT_EQ(queue.SwappedCount, 0);
  // Invalid attributes show that the used swap file is gone from disk.
  EXPECT_EQ(platform::GetFileAttributes(name), platform::kInvalidFileAttributes);
}

TEST_F(QueueTest, ChunkOf500AppendsTheThirdSwapToTheSecondFile) {
  TDClass& project = Project(0);
  TQueue& queue = QueueAmongThree(project);
  ASSERT_EQ(manager_->ChunkSize, 500);

  AddAll(queue, project, 1, 1000);  // 500 in memory, the next 500 swapped
  ASSERT_EQ(queue.SwapFiles.size(), 1u);
  AddAll(queue, project, 1001, 1500);
  ASSERT_EQ(queue.SwapFiles.size(), 2u);
  EXPECT_EQ(queue.SwapFiles[1].Count, 500);
  // Reading from the second file before it grows lets the later lookups show that an earlier
  // listing does not hide the appended records.
  EXPECT_EQ(ItemURL(queue, 500 + 500 + 499), Url(1500));  // lists the second file
  AddAll(queue, project, 1501, 2000);
  // The third swap adds to the last file, whose count goes from 500 to 1000. The fourth finds that
  // file at two chunks and opens a new one.
  ASSERT_EQ(queue.SwapFiles.size(), 2u);
  EXPECT_EQ(queue.SwapFiles[1].Count, 1000);
  AddAll(queue, project, 2001, 2500);
  ASSERT_EQ(queue.SwapFiles.size(), 3u);
  EXPECT_EQ(queue.SwapFiles[2].Count, 500);
  EXPECT_EQ(queue.SwappedCount, 2000);
  EXPECT_TRUE(queue.Overflow.empty());

  // The appended file lists and reads back in order.
  EXPECT_EQ(ItemURL(queue, 500 + 500 + 999), Url(2000));
  EXPECT_EQ(ItemURL(queue, 500 + 500 + 500), Url(1501));
  // With memory emptied, each Refill brings in one chunk of 500: 501 to 1000 from the first file,
  // then 1001 to 1500, then 1501 to 2000.
  queue.Records.clear();
  queue.Refill();  // first file
  queue.Records.clear();
  queue.Refill();  // half of the appended one
  ASSERT_EQ(queue.Records.size(), 500u);
  EXPECT_EQ(queue.Records.front()->URL, Url(1001));
  // A file read by half stays at the front with its remaining count, so the next Refill goes on at
  // record 1501 instead of repeating 1001.
  EXPECT_EQ(queue.SwapFiles.front().Count, 500);
  queue.Records.clear();
  queue.Refill();  // the rest of it
  ASSERT_EQ(queue.Records.size(), 500u);
  EXPECT_EQ(queue.Records.front()->URL, Url(1501));
  EXPECT_EQ(queue.SwapFiles.size(), 1u);
}

TEST_F(QueueTest, DepthFirstInsertsAheadOfWaitingRecordsAndOfDelayedStarts) {
  MakeManager(1);
  TDClass& project = Project(0);
  TQueue& queue = QueueOf(project);
  queue.DepthFirst = true;
  TFakeConnection connection;
  auto a = Rec(project, "http://h/a");
  // A record in progress with a client that is not in its delay phase keeps its place, so "c" goes
  // behind "a" but ahead of the waiting "b".
  a->InProgress = true;
  a->Client = &connection;
  queue.Records.push_back(std::move(a));
  queue.Records.push_back(Rec(project, "http://h/b"));

  auto c = Rec(project, "http://h/c");
  EXPECT_TRUE(queue.InsertRecord(c, true));
  auto order = [&queue] {
    std::string text;
    for (const auto& r : queue.Records) text += r->URL.substr(9);
    return text;
  };
  EXPECT_EQ(order(), "acb");

  // In the delay phase "a" has not begun its transfer, so "d" may go ahead of it although "a" is
  // still marked InProgress.
  connection.phase = kConnectionPhaseDelay;
  auto d = Rec(project, "http://h/d");
  EXPECT_TRUE(queue.InsertRecord(d, true));
  EXPECT_EQ(order(), "dacb");

  // Without FrontAllowed the queue is breadth-first.
  auto e = Rec(project, "http://h/e");
  EXPECT_TRUE(queue.InsertRecord(e, false));
  EXPECT_EQ(order(), "dacbe");
}

TEST_F(QueueTest, PickNextStopsAtTheConnectionLimit) {
  MakeManager(1);
  TDClass& project = Project(0);
  TQueue& queue = QueueOf(project);
  for (const char* url : {"http://h/1", "http://h/2", "http://h/3"}) queue.Records.push_back(Rec(project, url));
  // Two records in progress use up a limit of 2; a limit of 3 leaves one place, which goes to the
  // third record.
  queue.Records[0]->InProgress = queue.Records[1]->InProgress = true;
  queue.MaxConnections = 2;
  EXPECT_EQ(queue.PickNext(), nullptr);
  queue.MaxConnections = 3;
  EXPECT_EQ(queue.PickNext(), queue.Records[2].get());
  // Paused wins over a free place: the same queue gave a record just before.
  queue.Paused = true;
  EXPECT_EQ(queue.PickNext(), nullptr);
}

TEST_F(QueueTest, PickNextLimitsEachServerByItsKey) {
  MakeManager(1);
  TDClass& project = Project(0);
  struct TCase {
    const char* busy;
    const char* waiting;
    bool picked;
  };
  // The key runs to the first "/" from the 10th character on.
  const TCase cases[] = {
      {"http://ab/1", "http://ab/2", false},         // "/" is the 10th character: key "http://ab/"
      {"http://ab/1", "http://ac/2", true},          // another server
      {"http://a/p/1", "http://a/p/2", false},       // one-letter host: key "http://a/p/"
      {"http://a/p/1", "http://a/q/2", true},        // ... so another first folder is another key
      {"http://abcdefgh", "http://abcdefgh", true},  // no "/" from the 10th on: never limited
  };
  for (const TCase& c : cases) {
    TQueue& queue = QueueOf(project);
    queue.MaxPerServer = 1;
    queue.Records.push_back(Rec(project, c.busy));
    // With MaxPerServer at 1, this record takes the only place of its key, so the result depends
    // on whether the waiting URL has the same key.
    queue.Records.back()->InProgress = true;
    queue.Records.push_back(Rec(project, c.waiting));
    TGetRec* picked = queue.PickNext();
    EXPECT_EQ(picked != nullptr, c.picked) << c.busy << " / " << c.waiting;
    queue.Records.clear();
  }
}

TEST_F(QueueTest, PickNextSkipsAFullServerAndLooksIntoOverflow) {
  MakeManager(1);
  TDClass& project = Project(0);
  TQueue& queue = QueueOf(project);
  queue.MaxPerServer = 1;
  queue.Records.push_back(Rec(project, "http://h1/a"));
  queue.Records.back()->InProgress = true;
  queue.Records.push_back(Rec(project, "http://h1/b"));
  EXPECT_EQ(queue.PickNext(), nullptr);

  queue.Records.push_back(Rec(project, "http://h2/c"));
  EXPECT_EQ(queue.PickNext(), queue.Records[2].get());

  queue.Records.pop_back();
  queue.Overflow.push_back(Rec(project, "http://h1/d"));
  queue.Overflow.push_back(Rec(project, "http://h3/e"));
  // No record in memory may start, so the search goes on in Overflow, where "d" is blocked by h1
  // as well and "e" is the first that fits.
  TGetRec* picked = queue.PickNext();
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(picked->URL, "http://h3/e");
  // The picked record moves out of Overflow to the end of Records, while "d" stays where it was.
  EXPECT_EQ(queue.Records.back().get(), picked);
  EXPECT_EQ(queue.Overflow.size(), 1u);
}

TEST_F(QueueTest, ARecordThatWaitsInOverflowStillPostsTheStart) {
  MakeManager(1);
  TDClass& project = Project(0);
  TQueue& queue = QueueOf(project);
  AddAll(queue, project, 1, 1000);
  auto last = Rec(project, Url(1001));
  // Record 1001 finds memory full, but its last argument asks for a start, and that request must
  // not depend on where the record is stored.
  EXPECT_TRUE(queue.Add(last, false, false, true));
  EXPECT_EQ(queue.Overflow.size(), 1u);
  // The start arrives as a posted message, so nothing is fetched until messages are processed. The
  // one connection then takes the front record, not the one just added.
  platform::ProcessMessages();
  EXPECT_EQ(fetched_, std::vector<std::string>{Url(1)});
}

TEST_F(QueueTest, AddRefusesTheLocalAddLinkCommandInAnyCase) {
  MakeManager(1);
  TDClass& project = Project(0);
  TQueue& queue = QueueOf(project);
  const struct {
    std::string url;
    bool refused;
  } cases[] = {
      {"http://127.0.0.1:8080/addlink?a=http://x/", true},
      {"HTTP://127.0.0.1:80/AddLink?A=1", true},
      {"http://127.0.0.1/ADDLINK?a", true},
      {"http://127.0.0.1/x?y=1/addlink?a=2", true},
      {"http://127.0.0.1/x?/addlink?a", true},
      {"http://127.0.0.1:8080/add?a", false},
      {"http://127.0.0.1/addlink?b", false},
      {"http://127.0.0.1/addlink", false},
      {"http://127.0.0.2/addlink?a", false},
      {"http://host/addlink?a", false},
      {std::string("http://127.0.0.1/x\0/addlink?a", 29), false},
  };
  int added = 0;
  for (const auto& c : cases) {
    auto record = Rec(project, c.url);
    EXPECT_EQ(queue.Add(record, false, false, false), !c.refused) << c.url;
    if (!c.refused) ++added;
  }
  // A refused record must leave no trace in the queue's count or in the project's.
  EXPECT_EQ(queue.GetCount(), added);
  EXPECT_EQ(project.QueueCount, added);
}

TEST_F(QueueTest, AddDropsVisitedRecordsAndStoppedQueuesTakeNothing) {
  MakeManager(1);
  TDClass& project = Project(0);
  TQueue& queue = QueueOf(project);
  auto first = Rec(project, "http://h/x");
  EXPECT_TRUE(queue.Add(first, true, false, false));
  auto again = Rec(project, "http://h/x");
  EXPECT_FALSE(queue.Add(again, true, false, false));
  // Add takes the record even when it drops it, so the caller's pointer is null and must not be
  // used afterwards.
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(queue.GetCount(), 1);
  // The new URL was not seen before and the visited check is off, so the Stopped flag alone causes
  // the refusal.
  queue.Stopped = 1;
  auto late = Rec(project, "http://h/y");
  EXPECT_FALSE(queue.Add(late, false, false, false));
  EXPECT_EQ(queue.GetCount(), 1);
}

TEST_F(QueueTest, StopGivesUpAConnectionThatIgnoresAbort) {
  // Two connections serve three records, so "waiting" is still without a connection when the stop
  // comes.
  MakeManager(2);
  std::vector<std::string> status;
  manager_->OnStatus = [&status](void*, const std::string& text, int32_t, int32_t kind) {
    if (kind == kStatusStop) status.push_back(text);
  };
  TDClass& project = Project(0);
  ASSERT_TRUE(Queue(project, "http://h/stuck"));
  ASSERT_TRUE(Queue(project, "http://h/fine"));
  ASSERT_TRUE(Queue(project, "http://h/waiting"));
  TFakeConnection& stuck = FakeAt(*manager_, 0);
  TFakeConnection& fine = FakeAt(*manager_, 1);
  stuck.ignoreAbort = true;
  manager_->StartAllIdle(false);
  ASSERT_TRUE(stuck.active && fine.active);

  // Stop aborts both connections. The one that stays active is detached, so that the queue can be
  // freed without a connection still pointing at one of its records. Do not touch the queue after
  // this call.
  EXPECT_TRUE(project.Queue->Stop(false));  // ends, and the empty queue is freed
  EXPECT_EQ(project.Queue, nullptr);
  EXPECT_EQ(fine.aborts, 1);
  EXPECT_FALSE(fine.active);
  EXPECT_EQ(stuck.aborts, 1);
  EXPECT_EQ(stuck.detaches, 1);
  EXPECT_EQ(stuck.owner, nullptr);
  EXPECT_TRUE(stuck.active);  // still busy, but with nothing of ours
  // The only stop message names the connection that was given up; the one that obeyed its abort is
  // not reported.
  ASSERT_EQ(status.size(), 1u);
  EXPECT_NE(status[0].find("http://h/stuck"), std::string::npos);
  EXPECT_TRUE(project.Stopped);
  EXPECT_EQ(project.QueueCount, 0);
  stuck.Complete();  // a late end reaches nothing
}

TEST_F(QueueTest, StopFinalizesStreamsThatReceivedData) {
  MakeManager(1);
  TDClass& project = Project(0);
  ASSERT_TRUE(Queue(project, "mms://h/live"));
  manager_->StartAllIdle(false);
  TFakeConnection& connection = FakeAt(*manager_, 0);
  connection.protocol = 4;  // mms
  // Received stream data on an mms connection makes Stop finalize it in place of an abort, so the
  // two counters must read 1 and 0.
  connection.SetStreamReceived(true);
  project.Queue->Stop(true);
  EXPECT_EQ(connection.finalizes, 1);
  EXPECT_EQ(connection.aborts, 0);
}

TEST_F(QueueTest, RepickAfterDelayFetchesTheFrontRecord) {
  MakeManager(1);
  TDClass& project = Project(0);
  TQueue& queue = QueueOf(project);
  // Depth-first order lets the newer record go ahead of the delayed one; otherwise it would join
  // the end and there would be nothing to swap.
  queue.DepthFirst = true;
  ASSERT_TRUE(Queue(project, "http://h/old"));
  manager_->StartAllIdle(false);
  TFakeConnection& connection = FakeAt(*manager_, 0);
  ASSERT_EQ(connection.owner->URL, "http://h/old");
  auto newer = Rec(project, "http://h/new");
  connection.phase = kConnectionPhaseDelay;
  queue.InsertRecord(newer, true);

  bool handled = false, idle = false;
  connection.active = false;  // the delay ended; the owner decides
  // The connection gives up "old" and takes the front record at once, without a new delay. It has
  // work again, so handled is true and idle stays false.
  queue.RepickAfterDelay(connection, handled, idle);
  EXPECT_TRUE(handled);
  EXPECT_FALSE(idle);
  ASSERT_NE(connection.owner, nullptr);
  EXPECT_EQ(connection.owner->URL, "http://h/new");
  EXPECT_EQ(connection.startDelay, 0);
  // "old" is now second in the queue and must be free again, or it would hold a place without a
  // connection and not be picked later.
  EXPECT_FALSE(queue.Records[1]->InProgress);
}

TEST_F(QueueTest, SectionHoldsDescriptionRecordsSwapFilesAndOverflow) {
  MakeManager(1);
  TDClass& project = Project(0);
  TQueue& queue = QueueOf(project);
  queue.MaxConnections = 3;
  project.Proxies = {"proxy:8080"};
  AddAll(queue, project, 1, 2100);
  const std::string file = Path("suspend.qnq");
  // The result counts records only, while the stream holds 2101 objects because the queue
  // description comes first.
  EXPECT_EQ(queue.WriteQueueFile(file, nullptr, false, false), 2100);
  EXPECT_EQ(project.SuspendFile, "");  // the suspend names it once its file is in place

  TNewAStream stream(file, foundation::TAnStream::kRead);
  EXPECT_EQ(stream.Count(), 2101);
  std::vector<std::unique_ptr<foundation::TClass>> objects;
  std::string error;
  TQueueServices services;  // reads type 3 as a queue description
  SetEngineServices(&services);
  const bool read = ReadEngineObjects(stream, objects, error);
  // The fixture's services go back before the ASSERT, which would leave the test on failure with
  // the engine still pointing at a local object.
  SetEngineServices(&services_);
  ASSERT_TRUE(read) << error;
  ASSERT_EQ(objects.size(), 2101u);
  auto* desc = dynamic_cast<TQueueDesc*>(objects[0].get());
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->IID, project.IID);
  EXPECT_EQ(desc->MaxConnections, 3);
  TQueueDesc back;
  back.Proxy = desc->Proxy;
  // Clearing the list first proves that the proxy comes back from the description and was not
  // simply left in the project.
  project.Proxies.clear();
  back.Apply(queue);
  EXPECT_EQ(project.Proxies, std::vector<std::string>{"proxy:8080"});
  // The description is object 0, so record i is object i. The samples come from memory (1), the
  // swap file (1001) and Overflow (2001 and the last, 2100).
  for (int i : {1, 1001, 2001, 2100}) {
    auto* record = dynamic_cast<TGetRec*>(objects[static_cast<size_t>(i)].get());
    ASSERT_NE(record, nullptr) << i;
    EXPECT_EQ(record->URL, Url(i));
    EXPECT_EQ(record->Project, &project);
  }
}

}  // namespace
}  // namespace vt::engine::testing
