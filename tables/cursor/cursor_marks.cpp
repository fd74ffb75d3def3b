// The table values a cursor answers (description, encryption, password)
// and the invokers of its report callbacks.
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/session/data_session.h"

namespace vt::tables {

namespace {

constexpr uint16_t REQUEST_GETDATAHEADER = 45;

}  // namespace

// Takes the values from the open table if there is one, else from the server's copy of the header,
// else by opening the data file briefly. Failures are raised through the cursor.
void TDataCursor::ReadTableValues(std::string& description, std::string& password, bool& encrypted) {
  if (table_ != nullptr) {
    const TDataFile& data = table_->DataFile();
    description = data.GetDescription();
    password = data.GetPassword();
    encrypted = data.IsEncrypted();
    return;
  }
  TDataFile file(nullptr, directory_.FileList());
  if (Remote()) {
    // The server reads the header and asks for the password itself.
    BeginCursorRequest(REQUEST_GETDATAHEADER);
    Session().AddRequestParam(tableName_);
    Session().AddRequestValue<uint8_t>(inMemory_);
    FinishRequest();
    const std::string image = Session().ReadReplyParam();
    // The decoder gets a bare pointer without a length, so the size must be exact before it runs.
    if (image.size() != kDataHeaderSize) Raise(VTDB_HEADERCORRUPT);
    // Only the header's own values are wanted, not its field definitions.
    TDataHeader header = DecodeDataHeader(reinterpret_cast<const uint8_t*>(image.data()));
    // The image built below is just the header, with no field definitions after it. A field count
    // above zero would promise definitions that aren't there.
    header.FieldCount = 0;
    std::string bare(kDataHeaderSize, '\0');
    EncodeDataHeader(header, reinterpret_cast<uint8_t*>(bare.data()));
    file.ReceiveHeader([&bare] { return bare; });
    description = file.GetDescription();
    password = file.GetPassword();
    encrypted = file.IsEncrypted();
    return;
  }
  // These settings have to be in place before OpenFile. An in-memory table is named without the
  // directory path.
  file.repairOpen = true;
  file.inMemory = inMemory_;
  file.fileName = (inMemory_ ? std::string() : directory_.Path()) + tableName_ + std::string(kDataFileExtension);
  try {
    file.OpenFile();
  } catch (const EVTDBEngineError& error) {
    Raise(error.ErrorCode());
  }
  description = file.GetDescription();
  password = file.GetPassword();
  encrypted = file.IsEncrypted();
  file.CloseFile();
  // A closed table's header is read as the open does: an encrypted one only
  // for a session that holds its password.
  while (encrypted && !Session().HasPassword(password)) {
    if (!CallPasswordCallback()) Raise(VTDB_NOTSUFFTABLERIGHTS);
  }
}

// Nothing is cached: on a closed table each call of this and the next two methods reads the header
// anew and can raise.
std::string TDataCursor::GetDescription() {
  std::string description;
  std::string password;
  bool encrypted = false;
  ReadTableValues(description, password, encrypted);
  return description;
}

bool TDataCursor::IsEncrypted() {
  std::string description;
  std::string password;
  bool encrypted = false;
  ReadTableValues(description, password, encrypted);
  return encrypted;
}

std::string TDataCursor::GetTablePassword() {
  std::string description;
  std::string password;
  bool encrypted = false;
  ReadTableValues(description, password, encrypted);
  // Without encryption the result is empty, whatever password value the header gave.
  return encrypted ? password : std::string();
}

// This and the other report methods do nothing when no callback is set.
void TDataCursor::ReportRepairProgress(std::string_view step, int percent) {
  if (repairProgressCallback_) repairProgressCallback_(step, percent);
}

void TDataCursor::ReportRepairLog(std::string_view text) {
  if (repairLogCallback_) repairLogCallback_(text);
}

void TDataCursor::ReportUpgradeProgress(std::string_view step, int percent) {
  if (upgradeProgressCallback_) upgradeProgressCallback_(step, percent);
}

void TDataCursor::ReportUpgradeLog(std::string_view text) {
  if (upgradeLogCallback_) upgradeLogCallback_(text);
}

void TDataCursor::ReportRestructureProgress(int percent) {
  if (restructureProgressCallback_) restructureProgressCallback_(percent);
}

// The callback answers through the two references; without one, the caller's initial values stand.
void TDataCursor::ReportDataLost(int cause, std::string_view context, bool& continueRestructure, bool& stopAsking) {
  if (dataLostCallback_) dataLostCallback_(cause, context, continueRestructure, stopAsking);
}

}  // namespace vt::tables
