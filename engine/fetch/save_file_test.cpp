/*
 * Drives completed HTTP answers through SaveCompleteAnswer and checks what results on disk, in the
 * description files, in the project's counters, in the parse list and in the OnFileDone
 * announcements. The fixture's Answer builds a record and counts it on the project. Save hands it
 * over and then turns the message loop until WaitingSaveCount is zero, because the files are
 * placed on workers and the outcome comes back to this thread. TPlacementGate stands in for the
 * system calls, so that tests can look at the state while a placement is held, or make one fail.
 * Other tests call single steps directly, such as ParseDecision, WriteMovedPage or FileToFolder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/fetch/fetch.h"
#include "engine/fetch/file_operations_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/dll_filter.h"
#include "engine/project/engine_threads.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/scheduler/scheduler_test_support.h"
#include "engine/storage/description_files.h"
#include "engine/storage/file_name_hash.h"
#include "engine/storage/overflow_folders.h"
#include "net/client/http_client.h"
#include "platform/file_system.h"
#include "platform/message_loop.h"
#include "platform/process_alive.h"
#include "platform/system_calls.h"
#include "platform/window.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

using testing::Gzip;

// One OnFileDone call, kept as copies because the callback gets the record by reference and the
// tests look at the name and size after the save has ended.
struct TDone {
  std::string FName;
  int64_t Size = 0;
};

// Keeps a test's files under two folders: tmp for the bodies as a transfer would leave them, dl
// for what is saved. The handlers installed in SetUp fill done_ and logs_, which grow over a whole
// test, so tests that loop over cases clear done_ themselves.
class SaveFileTest : public testing::SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    Params().TempDir = Path("tmp") + "/";
    platform::CreateDirectory(Path("tmp"));
    platform::CreateDirectory(Path("dl"));
    MakeManager(1);
    // The engine reaches the manager through this pointer, so it has to be set before the first
    // save. TearDown sets it back to null before the base class takes its own state down.
    QueueManager = manager_.get();
    // Hand-offs to parsing stay in the parse list, where the tests read them.
    manager_->MaxParsers = 0;
    manager_->OnFileDone = [this](TGetRec& record, int64_t size) { done_.push_back({record.FName, size}); };
    client_.OnLog = [this](net::THTTPClient&, const std::string& text, int32_t, int32_t) { logs_.push_back(text); };
    project_ = &Project(0);
    // Dl("") gives the download folder with its trailing slash, "<home>/dl/", so the project's
    // folder ends in a separator like the temporary folder above.
    project_->Dir = Dl("");
  }
  // The order matters: the overflow listing is waited for before the cache is freed, and the
  // engine threads are ended before the description cache and the manager pointer go. The base
  // class comes last, because these steps still belong to the running engine.
  void TearDown() override {
    WaitForOverflowListing();
    FreeOverflowCache();
    EndAllEngineThreads();
    FreeDescriptionCache();
    QueueManager = nullptr;
    SchedulerTest::TearDown();
  }

  std::string Dl(const std::string& relative) const { return Path("dl") + "/" + relative; }

  // Records each announced file, with what the announcement finds on disk:
  // its name, its content and whether its description is written.
  void RecordWhatAnnouncementsFind(std::vector<std::string>& seen) {
    // This replaces the handler from SetUp, so it has to fill done_ itself. It keeps a reference
    // to the caller's vector, which therefore must outlive every save made after this call. An
    // entry reads like "t.bin <content> described", so one comparison covers name, content and
    // description at the moment of the announcement.
    manager_->OnFileDone = [this, &seen](TGetRec& record, int64_t size) {
      done_.push_back({record.FName, size});
      TDescr3Rec descr;
      const size_t cut = record.FName.rfind('/');
      const bool described = ReadDescription(record.FName.substr(0, cut), record.FName.substr(cut + 1), descr);
      seen.push_back(record.FName.substr(cut + 1) + " " + ReadFile(record.FName) +
                     (described ? " described" : " undescribed"));
    };
  }

  // A completed record of `url` saved as dl/`local`, its body in a
  // temporary file (or in memory), as the completion hands it over.
  std::unique_ptr<TGetRec> Answer(const std::string& url, const std::string& local, const std::string& body,
                                  const std::string& header, bool inMemory = false) {
    auto record = Rec(*project_, url);
    record->FName = Dl(local);
    const size_t cut = record->FName.rfind('/');
    record->Path = record->FName.substr(0, cut);
    record->RFile = record->FName.substr(cut + 1);
    record->Header = "HTTP/1.1 200 OK\r\n" + header + "\r\n";
    record->MIMEType = GetType(header);
    record->Size = static_cast<int32_t>(body.size());
    if (inMemory) {
      // The length of a memory body is the distance from Buffer to BufferEnd, not a terminator, so
      // bodies with zero bytes work too. The one spare byte is zero-filled by make_unique, and
      // BufferLimit is set equal to BufferEnd, which marks the buffer as full.
      record->Buffer = std::make_unique<char[]>(body.size() + 1);
      std::memcpy(record->Buffer.get(), body.data(), body.size());
      record->BufferEnd = record->Buffer.get() + body.size();
      record->BufferLimit = record->BufferEnd;
    } else {
      record->Temp = Path("tmp/body" + std::to_string(++temps_));
      WriteFile("tmp/body" + std::to_string(temps_), body);
    }
    project_->ParseAdded();  // the completion counts the record while it works on it
    return record;
  }

  // Cuts the type out of the header lines up to the carriage return. Without one, find returns
  // npos and the count becomes huge, which substr clamps to the end: "Content-Type: video/flv"
  // gives "video/flv". A header without the key gives an empty type.
  static std::string GetType(const std::string& header) {
    const std::string key = "Content-Type: ";
    const size_t at = header.find(key);
    if (at == std::string::npos) return {};
    return header.substr(at + key.size(), header.find('\r', at) - at - key.size());
  }

  // Takes the record over for good: SaveCompleteAnswer must leave the pointer null. A test that
  // needs a value of the record afterwards, such as the path of its temporary file, has to copy it
  // before calling this.
  void Save(std::unique_ptr<TGetRec> record) {
    client_.ResponseHeader = record->Header;
    SaveCompleteAnswer(record, client_);
    EXPECT_EQ(record, nullptr);
    FinishWaitingSaves();
  }

  // Serves the loop until every saving whose file operation runs on a
  // worker has come back and ended (a minute's guard against a hang).
  static void FinishWaitingSaves() {
    // The savings end in code that this thread's loop dispatches, so merely sleeping would not
    // bring the count down. 600 passes of at most 100 ms make up the minute, after which the check
    // below fails the test.
    for (int step = 0; WaitingSaveCount() > 0 && step < 600; ++step) {
      platform::TMessageLoop::Current().WaitAndDispatch(100);
    }
    EXPECT_EQ(WaitingSaveCount(), 0u);
  }

  static bool Exists(const std::string& path) {
    return platform::GetFileAttributes(path) != platform::kInvalidFileAttributes;
  }

  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<platform::TFileInfo> entries;
    platform::ListFolder(folder, &entries);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    // Sorting makes the result independent of the order in which the folder is listed. The order
    // is by byte value, so "%&..." comes before "Descr.QN3", and that before names in small
    // letters; the expected lists are written that way.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A missing description fails the test without ending it, and the caller then goes on with a
  // default record, so further failures on its fields may follow from the first one.
  TDescr3Rec Description(const std::string& folder, const std::string& name) {
    TDescr3Rec descr;
    EXPECT_TRUE(ReadDescription(folder, name, descr)) << folder << " " << name;
    return descr;
  }

  net::THTTPClient client_{true};
  TDClass* project_ = nullptr;
  std::vector<TDone> done_;
  std::vector<std::string> logs_;
  // Numbers the temporary files body1, body2 and so on, so that records made in one test do not
  // share a body.
  int temps_ = 0;
};

// File placements held up or refused where they begin: the opening of the
// file that a placement writes beside its target (named "%&...", or made
// without a name in the target's folder). Every other call goes to the real
// one.
class TPlacementGate final : public platform::TSystemCalls {
 public:
  // kHold makes the worker wait inside the opening until Release, for looking at the state in
  // between. kRefuse fails the opening at once, for tests of the error path.
  enum class TMode { kHold, kRefuse };
  // The calls that were installed before are kept just to be put back by the destructor. The gate
  // itself forwards to the real system calls, not to them, so a fault injector installed earlier
  // has no effect while a gate is in place.
  explicit TPlacementGate(TMode mode) : mode_(mode) { previous_ = platform::InstallSystemCalls(this); }
  ~TPlacementGate() override {
    Release();
    platform::InstallSystemCalls(previous_);
  }

  // Waits until a placement is held at the gate (a minute's guard).
  bool WaitUntilHeld() {
    // held_ is tested as a condition, not awaited as an event, so a placement that reached the
    // gate before this call is noticed as well. The result is false if none arrives in time.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return held_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  int Open(const char* path, int flags, mode_t mode) override {
    // The slash in the pattern ties "%&" to the start of a file name. O_TMPFILE is made of several
    // bits and includes O_DIRECTORY on Linux, so the whole value is compared; testing for a
    // non-zero result would also catch the plain opening of a folder.
    if (std::string(path).find("/%&") != std::string::npos || (flags & O_TMPFILE) == O_TMPFILE) {
      if (mode_ == TMode::kRefuse) {
        // Failure is reported as open does it, with -1 and errno. This errno value is what the
        // tests find in the log as "Disk full".
        errno = ENOSPC;
        return -1;
      }
      // Waiting gives the lock up, so several workers can stand here at once, each counted in
      // held_. After Release the condition is already true and later placements pass without
      // waiting.
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      // The guard lets a main thread that waits for the placement itself
      // go on, so that such a fault fails the test instead of hanging it.
      changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    }
    return platform::RealSystemCalls().Open(path, flags, mode);
  }
  ssize_t Read(int fd, void* buffer, size_t count, off_t offset) override {
    return platform::RealSystemCalls().Read(fd, buffer, count, offset);
  }
  ssize_t Write(int fd, const void* buffer, size_t count, off_t offset) override {
    return platform::RealSystemCalls().Write(fd, buffer, count, offset);
  }
  int Sync(int fd) override { return platform::RealSystemCalls().Sync(fd); }
  int Truncate(int fd, off_t length) override { return platform::RealSystemCalls().Truncate(fd, length); }
  ssize_t Receive(int socket, void* buffer, size_t count, int flags) override {
    return platform::RealSystemCalls().Receive(socket, buffer, count, flags);
  }
  ssize_t Send(int socket, const void* buffer, size_t count, int flags) override {
    return platform::RealSystemCalls().Send(socket, buffer, count, flags);
  }

 private:
  const TMode mode_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Placements that have reached the gate so far. It is not lowered when they go on, so it tells
  // that one arrived, not how many are still waiting.
  int held_ = 0;
  bool released_ = false;
  platform::TSystemCalls* previous_ = nullptr;
};

// Neither header line has a line end. Tests that need both join them with CR LF, and Answer adds
// the final one. The binary type serves wherever a test wants a file that is saved and announced
// without going to the parser.
constexpr char kBinary[] = "Content-Type: application/octet-stream";
constexpr char kStamp[] = "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT";

TEST_F(SaveFileTest, SavedFileIsPlacedDescribedAndAnnounced) {
  // What the announcement finds: the whole file under its final name and
  // its description, whichever thread placed it.
  std::vector<std::string> seen;
  RecordWhatAnnouncementsFind(seen);
  // Both kinds of body are saved into the same folder without clearing it, which is why the
  // listing after the loop expects m.bin and t.bin together with a single description file.
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory body" : "temporary file");
    done_.clear();
    seen.clear();
    const std::string name = inMemory ? "m.bin" : "t.bin";
    const std::string body(3000, inMemory ? 'm' : 't');
    auto record = Answer("http://site.invalid/" + name, "site/" + name, body,
                         std::string(kBinary) + "\r\n" + kStamp + "\r\n", inMemory);
    // Read before the save consumes the record. It stays empty for a memory body, so the check
    // that the temporary file is gone applies to the other case only.
    const std::string temp = record->Temp;
    Save(std::move(record));

    EXPECT_EQ(ReadFile(Dl("site/" + name)), body);
    if (!inMemory) {
      EXPECT_FALSE(Exists(temp));
    }
    const TDescr3Rec descr = Description(Dl("site"), name);
    EXPECT_EQ(descr.MIMEType, "application/octet-stream");
    EXPECT_EQ(descr.OLen, 3000);
    EXPECT_EQ(descr.Modf, "Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(descr.NeedPrimary, 0);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].FName, Dl("site/" + name));
    EXPECT_EQ(done_[0].Size, 3000);
    EXPECT_EQ(seen, std::vector<std::string>{name + " " + body + " described"});
  }
  // Nothing but the files and their description: no placing files are left.
  EXPECT_EQ(Names(Dl("site")), (std::vector<std::string>{"Descr.QN3", "m.bin", "t.bin"}));
  // Answer raised this count once for each record, so zero shows that both savings counted their
  // record off again.
  EXPECT_EQ(project_->ParseCount, 0);
}

// The expected values are running totals, not values per answer. sSiz adds up the body lengths: 5,
// 10, 15, then 22 with the 7 byte body, then 36 with the 14 byte page. sMdf stays at 1 for the
// second answer because neither date nor length differ from the first, and rises for each of the
// others.
TEST_F(SaveFileTest, CountersFollowEachAnswer) {
  struct TCase {
    const char* name;
    std::string header;
    std::string body;
    bool parseOff;
    int s200, sSav, sHtml, sMdf;
    int64_t sSiz;
  };
  // One file saved four times: new, unchanged, a new date, a new length;
  // then an HTML page.
  const std::vector<TCase> cases = {
      {"new file", std::string(kBinary) + "\r\n" + kStamp, "12345", false, 1, 1, 0, 1, 5},
      {"same date and length", std::string(kBinary) + "\r\n" + kStamp, "12345", false, 2, 2, 0, 1, 10},
      {"new date", std::string(kBinary) + "\r\nLast-Modified: Wed, 02 Dec 2026 10:00:00 GMT", "12345", false, 3, 3, 0,
       2, 15},
      {"new length", std::string(kBinary), "1234567", false, 4, 4, 0, 3, 22},
      {"page", "Content-Type: text/html", "<html>x</html>", true, 5, 5, 1, 4, 36},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    project_->DoNotParseFiles = c.parseOff;
    // The flag also picks the name. The first four answers therefore hit the same file.bin, and
    // each is compared with what the one before it left, while the page is a new file.
    const std::string local = c.parseOff ? "page.html" : "file.bin";
    Save(Answer("http://site.invalid/" + local, local, c.body, c.header));
    EXPECT_EQ(project_->S200, c.s200);
    EXPECT_EQ(project_->SSav, c.sSav);
    EXPECT_EQ(project_->SHTML, c.sHtml);
    EXPECT_EQ(project_->SMdf, c.sMdf);
    EXPECT_EQ(project_->SSiz.load(), c.sSiz);
    EXPECT_EQ(project_->LFiles, c.s200);
    EXPECT_EQ(ReadFile(Dl(local)), c.body);
  }
}

TEST_F(SaveFileTest, GzipBodiesAreUnpackedUnlessTheNameIsAnArchive) {
  const std::string plain = "<html><body>" + std::string(2000, 'p') + "</body></html>";
  const std::string packed = Gzip(plain);
  struct TCase {
    const char* url;
    const char* local;
    const char* type;
    bool inMemory;
    std::string expected;
  };
  // All four answers carry the same packed bytes and the same Content-Encoding, so only name and
  // type decide. The .gz and .tgz files must stay byte for byte as they came, while the pages must
  // come out unpacked, from a temporary file as well as from memory.
  const std::vector<TCase> cases = {
      {"http://site.invalid/pack.gz", "pack.gz", "application/x-gzip", false, packed},
      {"http://site.invalid/pack.tgz", "pack.tgz", "application/x-gzip", true, packed},
      {"http://site.invalid/page.html", "page.html", "text/html", false, plain},
      {"http://site.invalid/mem.html", "mem.html", "text/html", true, plain},
  };
  // With parsing off no page stays behind in the parse list, so by the end of the test no record
  // is left that could still need its temporary file, and the tmp folder has to be empty.
  project_->DoNotParseFiles = true;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.url);
    Save(Answer(c.url, c.local, packed, std::string("Content-Type: ") + c.type + "\r\nContent-Encoding: gzip",
                c.inMemory));
    EXPECT_EQ(ReadFile(Dl(c.local)), c.expected);
    // A page keeps its copy as it arrived (unpacked) even when nothing parses it.
    const bool page = std::string(c.type) == "text/html";
    EXPECT_EQ(Exists(Dl(std::string(c.local) + ".primary")), page);
    if (page) {
      EXPECT_EQ(ReadFile(Dl(std::string(c.local) + ".primary")), plain);
    }
  }
  EXPECT_TRUE(Names(Path("tmp")).empty());
}

TEST_F(SaveFileTest, DropMatchedKeywordsParsesWithoutSaving) {
  project_->CFKeywords = "needle";
  // This flag drops files in which the keyword is found. The body contains "needle", so nothing
  // may be saved, yet its links are still wanted and the record has to reach the parse list.
  project_->CFFlags = 16;
  const std::string body = "hay hay needle hay";
  auto record = Answer("http://site.invalid/found.txt", "found.txt", body, "Content-Type: text/plain");
  const std::string temp = record->Temp;
  Save(std::move(record));

  ASSERT_EQ(manager_->ParseList.size(), 1u);
  const TGetRec& parsed = *manager_->ParseList.front();
  EXPECT_TRUE(parsed.ParseOnly);
  EXPECT_TRUE(parsed.KeywordsChecked);
  EXPECT_FALSE(parsed.KeywordsNotFound);
  // Since nothing was saved, the parser reads the temporary file itself, and DeleteTemp passes on
  // the duty to remove it. The target path is still filled in, although no file exists there, and
  // Writable is off so that none is written.
  EXPECT_EQ(parsed.thrS, temp);
  EXPECT_EQ(parsed.thrD, Dl("found.txt"));
  EXPECT_FALSE(parsed.Writable);
  EXPECT_TRUE(parsed.DeleteTemp);
  EXPECT_TRUE(done_.empty());
  EXPECT_FALSE(Exists(Dl("found.txt")));
  EXPECT_EQ(project_->SSav, 0);
  EXPECT_EQ(project_->S200, 0);
}

// The flags are bits that can be added. In these cases 1 keeps files without the keyword, 8 stops
// the queue on a match, 16 drops matching files and 128 stops on a miss. With 8 + 16 and a match
// the file is dropped and the queue stopped, and the record is not parsed either, unlike with 16
// alone.
TEST_F(SaveFileTest, KeywordFilterOutcomes) {
  struct TCase {
    const char* name;
    int32_t flags;
    const char* body;
    bool saved, announced, stopped, parsed, notFound;
    bool parseOff = false;
  };
  const std::vector<TCase> cases = {
      {"match, any flags: saved", 0, "a needle", true, true, false, false, false},
      {"miss without keep: parsed only", 0, "only hay", false, false, false, true, true},
      {"miss kept", 1, "only hay", true, true, false, false, true},
      {"stop on match keeps the file", 8, "a needle", true, true, true, false, false},
      {"stop on match and drop deletes it", 8 + 16, "a needle", false, false, true, false, false},
      {"stop on miss deletes it", 128, "only hay", false, false, true, false, true},
      {"stop on miss and keep keeps it", 128 + 1, "only hay", true, true, true, false, true},
      // Without parsing the filter still decides what is saved.
      {"miss without keep, parsing off", 0, "only hay", false, false, false, false, true, true},
      {"drop matched, parsing off", 16, "a needle", false, false, false, false, false, true},
      {"miss kept, parsing off", 1, "only hay", true, true, false, false, true, true},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    done_.clear();
    manager_->ParseList.clear();
    TQueue& queue = manager_->EnsureQueue(*project_);
    queue.Stopped = 0;
    project_->CFKeywords = "needle";
    project_->CFFlags = c.flags;
    project_->DoNotParseFiles = c.parseOff;
    // A new name for every case, k1.txt, k2.txt and so on, so that a file saved by an earlier case
    // cannot be taken for the result of this one.
    const std::string local = "k" + std::to_string(++n) + ".txt";
    auto record = Answer("http://site.invalid/" + local, local, c.body, "Content-Type: text/plain");
    const std::string temp = record->Temp;
    Save(std::move(record));
    EXPECT_EQ(Exists(Dl(local)), c.saved);
    EXPECT_EQ(done_.size(), c.announced ? 1u : 0u);
    EXPECT_EQ(manager_->ParseList.size(), c.parsed ? 1u : 0u);
    // Whether the keyword was missing can be read only from a record that is still in the parse
    // list; in the other cases the record is gone once the saving has ended.
    if (c.parsed) {
      EXPECT_EQ(manager_->ParseList.front()->KeywordsNotFound, c.notFound);
    }
    if (project_->Queue != nullptr) {
      EXPECT_EQ(project_->Queue->Stopped != 0, c.stopped);
    }
    // The temporary file goes with its record, whether the body was saved or dropped. A record
    // waiting to be parsed may still need the file, so that case is left out.
    if (!c.parsed) {
      EXPECT_FALSE(Exists(temp));
    }
  }
}

TEST_F(SaveFileTest, FailedPlacementIsLoggedAndNeverAnnounced) {
  WriteFile("dl/keep.bin", "older");
  auto record = Answer("http://site.invalid/keep.bin", "keep.bin", std::string(5000, 'n'), kBinary, true);
  {
    // The faults last only for this block, so the checks after it read the folder through the
    // normal calls.
    vt::testing::TFaultySystemCalls faults;
    faults.FailNth(vt::testing::TFaultySystemCalls::TCall::kWrite, 1, ENOSPC, true);
    Save(std::move(record));
  }
  EXPECT_EQ(logs_, std::vector<std::string>{"Error saving file: " + Dl("keep.bin") + " Disk full"});
  EXPECT_TRUE(done_.empty());
  // The new body is written to a file beside the target and takes the name only when it is
  // complete, so a failed write leaves the older content whole. The listing below also rules out a
  // leftover partial file and a description file.
  EXPECT_EQ(ReadFile(Dl("keep.bin")), "older");
  TDescr3Rec descr;
  EXPECT_FALSE(ReadDescription(Path("dl"), "keep.bin", descr));
  EXPECT_EQ(Names(Path("dl")), std::vector<std::string>{"keep.bin"});
}

// A placement held up on its worker (a slow disk, a move across file
// systems that copies the whole body) keeps only its own record waiting: the
// main thread's loop goes on turning, and the file is described and
// announced once the placement has ended. A small body kept in memory goes
// the same way: the main thread writes no file of its own.
TEST_F(SaveFileTest, MainLoopTurnsWhileAPlacementIsHeldUp) {
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory body" : "temporary file");
    done_.clear();
    const std::string name = inMemory ? "small.bin" : "held.bin";
    // The large body stands for a placement that takes long and the small one for a body kept in
    // memory. Both must take the way over the worker, so the rest of the test is the same for the
    // two.
    const std::string body(inMemory ? 3000 : 300000, 'h');
    // The ".primary" copy an earlier page of this name left goes once the
    // new body is there.
    WriteFile("dl/" + name + ".primary", "<html>an earlier page</html>");
    auto record = Answer("http://site.invalid/" + name, name, body, kBinary, inMemory);
    const std::string temp = record->Temp;
    {
      TPlacementGate gate(TPlacementGate::TMode::kHold);
      client_.ResponseHeader = record->Header;
      SaveCompleteAnswer(record, client_);
      EXPECT_EQ(record, nullptr);
      // The loop's next pass hands the placement to a worker.
      platform::ProcessMessages();
      ASSERT_TRUE(gate.WaitUntilHeld());

      // Timer ticks stand for every other transfer's progress and timers.
      int ticks = 0;
      const platform::TWindowHandle window = platform::CreateMessageWindow([&ticks](platform::TMessage& message) {
        if (message.Msg == platform::WM_TIMER) ++ticks;
      });
      platform::SetTimer(window, 1, 10);
      // The worker is still held at the gate, so ticks can arrive only if this thread's loop is
      // free. Three ticks of a 10 ms timer are enough; the limit of 600 passes turns a blocked
      // loop into a failed check.
      for (int step = 0; ticks < 3 && step < 600; ++step) platform::TMessageLoop::Current().WaitAndDispatch(100);
      platform::DestroyWindow(window);
      EXPECT_GE(ticks, 3);

      // While the placement is held, nothing of the result may show: no announcement, no file
      // under the final name and no description. These three belong together, since an
      // announcement promises the other two.
      EXPECT_EQ(WaitingSaveCount(), 1u);
      EXPECT_TRUE(done_.empty());
      EXPECT_FALSE(Exists(Dl(name)));
      TDescr3Rec descr;
      EXPECT_FALSE(ReadDescription(Path("dl"), name, descr));
      // The record still counts: its project can neither finish nor be released.
      EXPECT_EQ(project_->ParseCount, 1);
      gate.Release();
      // The saving is brought to its end while the gate still exists, so the worker has left the
      // gate before the gate is destroyed and the previous system calls come back.
      FinishWaitingSaves();
    }
    EXPECT_EQ(ReadFile(Dl(name)), body);
    if (!inMemory) {
      EXPECT_FALSE(Exists(temp));
    }
    EXPECT_FALSE(Exists(Dl(name + ".primary")));
    EXPECT_EQ(Description(Path("dl"), name).OLen, static_cast<int32_t>(body.size()));
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].FName, Dl(name));
    EXPECT_EQ(project_->ParseCount, 0);
  }
}

// A suspend lets every saving still on a file-operation worker come back
// first: a process that ends right after it loses no saved file's event
// (the window's file map, the crawler's saved list).
TEST_F(SaveFileTest, SuspendWaitsForSavingsOnTheirWorkers) {
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory body" : "temporary file");
    done_.clear();
    const std::string name = inMemory ? "s.bin" : "t.bin";
    auto record = Answer("http://site.invalid/" + name, name, std::string(4000, 's'), kBinary, inMemory);
    client_.ResponseHeader = record->Header;
    SaveCompleteAnswer(record, client_);
    // The loop is deliberately not turned between handing the answer over and suspending. That the
    // count is zero and the file announced right after this call shows that the suspend itself
    // waited for the worker and ran the end of the saving.
    ASSERT_TRUE(manager_->SuspendToFile(Path(name + ".qnq"), nullptr, false));
    EXPECT_EQ(WaitingSaveCount(), 0u);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].FName, Dl(name));
    EXPECT_EQ(ReadFile(Dl(name)), std::string(4000, 's'));
    EXPECT_EQ(Description(Path("dl"), name).OLen, 4000);
  }
}

// A placement that fails on its worker is logged through the connection
// when it comes back; the file is neither described nor announced, and the
// temporary file goes with the record.
// Savings finished in one pass of the main loop go to the worker together
// and come back together, yet each file is announced only once it is whole
// under its final name with its description, and every record is counted
// off its project.
TEST_F(SaveFileTest, SavingsOfOnePassAreAnnouncedEachOnceItsFileIsThere) {
  std::vector<std::string> seen;
  RecordWhatAnnouncementsFind(seen);
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".bin";
    const std::string body = "body of " + name;
    // Memory bodies and temporary files, into two folders.
    auto record = Answer("http://site.invalid/" + name, (i % 3 == 0 ? "s/" : "") + name, body, kBinary, i % 2 == 0);
    client_.ResponseHeader = record->Header;
    SaveCompleteAnswer(record, client_);
    ASSERT_EQ(record, nullptr);
    expected.push_back(name + " " + body + " described");
  }
  // All twelve are still waiting because the loop has not turned since the first one was handed
  // over, and a saving ends only when the loop dispatches it.
  EXPECT_EQ(WaitingSaveCount(), 12u);
  FinishWaitingSaves();
  // The order of the announcements is not part of the rule, so it is sorted away. The expected
  // list is already sorted, as the names run from a.bin to l.bin.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(project_->ParseCount, 0);
}

TEST_F(SaveFileTest, PlacementFailingOnItsWorkerIsLoggedWhenItComesBack) {
  WriteFile("dl/kept.bin", "older");
  auto record = Answer("http://site.invalid/kept.bin", "kept.bin", std::string(5000, 'n'), kBinary);
  const std::string temp = record->Temp;
  {
    // Here the opening of the new file fails, before a byte is written, whereas
    // FailedPlacementIsLoggedAndNeverAnnounced fails the writing of a memory body. Both must end
    // alike; the temporary file is the additional thing to clean up in this case.
    TPlacementGate gate(TPlacementGate::TMode::kRefuse);
    Save(std::move(record));
  }
  EXPECT_EQ(logs_, std::vector<std::string>{"Error saving file: " + Dl("kept.bin") + " Disk full"});
  EXPECT_TRUE(done_.empty());
  EXPECT_EQ(ReadFile(Dl("kept.bin")), "older");
  EXPECT_FALSE(Exists(temp));
  EXPECT_EQ(Names(Path("dl")), std::vector<std::string>{"kept.bin"});
  EXPECT_EQ(project_->ParseCount, 0);
}

TEST_F(SaveFileTest, FileBlockingAFolderBecomesItsDefaultPage) {
  Save(Answer("http://site.invalid/a", "a", "<p>first</p>", kBinary));
  ASSERT_EQ(ReadFile(Dl("a")), "<p>first</p>");
  WriteFile("dl/a.primary", "<p>as it arrived</p>");

  // The path needs a folder "a" where a file "a" lies. The file must move into the new folder as
  // its default page, together with its .primary copy and its description, before b.bin can be
  // placed beside it.
  Save(Answer("http://site.invalid/a/b.bin", "a/b.bin", "second", kBinary));

  const std::string page = Params().DefaultPage;
  EXPECT_EQ(ReadFile(Dl("a/b.bin")), "second");
  EXPECT_EQ(ReadFile(Dl("a/" + page)), "<p>first</p>");
  EXPECT_EQ(ReadFile(Dl("a/" + page + ".primary")), "<p>as it arrived</p>");
  EXPECT_FALSE(Exists(Dl("a.$$$")));
  const TDescr3Rec descr = Description(Dl("a"), page);
  // SubD marks the page as one that was moved into a folder of its own name. The other fields must
  // be carried over from the old description: 12 is the length of "<p>first</p>".
  EXPECT_EQ(descr.SubD, 1);
  EXPECT_EQ(descr.OLen, 12);
  EXPECT_EQ(descr.MIMEType, "application/octet-stream");
  // The project's file map is searched with backslashes as separators, so the path is converted
  // first. A result of zero or more means that the moved page is listed under its new place.
  std::string mapped = Dl("a/" + page);
  std::replace(mapped.begin(), mapped.end(), '/', '\\');
  EXPECT_GE(project_->EnsureMap().IndexOf(mapped), 0);
}

// A run killed while a file moved into a folder of its name: the next save
// below that folder finishes the move.
TEST_F(SaveFileTest, FileToFolderCutShortByAKillIsFinishedByTheNextSaveBelowIt) {
  const std::string page = Params().DefaultPage;
  for (const bool fileMoved : {false, true}) {
    SCOPED_TRACE(fileMoved ? "killed with the file in the new folder" : "killed with the new folder empty");
    const std::string name = fileMoved ? "moved" : "made";
    // The move goes through a folder named with ".$$$", which later takes the plain name. Either
    // the file is already inside it and the plain name is free, or the folder is still empty and
    // the file is in its old place. Both states must lead to the same result.
    if (fileMoved) {
      WriteFile("dl/" + name + ".$$$/" + page, "<p>first</p>");
    } else {
      WriteFile("dl/" + name, "<p>first</p>");
      platform::CreateDirectory(Dl(name + ".$$$"));
    }

    // The new file lies two folders down, so the unfinished move has to be found at a parent
    // further up, not just at the folder that directly holds the file.
    Save(Answer("http://site.invalid/" + name + "/deep/b.bin", name + "/deep/b.bin", "second", kBinary));

    EXPECT_EQ(ReadFile(Dl(name + "/deep/b.bin")), "second");
    EXPECT_EQ(ReadFile(Dl(name + "/" + page)), "<p>first</p>");
    EXPECT_FALSE(Exists(Dl(name + ".$$$")));
  }
}

TEST_F(SaveFileTest, FolderAtTheNameTakesTheDefaultPage) {
  platform::CreateDirectory(Dl("dir"));
  auto record = Answer("http://site.invalid/dir", "dir", "index", kBinary);
  Save(std::move(record));
  const std::string page = Params().DefaultPage;
  EXPECT_EQ(ReadFile(Dl("dir/" + page)), "index");
  EXPECT_EQ(Description(Dl("dir"), page).OLen, 5);
  ASSERT_EQ(done_.size(), 1u);
  // The announcement must carry the path where the file really is, not the name the record asked
  // for, since "dir" itself is a folder.
  EXPECT_EQ(done_[0].FName, Dl("dir/" + page));
}

TEST_F(SaveFileTest, NewFilesOfAFullFolderGoToItsOverflowFolder) {
  WriteFile("dl/full/old.bin", "already here");
  // The marker alone makes the folder count as full, although it holds just one saved file. A file
  // that already exists there is still replaced in place, because that adds nothing to the folder;
  // only new names are sent to the overflow folder.
  WriteFile(std::string("dl/full/") + kOverflowMarkerName, std::string(4, '\0'));
  Save(Answer("http://site.invalid/full/old.bin", "full/old.bin", "replaced", kBinary));
  Save(Answer("http://site.invalid/full/new.bin", "full/new.bin", "overflowing", kBinary));

  const std::string overflow = OverflowFolderName(0);
  EXPECT_EQ(ReadFile(Dl("full/old.bin")), "replaced");
  EXPECT_EQ(ReadFile(Dl("full/" + overflow + "/new.bin")), "overflowing");
  EXPECT_FALSE(Exists(Dl("full/new.bin")));
  EXPECT_EQ(Description(Dl("full/" + overflow), "new.bin").OLen, 11);
  ASSERT_EQ(done_.size(), 2u);
  EXPECT_EQ(done_[1].FName, Dl("full/" + overflow + "/new.bin"));
}

// A folder that receives exactly as many files as the limit holds them all,
// whatever else lies there meanwhile: its description file (written with the
// first file) and another transfer's file being placed. The next file goes
// to the first overflow folder.
TEST_F(SaveFileTest, AFolderHoldsExactlyTheLimitBesideItsDescriptionFile) {
  FilesPerFolderLimit = 3;
  SetOverflowRandom([](int32_t) { return 5; });  // every save counts the folder
  // The limit and the random source are shared by the whole process, so they are put back by a
  // destructor. That also happens when an ASSERT leaves the test early, and later tests do not run
  // with a limit of 3.
  struct TRestore {
    ~TRestore() {
      FilesPerFolderLimit = 1000;
      SetOverflowRandom(nullptr);
    }
  } restore;
  // Named like a file being placed, with the "%&" prefix and the id of this process. It is created
  // after the first save, so that it lies in the folder while b.jpg and c.jpg are being placed.
  const std::string inFlight = "%&" + std::to_string(platform::CurrentProcessId()) + "-0badf00d1.tmp";
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    SCOPED_TRACE(name);
    Save(Answer(std::string("http://site.invalid/pics/") + name, std::string("pics/") + name, name, kBinary));
    if (std::string(name) == "a.jpg") WriteFile("dl/pics/" + inFlight, "");
  }
  // Five entries for a limit of 3 show what is counted. Before b.jpg was saved, the folder already
  // held a.jpg, the description file and the file in flight; counting all three would have sent
  // b.jpg to the overflow folder too early.
  EXPECT_EQ(Names(Dl("pics")), (std::vector<std::string>{inFlight, "Descr.QN3", "a.jpg", "b.jpg", "c.jpg"}));

  Save(Answer("http://site.invalid/pics/d.jpg", "pics/d.jpg", "d.jpg", kBinary));
  const std::string overflow = OverflowFolderName(0);
  EXPECT_EQ(ReadFile(Dl("pics/" + overflow + "/d.jpg")), "d.jpg");
  ASSERT_EQ(done_.size(), 4u);
  EXPECT_EQ(done_[2].FName, Dl("pics/c.jpg"));
  EXPECT_EQ(done_[3].FName, Dl("pics/" + overflow + "/d.jpg"));
}

TEST_F(SaveFileTest, FileToFolderNeverLeavesTheDownloadFolder) {
  // Files named like the folders of paths outside the download folder.
  WriteFile("outside", "not ours");
  WriteFile("dl-sibling", "not ours either");
  auto record = Rec(*project_, "http://site.invalid/");
  record->MIMEType = "text/html";
  // Each path tries another way out: a plain outside path, one that begins with the download
  // folder but climbs out by "..", and one whose folder merely shares the leading letters "dl".
  // Comparing the start of the strings would let the last two through.
  for (const std::string& path : {Path("outside/x/y.html"), Dl("../outside/y.html"), Path("dl-sibling/y.html")}) {
    SCOPED_TRACE(path);
    FileToFolder(*record, path);
  }
  EXPECT_EQ(ReadFile(Path("outside")), "not ours");
  EXPECT_EQ(ReadFile(Path("dl-sibling")), "not ours either");
  EXPECT_FALSE(Exists(Path("outside.$$$")));
  EXPECT_FALSE(Exists(Path("dl-sibling.$$$")));

  // The download folder itself is never turned into anything either.
  project_->Dir = Path("file-as-folder");
  WriteFile("file-as-folder", "a file where the download folder should be");
  // Here the file in the way is the download folder's own path. Only folders below the download
  // folder may be converted, so the file has to stay as it is.
  FileToFolder(*record, Path("file-as-folder/y.html"));
  EXPECT_EQ(ReadFile(Path("file-as-folder")), "a file where the download folder should be");
}

// Which saved bodies go to the parser: by type and name, then the skip
// masks and the first bytes of media sent under a playlist's type.
TEST_F(SaveFileTest, ParseDecisionsByTypeNameMaskAndFirstBytes) {
  struct TCase {
    const char* Url;
    const char* Local;
    const char* Type;
    std::string Body;
    bool Script;
    bool Parsed;
    const char* TypeAfter;
  };
  // The lengths are given explicitly because the second constant begins with zero bytes: built
  // from the bare literal, the string would end at the first of them and be empty.
  const std::string asfMagic("\x30\x26\xb2\x75", 4), mpegMagic("\x00\x00\x01\xba", 4);
  const TCase cases[] = {
      {"http://s.ex/a.html", "a.html", "text/html", "<html>", false, true, "text/html"},
      {"http://s.ex/p.jpg", "p.jpg", "image/jpeg", "\xff\xd8\xff", false, false, "image/jpeg"},
      {"http://s.ex/p.jpg", "p.jpg", "image/jpeg", "\xff\xd8\xff", true, true, "image/jpeg"},
      {"http://s.ex/skip/b.htm", "skip/b.htm", "text/html", "<html>", false, false, "text/html"},
      {"http://s.ex/s.shtml", "s.shtml", "server-parsed", "<!DOCTYPE HTML PUBLIC", false, true, "text/html"},
      {"http://s.ex/s.shtml", "s.shtml", "server-parsed", "<html>", false, false, "text/html"},
      // A compressed movie behind a ".swf" link, whatever its type and name.
      {"http://s.ex/m.swf?v=1", "m.bin", "application/octet-stream", "CWS\x09", false, true,
       "application/octet-stream"},
      {"http://s.ex/m.swf?v=1", "m.bin", "application/octet-stream", "FWS\x09", false, false,
       "application/octet-stream"},
      {"http://s.ex/skip/m.swf", "skip/m.bin", "application/octet-stream", "CWS\x09", false, true,
       "application/octet-stream"},
      {"http://s.ex/v.asf", "v.asf", "video/x-ms-asf", "[Reference]\r\nRef1=http://s.ex/v.wmv", false, true,
       "video/x-ms-asf"},
      {"http://s.ex/v.asf", "v.asf", "video/x-ms-asf", asfMagic, false, false, "video/x-ms-asf"},
      {"http://s.ex/v.wmv", "v.wmv", "video/x-ms-wmv", "RIFF", false, false, "video/x-ms-wmv"},
      {"http://s.ex/v.mpg", "v.mpg", "video/x-ms-asf", mpegMagic, false, false, "video/x-ms-asf"},
      {"ftp://s.ex/v.asf", "v.asf", "video/x-ms-asf", asfMagic, false, true, "video/x-ms-asf"},
      {"http://s.ex/r.ra", "r.ra", "audio/x-pn-realaudio", "rtsp://s.ex/r.rm\n", false, true, "audio/x-pn-realaudio"},
      {"http://s.ex/r.ra", "r.ra", "audio/x-pn-realaudio", ".RMF\x00", false, false, "audio/x-pn-realaudio"},
  };
  // The mask keeps skip/b.htm from the parser although pages are otherwise parsed. The compressed
  // movie under the same folder is parsed all the same, so the check for such movies must not
  // depend on the masks.
  project_->SkipParsingFiles = {"*/skip/*"};
  for (const bool inMemory : {false, true}) {
    for (const TCase& c : cases) {
      auto record = Answer(c.Url, c.Local, c.Body, std::string("Content-Type: ") + c.Type + "\r\n", inMemory);
      record->ScriptFile = c.Script;
      std::string type = c.Type;
      // The type is passed as a variable because the decision may rewrite it: "server-parsed"
      // becomes "text/html" even for the body that is not parsed. The rows with the same media
      // bytes differ by scheme: over http they stop the parsing, over ftp they do not.
      EXPECT_EQ(ParseDecision(*record, type), c.Parsed) << c.Url << " " << c.Type << " " << inMemory;
      EXPECT_EQ(type, c.TypeAfter) << c.Url;
      // Takes back the count that Answer added, since these records are only asked about and do
      // not go through a saving that would do it.
      project_->ParseRemoved(1);
    }
  }
}

TEST_F(SaveFileTest, RelativeMovedPaths) {
  struct TCase {
    const char* from;
    const char* to;
    const char* expected;
  };
  // One ".." is needed for each folder below the common part: from /d/site/x/y/ to /d/other/ these
  // are site, x and y, so three. The common part ends at a separator, so "ab" and "ac" share
  // nothing. Letter case is ignored when comparing, and the separators of the target are kept as
  // they are, as in "../b\g.htm".
  const std::vector<TCase> cases = {
      {"/d/site/a.html", "/d/site/b.html", "b.html"},
      {"/d/site/a.html", "/d/site/sub/b.html", "sub/b.html"},
      {"/d/site/sub/a.html", "/d/site/b.html", "../b.html"},
      {"/d/site/x/y/a.html", "/d/other/b.html", "../../../other/b.html"},
      {"/d/site/ab/a.html", "/d/site/ac/b.html", "../ac/b.html"},
      {"/d/SITE/a.html", "/d/site/b.html", "b.html"},
      {"C:\\d\\a\\f.htm", "C:\\d\\b\\g.htm", "../b\\g.htm"},
      {"/d/site/a.html", "/d/site/a.html", "a.html"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RelativeMovedPath(c.from, c.to), c.expected) << c.from << " -> " << c.to;
  }
}

TEST_F(SaveFileTest, MovedPageStubs) {
  struct TCase {
    const char* name;
    std::string from, to, anchor;
    std::string link;  // empty: no stub may be written
  };
  const std::vector<TCase> cases = {
      {"same folder", Dl("s/old.html"), Dl("s/new.html"), "", "new.html"},
      {"deeper, with anchor", Dl("s/old2.html"), Dl("s/t/n.html?x\\y"), "#top", "t/n.html?x\\y#top"},
      {"outside by ..", Dl("../escaped.html"), Dl("s/new.html"), "", ""},
      {"outside", Path("elsewhere/escaped.html"), Dl("s/new.html"), "", ""},
      {"onto its own target", Dl("s/self.html"), Dl("s/self.html"), "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    done_.clear();
    auto record = Rec(*project_, "http://site.invalid/x");
    record->MovedFrom = c.from;
    record->MovedTo = c.to;
    record->Anchor = c.anchor;
    // A record that is not on a connection gets null back, because the stub is written and
    // announced within the call. The same null is returned when no stub is allowed, so the cases
    // are told apart by the file and by done_.
    EXPECT_EQ(WriteMovedPage(*record), nullptr);
    if (c.link.empty()) {
      EXPECT_FALSE(Exists(c.from));
      EXPECT_TRUE(done_.empty());
      continue;
    }
    // The link goes in just as RelativeMovedPath forms it, with the anchor appended after the
    // query. In the second case this gives "t/n.html?x\y#top".
    const std::string stub = "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=" + c.link +
                             "\"><TITLE>302 File moved</TITLE></HEAD></HTML>";
    EXPECT_EQ(ReadFile(c.from), stub);
    const TDescr3Rec descr = Description(Dl("s"), c.from.substr(c.from.rfind('/') + 1));
    EXPECT_EQ(descr.MIMEType, "text/html");
    EXPECT_EQ(descr.NeedPrimary, 1);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].FName, c.from);
    EXPECT_EQ(done_[0].Size, static_cast<int32_t>(stub.size()));
  }
  EXPECT_FALSE(Exists(Path("escaped.html")));
  // A refused stub must not leave even the folder that it would have been written to.
  EXPECT_FALSE(Exists(Path("elsewhere")));
}

TEST_F(SaveFileTest, StubOfARecordOnAConnectionGoesToTheCaller) {
  auto record = Rec(*project_, "http://site.invalid/x");
  record->MovedFrom = Dl("old.html");
  record->MovedTo = Dl("new.html");
  record->AbsLev = 3;
  // This is what differs from MovedPageStubs: while the record is in progress on a connection, the
  // stub is returned as a record of its own and not announced here. It has to carry over the level
  // and the project from the record.
  record->InProgress = true;
  auto stub = WriteMovedPage(*record);
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->FName, Dl("old.html"));
  EXPECT_EQ(stub->MIMEType, "text/html");
  EXPECT_EQ(stub->AbsLev, 3);
  EXPECT_EQ(stub->Project, project_);
  EXPECT_TRUE(done_.empty());
}

TEST_F(SaveFileTest, ServerNamesAreClaimedOncePerRun) {
  const std::string header = std::string(kBinary) + "\r\nContent-Disposition: attachment; filename=\"report.pdf\"";
  Save(Answer("http://site.invalid/get?id=1", "get@id=1", "first", header));
  Save(Answer("http://site.invalid/get?id=2", "get@id=2", "second", header));

  // The first answer takes the name the server proposes. The second finds it already claimed in
  // this run, so the hash of its own URL is put before the extension and neither file replaces the
  // other.
  const std::string second = "report_" + FileNameHash("http://site.invalid/get?id=2") + ".pdf";
  EXPECT_EQ(ReadFile(Dl("report.pdf")), "first");
  EXPECT_EQ(ReadFile(Dl(second)), "second");
  EXPECT_EQ(Description(Path("dl"), second).OLen, 6);
  // Each URL's own name holds a stub leading to the server's name.
  EXPECT_NE(ReadFile(Dl("get@id=1")).find("URL=report.pdf\""), std::string::npos);
  EXPECT_NE(ReadFile(Dl("get@id=2")).find("URL=" + second + "\""), std::string::npos);
  // Two bodies and two stubs, each announced on its own.
  ASSERT_EQ(done_.size(), 4u);
}

TEST_F(SaveFileTest, RedirectTargetUnderServerNameLeavesRelativeStubs) {
  // http://site.invalid/start redirected to /files/dl?x=1, which names itself "real.zip".
  auto record = Answer("http://site.invalid/files/dl?x=1", "files/dl@x=1", "zip body",
                       std::string(kBinary) + "\r\nContent-Disposition: attachment; filename=real.zip");
  record->MovedFrom = Dl("start");
  record->MovedTo = Dl("files/dl@x=1");
  Save(std::move(record));

  EXPECT_EQ(ReadFile(Dl("files/real.zip")), "zip body");
  EXPECT_NE(ReadFile(Dl("files/dl@x=1")).find("URL=real.zip\""), std::string::npos);
  // The stubs form a chain: "start" leads to files/dl@x=1, and that one leads to real.zip beside
  // it. Each link is relative to the folder of its own stub, which is why only the first contains
  // "files/". The closing quote in the search makes sure that the name ends there.
  EXPECT_NE(ReadFile(Dl("start")).find("URL=files/dl@x=1\""), std::string::npos);
  EXPECT_EQ(Description(Dl("files"), "real.zip").OLen, 8);
}

TEST_F(SaveFileTest, HostileServerNamesStayInTheFolder) {
  const std::vector<std::string> proposals = {
      "\"../../up.bin\"", "\"..\"", "\"/etc/abs.bin\"", "\"a\\..\\..\\b.bin\"", "..%20", "\"../\"",
  };
  // Taken when tmp and dl already exist, so any additional entry in the home folder after the
  // saves must have come from a proposed name that led out of the download folder.
  const std::vector<std::string> before = Names(Home());
  int n = 0;
  for (const std::string& proposal : proposals) {
    SCOPED_TRACE(proposal);
    const std::string local = "h/u" + std::to_string(++n);
    Save(Answer("http://site.invalid/" + local, local, "body " + proposal,
                std::string(kBinary) + "\r\nContent-Disposition: attachment; filename=" + proposal));
  }
  // Every body is somewhere in the folder of its URL's name, and nothing
  // appeared anywhere else.
  EXPECT_EQ(Names(Home()), before);
  EXPECT_EQ(Names(Path("dl")), (std::vector<std::string>{"h"}));
  int bodies = 0;
  // The folder also holds the stubs and the description file, so only files that begin with "body
  // " are counted. Six of them, one for each proposal, show that no body was lost and that none
  // replaced another.
  for (const std::string& name : Names(Dl("h"))) {
    if (ReadFile(Dl("h/" + name)).rfind("body ", 0) == 0) ++bodies;
  }
  EXPECT_EQ(bodies, static_cast<int>(proposals.size()));
}

TEST_F(SaveFileTest, DirectVideoFormTakesTheFlvName) {
  // The name in the URL has no extension and no name is sent by the server, so ".flv" is added to
  // the local name. The name without the extension keeps a stub that leads to the video.
  auto record = Answer("http://site.invalid/get_video?video_id=1", "v/clip", "flv data", "Content-Type: video/flv");
  Save(std::move(record));
  EXPECT_EQ(ReadFile(Dl("v/clip.flv")), "flv data");
  EXPECT_NE(ReadFile(Dl("v/clip")).find("URL=clip.flv\""), std::string::npos);
}

TEST_F(SaveFileTest, FileCountLimitStopsOrSuspends) {
  struct TCase {
    const char* additional;
    bool suspended;
  };
  const std::vector<TCase> cases = {{"", false}, {"suspendtofileonlimit=later", true}};
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.additional);
    services_.suspendedTo.clear();
    TQueue& queue = manager_->EnsureQueue(*project_);
    queue.Stopped = 0;
    project_->LimBNumber = true;
    // The limit is set relative to what is already saved: the first save of a case stays one below
    // it and must change nothing, and the second reaches it. With two files saved by the first
    // case, the second case runs with a limit of 4.
    project_->LimNumber = project_->SSav + 2;
    project_->Additional = c.additional;
    std::string local = "l" + std::to_string(++n);
    Save(Answer("http://site.invalid/" + local, local, "x", kBinary));
    EXPECT_EQ(queue.Stopped, 0);
    EXPECT_TRUE(services_.suspendedTo.empty());
    local = "l" + std::to_string(++n);
    Save(Answer("http://site.invalid/" + local, local, "x", kBinary));
    // The name comes from the option: "later" becomes "later.qnq". With the option the queue is
    // suspended to that file and not marked as stopped; without it the queue is stopped and
    // nothing is suspended.
    EXPECT_EQ(services_.suspendedTo, c.suspended ? std::vector<std::string>{"later.qnq"} : std::vector<std::string>{});
    if (project_->Queue != nullptr) {
      EXPECT_EQ(project_->Queue->Stopped != 0, !c.suspended);
    }
  }
}

TEST_F(SaveFileTest, ParseHandOffQueuesTheRecord) {
  auto record = Rec(*project_, "http://site.invalid/p.html");
  // The plain pointer is kept because the hand-off empties the unique_ptr. It stays valid as long
  // as the parse list owns the record, and comparing it shows that the same object was queued, not
  // a copy.
  TGetRec* raw = record.get();
  ParseHandOff(record, "/src", "/dst", true, false);
  EXPECT_EQ(record, nullptr);
  ASSERT_EQ(manager_->ParseList.size(), 1u);
  EXPECT_EQ(manager_->ParseList.front().get(), raw);
  EXPECT_EQ(raw->thrS, "/src");
  EXPECT_EQ(raw->thrD, "/dst");
  EXPECT_TRUE(raw->Writable);
  EXPECT_FALSE(raw->DeleteTemp);
}

TEST_F(SaveFileTest, ScriptFilesGoToParsingWithTheirDescription) {
  auto record = Answer("http://site.invalid/s.js", "s.js", "var a = 1;", "Content-Type: application/javascript");
  record->ScriptFile = true;
  const std::string temp = record->Temp;
  Save(std::move(record));
  ASSERT_EQ(manager_->ParseList.size(), 1u);
  const TGetRec& parsed = *manager_->ParseList.front();
  // The page as it arrived is kept beside it and is what the parser reads.
  EXPECT_EQ(ReadFile(Dl("s.js.primary")), "var a = 1;");
  EXPECT_EQ(parsed.thrS, Dl("s.js.primary"));
  EXPECT_EQ(parsed.thrD, Dl("s.js"));
  // The source is the kept .primary copy and must survive the parsing, so DeleteTemp is off, while
  // the saved file may be rewritten. In DropMatchedKeywordsParsesWithoutSaving it is the other way
  // round, because there the temporary file is the source.
  EXPECT_TRUE(parsed.Writable);
  EXPECT_FALSE(parsed.DeleteTemp);
  EXPECT_EQ(parsed.WaitFor, temp);
  EXPECT_EQ(Description(Path("dl"), "s.js").OLen, 10);
  // The file is on disk and already counted as saved, but it is not announced at this point: the
  // record is still waiting for the parser, which may rewrite the file.
  EXPECT_TRUE(done_.empty());
  EXPECT_EQ(project_->SSav, 1);
}

TEST_F(SaveFileTest, UserFilterLibraryDropsPages) {
  ApplyDllFilterLine(*project_, vt::testing::BuiltFile("vt_test_filter_complete") + ",p");
  ASSERT_NE(project_->FilterLibrary, nullptr);
  // Without this, good.html would wait in the parse list and not be announced, and the count of
  // two announcements at the end would not be reached.
  project_->DoNotParseFiles = true;
  Save(Answer("http://site.invalid/bad.html", "bad.html", "<p>drop me</p>", "Content-Type: text/html"));
  Save(Answer("http://site.invalid/good.html", "good.html", "<p>keep me</p>", "Content-Type: text/html"));
  // Only pages are shown to the library.
  Save(Answer("http://site.invalid/bad.bin", "bad.bin", "drop me", kBinary));
  UnloadDllFilter(*project_);

  EXPECT_EQ(logs_, std::vector<std::string>{"DLL Filter: dropped"});
  EXPECT_FALSE(Exists(Dl("bad.html")));
  EXPECT_EQ(ReadFile(Dl("good.html")), "<p>keep me</p>");
  EXPECT_EQ(ReadFile(Dl("bad.bin")), "drop me");
  // A page dropped by the library still counts as an answer but not as a saved file, so the three
  // answers give 3 here and 2 below. bad.bin contains the same words as the dropped page and is
  // saved nonetheless.
  EXPECT_EQ(project_->S200, 3);
  EXPECT_EQ(project_->SSav, 2);
  EXPECT_EQ(done_.size(), 2u);
}

TEST_F(SaveFileTest, UnchangedChecksumKeepsTheSavedFileAndItsCopies) {
  project_->CountCrc = true;
  project_->Copies = 2;
  Save(Answer("http://site.invalid/c.bin", "c.bin", "same body", kBinary));
  const std::string stamp = Description(Path("dl"), "c.bin").Modf;
  // The answers carry no Last-Modified line, so the description keeps a checksum of the body in
  // the field for the date. The next answer is compared with it.
  ASSERT_EQ(stamp.rfind("CSum=", 0), 0u);

  auto again = Answer("http://site.invalid/c.bin", "c.bin", "same body", kBinary);
  again->RFileExists = true;
  const std::string temp = again->Temp;
  Save(std::move(again));
  EXPECT_EQ(project_->S304, 1);
  EXPECT_EQ(ReadFile(Dl("c.bin")), "same body");
  EXPECT_FALSE(Exists(temp));
  // No kept copy of a file that did not change.
  EXPECT_EQ(Names(Path("dl")), (std::vector<std::string>{"Descr.QN3", "c.bin"}));
  EXPECT_EQ(Description(Path("dl"), "c.bin").Modf, stamp);
  // The unchanged file is announced again, although it was not replaced, so this is the second
  // entry after that of the first save.
  EXPECT_EQ(done_.size(), 2u);

  auto changed = Answer("http://site.invalid/c.bin", "c.bin", "new body", kBinary);
  changed->RFileExists = true;
  Save(std::move(changed));
  // Still 1, because the different body has a different checksum and is treated as a new file.
  // Only now is a copy made, so the folder holds the description file, c.bin and the older
  // version.
  EXPECT_EQ(project_->S304, 1);
  EXPECT_EQ(ReadFile(Dl("c.bin")), "new body");
  EXPECT_EQ(Names(Path("dl")).size(), 3u);  // the old file kept as a copy
}

}  // namespace
}  // namespace vt::engine
