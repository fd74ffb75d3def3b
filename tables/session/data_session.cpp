/*
 * Runs a session's operations either in this process or, when remote_ is set, as requests to a
 * server. A request is built up in message_ (code, BeginRequest, parameters, EndRequest) and goes
 * out through exchange_; its reply lands in message_ again, where CheckReplyError and the readers
 * pick it up. As there is just one message_, a reply must be read before the next request is
 * begun. Setters store first and then let SettingsChanged decide whether the server hears of it.
 * Opened directories stay in directories_ until as many closes as opens have come in.
 */
#include "tables/session/data_session.h"

#include <unistd.h>

#include <algorithm>

#include "platform/ascii.h"
#include "platform/environment.h"
#include "tables/base/os_files.h"
#include "tables/base/path_helpers.h"
#include "tables/base/text_helpers.h"

namespace vt::tables {

namespace {

// Counted in bytes, so a cut can fall inside a multi-byte character.
constexpr size_t kShortTextMax = 255;

using platform::EqualNoCase;

// Only raises `changed` and never lowers it, so the caller must start it at false.
template <typename T>
void StoreWhenDiffers(T& field, T value, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

}  // namespace

// The name is appended without a delimiter, so GetTempDir has to deliver one at its end: "/tmp/"
// and user id 1000 give "/tmp/vistrel-1000/". An empty result makes GetPrivateDir fall back to the
// start-up directory.
std::string DefaultPrivateDir() {
  std::string temp = GetTempDir();
  if (temp.empty()) return {};
  std::string folder = temp + "vistrel-" + std::to_string(getuid());
  if (!platform::EnsureFolder(folder)) return {};
  return AddTrailingBackslash(folder);
}

// The start-up directory is the working directory at this moment; a later change of working
// directory does not move it.
TDataSession::TDataSession(bool serverSide)
    : serverSide_(serverSide),
      startupDir_(AddTrailingBackslash(TrimBlanks(GetCurrentDir()))),
      privateDir_(DefaultPrivateDir()) {}

TDataSession::~TDataSession() {
  // Closes just the connection the session owns; an exchange lent through SetExchange is left to
  // its owner.
  if (connection_ != nullptr) connection_->Disconnect();
  if (!remote_) passwords_.clear();
  // Statements clients left behind hold cursors on tables of any of the
  // session's directories and close those directories when freed: free every
  // statement while all directories stand, with the list taken out so those
  // closes erase nothing from it, and only then the directories.
  std::vector<std::unique_ptr<TDataDirectory>> closing;
  closing.swap(directories_);
  for (auto& directory : closing) directory->FreeServerStatements();
  while (!closing.empty()) closing.pop_back();
}

std::string TDataSession::GetPrivateDir() const {
  return privateDir_.empty() ? startupDir_ : privateDir_;
}

void TDataSession::SetPrivateDir(std::string_view directory) {
  privateDir_ = directory.empty() ? std::string() : AddTrailingBackslash(TrimBlanks(directory));
}

// Integer division: 20 steps give 5, 3 give 33, and more than 100 steps give 0.
int TDataSession::GetProgressPercent() const {
  return progressSteps_ == 0 ? 100 : 100 / progressSteps_;
}

void TDataSession::SetProgressSteps(uint16_t steps) {
  bool changed = false;
  StoreWhenDiffers(progressSteps_, steps, changed);
  if (changed) SettingsChanged();
}

void TDataSession::SetForceBufferFlush(bool value) {
  bool changed = false;
  StoreWhenDiffers(forceBufferFlush_, value, changed);
  if (changed) SettingsChanged();
}

void TDataSession::SetStrictChangeDetection(bool value) {
  bool changed = false;
  StoreWhenDiffers(strictChangeDetection_, value, changed);
  if (changed) SettingsChanged();
}

void TDataSession::SetLockRetryCount(uint8_t count) {
  bool changed = false;
  StoreWhenDiffers(lockRetryCount_, count, changed);
  if (changed) SettingsChanged();
}

void TDataSession::SetLockWaitTime(uint16_t milliseconds) {
  bool changed = false;
  StoreWhenDiffers(lockWaitTime_, milliseconds, changed);
  if (changed) SettingsChanged();
}

// The value is stored even when the server is too old to be told, so LockProtocol() still returns
// the new choice.
void TDataSession::SetLockProtocol(TLockProtocol protocol) {
  bool changed = false;
  StoreWhenDiffers(lockProtocol_, protocol, changed);
  // Older servers know nothing of the lock protocol.
  if (changed && serverVersion_ >= kLockProtocolServerVersion) SettingsChanged();
}

// Before login nothing is sent and nothing is lost: Login sends the complete settings once it is
// through.
void TDataSession::SettingsChanged() {
  if (remote_ && exchange_ != nullptr && exchange_->LoggedIn()) SendSessionParams();
}

// The values carry lengths but no names, so their order and their widths are part of the protocol:
// two flags and the retry count take one byte each, the wait time and the progress steps two.
void TDataSession::SendSessionParams() {
  if (exchange_ != nullptr) exchange_->EnsureConnected();
  SetRequestCode(REQUEST_SESSIONPARAMS).BeginRequest();
  AddRequestValue<uint8_t>(forceBufferFlush_);
  AddRequestValue<uint8_t>(strictChangeDetection_);
  AddRequestValue<uint8_t>(lockRetryCount_);
  AddRequestValue<uint16_t>(lockWaitTime_);
  // Left out altogether for an older server, so that there the progress steps follow straight
  // after the wait time.
  if (serverVersion_ >= kLockProtocolServerVersion) AddRequestValue<uint8_t>(static_cast<uint8_t>(lockProtocol_));
  AddRequestValue<uint16_t>(progressSteps_);
  EndRequest();
  SendAndReceive();
  CheckReplyError();
}

void TDataSession::SetRemote(bool remote) {
  if (!Connected()) remote_ = remote;
}

// The type decides whether EndRequest compresses and whether replies are inflated. Changing it in
// mid-connection would leave the two ends disagreeing about the format, so the call is silently
// ignored then.
void TDataSession::SetRemoteType(TRemoteType type) {
  if (!Connected()) lanMode_ = type == TRemoteType::rtLAN;
}

std::string TDataSession::GetRemoteName() const {
  return remoteHost_.empty() ? remoteAddress_ : remoteHost_;
}

TDataSession& TDataSession::SetRequestCode(uint16_t code) {
  message_.SetRequestCode(code);
  return *this;
}

// Does not look at the reply's code: callers follow up with CheckReplyError before they read any
// result.
void TDataSession::SendAndReceive() {
  if (exchange_ == nullptr) RaiseEngineError(VTDB_REMOTECOMMLOST, GetRemoteName());
  message_.SetReply(exchange_->SendAndReceive(message_.Request()), !lanMode_, replySizeLimit_);
}

void TDataSession::SendRequest() {
  if (exchange_ == nullptr) RaiseEngineError(VTDB_REMOTECOMMLOST, GetRemoteName());
  exchange_->SendRequest(message_.Request());
}

void TDataSession::ReceiveReply() {
  if (exchange_ == nullptr) RaiseEngineError(VTDB_REMOTECOMMLOST, GetRemoteName());
  message_.SetReply(exchange_->ReceiveReply(), !lanMode_, replySizeLimit_);
}

void TDataSession::SetRemoteUser(std::string_view userName) {
  remoteUser_ = userName.substr(0, kShortTextMax);
}

void TDataSession::SetRemotePassword(std::string_view password) {
  remotePassword_ = password.substr(0, kShortTextMax);
}

bool TDataSession::CallLoginCallback(std::string& userName, std::string& password, size_t maxLength) {
  return loginCallback_ && loginCallback_(userName, password, maxLength);
}

void TDataSession::Trace(const std::string& line) const {
  if (!remoteTrace_ || !traceCallback_) return;
  try {
    traceCallback_(line);
  } catch (...) {
    // A trace never stops the exchange it describes.
  }
}

// The connection object is made once and kept for the session's life. It becomes the exchange
// before it is opened, replacing a borrowed one, and stays installed even when opening it raises.
void TDataSession::Connect() {
  if (connection_ == nullptr) connection_ = std::make_unique<TRemoteConnection>(*this);
  exchange_ = connection_.get();
  connection_->Connect();
}

// Only a missing connection is made here; one that exists is used as it stands. The settings
// follow because changes made before login were merely stored.
void TDataSession::Login() {
  if (connection_ == nullptr) Connect();
  connection_->Login();
  SendSessionParams();
}

void TDataSession::Logout() {
  if (connection_ != nullptr) connection_->Logout();
}

void TDataSession::Disconnect() {
  if (connection_ != nullptr) connection_->Disconnect();
}

void TDataSession::Reconnect() {
  if (connection_ == nullptr) connection_ = std::make_unique<TRemoteConnection>(*this);
  exchange_ = connection_.get();
  connection_->Reconnect();
}

// Deleting all passwords takes no parameter; the other codes carry the password as their only one.
void TDataSession::SendPasswordRequest(uint16_t code, std::string_view password) {
  if (exchange_ != nullptr) exchange_->EnsureConnected();
  SetRequestCode(code).BeginRequest();
  if (code != REQUEST_DELALLPASSWORDS) AddRequestParam(password);
  EndRequest();
  SendAndReceive();
  CheckReplyError();
}

// A remote session passes even an empty or repeated password on to the server and leaves
// passwords_ alone. The local list drops both.
void TDataSession::AddPassword(std::string_view password) {
  if (remote_) return SendPasswordRequest(REQUEST_ADDPASSWORD, password);
  if (!password.empty() && !HasPassword(password)) passwords_.emplace_back(password);
}

// Erasing the first match is enough, since AddPassword never stores a password twice. An unknown
// password is ignored.
void TDataSession::DeletePassword(std::string_view password) {
  if (remote_) return SendPasswordRequest(REQUEST_DELPASSWORD, password);
  auto found = std::find(passwords_.begin(), passwords_.end(), password);
  if (found != passwords_.end()) passwords_.erase(found);
}

void TDataSession::DeleteAllPasswords() {
  if (remote_) return SendPasswordRequest(REQUEST_DELALLPASSWORDS, {});
  passwords_.clear();
}

// Looks only at the local list, so a password that a remote session sent to its server is not
// found here.
bool TDataSession::HasPassword(std::string_view password) const {
  return std::find(passwords_.begin(), passwords_.end(), password) != passwords_.end();
}

// Remote directories are shared by database name without regard to case, and `directory` is
// ignored; local ones are shared by path, whatever the name. The returned reference survives later
// opens because the list holds pointers, and it needs one CloseDataDirectory for each open.
TDataDirectory& TDataSession::OpenDataDirectory(std::string_view databaseName, std::string_view directory,
                                                bool noRequest) {
  std::string name(databaseName);
  if (remote_) {
    if (!noRequest && exchange_ != nullptr) exchange_->EnsureConnected();
    for (auto& listed : directories_)
      if (EqualNoCase(listed->DatabaseName(), name)) {
        listed->SetReferenceCount(listed->ReferenceCount() + 1);
        return *listed;
      }
    // Listed only after the server has agreed: if the request raises, the new object is freed and
    // directories_ is unchanged.
    auto created = std::make_unique<TDataDirectory>(*this);
    created->SetNames(name, {});
    if (!noRequest) {
      SetRequestCode(REQUEST_OPENDATADIR).BeginRequest();
      AddRequestParam(name);
      EndRequest();
      SendAndReceive();
      CheckReplyError();
      // Must come after CheckReplyError, as an error reply holds texts where the handle would be.
      created->ReadServerHandle();
    }
    created->SetReferenceCount(1);
    directories_.push_back(std::move(created));
    return *directories_.back();
  }
  // Stays empty for the memory database opened without a directory, so such opens share one entry.
  std::string path;
  if (!directory.empty())
    path = AddTrailingBackslash(TrimBlanks(directory));
  else if (!EqualNoCase(name, kMemoryDatabaseName))
    path = startupDir_;
  // Two folders may differ only in letter case: paths compare exactly.
  for (auto& listed : directories_)
    if (TrimBlanks(listed->Path()) == path) {
      listed->SetReferenceCount(listed->ReferenceCount() + 1);
      return *listed;
    }
  auto created = std::make_unique<TDataDirectory>(*this);
  created->SetNames(name, path);
  created->SetReferenceCount(1);
  directories_.push_back(std::move(created));
  return *directories_.back();
}

void TDataSession::CloseDataDirectory(TDataDirectory& directory, bool noRequest) {
  auto found = std::find_if(directories_.begin(), directories_.end(),
                            [&](const std::unique_ptr<TDataDirectory>& listed) { return listed.get() == &directory; });
  // The list is searched by address and tested first, because a directory that is no longer listed
  // may already be freed and its count must not be read.
  if (found == directories_.end() || directory.ReferenceCount() <= 0) return;
  directory.SetReferenceCount(directory.ReferenceCount() - 1);
  if (directory.ReferenceCount() > 0) return;
  if (remote_ && !noRequest) {
    // The server forgets the directory with the session anyway.
    try {
      if (exchange_ != nullptr) exchange_->EnsureConnected();
      SetRequestCode(REQUEST_CLOSEDATADIR).BeginRequest();
      AddRequestValue<int32_t>(directory.ServerHandle());
      EndRequest();
      SendAndReceive();
      CheckReplyError();
    } catch (...) {
    }
  }
  // Destroys the directory, which ends the caller's reference. `found` points into directories_,
  // so nothing between the search and this line may add or remove entries.
  directories_.erase(found);
}

// The hook receives the caller's text and may change it in place; without a hook the text stays as
// it was, uncut.
void TDataSession::CallMemoryDirHook(std::string& directory) const {
  if (!memoryDirHook_) return;
  memoryDirHook_(directory);
  if (directory.size() > kShortTextMax) directory.resize(kShortTextMax);
}

void TDataSession::CallDatabaseDirHook(const std::string& databaseName, std::string& directory) const {
  if (!databaseDirHook_) return;
  databaseDirHook_(databaseName, directory);
  if (directory.size() > kShortTextMax) directory.resize(kShortTextMax);
}

// Without a hook the flag keeps its value, so the caller sets the default beforehand.
void TDataSession::CallDatabaseFlagHook(const std::string& databaseName, uint8_t& flag) const {
  if (databaseFlagHook_) databaseFlagHook_(databaseName, flag);
}

void TDataSession::CallStatementHook(const std::string& statement, int kind) const {
  if (statementHook_) statementHook_(statement, kind);
}

}  // namespace vt::tables
