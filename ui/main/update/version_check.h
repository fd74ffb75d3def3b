// The new-version check: one request to the maker's version service, whose
// reply names the newest build, its version text and its download page.
//
// TCheckUpdate makes the request and reports once, through OnResult, what
// came of it: a failure with its reason (no connection, no answer in time,
// a status other than 200, a reply over 1 MiB), or the reply read. The
// reply is lines of Name=Value; "Build" (one leading "." dropped, cut at
// its first blank, 0 when it is no number), and, only when that build is
// above ProgramBuild, "Version" and "URL". Names are matched without regard
// to case, the first of several lines counts, values are not trimmed.
//
// TVersionCheck is the main window's side: StartVersionCheck stores the
// day as "NVLastCheck" and starts a check; the result is shown in a box
// over the open Options dialog, or over the main window: the update offer
// (Yes hands the download page to the user's browser, and only an http or
// https address ever goes there), "the most recent version", or "the check
// failed" with its reason. While a check runs, a second start joins it: one
// request, one box, and each checker is freed once.
//
// Main thread only (the client reports through its window's messages).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace vt::net {
class THTTPClient;
}  // namespace vt::net

namespace vt::ui {

// The most a reply may hold.
inline constexpr int64_t kVersionReplyLimitKB = 1024;

// What a reply says, read against the running program's build.
struct TVersionReply {
  int32_t Build = 0;
  // Empty unless Build is above the program's.
  std::string Version;
  std::string URL;
};
TVersionReply ParseVersionReply(std::string_view body, int32_t programBuild);

// The build number of a version text: its last dot-separated field ("1.8.717"
// is 717); 0 when there is none.
int32_t BuildOfVersion(const std::string& versionText);

// True for an absolute http or https address with a host: what the update
// offer may hand to the browser.
bool OpenableDownloadAddress(const std::string& url);

struct TVersionResult {
  bool Failed = false;
  std::string Reason;  // why it failed
  TVersionReply Reply;
};

class TCheckUpdate {
 public:
  using TResultEvent = std::function<void(TCheckUpdate& sender, const TVersionResult& result)>;
  using TMessageEvent = std::function<void(TCheckUpdate& sender, const std::string& text, int32_t kind, int32_t flags)>;

  TCheckUpdate();
  // Ends a request still running without raising OnResult.
  ~TCheckUpdate();
  TCheckUpdate(const TCheckUpdate&) = delete;
  TCheckUpdate& operator=(const TCheckUpdate&) = delete;

  // Raised once at the end of every started check, as the checker's last
  // act: the handler may free the checker.
  TResultEvent OnResult;
  // The client's log lines, header lines left out.
  TMessageEvent OnMessage;
  int32_t ProgramBuild = 0;

  // Requests `url` (the engine's proxy and time-out apply). Does nothing
  // while a request runs. A request that cannot start reports its failure
  // at once, from within this call.
  void Start(const std::string& url);
  bool Running() const { return client_ != nullptr; }

 private:
  void ClientHeaders(net::THTTPClient& client);
  void ClientData(const char* buffer, int32_t count, bool& stop);
  void ClientDone(int32_t code);
  void Finish(TVersionResult result);

  std::unique_ptr<net::THTTPClient> client_;
  std::string host_;
  std::string reply_;
  int32_t status_ = 0;
  bool overLimit_ = false;
};

// The main window's version check.
class TVersionCheck {
 public:
  struct THooks {
    // Status-bar panel 0.
    std::function<void(const std::string& text)> SetStatus;
    // The window the result box belongs to when no Options dialog is open.
    std::function<QWidget*()> MainWindow;
  };
  explicit TVersionCheck(THooks hooks);
  ~TVersionCheck();
  TVersionCheck(const TVersionCheck&) = delete;
  TVersionCheck& operator=(const TVersionCheck&) = delete;

  // The running program's build (the last field of its version record).
  int32_t ProgramBuild = 0;

  // Stores `day` as "NVLastCheck" and starts a check (or joins the one
  // running). Always true.
  bool StartVersionCheck(int32_t day);
  bool Running() const { return checker_ != nullptr; }
  // Checks started and results shown so far.
  int Started() const { return started_; }

  // The service's address: "http://" + the "NVHost" setting (the maker's
  // server when missing) + the service's path.
  static std::string ServiceUrl();

 private:
  void VersionCheckDone(const TVersionResult& result);

  THooks hooks_;
  std::unique_ptr<TCheckUpdate> checker_;
  int started_ = 0;
};

}  // namespace vt::ui
