/*
 * Asks a version server over HTTP whether a newer build exists and shows the answer in a message
 * box. StartVersionCheck creates a TCheckUpdate, which gathers the reply through the HTTP client's
 * events, parses it and passes one result to VersionCheckDone. A non-null checker_ marks a check
 * in progress, so requests don't overlap. Client and checker are both freed from inside their own
 * callbacks, so the code after each release must use only locals or members of an object that
 * still lives.
 */
#include "ui/main/update/version_check.h"

#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "foundation/text/text_helpers.h"
#include "foundation/ui/ui_strings.h"
#include "net/client/http_client.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/options/options_command.h"
#include "ui/main/settings.h"

namespace vt::ui {

namespace {

// UI texts.
constexpr int kTextCheckForNewVersion = 144;
constexpr int kTextNewVersionDetected = 145;
constexpr int kTextDownloadAndInstall = 146;
constexpr int kTextMostRecentVersion = 147;
constexpr int kTextUpdateNotNecessary = 185;
constexpr int kTextCheckFailed = 199;

// The maker's version server when the "NVHost" setting is missing, and the
// service's path on it.
constexpr char kVersionHost[] = "www.quorvane.com";
constexpr char kVersionPath[] = "/qv/checkversion.asp?id=38";

// `fallback` is the English text for a number that has no UI string.
std::string Text(int number, const char* fallback) {
  return foundation::UITextOr(number, fallback);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because tolower is undefined for negative char values, which
           // bytes above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The value of the first line named `name`; none when there is no such line.
std::optional<std::string> ReplyValue(std::string_view body, std::string_view name) {
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && SameNameIgnoringCase(line.substr(0, equals), name)) {
      return std::string(line.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Reads a build number leniently at its ends and strictly inside: ".117 beta" loses the dot and
// everything from the blank and gives 117, while "11x7" gives 0. Zero stands for every text that
// can't be read.
int32_t ReadBuild(std::string value) {
  if (!value.empty() && value[0] == '.') value.erase(0, 1);
  const size_t blank = value.find(' ');
  if (blank != std::string::npos) value.erase(blank);
  // At most ten characters reach stoll, so it can't throw for range; "9999999999" still passes
  // here and is turned into 0 by the INT32_MAX test.
  if (value.empty() || value.size() > 10) return 0;
  size_t digits = value[0] == '-' || value[0] == '+' ? 1 : 0;
  if (digits == value.size()) return 0;
  for (size_t i = digits; i < value.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) return 0;
  }
  const long long number = std::stoll(value);
  return number > INT32_MAX || number < INT32_MIN ? 0 : static_cast<int32_t>(number);
}

// The texts are appended to "The check for a new version failed: ", hence the lower-case start and
// the closing full stop.
std::string DoneReason(int32_t code, const std::string& host) {
  switch (code) {
    case net::kDoneTimedOut:
      return "no answer from " + host + " in time.";
    case net::kDoneNoConnection:
      return "cannot connect to " + host + ".";
    case net::kDoneSizeLimit:
      return "the reply is longer than " + std::to_string(kVersionReplyLimitKB) + " KB.";
    case net::kDoneAborted:
      return "the request was stopped.";
    default:
      return "the reply from " + host + " was cut short.";
  }
}

}  // namespace

// Version and URL are filled only for a build above `programBuild`. Left empty, they make
// VersionCheckDone report that the program is up to date. A missing "Build" line counts as 0.
TVersionReply ParseVersionReply(std::string_view body, int32_t programBuild) {
  // A NUL byte ends the text.
  body = body.substr(0, body.find('\0'));
  TVersionReply reply;
  reply.Build = ReadBuild(ReplyValue(body, "Build").value_or(std::string()));
  if (reply.Build > programBuild) {
    reply.Version = ReplyValue(body, "Version").value_or(std::string());
    reply.URL = ReplyValue(body, "URL").value_or(std::string());
  }
  return reply;
}

int32_t BuildOfVersion(const std::string& versionText) {
  const std::string text = std::string(foundation::TrimBlanks(versionText));
  const size_t dot = text.rfind('.');
  return ReadBuild(dot == std::string::npos ? text : text.substr(dot + 1));
}

bool OpenableDownloadAddress(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !parsed.host().isEmpty();
}

// ----------------------------------------------------------------------------
// TCheckUpdate

TCheckUpdate::TCheckUpdate() = default;

TCheckUpdate::~TCheckUpdate() {
  OnResult = nullptr;
  OnMessage = nullptr;
  if (client_ != nullptr) {
    // Nothing of the request reaches this checker any more.
    client_->OnHeaders = nullptr;
    client_->OnData = nullptr;
    client_->OnDone = nullptr;
    client_->OnLog = nullptr;
    client_->QuietDestroy = true;
    client_.reset();
  }
}

// A call during a running request is ignored, so the reply being gathered is not mixed with
// another.
void TCheckUpdate::Start(const std::string& url) {
  if (client_ != nullptr) return;
  reply_.clear();
  status_ = 0;
  overLimit_ = false;
  client_ = std::make_unique<net::THTTPClient>();
  net::THTTPClient& client = *client_;
  client.OnHeaders = [this](net::THTTPClient& sender, bool& handled) {
    handled = false;
    ClientHeaders(sender);
  };
  client.OnData = [this](net::THTTPClient&, const char* buffer, bool& stop, int32_t count) {
    ClientData(buffer, count, stop);
  };
  client.OnDone = [this](net::THTTPClient&, int32_t code, uint8_t) { ClientDone(code); };
  client.OnLog = [this](net::THTTPClient&, const std::string& text, int32_t flags, int32_t kind) {
    // Protocol lines are dropped. OnMessage takes kind before flags, the reverse of the client's
    // order.
    if (kind != net::kLogProtocol && OnMessage) OnMessage(*this, text, kind, flags);
  };
  client.SetUser("");
  client.SetPassword("");
  client.SetURL(url);
  // Kept as a copy because the failure texts are built after the client has been freed.
  host_ = client.Host();
  ApplyEngineProxy(client);
  client.SizeLimitKB = kVersionReplyLimitKB;
  // This failure is reported before Start returns, and the handler may free the checker, so
  // nothing may follow Finish here.
  if (!client.Start(false)) {
    client_.reset();
    TVersionResult result;
    result.Failed = true;
    result.Reason = "the request to " + (host_.empty() ? url : host_) + " could not be started.";
    Finish(std::move(result));
  }
}

// Each header event starts the body afresh, so bytes of an earlier response can't stay in front of
// the final one.
void TCheckUpdate::ClientHeaders(net::THTTPClient& client) {
  status_ = client.StatusCode;
  reply_.clear();
  // The announced length only sizes the first reservation, never past the limit.
  const int64_t announced = client.GetTotalSize();
  reply_.reserve(static_cast<size_t>(std::clamp<int64_t>(announced, 0, 10000)));
}

void TCheckUpdate::ClientData(const char* buffer, int32_t count, bool& stop) {
  const size_t limit = static_cast<size_t>(kVersionReplyLimitKB) * 1024;
  // The min keeps the unsigned subtraction from wrapping. With a limit of 64 KB, say, and 65000
  // bytes held, room is 536: a block of 536 is taken, one of 537 is refused whole and ends the
  // request.
  const size_t room = limit - std::min(limit, reply_.size());
  if (static_cast<size_t>(count) > room) {
    overLimit_ = true;
    stop = true;
    return;
  }
  reply_.append(buffer, static_cast<size_t>(count));
}

void TCheckUpdate::ClientDone(int32_t code) {
  // Freed from inside its own completion event, which the client allows.
  client_.reset();
  TVersionResult result;
  // The checker's own flag overrides the client's code, so a stop asked for by ClientData is
  // reported as a reply that is too long.
  if (overLimit_) code = net::kDoneSizeLimit;
  if (code != net::kDoneComplete && code != net::kDoneClosed) {
    result.Failed = true;
    result.Reason = DoneReason(code, host_);
  } else if (status_ != 200) {
    result.Failed = true;
    // Start sets the status to 0, so 0 here means that no header event brought one.
    result.Reason = status_ == 0 ? "no reply from " + host_ + "."
                                 : host_ + " answered with status " + std::to_string(status_) + ".";
  } else {
    result.Reply = ParseVersionReply(reply_, ProgramBuild);
  }
  // Members are cleared before Finish, because the checker may no longer exist after it.
  reply_.clear();
  reply_.shrink_to_fit();
  Finish(std::move(result));
}

void TCheckUpdate::Finish(TVersionResult result) {
  // The last act: the handler may free this checker, so it runs on a copy.
  const TResultEvent handler = OnResult;
  if (handler) handler(*this, result);
}

// ----------------------------------------------------------------------------
// TVersionCheck

TVersionCheck::TVersionCheck(THooks hooks) : hooks_(std::move(hooks)) {}

TVersionCheck::~TVersionCheck() = default;

std::string TVersionCheck::ServiceUrl() {
  std::string host = std::string(foundation::TrimBlanks(ReadSettingText("NVHost", kVersionHost)));
  // The default passed above covers a missing setting; this covers one that holds only blanks.
  if (host.empty()) host = kVersionHost;
  return "http://" + host + kVersionPath;
}

bool TVersionCheck::StartVersionCheck(int32_t day) {
  // The day is stored before the outcome is known, so a failed check counts as that day's check
  // too.
  WriteSettingDWord("NVLastCheck", static_cast<uint32_t>(day));
  if (hooks_.SetStatus) hooks_.SetStatus(Text(kTextCheckForNewVersion, "Check for new version"));
  // A check already running answers for this one too.
  if (checker_ != nullptr) return true;
  ++started_;
  checker_ = std::make_unique<TCheckUpdate>();
  checker_->ProgramBuild = ProgramBuild;
  checker_->OnResult = [this](TCheckUpdate&, const TVersionResult& result) { VersionCheckDone(result); };
  checker_->OnMessage = [this](TCheckUpdate&, const std::string& text, int32_t, int32_t) {
    if (hooks_.SetStatus) hooks_.SetStatus(text);
  };
  // checker_ is assigned before this call because a request that can't start runs
  // VersionCheckDone, which resets checker_, inside it. Nothing after it may use checker_.
  checker_->Start(ServiceUrl());
  return true;
}

// `result` belongs to TCheckUpdate::Finish, not to the checker, so it and `reply` stay valid after
// the reset below.
void TVersionCheck::VersionCheckDone(const TVersionResult& result) {
  // Freed before the box, whose loop may start the next check.
  checker_.reset();
  // The box goes over the options dialog when that is open, else over the main window, if the hook
  // gives one.
  QWidget* owner = OptionsDialogWindow();
  if (owner == nullptr && hooks_.MainWindow) owner = hooks_.MainWindow();
  const std::string caption = Text(kTextCheckForNewVersion, "Check for new version");
  const TVersionReply& reply = result.Reply;
  // Empty unless the request failed or, further down, the address is refused; if still empty at
  // the end, the user is told that no update is needed.
  std::string failure = result.Reason;
  if (!result.Failed && !reply.Version.empty() && !reply.URL.empty()) {
    if (OpenableDownloadAddress(reply.URL)) {
      const std::string text = Text(kTextNewVersionDetected, "New version detected:") + "\n" + reply.Version + "\n" +
                               Text(kTextDownloadAndInstall, "Do you want to download and install it?");
      if (Prompt().MessageBoxOver(owner, caption, text, MB_YESNO | MB_ICONINFORMATION) == IDYES) {
        Prompt().ShellOpen(reply.URL);
      }
      return;
    }
    failure = "the reply names no web address to download from.";
  }
  if (!failure.empty()) {
    Prompt().MessageBoxOver(owner, caption, Text(kTextCheckFailed, "The check for a new version failed: ") + failure,
                            MB_OK | MB_ICONWARNING);
    return;
  }
  const std::string text = Text(kTextMostRecentVersion, "You have the most recent version of ") +
                           std::string(foundation::TrimBlanks(ProductTitle())) + ".\n" +
                           Text(kTextUpdateNotNecessary, "Update is not necessary.");
  Prompt().MessageBoxOver(owner, caption, text, MB_OK | MB_ICONINFORMATION);
}

}  // namespace vt::ui
