// The remote branches of positioning, reading, keys, ranges, index switching
// and record writing: each operation is one request to the database server
// (the cursor's handle first, then the position where the operation depends
// on it) whose reply ends with the cursor's state.
//
// Next and prior ask for RemoteReadAhead steps at once. The reply holds one
// group per step, in order:
//
//   result code (2 bytes)
//   state: sequence number (4), physical record number (4), record count
//          (4), data and index change counters (4 each), position key,
//          at beginning (1), at end (1)
//   the record (RecordBufferSize bytes), only when the result is 0
//
// and the server stops after the first result other than 0. The groups are
// kept and serve the following calls in the same direction until they are
// used up or another request that can move the cursor was sent.
#include <algorithm>
#include <cstring>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/filter.h"
#include "tables/session/data_session.h"

namespace vt::tables {

namespace {

constexpr uint16_t REQUEST_SETINDEXNAME = 19;
constexpr uint16_t REQUEST_SETTOBEGIN = 20;
constexpr uint16_t REQUEST_SETTOEND = 21;
constexpr uint16_t REQUEST_SETTORECNO = 22;
constexpr uint16_t REQUEST_GETCURRECORD = 24;
constexpr uint16_t REQUEST_GETNEXTRECORD = 26;
constexpr uint16_t REQUEST_GETPRIORRECORD = 27;
constexpr uint16_t REQUEST_APPENDRECORD = 28;
constexpr uint16_t REQUEST_MODIFYRECORD = 29;
constexpr uint16_t REQUEST_DELETERECORD = 30;
constexpr uint16_t REQUEST_FIND = 35;
constexpr uint16_t REQUEST_SETRANGE = 36;
constexpr uint16_t REQUEST_RESETRANGE = 37;
constexpr uint16_t REQUEST_READRECORDBLOCK = 123;
constexpr uint16_t REQUEST_CANCELRECORD = 124;

// Server callbacks: the kind (1 byte) after the reply code 11284, then the
// callback's arguments as parameters, in the order of its signature.
enum TServerCallback : uint8_t {
  kCallbackPassword = 0,
  kCallbackRecordTest = 1,
  kCallbackRepairProgress = 2,
  kCallbackRepairLog = 3,
  kCallbackIndexProgress = 4,
  kCallbackRestructureProgress = 7,
  kCallbackDataLost = 8,
  kCallbackUpgradeProgress = 9,
  kCallbackUpgradeLog = 10,
};

constexpr TCurrency kCancelRecordServerVersion = 30900;
constexpr TCurrency kBlobBuffersServerVersion = 31100;

// Requests that never move the cursor: sending one keeps the buffered reply
// of next and prior valid.
constexpr uint16_t kStationaryRequests[] = {17, 31, 32, 38, 39, 41, 42, 43, 44, 45, 61, 62, 63,
                                            64, 65, 66, 67, 68, 69, 70, 75, 83, 84, 85, 120};

}  // namespace

void TDataCursor::SetRemoteReadAhead(int32_t count) {
  remoteReadAhead_ = std::max<int32_t>(count, 1);
}

void TDataCursor::NoteRequest(uint16_t code) {
  if (std::find(std::begin(kStationaryRequests), std::end(kStationaryRequests), code) ==
      std::end(kStationaryRequests)) {
    lastRequestCode_ = code;
  }
}

TDataCursor::TRemoteState TDataCursor::ReadRemoteState() {
  TDataSession& session = Session();
  TRemoteState state;
  state.sequence = session.ReadReplyValue<int32_t>();
  state.physical = session.ReadReplyValue<int32_t>();
  state.count = session.ReadReplyValue<int32_t>();
  state.dataChanges = session.ReadReplyValue<int32_t>();
  state.indexChanges = session.ReadReplyValue<int32_t>();
  state.positionKey = session.ReadReplyParam();
  state.atBeginning = session.ReadReplyValue<uint8_t>() != 0;
  state.atEnd = session.ReadReplyValue<uint8_t>() != 0;
  return state;
}

void TDataCursor::ApplyRemoteState(const TRemoteState& state) {
  sequenceNumber_ = state.sequence;
  physicalRecordNumber_ = state.physical;
  remoteRecordCount_ = state.count;
  if (table_ != nullptr) {
    table_->DataFile().ReceiveChangeCount(state.dataChanges);
    table_->IndexFile().ReceiveChangeCount(state.indexChanges);
  }
  remotePositionKey_ = state.positionKey;
  atBeginning_ = state.atBeginning;
  atEnd_ = state.atEnd;
}

// The record of a reply into `buffer` (never more than the cursor's buffer
// holds) and into the current record.
void TDataCursor::TakeReplyRecord(const std::string& image, uint8_t* buffer) {
  currentRecord_.assign(recordBufferSize_, 0);
  // std::copy_n: an empty image or a cursor without a record copies nothing
  // (memcpy would be handed the null data() of an empty vector).
  std::copy_n(reinterpret_cast<const uint8_t*>(image.data()), std::min<size_t>(image.size(), recordBufferSize_),
              currentRecord_.data());
  if (buffer != nullptr) std::copy_n(currentRecord_.data(), currentRecord_.size(), buffer);
}

void TDataCursor::SendMoveRequest(uint16_t code) {
  BeginCursorRequest(code);
  FinishRequest();
  ReadReplyState();
}

void TDataCursor::ServeServerCallbacks() {
  TDataSession& session = Session();
  while (session.GetReplyCode() == VTDB_REMOTECALLBACK) {
    std::string answer;
    switch (session.ReadReplyValue<uint8_t>()) {
      case kCallbackPassword:
        answer.push_back(CallPasswordCallback() ? 1 : 0);
        break;
      case kCallbackRecordTest: {
        const std::string record = session.ReadReplyParam();
        const int32_t number = session.ReadReplyValue<int32_t>();
        std::vector<uint8_t> image(recordBufferSize_, 0);
        std::copy_n(reinterpret_cast<const uint8_t*>(record.data()), std::min(record.size(), image.size()),
                    image.data());
        // Without a record layout (a callback while the cursor opens) there
        // is no record for the filter to read: it does not pass.
        bool passes = false;
        if (!image.empty())
          for (const auto& filter : filters_)
            if (filter->IsCallbackFilter) {
              passes = filter->Callback && filter->Callback(filter->CallbackData, *this, image.data(), number);
              break;
            }
        answer.push_back(passes ? 1 : 0);
        break;
      }
      case kCallbackRepairProgress: {
        const std::string step = session.ReadReplyParam();
        ReportRepairProgress(step, session.ReadReplyValue<int32_t>());
        break;
      }
      case kCallbackRepairLog:
        ReportRepairLog(session.ReadReplyParam());
        break;
      case kCallbackIndexProgress:
        ReportIndexProgress(session.ReadReplyValue<int32_t>());
        break;
      case kCallbackRestructureProgress:
        ReportRestructureProgress(session.ReadReplyValue<int32_t>());
        break;
      case kCallbackDataLost: {
        const int32_t cause = session.ReadReplyValue<int32_t>();
        const std::string context = session.ReadReplyParam();
        bool continueRestructure = true;
        bool stopAsking = false;
        ReportDataLost(cause, context, continueRestructure, stopAsking);
        answer = {static_cast<char>(continueRestructure), static_cast<char>(stopAsking)};
        break;
      }
      case kCallbackUpgradeProgress: {
        const std::string step = session.ReadReplyParam();
        ReportUpgradeProgress(step, session.ReadReplyValue<int32_t>());
        break;
      }
      case kCallbackUpgradeLog:
        ReportUpgradeLog(session.ReadReplyParam());
        break;
      default:
        // Progress kinds nothing here listens to.
        break;
    }
    if (!answer.empty()) {
      session.SetRequestCode(REQUEST_CALLBACKRESPONSE).BeginRequest();
      for (char byte : answer) session.AddRequestValue<uint8_t>(static_cast<uint8_t>(byte));
      session.EndRequest();
      session.SendRequest();
    }
    session.ReceiveReply();
  }
}

// ---------------------------------------------------------------------------
// Positioning and reading

void TDataCursor::RemoteSetToBegin() {
  SendMoveRequest(REQUEST_SETTOBEGIN);
}

void TDataCursor::RemoteSetToEnd() {
  SendMoveRequest(REQUEST_SETTOEND);
}

bool TDataCursor::RemoteSetToSequenceNumber(int32_t n) {
  BeginCursorRequest(REQUEST_SETTORECNO);
  Session().AddRequestValue<int32_t>(n);
  FinishRequest();
  ReadReplyState();
  return true;
}

TErrorCode TDataCursor::RemoteGetCurrentRecord(uint8_t* buffer, bool lock) {
  BeginCursorRequest(REQUEST_GETCURRECORD);
  AddPositionParams();
  std::vector<uint8_t> sent(recordBufferSize_, 0);
  if (buffer != nullptr) std::copy_n(buffer, sent.size(), sent.data());
  Session().AddRequestParam(sent.data(), sent.size());
  Session().AddRequestValue<uint8_t>(lock);
  FinishRequest();
  const TErrorCode result = Session().ReadReplyValue<uint16_t>();
  if (result == VTDB_NONE && buffer != nullptr)
    TakeReplyRecord(Session().ReadReplyParam(), buffer);
  else
    ClearRecordBuffer(buffer);
  ReadReplyState();
  // The server holds the lock now; this process notes it so that its other
  // cursors are refused the record.
  if (result == VTDB_NONE && lock && buffer != nullptr && Session().LockProtocol() == TLockProtocol::lpPessimistic) {
    WriteLockRecord(physicalRecordNumber_);
  }
  return result;
}

TErrorCode TDataCursor::RemoteReadStep(bool forward, uint8_t* buffer) {
  const uint16_t code = forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
  if (bufferedSteps_.empty() || bufferedCode_ != code || lastRequestCode_ != code) {
    bufferedSteps_.clear();
    BeginCursorRequest(code);
    AddPositionParams();
    Session().AddRequestValue<int32_t>(remoteReadAhead_);
    FinishRequest();
    bufferedCode_ = code;
    for (int32_t i = 0; i < remoteReadAhead_; ++i) {
      TBufferedStep step;
      step.result = Session().ReadReplyValue<uint16_t>();
      step.state = ReadRemoteState();
      if (step.result == VTDB_NONE) step.record = Session().ReadReplyParam();
      bufferedSteps_.push_back(std::move(step));
      if (bufferedSteps_.back().result != VTDB_NONE) break;
    }
  }
  const TBufferedStep step = std::move(bufferedSteps_.front());
  bufferedSteps_.pop_front();
  ApplyRemoteState(step.state);
  if (step.result != VTDB_NONE) {
    ClearRecordBuffer(buffer);
    return step.result;
  }
  TakeReplyRecord(step.record, buffer);
  return VTDB_NONE;
}

TErrorCode TDataCursor::RemoteReadRecordBlock(int32_t& count, uint8_t* buffer) {
  BeginCursorRequest(REQUEST_READRECORDBLOCK);
  AddPositionParams();
  Session().AddRequestValue<int32_t>(count);
  FinishRequest();
  const int32_t wanted = count;
  const TErrorCode result = Session().ReadReplyValue<uint16_t>();
  const int32_t delivered = Session().ReadReplyValue<int32_t>();
  // A count the request did not ask for is a reply that does not hold
  // together.
  if (delivered < 0 || delivered > wanted) Raise(VTDB_UNCOMPRESS);
  const std::string records = delivered > 0 ? Session().ReadReplyParam() : std::string();
  if (records.size() != static_cast<size_t>(delivered) * recordBufferSize_) Raise(VTDB_UNCOMPRESS);
  if (!records.empty()) std::memcpy(buffer, records.data(), records.size());
  ReadReplyState();
  count = delivered;
  return result;
}

// ---------------------------------------------------------------------------
// Keys, ranges and indexes

// The key of the active index for a record image, or the key as given; all
// zero without a buffer.
std::vector<uint8_t> TDataCursor::RemoteKey(bool keyGiven, const uint8_t* buffer) const {
  std::vector<uint8_t> key(keys_->KeySize(), 0);
  if (buffer == nullptr || key.empty()) return key;
  if (keyGiven)
    std::memcpy(key.data(), buffer, key.size());
  else
    keys_->BuildKey(buffer, key.data());
  return key;
}

bool TDataCursor::RemoteFindKey(bool keyGiven, const uint8_t* buffer, uint8_t* result, uint8_t partialLength,
                                bool nearest, int32_t fieldCount) {
  const std::vector<uint8_t> key = RemoteKey(keyGiven, buffer);
  BeginCursorRequest(REQUEST_FIND);
  AddPositionParams();
  Session().AddRequestParam(key.data(), key.size());
  Session().AddRequestValue<int32_t>(fieldCount);
  Session().AddRequestValue<uint8_t>(nearest);
  Session().AddRequestValue<uint8_t>(partialLength);
  Session().AddRequestValue<uint8_t>(result != nullptr);
  FinishRequest();
  const bool found = Session().ReadReplyValue<uint8_t>() != 0;
  if (result != nullptr) TakeReplyRecord(Session().ReadReplyParam(), result);
  ReadReplyState();
  return found;
}

void TDataCursor::RemoteSetRange(bool keyGiven, const uint8_t* start, int32_t endFieldCount, const uint8_t* end,
                                 int32_t startFieldCount) {
  const std::vector<uint8_t> startKey = RemoteKey(keyGiven, start);
  const std::vector<uint8_t> endKey = RemoteKey(keyGiven, end);
  BeginCursorRequest(REQUEST_SETRANGE);
  Session().AddRequestParam(startKey.data(), startKey.size());
  Session().AddRequestValue<int32_t>(startFieldCount);
  Session().AddRequestParam(endKey.data(), endKey.size());
  Session().AddRequestValue<int32_t>(endFieldCount);
  FinishRequest();
  ReadReplyState();
  rangeActive_ = true;
}

void TDataCursor::RemoteResetRange() {
  if (PhysicalOrder()) return;
  SendMoveRequest(REQUEST_RESETRANGE);
  rangeActive_ = false;
}

void TDataCursor::RemoteSetIndexName(std::string_view name) {
  BeginCursorRequest(REQUEST_SETINDEXNAME);
  Session().AddRequestParam(name);
  FinishRequest();
  const uint8_t number = Session().ReadReplyValue<uint8_t>();
  ReadReplyState();
  indexNumber_ = number;
  rangeActive_ = false;
  LoadKeyDescription();
}

// ---------------------------------------------------------------------------
// Writing records

void TDataCursor::RemoteAppendRecord(uint8_t* buffer, bool reposition) {
  BeginCursorRequest(REQUEST_APPENDRECORD);
  AddPositionParams();
  Session().AddRequestParam(buffer, recordBufferSize_);
  Session().AddRequestValue<uint8_t>(reposition);
  // Servers that leave BLOB buffers to the client get the changed ones with
  // the record.
  if (Session().ServerVersion() >= kBlobBuffersServerVersion) AddModifiedBlobsToRequest();
  FinishRequest();
  ReadReplyState();
}

void TDataCursor::RemoteModifyRecord(uint8_t* buffer, bool unlock, bool reposition) {
  const int32_t locked = lockedRecordNumber_;
  BeginCursorRequest(REQUEST_MODIFYRECORD);
  AddPositionParams();
  Session().AddRequestParam(buffer, recordBufferSize_);
  Session().AddRequestValue<uint8_t>(unlock);
  Session().AddRequestValue<uint8_t>(reposition);
  if (Session().ServerVersion() >= kBlobBuffersServerVersion) AddModifiedBlobsToRequest();
  FinishRequest();
  ReadReplyState();
  // The server released the record; so does this process's note of it.
  if (unlock && locked != 0 && Session().LockProtocol() == TLockProtocol::lpPessimistic) {
    WriteUnlockRecord(locked, true);
  }
}

void TDataCursor::RemoteDeleteRecord(const uint8_t* buffer, bool reposition) {
  const int32_t deleted = physicalRecordNumber_;
  BeginCursorRequest(REQUEST_DELETERECORD);
  AddPositionParams();
  Session().AddRequestParam(buffer, recordBufferSize_);
  Session().AddRequestValue<uint8_t>(reposition);
  FinishRequest();
  ReadReplyState();
  if (deleted != 0 && lockedRecordNumber_ == deleted) WriteUnlockRecord(deleted, true);
  if (Session().ServerVersion() >= kBlobBuffersServerVersion && table_->DataFile().GetBlobFieldCount() > 0) {
    FreeAllBlobs(true, true);
  }
}

bool TDataCursor::RemoteCancelRecord() {
  // Older servers know no cancel: the local branch unlocks by request.
  if (Session().ServerVersion() < kCancelRecordServerVersion) return false;
  BeginCursorRequest(REQUEST_CANCELRECORD);
  FinishRequest();
  // The server dropped the edit's lock or conflict mark; the notes of this
  // process go with it, or the next locking read of the record would be
  // refused as held by another cursor.
  optimisticConflict_ = false;
  if (lockedRecordNumber_ != 0) WriteUnlockRecord(lockedRecordNumber_, true);
  return true;
}

}  // namespace vt::tables
