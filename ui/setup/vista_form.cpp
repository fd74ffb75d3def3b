/*
 * Keeps a hidden window alive in the non-elevated instance while the elevated one works, and
 * serves that one's requests. RelaunchElevatedAndWait creates the form first, passes its handle to
 * the elevated start, then runs the message loop until the form closes. Copy-data messages go
 * through OnMessage to OnRequest, which checks the sender before it watches a process or starts a
 * program. Timer messages go to OnCheck, which compares the clock with the next due time and
 * closes the form, ending the loop.
 */
#include "ui/setup/vista_form.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "foundation/text/encoding.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/message_loop.h"
#include "platform/named_windows.h"
#include "platform/path_parts.h"
#include "platform/process_alive.h"
#include "ui/setup/elevation.h"

namespace vt::ui {
namespace {

// The real timer only looks at the clock; the waits are counted on it.
constexpr std::uintptr_t kCheckTimer = 1;
constexpr uint32_t kCheckMs = 100;
constexpr char16_t kFieldEnd = u'\r';
// The show command a started program gets: its own default window.
constexpr int kShowDefault = 5;

}  // namespace

bool IsHelperChild(const TRequestSender& sender, pid_t helperPid, uid_t helperUid) {
  // Pid 0 is the unset value, so it is turned away before its parent is looked up.
  if (sender.Pid <= 0 || platform::ParentProcessId(sender.Pid) != helperPid) return false;
  return sender.Uid == helperUid || sender.Uid == 0;
}

// "a CR b CR c" gives File "a", Parameters "b" and an empty Folder, because the last field has no
// CR.
TStartRequest ParseStartRequest(const std::string& utf16Bytes) {
  std::u16string text;
  // Takes two bytes at a time and drops an odd last one. The casts to unsigned char keep bytes
  // from 0x80 up from being sign-extended into the other half.
  for (size_t i = 0; i + 1 < utf16Bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16Bytes[i]) |
                                         (static_cast<unsigned char>(utf16Bytes[i + 1]) << 8)));
  }
  std::string fields[3];
  size_t at = 0;
  for (std::string& field : fields) {
    const size_t end = text.find(kFieldEnd, at);
    if (end == std::u16string::npos) break;  // not ended by CR: this one and the rest stay empty
    field = foundation::WideToUtf8(std::u16string_view(text).substr(at, end - at));
    at = end + 1;
  }
  return {fields[0], fields[1], fields[2]};
}

TVistaForm::TVistaForm(TLogLine log, TStarter start, platform::TClock* clock)
    : log_(std::move(log)), clock_(clock), start_(std::move(start)) {
  if (!start_) {
    start_ = [](const std::string& file, const std::string& parameters, const std::string& folder) {
      ShellExecuteWide({}, file, kShowDefault, folder, parameters);
    };
  }
  // Made last, when the log, starter and clock that the handler uses are already set.
  window_ =
      platform::CreateNamedWindow(kVistaFormClass, "", [this](platform::TMessage& message) { OnMessage(message); });
}

TVistaForm::~TVistaForm() {
  // The window's handler holds a pointer to this object, so the window must not outlive it.
  if (window_ != platform::kNoWindow) platform::DestroyWindow(window_);
}

void TVistaForm::StartWaiting() {
  if (window_ == platform::kNoWindow) return;
  waiting_ = true;
  nextTickAt_ = Now() + intervalMs_;
  platform::SetTimer(window_, kCheckTimer, kCheckMs);
}

// Needs StartWaiting() first: only a timer check closes the form, and the loop waits without a
// time limit.
void TVistaForm::RunUntilClosed() {
  while (!closed_ && window_ != platform::kNoWindow) platform::TMessageLoop::Current().WaitAndDispatch(-1);
}

void TVistaForm::OnMessage(platform::TMessage& message) {
  if (message.Msg == platform::WM_TIMER && message.WParam == kCheckTimer) {
    OnCheck();
  } else if (message.Msg == platform::WM_COPYDATA) {
    const auto* block = reinterpret_cast<const platform::TCopyData*>(message.LParam);
    OnRequest(block->Data, std::string(static_cast<const char*>(block->Buffer), block->Size),
              {block->SenderPid, block->SenderUid});
    message.Result = 0;
  }
}

void TVistaForm::OnRequest(std::uintptr_t kind, const std::string& bytes, const TRequestSender& sender) {
  // Unknown kinds are dropped before the sender check, so they leave no line in the log.
  if (kind != kWatchRequest && kind != kStartRequest) return;
  if (!IsHelperChild(sender, getpid(), getuid())) {
    log_("Refused a request of kind " + std::to_string(kind) + " from process " + std::to_string(sender.Pid) +
         " of user " + std::to_string(sender.Uid) + ": it was not started by this helper. ");
    return;
  }
  if (kind == kWatchRequest) {
    watched_ = sender.Pid;
    intervalMs_ = kWatchWaitMs;
    // Pulls in a due time that may still be almost 120 s away; otherwise the first look at the
    // process would wait for it.
    if (waiting_) nextTickAt_ = Now() + intervalMs_;
    return;
  }
  const TStartRequest request = ParseStartRequest(bytes);
  start_(request.File, request.Parameters, request.Folder);
}

void TVistaForm::OnCheck() {
  if (!waiting_ || closed_) return;
  const uint64_t now = Now();
  if (now < nextTickAt_) return;
  if (watched_ == 0 || !platform::ProcessIsAlive(watched_)) {
    Close();
    return;
  }
  // Counted from now, not from the missed due time, so a late check is not followed by a burst of
  // them.
  nextTickAt_ = now + intervalMs_;
}

uint64_t TVistaForm::Now() const {
  return clock_ != nullptr ? clock_->TickCount64() : platform::GetTickCount64();
}

// Only ends the waiting; the window itself lives until the destructor.
void TVistaForm::Close() {
  closed_ = true;
  waiting_ = false;
  platform::KillTimer(window_, kCheckTimer);
}

}  // namespace vt::ui

namespace vt::ui {

bool RelaunchElevatedAndWait(const std::string& programPath, const std::string& ownCommandLine,
                             const TVistaForm::TLogLine& log) {
  TVistaForm form(log);
  bool started = false;
  if (IsOnFixedDrive(programPath)) {
    started = LaunchElevated(programPath, false, form.Handle(), ownCommandLine);
  } else {
    const std::string copy = platform::TempFolder() + platform::kPathDelim + platform::NameOf(programPath);
    std::error_code error;
    std::filesystem::copy_file(programPath, copy, std::filesystem::copy_options::overwrite_existing, error);
    if (!error) {
      started = LaunchElevated(copy, true, form.Handle(), ownCommandLine);
      // No program started that could remove its own copy, so it is deleted here.
      if (!started) unlink(copy.c_str());
    } else {
      // When copying fails, the original is still tried from where it lies.
      started = LaunchElevated(programPath, false, form.Handle(), ownCommandLine);
    }
  }
  if (!started) return false;
  form.StartWaiting();
  form.RunUntilClosed();
  return true;
}

}  // namespace vt::ui
