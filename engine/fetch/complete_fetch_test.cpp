/*
 * Checks what CompleteFetch makes of a queue record once its transfer has ended: saved, queued
 * again, redirected, parsed from a stored copy, sent to wait for a password, or dropped and
 * counted. One group works without a network: a helper queues a record and marks it in progress,
 * others fill the client with an answer and a body, CompleteFetch is called directly, and the
 * result is read from the queue, the project counters and the recorded callbacks. The answer has
 * to be set before the body, since both write the client's position. The over-the-wire group runs
 * a real connection against scripted servers and pumps the message loop until the project is idle.
 * Ownership of a record can leave the queue during completion, so a reference to it is used
 * afterwards just where the test expects the record to survive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/admission/url_admission.h"
#include "engine/fetch/fetch.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/engine_threads.h"
#include "engine/project/project_test_support.h"
#include "engine/scheduler/connection.h"
#include "engine/scheduler/scheduler_test_support.h"
#include "engine/storage/description_files.h"
#include "foundation/files/byte_path_files.h"
#include "net/client/http_client.h"
#include "net/client/http_protocol.h"
#include "platform/file_system.h"
#include "platform/message_loop.h"
#include "tests/support/scripted_server.h"

namespace vt::engine {
namespace {

using namespace std::string_literals;

constexpr std::string_view kRetryText = "File is probably incomplete, retrying.";

// The project counters a completion changes.
struct TCounters {
  int32_t S304 = 0, S400 = 0, SErr = 0, SAbr = 0, SLast = 0, LFiles = 0;
  // Compares the six fields together, so an expectation such as {.SErr = 1} also demands that the
  // other five are zero. S200 is not among them; ExpectSaved reads it on its own.
  bool operator==(const TCounters&) const = default;
};

// Googletest finds this operator by argument lookup and prints named counters when a comparison
// fails, where it would otherwise show raw bytes.
std::ostream& operator<<(std::ostream& out, const TCounters& c) {
  return out << "S304 " << c.S304 << " S400 " << c.S400 << " SErr " << c.SErr << " SAbr " << c.SAbr << " SLast "
             << c.SLast << " LFiles " << c.LFiles;
}

// The projects and queue manager of the scheduler tests, with the first
// project downloading into "dl". A complete answer goes on to saving, whose
// file operations keep their temporary files in "tmp" and whose workers end
// with the test.
class CompletionTest : public testing::SchedulerTest {
 protected:
  // `connections` fake connections, or one real one.
  void SetUp(int32_t connections) {
    // With its parameter this SetUp overloads the virtual SetUp() and does not override it. A
    // derived fixture has to override SetUp() itself and pass the connection count on, or the
    // directories, the manager and project_ below are not prepared.
    SchedulerTest::SetUp();
    Params().TempDir = Path("tmp") + "/";
    platform::CreateDirectory(Path("tmp"));
    if (connections > 0) {
      MakeManager(connections);
    } else {
      manager_ = std::make_unique<TQueueManager>(1);
    }
    // A plain pointer beside the owning manager_. It is set after either branch has built the
    // manager and is good until TearDown resets manager_.
    QueueManager = manager_.get();
    // Hand-offs to parsing stay in the parse list, where the tests read them.
    manager_->MaxParsers = 0;
    // Points at a project the base fixture hands out by reference; nothing here frees it.
    project_ = &Project(0);
    project_->Dir = Path("dl") + "/";
  }
  void TearDown() override {
    // The manager goes first, while the project its records point to is still there. The engine
    // threads end before the base fixture is taken down, so no worker is still busy with files
    // when that happens.
    manager_.reset();
    EndAllEngineThreads();
    FreeDescriptionCache();
    SchedulerTest::TearDown();
  }

  TDClass* project_ = nullptr;
};

// Calls CompleteFetch on records that no connection has really fetched. The client's log and the
// manager's callbacks are gathered in vectors, so a test can check both the state left behind and
// what was reported on the way.
class CompleteFetchTest : public CompletionTest {
 protected:
  void SetUp() override {
    CompletionTest::SetUp(1);
    project_->URL = "http://start.test/";
    // The tests leave the client on this address even when the record has another one. Expected
    // redirect targets follow the record's own URL: the https case ends on https although the
    // client was set to http.
    client_.SetURL("http://start.test/");
    client_.OnLog = [this](net::THTTPClient&, const std::string& text, int32_t, int32_t kind) {
      logs_.emplace_back(text, kind);
    };
    manager_->OnFileDone = [this](TGetRec&, int64_t size) { fileDone_.push_back(size); };
    manager_->OnFetchDone = [this](TGetRec&, int32_t status) { fetchDone_.push_back(status); };
    // The callback reports several kinds of change; those of another kind than a URL change are
    // left out, so urlChanges_ can be compared whole.
    manager_->OnQueueChange = [this](void*, TGetRec*, int32_t, const std::string& text, int32_t kind) {
      if (kind == kQueueChangeURL) urlChanges_.push_back(text);
    };
  }
  void TearDown() override {
    // The password list and the index hook outlive a test, and the hook's lambdas hold references
    // to locals of the test body, which are gone by now. Both are cleared before the base
    // teardown, so nothing can call into them there or in the next test.
    AskPasswordList().OnAskPassword = nullptr;
    AskPasswordList().Clear();
    OfferToFullTextIndex = nullptr;
    CompletionTest::TearDown();
  }

  // A record of the project in its queue, on a connection.
  TGetRec& Fetching(const std::string& url) {
    // The record passes into the queue with AddToQueue, so its address is taken before that call.
    // The returned reference is good while the record lives; after a result that drops or saves
    // it, look it up with Queued instead.
    auto record = Rec(*project_, url);
    TGetRec* raw = record.get();
    raw->FName = Path("dl/page.html");
    raw->Path = Path("dl");
    raw->RFile = "page.html";
    EXPECT_TRUE(manager_->AddToQueue(record, false, false, false));
    // Set by hand because no connection started this fetch. Without it CompleteFetch returns and
    // leaves the record and the client as they are.
    raw->InProgress = true;
    return *raw;
  }
  // What the client reports at the end of the transfer.
  void Answer(int32_t status, const std::string& headerLines = {}, int64_t received = 0, int64_t announced = 0,
              bool completed = false) {
    // Overwrites the position along with the status, so a later BodyInFile or BodyInMemory
    // supplies the real body size. Calling them the other way round would leave the position at
    // `received`, which is 0 by default.
    client_.StatusCode = status;
    // Each header line passed in brings its own line break, and the final one here makes the blank
    // line that ends the header. With no lines the result for 200 is "HTTP/1.1 200 Answer", a line
    // break and the blank line.
    client_.ResponseHeader = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n" + headerLines + "\r\n";
    client_.Position = received;
    client_.TotalSize = announced;
    client_.Completed = completed;
  }
  // A body of the record in a temporary file.
  void BodyInFile(TGetRec& record, const std::string& body) {
    WriteFile("body.tmp", body);
    // The record names the file from here on, and completion is expected to remove it when the
    // body is discarded; the tests check that the path is gone.
    record.Temp = Path("body.tmp");
    client_.Position = static_cast<int64_t>(body.size());
  }
  // Gives the record a body held in its own buffer in place of a temporary file. The buffer is one
  // byte longer than the body, and make_unique zeroes it, so a zero byte follows the text.
  void BodyInMemory(TGetRec& record, const std::string& body) {
    record.Buffer = std::make_unique<char[]>(body.size() + 1);
    std::memcpy(record.Buffer.get(), body.data(), body.size());
    // Points one past the last body byte and not past the spare zero, so BufferEnd minus the
    // buffer start is the body size.
    record.BufferEnd = record.Buffer.get() + body.size();
    client_.Position = static_cast<int64_t>(body.size());
  }

  // The queued record of `url`, or null.
  TGetRec* Queued(const std::string& url) const {
    // A project may have no queue at all, and the list may hold empty slots; both are passed over,
    // so a null result means that no queued record has this URL.
    if (project_->Queue == nullptr) return nullptr;
    for (const auto& r : project_->Queue->Records) {
      if (r != nullptr && r->URL == url) return r.get();
    }
    return nullptr;
  }
  size_t QueuedCount() const { return project_->Queue == nullptr ? 0 : project_->Queue->Records.size(); }
  TCounters Counters() const {
    const TDClass& p = *project_;
    return {p.S304, p.S400, p.SErr, p.SAbr, p.SLast, p.LFiles};
  }
  // One attempt of a 200 answer whose server closed the connection after
  // `body`; true when the body was judged cut (to be fetched again).
  bool Attempt(TGetRec& record, const std::string& body) {
    // Older log lines would make LoggedRetry true for an attempt that was accepted. The progress
    // flag is raised again as well, because a completion that keeps the record lowers it.
    logs_.clear();
    record.InProgress = true;
    Answer(200);
    BodyInFile(record, body);
    CompleteFetch(record, client_, net::kDoneClosed);
    return LoggedRetry();
  }
  // The answer went on to saving: out of the queue, counted as a 200 and
  // as nothing else.
  void ExpectSaved() const {
    // The counter values are exact, so this fits a test in which one record is saved and nothing
    // else has been counted in the project.
    EXPECT_EQ(QueuedCount(), 0u);
    EXPECT_EQ(project_->SLast, 200);
    // Checked apart from the zero sum below: that sum proves that no error, abort or 304 was
    // added, but would also hold if nothing had been counted.
    EXPECT_EQ(project_->S200, 1);
    EXPECT_EQ(project_->S400 + project_->SErr + project_->SAbr + project_->S304, 0);
  }
  bool LoggedRetry() const {
    for (const auto& [text, kind] : logs_) {
      if (text == kRetryText && kind == net::kLogInfo) return true;
    }
    return false;
  }

  net::THTTPClient client_{true};
  std::vector<std::pair<std::string, int32_t>> logs_;
  std::vector<int32_t> fileDone_, fetchDone_;
  std::vector<std::string> urlChanges_;
};

// --- the integrity check -----------------------------------------------------

struct TIntegrityCase {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters and digits.
  const char* name;
  std::string mimeType;
  std::string body;
  int32_t doneCode;
  // Zero stands for an answer that announced no length. A value equal to the body size makes the
  // test mark the client as completed; a larger one, such as 5000 for a body of 306 bytes, leaves
  // it unfinished.
  int64_t announced;
  bool inMemory;
  bool retried;
};

// Neither picture body has an end marker, so a case adds one where it wants a whole file. The two
// differ in the fourth byte, E0 or E1, and in the filler; the table expects the first to be
// retried when cut and the second to be accepted.
const std::string kJfif = "\xFF\xD8\xFF\xE0"s + std::string(300, 'j');
const std::string kExif = "\xFF\xD8\xFF\xE1"s + std::string(300, 'e');
const std::string kGif = "GIF89a" + std::string(300, 'g');

// The fixture already derives from googletest's Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in Test a second time. The leading :: matters too,
// because a plain testing:: in this namespace means the project's own test helpers.
class IntegrityTest : public CompleteFetchTest, public ::testing::WithParamInterface<TIntegrityCase> {};

TEST_P(IntegrityTest, CutBodiesAreFetchedAgainAndWholeOnesAccepted) {
  const TIntegrityCase& c = GetParam();
  // The name ends in .html for pictures as well; what varies between the cases is the MIME type,
  // set both in the record and in the header.
  TGetRec& record = Fetching("http://start.test/page.html");
  record.MIMEType = c.mimeType;
  // An announced length that all came is a transfer the client saw complete.
  Answer(200, "Content-Type: " + c.mimeType + "\r\n", 0, c.announced,
         c.announced == static_cast<int64_t>(c.body.size()));
  if (c.inMemory) {
    BodyInMemory(record, c.body);
  } else {
    BodyInFile(record, c.body);
  }
  // Judges the body by its type, its ending and the way the transfer ended. The result is either a
  // retry, which logs a line and keeps the record, or saving, which takes the record out of the
  // queue.
  CompleteFetch(record, client_, c.doneCode);

  EXPECT_EQ(LoggedRetry(), c.retried);
  if (c.retried) {
    EXPECT_EQ(project_->ParseCount, 0);
    // A retry starts from nothing: the temporary file, its name in the record and the memory
    // buffer are gone. Only the size is remembered, in MaxSize, for comparison with the next copy.
    EXPECT_FALSE(foundation::PathExists(Path("body.tmp")));
    TGetRec* again = Queued("http://start.test/page.html");
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->InProgress);
    EXPECT_TRUE(again->Temp.empty());
    EXPECT_EQ(again->Buffer, nullptr);
    EXPECT_EQ(again->MaxSize, static_cast<int32_t>(c.body.size()));
    // A cut body is not yet a result, so not even SLast shows the 200.
    EXPECT_EQ(Counters(), TCounters{});
  } else {
    ExpectSaved();
  }
}

// Some neighbours differ in little. Without an opening tag a page of 1500 letters passes and one
// of 800 is fetched again. A closing body tag followed by ten spaces is enough for a page. The
// first jpeg passes with FF D9 or FF D9 0A at its end, and the gif with 00 3B; that literal needs
// its s suffix, since a plain C string would stop at the zero byte. A transfer that ended with
// code 0 is not checked.
INSTANTIATE_TEST_SUITE_P(
    Bodies, IntegrityTest,
    ::testing::Values(
        TIntegrityCase{"LongPageWithoutOpeningTag", "text/html", std::string(1500, 'p'), 1, 0, false, false},
        TIntegrityCase{"PageCutAfterOpeningTag", "text/html", "<HTML><body>" + std::string(1500, 'p'), 1, 0, false,
                       true},
        TIntegrityCase{"SmallPageWithoutTags", "text/html", std::string(800, 'p'), 2, 0, false, true},
        TIntegrityCase{"BodyClosedWithoutClosingHtml", "text/html; charset=utf-8",
                       "<html>x</BODY>" + std::string(10, ' '), 1, 0, false, false},
        TIntegrityCase{"PageInMemoryCut", "text/html", "<html>" + std::string(300, 'm'), 1, 0, true, true},
        TIntegrityCase{"AnnouncedPageClosedEarly", "text/html", "<html>" + std::string(300, 'a'), 1, 5000, false, true},
        TIntegrityCase{"AnnouncedPageTimedOutNotChecked", "text/html", "<html>" + std::string(300, 'a'), 2, 306, false,
                       false},
        TIntegrityCase{"ReadToTheEndNotChecked", "text/html", "<html>" + std::string(300, 'a'), 0, 0, false, false},
        TIntegrityCase{"JpegEndingWithLineFeed", "image/jpeg", kJfif + "\xFF\xD9\x0A", 1, 0, false, false},
        TIntegrityCase{"JpegEndingWithTrailer", "image/jpeg", kJfif + "\xFF\xD9", 2, 0, false, false},
        TIntegrityCase{"JpegCut", "image/jpeg", kJfif, 1, 0, false, true},
        TIntegrityCase{"ExifJpegNeverChecked", "image/jpeg", kExif, 1, 0, false, false},
        TIntegrityCase{"GifWithTrailer", "image/gif", kGif + "\x00\x3B"s, 1, 0, false, false},
        TIntegrityCase{"GifCut", "image/gif", kGif, 2, 0, false, true},
        TIntegrityCase{"PngNotChecked", "image/png", "\x89PNG" + std::string(100, 'n'), 1, 0, false, false}),
    [](const ::testing::TestParamInfo<TIntegrityCase>& info) { return std::string(info.param.name); });

// A server that always sends the same short body must not be asked for ever. The first copy has 12
// + 1500 = 1512 bytes and is retried; the next has 1514 and is retried because it grew; the third
// is again 1514 and is taken as the whole page.
TEST_F(CompleteFetchTest, TruncatedPageOfTheSameLengthTwiceIsAcceptedTheSecondTime) {
  const std::string cut = "<html><body>" + std::string(1500, 'c');
  TGetRec& record = Fetching("http://start.test/page.html");
  record.MIMEType = "text/html";
  ASSERT_TRUE(Attempt(record, cut));
  // The last 100 bytes are kept beside the size, here those from offset 1412 of 1512, so that the
  // next copy can be compared by its end as well as by its length.
  EXPECT_EQ(record.LastSignature, cut.substr(cut.size() - 100));
  // A longer but still cut copy: retried again, the largest size kept.
  ASSERT_TRUE(Attempt(record, cut + "dd"));
  EXPECT_EQ(record.MaxSize, static_cast<int32_t>(cut.size() + 2));
  // From here on the record has left the queue, so the reference is not used again.
  EXPECT_FALSE(Attempt(record, cut + "dd"));
  ExpectSaved();
}

// Uses the same body as the table's cut jpeg, which is retried there. The project switch alone
// makes it pass.
TEST_F(CompleteFetchTest, ProjectWithoutFileCheckTakesCutBodies) {
  project_->NoFileCheck = true;
  TGetRec& record = Fetching("http://start.test/page.html");
  record.MIMEType = "image/jpeg";
  EXPECT_FALSE(Attempt(record, kJfif));
  ExpectSaved();
}

// --- incomplete answers and error statuses -----------------------------------

struct TRetryCase {
  const char* name;
  int32_t status;
  int32_t doneCode;
  // Attempts left, counting the one that is ending: 1 means that this was the last, and 0 means no
  // limit.
  int32_t retries;
  // Zero stands for no proxy.
  int32_t proxyKind;
  std::string url;
  bool retried;
  int32_t retriesAfter;
  TCounters counters;
};

class RetryTest : public CompleteFetchTest, public ::testing::WithParamInterface<TRetryCase> {};

// Ends one transfer with the given status, end code and retry count, and checks both sides of the
// decision: whether the record is still queued, and what was counted for it.
TEST_P(RetryTest, RetriesFollowTheStatusAndTheRetryCount) {
  const TRetryCase& c = GetParam();
  TGetRec& record = Fetching(c.url);
  record.Retries = c.retries;
  Answer(c.status);
  client_.ProxyKind = c.proxyKind;
  CompleteFetch(record, client_, c.doneCode);

  EXPECT_EQ(project_->ParseCount, 0);
  EXPECT_EQ(Counters(), c.counters);
  // That log line belongs to the body check; a retry caused by a status or a lost connection comes
  // without it.
  EXPECT_FALSE(LoggedRetry());
  // The fetch is reported once with the raw status, whether or not the record is tried again.
  ASSERT_EQ(fetchDone_.size(), 1u);
  EXPECT_EQ(fetchDone_[0], c.status);
  TGetRec* again = Queued(c.url);
  if (!c.retried) {
    EXPECT_EQ(again, nullptr);
    // QueueCount is a number the project keeps beside the list itself, so it is checked
    // separately. A count that stayed up would keep the project from ever looking finished.
    EXPECT_EQ(project_->QueueCount, 0);
    return;
  }
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->InProgress);
  EXPECT_EQ(again->Retries, c.retriesAfter);
  EXPECT_EQ(project_->QueueCount, 1);
}

const char kPage[] = "http://start.test/page.html";

// A count of 3 falls to 2 and the record stays; 1 drops it; 0 stays 0 and the record is kept.
// Status 500 is retried through an HTTP proxy, but dropped on a direct connection or through
// SOCKS. A retried status shows in SLast while S400 stays at zero, so one URL is not counted as an
// error for each attempt. An abort or the size limit drops the record even with five attempts
// left.
INSTANTIATE_TEST_SUITE_P(
    Answers, RetryTest,
    ::testing::Values(
        TRetryCase{"RetriesOneMeansOneAttempt", 0, net::kDoneNoConnection, 1, 0, kPage, false, 1, {.SErr = 1}},
        TRetryCase{"RetriesZeroRetriesWithoutEnd", 0, net::kDoneNoConnection, 0, 0, kPage, true, 0, {}},
        TRetryCase{"RetriesCountDown", 0, net::kDoneTimedOut, 3, 0, kPage, true, 2, {}},
        TRetryCase{"AbortIsNeverRetried", 200, net::kDoneAborted, 5, 0, kPage, false, 5, {.SAbr = 1}},
        TRetryCase{"SizeLimitIsNeverRetried", 200, net::kDoneSizeLimit, 5, 0, kPage, false, 5, {.SErr = 1}},
        TRetryCase{"Status503RetriedWithoutProxy", 503, 0, 3, 0, kPage, true, 2, {.SLast = 503}},
        TRetryCase{"Status503WithRetriesOne", 503, 0, 1, 0, kPage, false, 1, {.S400 = 1, .SLast = 503}},
        TRetryCase{"Status500WithoutProxyDropped", 500, 0, 3, 0, kPage, false, 3, {.S400 = 1, .SLast = 500}},
        TRetryCase{"Status500ThroughHttpProxy", 500, 0, 3, net::kProxyHttp, kPage, true, 2, {.SLast = 500}},
        TRetryCase{
            "Status500ThroughSocksDropped", 500, 0, 3, net::kProxySocks5, kPage, false, 3, {.S400 = 1, .SLast = 500}},
        TRetryCase{"Status400ThroughHttpProxy", 400, 0, 0, net::kProxyHttp, kPage, true, 0, {.SLast = 400}},
        TRetryCase{"Status400Dropped", 400, 0, 3, 0, kPage, false, 3, {.S400 = 1, .SLast = 400}},
        TRetryCase{"Status404CountsAFile", 404, 0, 3, 0, kPage, false, 3, {.S400 = 1, .SLast = 404, .LFiles = 1}},
        TRetryCase{"Status403OfAStream", 403, 0, 2, 0, "rtsp://start.test/a.rm", true, 1, {.SLast = 403}},
        TRetryCase{"Status403Dropped", 403, 0, 2, 0, kPage, false, 2, {.S400 = 1, .SLast = 403}},
        TRetryCase{"Status410Dropped", 410, 0, 2, net::kProxyHttp, kPage, false, 2, {.S400 = 1, .SLast = 410}},
        TRetryCase{"OtherStatusDropped", 204, 0, 2, 0, kPage, false, 2, {.SLast = 204}}),
    [](const ::testing::TestParamInfo<TRetryCase>& info) { return std::string(info.param.name); });

// The same ending, no connection with one attempt left, gives SErr = 1 in the table above. The
// zeros here therefore come from the run mode, and the record is dropped all the same.
TEST_F(CompleteFetchTest, QuietRunModeCountsNoErrors) {
  project_->RunMode = 7;
  TGetRec& record = Fetching(kPage);
  record.Retries = 1;
  Answer(0);
  CompleteFetch(record, client_, net::kDoneNoConnection);
  EXPECT_EQ(Counters(), TCounters{});
  EXPECT_EQ(QueuedCount(), 0u);
}

// The first alternative moves into the record's URL and leaves the list, so each failure uses up
// one address and the attempts come to an end. Without alternatives a 404 would count in S400 and
// LFiles.
TEST_F(CompleteFetchTest, AlternativeUrlIsTriedBeforeCountingAnError) {
  TGetRec& record = Fetching(kPage);
  record.AltURLs = {"http://mirror.test/page.html", "http://mirror2.test/page.html"};
  Answer(404);
  CompleteFetch(record, client_, net::kDoneComplete);
  TGetRec* again = Queued("http://mirror.test/page.html");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->AltURLs, std::vector<std::string>{"http://mirror2.test/page.html"});
  EXPECT_EQ(Counters(), (TCounters{.SLast = 404}));
}

// The partial body is thrown away, but the record itself stays, the same object at the same
// address, ready to be fetched anew. The 200 that had already come is not counted.
TEST_F(CompleteFetchTest, StopForSuspendLeavesTheRecordQueued) {
  TGetRec& record = Fetching(kPage);
  record.MIMEType = "text/html";
  Answer(200);
  BodyInFile(record, "<html>cut");
  CompleteFetch(record, client_, net::kDoneRestarted);
  EXPECT_EQ(Queued(kPage), &record);
  EXPECT_FALSE(record.InProgress);
  EXPECT_TRUE(record.Temp.empty());
  EXPECT_FALSE(foundation::PathExists(Path("body.tmp")));
  EXPECT_EQ(project_->ParseCount, 0);
  EXPECT_EQ(Counters(), TCounters{});
}

// Two calls on one record. The first finds it not in progress and must not touch the client, whose
// handlers may serve another fetch by then. The second completes it and cuts the client loose from
// the record, but leaves the log handler in place.
TEST_F(CompleteFetchTest, ConnectionIsDetachedAndOnlyAFetchInProgressIsCompleted) {
  TGetRec& record = Fetching(kPage);
  client_.OnDone = [](net::THTTPClient&, int32_t, uint8_t) {};
  client_.OnData = [](net::THTTPClient&, const char*, bool&, int32_t) {};
  client_.OwnerData = &record;
  record.InProgress = false;
  CompleteFetch(record, client_, 0);
  EXPECT_TRUE(static_cast<bool>(client_.OnDone));
  EXPECT_EQ(Queued(kPage), &record);

  record.InProgress = true;
  // No limit on attempts, so the failed fetch keeps the record in the queue.
  record.Retries = 0;
  Answer(0);
  CompleteFetch(record, client_, net::kDoneNoConnection);
  EXPECT_FALSE(static_cast<bool>(client_.OnDone));
  EXPECT_FALSE(static_cast<bool>(client_.OnData));
  EXPECT_EQ(client_.OwnerData, nullptr);
  EXPECT_TRUE(static_cast<bool>(client_.OnLog));
}

// The saved error page counts as a 200 in the project, while the fetch callback still gets the
// real 404. Code that needs the true status has to take it from the callback.
TEST_F(CompleteFetchTest, ErrorPagesWorthKeepingAreTakenAsAnswers) {
  TGetRec& record = Fetching(kPage);
  record.KeepErrorPage = true;
  Answer(404);
  CompleteFetch(record, client_, net::kDoneComplete);
  ExpectSaved();
  ASSERT_EQ(fetchDone_.size(), 1u);
  EXPECT_EQ(fetchDone_[0], 404);
}

// The bytes received equal the known size, 4321, so the answer is counted as a 304 with SLast =
// 304 even though the server sent 200.
TEST_F(CompleteFetchTest, CheckSizeTurnsAnAnswerOfTheKnownSizeIntoNotModified) {
  project_->CheckSize = true;
  TGetRec& record = Fetching(kPage);
  record.MIMEType = "image/png";
  Answer(200, {}, 4321);
  client_.KnownSize = 4321;
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(Counters(), (TCounters{.S304 = 1, .SLast = 304, .LFiles = 1}));
}

// A body under the minimum is a final result: three attempts are left, yet the record goes and one
// error is counted, with SLast untouched.
TEST_F(CompleteFetchTest, AnswerBelowTheGroupMinimumIsAnError) {
  TFTRec& images = project_->Group(kImages);
  images.MinOn = true;
  images.MinSize = 2;
  TGetRec& record = Fetching(kPage);
  record.PFT = &images;
  record.MIMEType = "image/png";
  record.Retries = 3;
  // One byte less than 2 * 1024, so the case lies directly under the limit that MinSize = 2 sets.
  Answer(200, {}, 2047);
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(Counters(), (TCounters{.SErr = 1}));
}

// Of the 5000 bytes announced just 100 came before the abort. Both the index hook and the file
// callback are given the announced size, so their listeners cannot take it for the number of bytes
// present.
TEST_F(CompleteFetchTest, SearchProjectOffersTheRecordAndReportsAnAbortedOne) {
  project_->Search = true;
  std::vector<int32_t> offered;
  OfferToFullTextIndex = [&offered](TGetRec& record) { offered.push_back(record.Size); };
  TGetRec& record = Fetching(kPage);
  Answer(200, {}, 100, 5000);
  CompleteFetch(record, client_, net::kDoneAborted);
  EXPECT_EQ(offered, std::vector<int32_t>{5000});
  EXPECT_EQ(fileDone_, std::vector<int32_t>{5000});
  EXPECT_EQ(Counters(), (TCounters{.SAbr = 1}));
}

// --- redirects ---------------------------------------------------------------

struct TRedirectCase {
  const char* name;
  std::string url;
  std::string location;
  std::string target;
  // False where the target differs from the old URL by a closing slash alone; then no old file
  // name is kept in MovedFrom.
  bool movedFromKept;
};

class RedirectTest : public CompleteFetchTest, public ::testing::WithParamInterface<TRedirectCase> {};

TEST_P(RedirectTest, TargetIsMadeAbsoluteAndFetchedInstead) {
  const TRedirectCase& c = GetParam();
  TGetRec& record = Fetching(c.url);
  // Copied, because the redirect changes FName in the same record.
  const std::string oldName = record.FName;
  record.PostData = "a=1";
  Answer(302, "Location: " + c.location + "\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);

  // The record is not replaced by a new one: the object is the same, with a new URL and a new file
  // name. FirstURL keeps the address it began with.
  ASSERT_EQ(Queued(c.target), &record) << record.URL;
  EXPECT_FALSE(record.InProgress);
  EXPECT_EQ(record.FirstURL, c.url);
  EXPECT_EQ(record.MovedFrom, c.movedFromKept ? oldName : "");
  EXPECT_EQ(record.MovedTo, record.FName);
  EXPECT_NE(record.FName, oldName);
  // The form data was meant for the old address, so the new request goes out without it.
  EXPECT_TRUE(record.PostData.empty());
  // Listeners get the old URL as the text, which lets them find the entry they have shown so far;
  // the new one is already in the record.
  EXPECT_EQ(urlChanges_, std::vector<std::string>{c.url});
  EXPECT_EQ(project_->ParseCount, 0);
  EXPECT_EQ(project_->QueueCount, 1);
  EXPECT_EQ(Counters(), (TCounters{.SLast = 302}));
}

// A relative target replaces what follows the last slash of the path, and the query must be cut
// off before that slash is looked for. For a/b.php?next=/y/z a search through the whole URL would
// give a/b.php?next=/y/c.html and not a/c.html. Of a doubled scheme the first one is dropped.
INSTANTIATE_TEST_SUITE_P(
    Locations, RedirectTest,
    ::testing::Values(TRedirectCase{"RootedKeepsSchemeAndHost", "http://start.test/a/b.html", "/x.html",
                                    "http://start.test/x.html", true},
                      TRedirectCase{"RootedOnHttps", "https://start.test/a/b.html", "/x.html",
                                    "https://start.test/x.html", true},
                      TRedirectCase{"RelativeReplacesLastSegment", "http://start.test/a/b.html", "c.html",
                                    "http://start.test/a/c.html", true},
                      TRedirectCase{"QueryOfTheOldUrlIgnored", "http://start.test/a/b.php?next=/y/z", "c.html",
                                    "http://start.test/a/c.html", true},
                      TRedirectCase{"SameUrlWithSlash", "http://start.test/dir", "http://start.test/dir/",
                                    "http://start.test/dir/", false},
                      TRedirectCase{"DoubledSchemeCut", "http://start.test/a.html", "http://http://start.test/d.html",
                                    "http://start.test/d.html", true},
                      TRedirectCase{"Absolute", "http://start.test/a.html", "http://start.test/e.html",
                                    "http://start.test/e.html", true}),
    [](const ::testing::TestParamInfo<TRedirectCase>& info) { return std::string(info.param.name); });

// The name of the first header ends in "Location:", so a plain text search would find it before
// the real one. The header name has to match from the start of its line.
TEST_F(CompleteFetchTest, ContentLocationIsNoRedirectTarget) {
  TGetRec& record = Fetching(kPage);
  Answer(302, "Content-Location: /wrong.html\r\nLocation: /right.html\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(Queued("http://start.test/right.html"), &record);
}

// The scheme is recognised in capitals too, and the address is stored without it. There is nothing
// left to fetch, so the record goes, but this is not counted as an error.
TEST_F(CompleteFetchTest, MailtoRedirectIsCollectedAndTheRecordDropped) {
  project_->Emails = std::make_unique<TSharedSortedStrings>();
  TGetRec& record = Fetching(kPage);
  Answer(301, "Location: MAILTO:someone@start.test\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_TRUE(project_->Emails->Contains("someone@start.test"));
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(project_->ParseCount, 0);
  EXPECT_EQ(Counters(), (TCounters{.SLast = 301}));
}

// Credentials and cookies belong to a host, not to a record. A move to another host clears both,
// or the new host would receive them with the next request.
TEST_F(CompleteFetchTest, RedirectToAnotherHostCarriesNoCredentialsOrCookies) {
  TGetRec& record = Fetching(kPage);
  record.SingleURL = true;  // taken whatever the filters say
  record.URLPsw = "joe:secret";
  record.Cookie = "session=1";
  Answer(302, "Location: http://other.test/landing.html\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  ASSERT_EQ(Queued("http://other.test/landing.html"), &record);
  EXPECT_TRUE(record.URLPsw.empty());
  EXPECT_TRUE(record.Cookie.empty());

  // Back on the start host nothing comes back by itself, and a move within
  // one host keeps what the record has.
  record.InProgress = true;
  // New values are set because the first move emptied the fields. The second redirect stays on
  // other.test, so they have to survive it.
  record.URLPsw = "ann:pw";
  record.Cookie = "other=2";
  Answer(302, "Location: /next.html\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  ASSERT_EQ(Queued("http://other.test/next.html"), &record);
  EXPECT_EQ(record.URLPsw, "ann:pw");
  EXPECT_EQ(record.Cookie, "other=2");
}

// The target is checked whatever privileges the record has. The capital letters and the single
// slash in the second address make sure that the scheme is compared without regard to case or to
// the form of the rest.
TEST_F(CompleteFetchTest, RedirectToALocalFileOrUnknownSchemeIsRefused) {
  // Each round queues a new record, since the one before was dropped. The list of strings lives as
  // long as the loop, so the reference to its element holds.
  for (const std::string& location : {"file:///etc/passwd"s, "FILE:/etc/passwd"s, "javascript:alert(1)"s}) {
    SCOPED_TRACE(location);
    urlChanges_.clear();
    TGetRec& record = Fetching(kPage);
    // Even a start record kept as a single URL, which may otherwise name
    // local files, is not sent there by a web server.
    record.StartingURL = true;
    record.SingleURL = true;
    Answer(302, "Location: " + location + "\r\n");
    CompleteFetch(record, client_, net::kDoneComplete);
    EXPECT_EQ(QueuedCount(), 0u);
    EXPECT_EQ(urlChanges_, std::vector<std::string>{kPage});
    EXPECT_EQ(project_->ParseCount, 0);
  }
}

// The project is told about the move of its start address even though the target is refused and
// the record dropped. An owner who follows the start URL would otherwise see the project end
// without a word.
TEST_F(CompleteFetchTest, RefusedMoveOfTheFirstStartUrlIsAnnounced) {
  std::vector<std::string> moved;
  project_->OnURLMoved = [&moved](TGetRec& record) { moved.push_back(record.URL); };
  TGetRec& record = Fetching("http://start.test/");
  record.StartingURL = true;
  Answer(302, "Location: file:///etc/passwd\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(QueuedCount(), 0u);
}

// The refused target is handed to whoever collects links, so that an address the engine cannot
// fetch is still listed.
TEST_F(CompleteFetchTest, RefusedRedirectTellsTheLinkCollectorWhy) {
  std::vector<std::string> collected;
  manager_->OnLinkList = [&collected](void*, std::vector<std::string>& urls) { collected = urls; };
  TGetRec& record = Fetching(kPage);
  Answer(302, "Location: gopher://elsewhere.test/\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(QueuedCount(), 0u);
  // The list is delivered through the message loop, not from within CompleteFetch, so `collected`
  // is filled only once the messages have been run.
  platform::ProcessMessages();
  // The page the link was found on (the redirected URL) is taken off.
  EXPECT_EQ(collected, std::vector<std::string>{"gopher://elsewhere.test/"});
}

// The project's URL lacks the closing slash that the record has, and the two must still be taken
// for the same address. Both URL and PrevURL then follow the move, and the record loses its start
// mark, so a later redirect is not treated as a move of the start page.
TEST_F(CompleteFetchTest, StartUrlMovedDeeperBecomesTheProjectsStartUrl) {
  project_->URL = "http://start.test";
  TGetRec& record = Fetching("http://start.test/");
  record.StartingURL = true;
  Answer(301, "Location: http://start.test/home/\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(project_->URL, "http://start.test/home/");
  EXPECT_EQ(project_->PrevURL, "http://start.test/home/");
  EXPECT_EQ(Queued("http://start.test/home/"), &record);
  EXPECT_FALSE(record.StartingURL);
}

TEST_F(CompleteFetchTest, LoginRedirectPostsCredentialsOnlyToAStartHost) {
  project_->URL = "http://members.login-site.invalid/";
  // Goes with each change of the project's URL in this test, so that decisions about start hosts
  // do not rest on filters made for the old one.
  project_->FreeCompiledFilters();
  project_->User = "joe doe";
  project_->Psw = "p&w";
  TGetRec& record = Fetching("http://members.login-site.invalid/area/");
  Answer(302, "Location: http://members.login-site.invalid/login?back=area\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  ASSERT_EQ(Queued("http://members.login-site.invalid/login?back=area"), &record) << record.URL;
  // The values are escaped for a form: the space becomes %20 and the ampersand %26. A bare
  // ampersand would end the password after "p" and begin another field.
  EXPECT_EQ(record.PostData, "username=joe%20doe&password=p%26w");
  EXPECT_EQ(record.Referer, "http://members.login-site.invalid/");

  project_->URL = "http://start.test/";
  project_->FreeCompiledFilters();
  TGetRec& other = Fetching("http://members.login-site.invalid/b/");
  // Lets the record through although its host is no longer a start host. That leaves the missing
  // form data as the one difference from the first half, where the same user and password were
  // posted.
  other.SingleURL = true;
  Answer(302, "Location: http://members.login-site.invalid/login\r\n");
  CompleteFetch(other, client_, net::kDoneComplete);
  ASSERT_EQ(Queued("http://members.login-site.invalid/login"), &other) << other.URL;
  EXPECT_TRUE(other.PostData.empty());
}

// The page name is rewritten, watch_fullscreen to get_video, and the query is carried over whole.
// The project is set to start servers only, so the record would be refused if this form of address
// were not let past the filter.
TEST_F(CompleteFetchTest, FullscreenVideoPageIsFetchedInItsDirectForm) {
  project_->RSrvsBx = 1;  // start servers only
  project_->OtherSrvLev = 0;
  TGetRec& record = Fetching(kPage);
  Answer(302, "Location: http://video-service.invalid/watch_fullscreen?video_id=abc&t=9\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  // Taken although the video host is none of the project's.
  ASSERT_EQ(Queued("http://video-service.invalid/get_video?video_id=abc&t=9"), &record) << record.URL;
  EXPECT_EQ(record.LinkFlags, 0);
  EXPECT_EQ(record.MovedTo, record.FName);

  // Any other page of a foreign host is not.
  TGetRec& other = Fetching("http://start.test/other.html");
  Answer(302, "Location: http://video-service.invalid/about.html\r\n");
  CompleteFetch(other, client_, net::kDoneComplete);
  EXPECT_EQ(Queued("http://video-service.invalid/about.html"), nullptr);
  // The one record left is the video from the first half.
  EXPECT_EQ(QueuedCount(), 1u);
}

// The target is on the project's own host and would be accepted otherwise; it is refused because
// it is marked as visited. The project's queue count has to fall too.
TEST_F(CompleteFetchTest, NoMovedDuplicatesSkipsATargetFetchedBefore) {
  project_->NoMovedDuplicates = true;
  project_->MarkVisited("http://start.test/seen.html");
  TGetRec& record = Fetching(kPage);
  Answer(302, "Location: /seen.html\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(project_->ParseCount, 0);
  EXPECT_EQ(project_->QueueCount, 0);
}

// --- 304, 305 ----------------------------------------------------------------

TEST_F(CompleteFetchTest, NotModifiedPageWithPrimaryCopyIsParsedFromThatCopy) {
  // The two files differ in content, so the test can tell which of them is chosen as the source.
  TGetRec& record = Fetching(kPage);
  WriteFile("dl/page.html", "<html>rewritten</html>");
  WriteFile("dl/page.html.primary", "<html>as it came</html>");
  Answer(304);
  CompleteFetch(record, client_, net::kDoneComplete);
  // The record now belongs to the parse list and stays there, since the fixture allows no parsers.
  ASSERT_EQ(manager_->ParseList.size(), 1u);
  const TGetRec& parsed = *manager_->ParseList.front();
  // Parsing reads the copy as it came from the server and writes to the page's usual place.
  // Reading the rewritten page would apply the link changes a second time.
  EXPECT_EQ(parsed.thrS, Path("dl/page.html.primary"));
  EXPECT_EQ(parsed.thrD, Path("dl/page.html"));
  EXPECT_TRUE(parsed.Writable);
  // The source is a stored file and not a temporary one. Were this flag set, the primary copy
  // would be lost and the next 304 would have nothing to start from.
  EXPECT_FALSE(parsed.DeleteTemp);
  EXPECT_TRUE(parsed.Img);
  EXPECT_EQ(project_->ParseCount, 1);
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(Counters(), (TCounters{.S304 = 1, .SLast = 304, .LFiles = 1}));
}

// With parsing of existing files switched off, the record is finished at once: reported as done
// and offered to the index, but not handed to the parser.
TEST_F(CompleteFetchTest, NotModifiedWithoutParsingExistingFilesIsReportedWithTheStoredLength) {
  project_->DoNotParseExisting = true;
  std::vector<int32_t> offered;
  OfferToFullTextIndex = [&offered](TGetRec&) { offered.push_back(1); };
  TGetRec& record = Fetching(kPage);
  WriteFile("dl/page.html", "<html>stored</html>");
  WriteFile("dl/page.html.primary", "<html>stored</html>");
  TDescr3Rec description;
  description.FileName = "page.html";
  description.MIMEType = "Text/HTML";
  // Written in mixed case on purpose, as a stored type may differ from the usual spelling.
  description.OLen = 1234;
  WriteDescription(Path("dl"), description);
  Answer(304);
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_TRUE(manager_->ParseList.empty());
  // The size comes from the stored description. The file itself has 19 bytes, so a size taken from
  // the disk would show up here.
  EXPECT_EQ(fileDone_, std::vector<int32_t>{1234});
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_EQ(project_->ParseCount, 0);
  EXPECT_EQ(Counters(), (TCounters{.S304 = 1, .SLast = 304, .LFiles = 1}));
}

// A 305 does not move the record: its URL stays and only the proxy for the next attempt is noted.
// A proxy address with another scheme than rtsp cannot serve the stream, and the second answer
// therefore ends the record.
TEST_F(CompleteFetchTest, UseProxyNamesTheStreamProxy) {
  TGetRec& record = Fetching("rtsp://start.test/a.rm");
  Answer(305, "Location: rtsp://proxy.test:554/\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  ASSERT_EQ(Queued("rtsp://start.test/a.rm"), &record);
  EXPECT_EQ(record.RTSPProxy, "5,proxy.test:554");
  EXPECT_EQ(Counters(), (TCounters{.SLast = 305}));

  record.InProgress = true;
  Answer(305, "Location: http://proxy.test:8080/\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(project_->ParseCount, 0);
}

// --- 401 ---------------------------------------------------------------------

TEST_F(CompleteFetchTest, KnownRealmAnswersWithItsStoredCredentialsOnce) {
  project_->pswMethod = 1;
  // An entry has the form realm=user:password, so the text after the equals sign can go into the
  // record as it stands.
  project_->Realms = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"Secret Area=joe:pw"});
  TGetRec& record = Fetching(kPage);
  // The Basic challenge comes second, behind a Digest one with another realm. Looking at the first
  // header alone would miss the stored entry.
  const std::string challenge =
      "WWW-Authenticate: Digest realm=\"x\"\r\nWWW-Authenticate: Basic realm=\"Secret Area\"\r\n";
  Answer(401, challenge);
  CompleteFetch(record, client_, net::kDoneComplete);
  ASSERT_EQ(Queued(kPage), &record);
  EXPECT_EQ(record.URLPsw, "joe:pw");
  EXPECT_EQ(Counters(), (TCounters{.SLast = 401}));

  // Refused again with the same answer: no endless loop.
  record.InProgress = true;
  // The client still holds the 401 and its headers, so no new answer is set. The record already
  // carries the stored credentials; sending them again could not help, and the 401 now counts as
  // an error.
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(Counters(), (TCounters{.S400 = 1, .SLast = 401}));
}

// The record leaves the queue for the wait list without being counted as an error, since it can
// still succeed. The credentials that failed are cleared, and the realm is kept in AskRealm so
// that the question can name it.
TEST_F(CompleteFetchTest, UnknownRealmSendsTheRecordToThePasswordWaitList) {
  project_->pswMethod = 1;
  AskPasswordList().OnAskPassword = [](TGetRec&) {};
  TGetRec& record = Fetching(kPage);
  record.URLPsw = "old:one";
  Answer(401, "WWW-Authenticate: Basic realm=\"Vault\"\r\n");
  CompleteFetch(record, client_, net::kDoneComplete);
  ASSERT_EQ(AskPasswordList().Waiting.size(), 1u);
  // The same object has changed owner, which is why the reference may still be read below.
  EXPECT_EQ(AskPasswordList().Waiting[0].get(), &record);
  EXPECT_EQ(record.AskRealm, "Vault");
  EXPECT_TRUE(record.URLPsw.empty());
  ASSERT_NE(project_->Realms, nullptr);
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(project_->ParseCount, 0);
  EXPECT_EQ(Counters(), (TCounters{.SLast = 401}));

  // Nobody to ask: the answer counts as an error.
  AskPasswordList().OnAskPassword = nullptr;
  TGetRec& second = Fetching("http://start.test/second.html");
  Answer(401, "WWW-Authenticate: Basic realm=\"Vault2\"\r\n");
  CompleteFetch(second, client_, net::kDoneComplete);
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(Counters(), (TCounters{.S400 = 1, .SLast = 401}));
}

struct TCredentialCase {
  const char* name;
  int32_t pswMethod;
  std::string url;
  std::string challenges;
  std::string urlPsw;  // empty: dropped as an error
};

// Runs challenges against start and foreign hosts with one project user, and tells by URLPsw
// whether the credentials were given out.
class CredentialTest : public CompleteFetchTest, public ::testing::WithParamInterface<TCredentialCase> {};

// The project's own user and password answer only its start hosts; the rule
// for foreign servers never applies.
TEST_P(CredentialTest, ProjectCredentialsGoOnlyToStartHosts) {
  const TCredentialCase& c = GetParam();
  project_->pswMethod = c.pswMethod;
  project_->User = "joe";
  project_->Psw = "pw";
  TGetRec& record = Fetching(c.url);
  // Set for the start hosts too, which shows that the flag does not keep them from being answered.
  record.ForeignServer = true;
  Answer(401, c.challenges);
  CompleteFetch(record, client_, net::kDoneComplete);
  EXPECT_EQ(project_->ParseCount, 0);
  // An empty expectation selects the refused branch: the record must be gone and counted once in
  // S400. It is not compared with the record's field, as the record no longer exists.
  if (c.urlPsw.empty()) {
    EXPECT_EQ(QueuedCount(), 0u);
    EXPECT_EQ(Counters(), (TCounters{.S400 = 1, .SLast = 401}));
    return;
  }
  ASSERT_EQ(Queued(c.url), &record);
  EXPECT_EQ(record.URLPsw, c.urlPsw);
  EXPECT_EQ(Counters(), (TCounters{.SLast = 401}));
}

const char kBasic[] = "WWW-Authenticate: Basic realm=\"r\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    Challenges, CredentialTest,
    ::testing::Values(TCredentialCase{"AskedOnAStartHostTwin", 4, "http://www.start.test/private/", kBasic, "joe:pw"},
                      TCredentialCase{"AskedOnAnotherHost", 4, "http://other.test/private/", kBasic, ""},
                      TCredentialCase{"NtlmOnAStartHost", 0, "http://start.test/ntlm/",
                                      "WWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n", "\\\\ntlm\\joe:pw"},
                      TCredentialCase{"NtlmOnAnotherHost", 0, "http://other.test/ntlm/", "WWW-Authenticate: NTLM\r\n",
                                      ""},
                      TCredentialCase{"BasicOnAForeignServer", 0, "http://other.test/basic/", kBasic, ""}),
    [](const ::testing::TestParamInfo<TCredentialCase>& info) { return std::string(info.param.name); });

// The test itself owns this record. Completion lowers the progress flag but must not free it, even
// though the last attempt failed and a queued record would be dropped.
TEST_F(CompleteFetchTest, RecordInNoQueueIsLeftToItsOwner) {
  auto record = Rec(*project_, kPage);
  record->InProgress = true;
  record->Retries = 1;
  Answer(0);
  CompleteFetch(*record, client_, net::kDoneNoConnection);
  EXPECT_FALSE(record->InProgress);
  EXPECT_EQ(project_->ParseCount, 0);
  EXPECT_EQ(record->URL, kPage);
}

// --- over the wire -----------------------------------------------------------

// A project with one real connection in the queue manager, fetching from
// loopback servers that record every request.
class CompleteOverWireTest : public CompletionTest {
 protected:
  void SetUp() override {
    CompletionTest::SetUp(0);
    // The options switch NTLM on; the request is then built by the client's
    // own socket path only without it.
    savedNtlm_ = net::ClientSettings().UseNTLM;
    net::ClientSettings().UseNTLM = false;
    net::InstallHttpProtocol();
    // Reports 2 to the power of 40 bytes free, so the result does not depend on how full the test
    // machine's disk is.
    SetFreeDiskSpaceProbe([](const std::string&) { return int64_t{1} << 40; });
    manager_->OnFileDone = [this](TGetRec& record, int64_t size) { saved_.emplace_back(record.FName, size); };
    manager_->OnStatus = [this](void*, const std::string& text, int32_t, int32_t) { status_.push_back(text); };
  }
  void TearDown() override {
    // The servers' scripts use mutex_ and requests_, which are declared after the servers and
    // therefore destroyed before them. Stopping both here ends the scripts while those members
    // exist.
    first_.Stop();
    second_.Stop();
    CompletionTest::TearDown();
    SetFreeDiskSpaceProbe(nullptr);
    // The client settings are shared by the whole process, so the value found at the start is put
    // back for other tests.
    net::ClientSettings().UseNTLM = savedNtlm_;
  }

  // Serves each connection of `server` with answer(connection index),
  // recording the request.
  void Serve(vt::testing::TScriptedServer& server, std::function<std::string(int)> answer) {
    // The script holds its own copy of `answer`, because connections arrive after this function
    // has returned. A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(server.Start([this, answer](vt::testing::TScriptedConnection& c) {
      const std::string request = c.ReadRequest();
      {
        // The lock covers only the push; the sending below happens outside it, so a slow client
        // does not block Requests() or the other server.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      c.Send(answer(c.Index()));
    }));
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Queues `url` with a start.
  void Queue(const std::string& url, const std::function<void(TGetRec&)>& prepare = {}) {
    auto record = std::make_unique<TGetRec>();
    record->Project = project_;
    record->URL = url;
    std::string anchor, lastLink;
    // Goes through the normal admission of a URL, which prepares the record for the queue. A
    // refused URL fails here and nothing is queued.
    ASSERT_TRUE(AdmitUrl(*record, anchor, false, false, lastLink, nullptr, false));
    // Runs after admission, so its changes are not overwritten, and before queueing, because the
    // fetch may begin as soon as the record is in.
    if (prepare) prepare(*record);
    manager_->AddToQueue(record, false, false, true);
  }
  // Waits until the project has nothing left.
  void WaitUntilIdle() {
    // Both counts are needed: a record that has left the queue may still be on its way through
    // saving or parsing. Callbacks arrive while the messages are pumped, so this must run before
    // their results are read.
    EXPECT_TRUE(testing::PumpUntil([this] { return project_->QueueCount == 0 && project_->ParseCount == 0; }));
  }
  // Queues `url` with a start and waits until the project has nothing left.
  void Crawl(const std::string& url, const std::function<void(TGetRec&)>& prepare = {}) {
    Queue(url, prepare);
    WaitUntilIdle();
  }
  int Logged(const std::string& text) const {
    return static_cast<int>(std::count(status_.begin(), status_.end(), text));
  }

  vt::testing::TScriptedServer first_, second_;
  // Guards requests_ alone, which the servers' scripts fill. saved_ and status_ are written by the
  // manager's handlers and used without it.
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::pair<std::string, int32_t>> saved_;
  std::vector<std::string> status_;
  bool savedNtlm_ = false;
};

// The server closes the connection before the picture's end, twice alike:
// the second copy is taken as the whole picture.
TEST_F(CompleteOverWireTest, CutPictureIsFetchedAgainUntilTwoAttemptsAgree) {
  // Has 606 bytes and no end marker. The answer gives no length either, so the closed connection
  // is the sole sign of the end and the body check has to decide.
  const std::string cut = "GIF89a" + std::string(600, 'g');
  Serve(first_, [cut](int) { return "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\n" + cut; });
  project_->URL = first_.Url("/");
  Crawl(first_.Url("/cut.gif"), [](TGetRec& record) { record.Img = true; });
  // Two connections but one retry line: the second copy equals the first and is taken without
  // another message.
  EXPECT_EQ(first_.Accepted(), 2);
  EXPECT_EQ(Logged(std::string(kRetryText)), 1);
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].second, static_cast<int32_t>(cut.size()));
  EXPECT_EQ(ReadFile(saved_[0].first), cut);
  EXPECT_EQ(project_->S200, 1);
  EXPECT_EQ(project_->SErr + project_->SAbr + project_->S400, 0);
}

// Credentials and cookies of the start host reach it, and never the host a
// redirect sends the record to.
TEST_F(CompleteOverWireTest, RedirectToAnotherHostSendsNoAuthorizationOrCookie) {
  const std::string gif = "GIF89a" + std::string(100, 'g') + "\x00\x3B"s;
  Serve(second_, [gif](int) {
    return "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " + std::to_string(gif.size()) + "\r\n\r\n" +
           gif;
  });
  // Written with the name localhost and the second server's port, so that the target counts as
  // another host while still leading to this machine.
  const std::string target = "http://localhost:" + std::to_string(second_.Port()) + "/x.gif";
  Serve(first_,
        [target](int) { return "HTTP/1.0 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n"; });
  project_->URL = first_.Url("/");
  project_->User = "joe";
  project_->Psw = "secret";
  Crawl(first_.Url("/moved.gif"), [](TGetRec& record) {
    record.Cookie = "session=1";
    record.SingleURL = true;  // the other host is taken whatever the filters say
  });
  const std::vector<std::string> requests = Requests();
  // The servers share one list. The second request is made only after the first answer, so the
  // order is fixed: the start host, then the target.
  ASSERT_EQ(requests.size(), 2u);
  // The leading line break makes sure that the text is a header of its own and not part of another
  // value. In the second request the looser search without it is stricter, as the name may not
  // appear anywhere.
  EXPECT_NE(requests[0].find("\r\nAuthorization: Basic "), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("session=1"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[1].find("Authorization:"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[1].find("session=1"), std::string::npos) << requests[1];
  // The picture, and the "302 File moved" page left at the old name.
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(ReadFile(saved_[1].first), gif);
  EXPECT_NE(ReadFile(saved_[0].first).find("302 File moved"), std::string::npos) << saved_[0].first;
}

// A picture whose recording fails at run time (the owner's handler throws as
// the file is announced): the record ends as a failed file whose reason is
// the failure, its connection's log and status say so, and the project
// finishes. A server that closes once the whole body has been read ends the
// transfer by the close's own notice; a large body is placed by a file
// operation and announced when it comes back.
struct TSavingFailureCase {
  const char* name;
  size_t size;
  bool announced;       // a Content-Length, else the server's close ends the body
  bool closeAfterRead;  // the server closes only once the client has read the body
};

class SavingFailureTest : public CompleteOverWireTest, public ::testing::WithParamInterface<TSavingFailureCase> {};

TEST_P(SavingFailureTest, RecordEndsAsFailedAndTheProjectFinishes) {
  const TSavingFailureCase& c = GetParam();
  // The zero byte needs the s suffix to stay in the string. The whole picture is 8 bytes longer
  // than c.size, 608 or 300008, and its end marker keeps the body check from asking for a retry.
  const std::string gif = "GIF89a" + std::string(c.size, 'g') + "\x00\x3B"s;
  const std::string length = c.announced ? "Content-Length: " + std::to_string(gif.size()) + "\r\n" : "";
  std::mutex closing;
  std::condition_variable closingAllowed;
  // Starts as true where the close need not wait, so the server's wait below returns at once.
  bool mayClose = !c.closeAfterRead;
  // Changes the flag under the lock and wakes the script afterwards. Without the lock the change
  // could fall between the script's test and its sleep, and the wake-up would be lost.
  const auto allowClose = [&] {
    {
      std::lock_guard lock(closing);
      mayClose = true;
    }
    closingAllowed.notify_all();
  };
  ASSERT_TRUE(first_.Start([&](vt::testing::TScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n" + length + "\r\n" + gif);
    std::unique_lock lock(closing);
    // Limited to 60 seconds, so a test that fails before allowing the close does not hang its
    // server for ever.
    closingAllowed.wait_for(lock, std::chrono::seconds(60), [&] { return mayClose; });
  }));
  const std::string failure = "the file map cannot be written";
  // Takes the place of the fixture's handler, so saved_ stays empty in this test. The exception
  // stands for any failure of the owner's bookkeeping after the file has been written.
  manager_->OnFileDone = [&failure](TGetRec&, int64_t) { throw std::runtime_error(failure); };
  std::vector<std::string> failed;
  std::string place;
  // Notes whether the file failed or was refused, and keeps the file's place, because the record
  // is gone by the time the checks run.
  manager_->OnFileFailed = [&failed, &place](TGetRec& record, const std::string& reason, bool refused) {
    failed.push_back(record.URL + (refused ? " refused: " : " failed: ") + reason);
    place = record.FName;
  };
  bool finished = false;
  // Stays true once set, since other state changes may follow.
  project_->OnStateChange = [&finished](TDClass&, int32_t kind, int32_t) { finished = finished || kind == 2; };
  project_->URL = first_.Url("/");
  // Set by hand, because the test queues one record and does not start the project as a whole; it
  // must be cleared again when the last record ends.
  project_->Running = true;
  Queue(first_.Url("/cat.gif"), [](TGetRec& record) { record.Img = true; });
  if (c.closeAfterRead) {
    const TConnection& connection = *manager_->Connections.front();
    // Waits until the client has read the full body while the connection is still open. The close
    // then arrives alone, as a separate event, and has to end the transfer by itself.
    EXPECT_TRUE(testing::PumpUntil([&] { return connection.GetBytesReceived() == static_cast<int64_t>(gif.size()); }));
  }
  allowClose();
  WaitUntilIdle();
  first_.Stop();  // its script uses this test's locals
  // Exactly one report, so the failure was neither swallowed nor announced a second time when the
  // connection ended.
  EXPECT_EQ(failed, std::vector<std::string>{first_.Url("/cat.gif") + " failed: " + failure});
  EXPECT_EQ(project_->SErr, 1);
  EXPECT_EQ(Logged("Error saving file: " + place + " " + failure), 1) << ::testing::PrintToString(status_);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(project_->Running);
  // The picture is in its place: only its recording failed.
  EXPECT_TRUE(ReadFile(place) == gif) << place;
}

// The two sizes lead along different ways: 608 bytes stay in memory, while 300008 go through a
// file and a file operation. Each is run with an early close and with a close after reading.
INSTANTIATE_TEST_SUITE_P(Bodies, SavingFailureTest,
                         ::testing::Values(TSavingFailureCase{"MemoryBodyEndedByClose", 600, false, false},
                                           TSavingFailureCase{"MemoryBodyClosedAfterReading", 600, false, true},
                                           TSavingFailureCase{"MemoryBodyOfAnnouncedLength", 600, true, false},
                                           TSavingFailureCase{"FileBodyEndedByClose", 300000, false, false},
                                           TSavingFailureCase{"FileBodyClosedAfterReading", 300000, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the flag false the address taken goes to the end of the list, so {a, b} becomes {b, a} and
// can go round without end. With true it is removed, and {b, a} becomes {a}. An empty list gives
// false.
TEST(NextAltURLTest, TakesTheFirstAndRotatesOnlyWhenAsked) {
  TGetRec record;
  EXPECT_FALSE(NextAltURL(record, true));
  record.AltURLs = {"a", "b"};
  EXPECT_TRUE(NextAltURL(record, false));
  EXPECT_EQ(record.URL, "a");
  EXPECT_EQ(record.AltURLs, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(NextAltURL(record, true));
  EXPECT_EQ(record.URL, "b");
  EXPECT_EQ(record.AltURLs, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace vt::engine
