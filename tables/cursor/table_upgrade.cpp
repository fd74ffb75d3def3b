// The data header of a closed table, the upgrade of tables of versions 0 to
// 4 to version 5, and the table attributes of the data header.
//
// The upgrade reads and checks every old header first, converts the data,
// index and BLOB files into new files beside the old ones, and only then
// swaps them in: the old files become the ".DUP", ".IUP" and ".BUP" backups.
// Until the swap nothing of the table changes; a failed swap moves back what
// it had moved. A repair that rebuilds every index ends the upgrade.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tables/base/format_settings.h"
#include "tables/base/path_helpers.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/old_table_format.h"
#include "tables/expr/field_value_texts.h"
#include "tables/session/data_session.h"
#include "tables/storage/blob_file.h"
#include "tables/storage/storage_io.h"
#include "tables/storage/storage_owner.h"

namespace vt::tables {
namespace {

constexpr uint16_t REQUEST_GETDATAHEADER = 45;
constexpr uint16_t REQUEST_UPGRADETABLE = 51;

constexpr std::string_view kDataUpgradeExtension = ".DUP";
constexpr std::string_view kIndexUpgradeExtension = ".IUP";
constexpr std::string_view kBlobUpgradeExtension = ".BUP";
constexpr std::string_view kNewFileExtension = ".TMP";

constexpr size_t kVersionByte = 8;
constexpr size_t kEncryptedByte = 86;
// Old records and BLOB blocks are converted in runs of about this many bytes.
constexpr size_t kRunBytes = 65536;

constexpr std::array<std::string_view, 6> kVersionTexts = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00"};

// A plain handle on one file of the table, closed when it goes.
std::unique_ptr<TFileHandler> PlainFile(TFileList* list, bool inMemory, std::string name) {
  auto file = std::make_unique<TFileHandler>(list);
  file->inMemory = inMemory;
  file->fileName = std::move(name);
  return file;
}

void ReadAt(TFileHandler& file, int64_t offset, uint8_t* bytes, size_t count) {
  TFileSection section(file);
  file.Seek(0, offset);
  file.ReadBuffer(bytes, static_cast<int64_t>(count), false);
}

void WriteAt(TFileHandler& file, int64_t offset, const uint8_t* bytes, size_t count) {
  TFileSection section(file);
  file.Seek(0, offset);
  file.WriteBuffer(bytes, static_cast<int64_t>(count));
}

// Progress of one step: reported when the percent has moved on by at least
// the session's step, and 100 once at the end.
class TUpgradeStep {
 public:
  TUpgradeStep(TDataCursor& cursor, bool wanted, std::string step, int stepSize)
      : cursor_(cursor), wanted_(wanted), step_(std::move(step)), stepSize_(stepSize > 0 ? stepSize : 1) {}
  void After(int64_t done, int64_t total) {
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent >= last_ + stepSize_) Report(percent);
  }
  void Finish() {
    if (last_ < 100) Report(100);
  }

 private:
  void Report(int percent) {
    if (wanted_) cursor_.ReportUpgradeProgress(step_, percent);
    last_ = percent;
  }
  TDataCursor& cursor_;
  bool wanted_;
  std::string step_;
  int stepSize_;
  int last_ = 0;
};

// The new files of an upgrade, removed unless they were swapped in.
class TNewFiles {
 public:
  TNewFiles(TFileList* list, bool inMemory, std::string folder)
      : list_(list), inMemory_(inMemory), folder_(std::move(folder)) {}
  ~TNewFiles() {
    for (const std::string& name : names_) {
      try {
        auto file = PlainFile(list_, inMemory_, name);
        if (file->FileExists()) file->DeleteFile();
      } catch (...) {
        // Best effort: a leftover temporary file harms no table.
      }
    }
  }
  TNewFiles(const TNewFiles&) = delete;
  TNewFiles& operator=(const TNewFiles&) = delete;

  // A new, empty file under a free temporary name, open for writing.
  template <typename THandler>
  void Create(THandler& file) {
    file.inMemory = inMemory_;
    file.fileName = MakeTempFileName(folder_, kNewFileExtension, [this](const std::string& name) {
      return !PlainFile(list_, inMemory_, name)->FileExists();
    });
    if (file.fileName.empty()) RaiseEngineError(VTDB_WRITEERR, {}, {}, folder_, {});
    file.CreateFile();
    names_.push_back(file.fileName);
  }
  // The file went in under the table's name.
  void Kept(const std::string& name) { names_.erase(std::remove(names_.begin(), names_.end(), name), names_.end()); }

 private:
  TFileList* list_;
  bool inMemory_;
  std::string folder_;
  std::vector<std::string> names_;
};

}  // namespace

std::string TDataCursor::TableVersionText(uint8_t version) {
  return version < kVersionTexts.size() ? std::string(kVersionTexts[version]) : std::string();
}

void TDataCursor::ForwardRepairProgress(std::string_view step, int percent) {
  if (upgradeProgressWanted_) ReportUpgradeProgress(step, percent);
}

void TDataCursor::ForwardRepairLog(std::string_view text) {
  if (upgradeLogWanted_) ReportUpgradeLog(text);
}

void TDataCursor::UpgradeLog(const std::string& text) {
  if (upgradeLogWanted_) ReportUpgradeLog(text);
}

std::string TDataCursor::UpgradeDateTime() const {
  return FormatRepairDateTime(repairClock_ ? repairClock_() : TStandaloneOwner().LocalNow());
}

void TDataCursor::UpgradeFault(int step) const {
  if (upgradeFaultHook_) upgradeFaultHook_(step);
}

// The stored password of a data header must be one the session holds, or
// one the password callback makes it hold.
void TDataCursor::RequirePassword(const uint8_t* header) {
  TDataHeader values = DecodeDataHeader(header);
  values.FieldCount = 0;
  std::string bare(kDataHeaderSize, '\0');
  EncodeDataHeader(values, reinterpret_cast<uint8_t*>(bare.data()));
  TDataFile reader(nullptr, directory_.FileList());
  reader.ReceiveHeader([&bare] { return bare; });
  const std::string password = reader.GetPassword();
  while (!Session().HasPassword(password)) {
    if (!CallPasswordCallback()) Raise(VTDB_NOTSUFFTABLERIGHTS);
  }
}

void TDataCursor::GetDataHeader(uint8_t* buffer) {
  if (table_ != nullptr) {
    const std::array<uint8_t, kDataHeaderSize> image = table_->DataFile().CopyHeader();
    std::memcpy(buffer, image.data(), kDataHeaderSize);
    return;
  }
  if (Remote()) {
    BeginCursorRequest(REQUEST_GETDATAHEADER);
    Session().AddRequestParam(tableName_);
    Session().AddRequestValue<uint8_t>(inMemory_);
    FinishRequest();
    const std::string image = Session().ReadReplyParam();
    if (image.size() != kDataHeaderSize) Raise(VTDB_HEADERCORRUPT);
    std::memcpy(buffer, image.data(), kDataHeaderSize);
    return;
  }
  auto file = PlainFile(directory_.FileList(), inMemory_,
                        (inMemory_ ? std::string() : directory_.Path()) + tableName_ + std::string(kDataFileExtension));
  try {
    file->OpenFile();
    ReadAt(*file, 0, buffer, kDataHeaderSize);
    file->CloseFile();
  } catch (const EVTDBEngineError& error) {
    Raise(error.ErrorCode());
  }
  if (buffer[kVersionByte] != kTableVersion) {
    // Only the version means the same in every table version.
    const uint8_t version = buffer[kVersionByte];
    std::memset(buffer, 0, kDataHeaderSize);
    buffer[kVersionByte] = version;
    return;
  }
  if (buffer[kEncryptedByte] != 0) RequirePassword(buffer);
}

void TDataCursor::SetTableAttributes(const std::string& password, const std::string& description,
                                     uint16_t userMajorVersion, uint16_t userMinorVersion, int32_t lastAutoIncValue) {
  if (table_ == nullptr) Raise(VTDB_NOTINITIALIZED);
  table_->DataFile().SetTableAttributes(password, description, userMajorVersion, userMinorVersion, lastAutoIncValue);
  table_->DataFile().MarkHeaderChanged();
}

void TDataCursor::UpgradeTable(bool progressWanted, bool logWanted) {
  CheckClosed();
  if (Remote()) {
    BeginCursorRequest(REQUEST_UPGRADETABLE);
    Session().AddRequestParam(tableName_);
    Session().AddRequestValue<uint8_t>(inMemory_);
    Session().AddRequestValue<uint8_t>(progressWanted);
    Session().AddRequestValue<uint8_t>(logWanted);
    FinishRequest();
    return;
  }
  upgradeProgressWanted_ = progressWanted;
  upgradeLogWanted_ = logWanted;
  UpgradeLocal(progressWanted, logWanted);
}

void TDataCursor::UpgradeLocal(bool progressWanted, bool logWanted) {
  TFileList* list = directory_.FileList();
  const std::string folder = inMemory_ ? std::string() : directory_.Path();
  const std::string base = folder + tableName_;
  const std::string& name = tableName_;
  const std::string current = TableVersionText(kTableVersion);
  const std::string upgradedTo = " upgraded to latest table version " + current;
  auto check = [this](TErrorCode code) {
    if (code != VTDB_NONE) Raise(code);
  };
  auto open = [this](TFileHandler& file) {
    try {
      file.OpenFile();
    } catch (const EVTDBEngineError& error) {
      Raise(error.ErrorCode());
    }
  };

  // 1. The old data header, and the answer for a table that needs nothing.
  auto oldData = PlainFile(list, inMemory_, base + std::string(kDataFileExtension));
  open(*oldData);
  std::array<uint8_t, kDataHeaderSize> header{};
  ReadAt(*oldData, 0, header.data(), header.size());
  const uint8_t version = header[kVersionByte];
  if (header[kEncryptedByte] != 0) RequirePassword(header.data());
  if (version == kTableVersion) {
    UpgradeLog(name + " is already at the highest table version of " + current + ", upgrade aborted");
    return;
  }
  if (version > kTableVersion) {
    UpgradeLog(name + " is already at a higher table version then the current engine version, upgrade aborted");
    return;
  }
  // The index and BLOB files of an encrypted table are scrambled in ways
  // the old layouts do not describe; such a table stays as it is.
  if (header[kEncryptedByte] != 0) Raise(VTDB_OLDVERSION);

  // 2. Every old header is read and checked against its file's size before
  // anything is written.
  TOldDataLayout layout;
  check(ReadOldDataHeader(header.data(), oldData->GetFileSize(), layout));
  std::vector<uint8_t> definitionBytes(static_cast<size_t>(layout.DefinitionsEnd()) - kDataHeaderSize);
  if (!definitionBytes.empty()) ReadAt(*oldData, kDataHeaderSize, definitionBytes.data(), definitionBytes.size());
  check(ReadOldFieldDefinitions(definitionBytes.data(), layout));
  std::vector<TFieldDefinition> fields;
  for (const TOldField& old : layout.fields) fields.push_back(old.definition);

  auto oldIndex = PlainFile(list, inMemory_, base + std::string(kIndexFileExtension));
  open(*oldIndex);
  const int64_t indexSize = oldIndex->GetFileSize();
  std::vector<uint8_t> indexBytes(static_cast<size_t>(std::min<int64_t>(indexSize, kIndexHeaderSize)));
  if (!indexBytes.empty()) ReadAt(*oldIndex, 0, indexBytes.data(), indexBytes.size());
  TOldIndexHeader indexHeader;
  check(ReadOldIndexHeader(indexBytes.data(), indexBytes.size(), version, fields, indexHeader));

  const bool hasBlobs = layout.header.BlobFieldCount > 0;
  std::unique_ptr<TFileHandler> oldBlobs;
  std::array<uint8_t, kBlobHeaderSize> blobHeader{};
  TOldBlobGeometry geometry;
  geometry.blockSize = layout.blobBlockSize;
  if (hasBlobs) {
    oldBlobs = PlainFile(list, inMemory_, base + std::string(kBlobFileExtension));
    open(*oldBlobs);
    const int64_t blobSize = oldBlobs->GetFileSize();
    if (blobSize < static_cast<int64_t>(kBlobHeaderSize)) Raise(VTDB_HEADERCORRUPT);
    ReadAt(*oldBlobs, 0, blobHeader.data(), blobHeader.size());
    check(ReadOldBlobHeader(blobHeader.data(), blobSize, layout.blobBlockSize, geometry));
  }

  UpgradeLog("Upgrade of table " + name + " to version " + current + " started at " + UpgradeDateTime());
  const int stepSize = GetProgressPercent();
  TNewFiles newFiles(list, inMemory_, folder);

  // 3. Field definitions: value texts from the table's own locale formats
  // into the engine's, in a settings object of this upgrade alone.
  TFileHandler newData(list);
  newFiles.Create(newData);
  {
    const TFormatSettings settings = GetLocaleFormatSettings(layout.header.LanguageId, layout.header.SortId);
    TUpgradeStep step(*this, progressWanted, "Upgrading field definitions for " + name, stepSize);
    std::vector<uint8_t> blocks(kFieldDefinitionSize * fields.size(), 0);
    for (size_t i = 0; i < fields.size(); ++i) {
      TFieldDefinition& field = fields[i];
      field.MinValue = UpgradeValueText(field.MinValue, field.DataType, settings);
      field.MaxValue = UpgradeValueText(field.MaxValue, field.DataType, settings);
      field.DefaultValue = UpgradeValueText(field.DefaultValue, field.DataType, settings);
      EncodeFieldDefinition(field, &blocks[i * kFieldDefinitionSize]);
      step.After(static_cast<int64_t>(i + 1), static_cast<int64_t>(fields.size()));
    }
    step.Finish();
    TDataHeader newHeader = layout.header;
    newHeader.ChangeCount += 1;
    newHeader.Version = kTableVersion;
    newHeader.RecordSize = layout.newRecordSize;
    newHeader.HeaderChanged = 0;
    if (version < kLastOldTableVersion)
      newHeader.LastBlobSequence = static_cast<int32_t>(int64_t{newHeader.BlobFieldCount} * layout.slotCount);
    newHeader.EngineVersionStamp = kEngineVersionStamp;
    std::array<uint8_t, kDataHeaderSize> image{};
    EncodeDataHeader(newHeader, image.data());
    WriteAt(newData, 0, image.data(), image.size());
    if (!blocks.empty()) WriteAt(newData, kDataHeaderSize, blocks.data(), blocks.size());
    UpgradeLog("Field definitions of " + name + upgradedTo);
  }

  // 4. Records, in runs of slots.
  {
    TUpgradeStep step(*this, progressWanted, "Upgrading records for " + name, stepSize);
    const size_t oldSize = layout.oldRecordSize;
    const size_t newSize = layout.newRecordSize;
    const int32_t run = static_cast<int32_t>(std::max<size_t>(1, kRunBytes / std::max(oldSize, newSize)));
    std::vector<uint8_t> oldRun(oldSize * static_cast<size_t>(run));
    std::vector<uint8_t> newRun(newSize * static_cast<size_t>(run));
    const int64_t newStart = static_cast<int64_t>(kDataHeaderSize + kFieldDefinitionSize * fields.size());
    for (int32_t first = 1; first <= layout.slotCount; first += run) {
      const int32_t count = std::min(run, layout.slotCount - first + 1);
      ReadAt(*oldData, layout.SlotOffset(first), oldRun.data(), oldSize * static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        int dropped = 0;
        ConvertOldRecord(layout, geometry, first + i, &oldRun[oldSize * static_cast<size_t>(i)],
                         &newRun[newSize * static_cast<size_t>(i)], dropped);
        if (dropped > 0)
          UpgradeLog("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(first + i) +
                     ", error fixed");
        step.After(first + i, layout.slotCount);
      }
      WriteAt(newData, newStart + int64_t{first - 1} * static_cast<int64_t>(newSize), newRun.data(),
              newSize * static_cast<size_t>(count));
    }
    step.Finish();
    newData.CloseFile();
    UpgradeLog(std::to_string(layout.slotCount) + " records of " + name + upgradedTo);
  }
  UpgradeFault(1);

  // 5. Index header: the definitions over an empty index file.
  std::string newIndexName;
  {
    TIndexFile newIndex(nullptr, list);
    newIndex.languageId = layout.header.LanguageId;
    newIndex.sortId = layout.header.SortId;
    newFiles.Create(newIndex);
    const bool old = version < 3;
    TUpgradeStep step(*this, progressWanted && old, "Upgrading index definitions for " + name, stepSize);
    const int count = static_cast<int>(indexHeader.definitions.size());
    for (int slot = 0; slot < count; ++slot) {
      newIndex.SetIndexDefinition(slot, indexHeader.definitions[static_cast<size_t>(slot)]);
      step.After(slot + 1, count);
    }
    newIndex.SetSecondaryIndexCount(indexHeader.secondaryCount);
    newIndex.SetInternalPrimary(indexHeader.internalPrimary);
    TIndexDefinition text = newIndex.GetIndexDefinition(kTextIndex);
    text.KeyFieldCount = indexHeader.text.KeyFieldCount;
    text.KeyFields = indexHeader.text.KeyFields;
    text.KeyFieldDescending = indexHeader.text.KeyFieldDescending;
    newIndex.SetIndexDefinition(kTextIndex, text);
    newIndex.WriteHeader(true);
    newIndex.CloseFile();
    newIndexName = newIndex.fileName;
    if (old) {
      step.Finish();
      UpgradeLog("Index definitions of " + name + upgradedTo);
    } else {
      UpgradeLog("Index header of " + name + upgradedTo);
    }
  }
  UpgradeFault(2);

  // 6. BLOB header and blocks: byte offsets become block numbers.
  TFileHandler newBlobs(list);
  if (hasBlobs) {
    newFiles.Create(newBlobs);
    int dropped = 0;
    ConvertOldBlobHeader(geometry, blobHeader.data(), dropped);
    if (dropped > 0) UpgradeLog("Invalid free block offset in BLOB header of " + name + ", error fixed");
    WriteAt(newBlobs, 0, blobHeader.data(), blobHeader.size());
    UpgradeLog("BLOB header of " + name + upgradedTo);
    TUpgradeStep step(*this, progressWanted, "Upgrading BLOB blocks for " + name, stepSize);
    const size_t blockSize = geometry.blockSize;
    const int32_t run = static_cast<int32_t>(std::max<size_t>(1, kRunBytes / blockSize));
    std::vector<uint8_t> blocks(blockSize * static_cast<size_t>(run));
    for (int32_t first = 1; first <= geometry.blockCount; first += run) {
      const int32_t count = std::min(run, geometry.blockCount - first + 1);
      const int64_t offset =
          static_cast<int64_t>(kBlobHeaderSize) + int64_t{first - 1} * static_cast<int64_t>(blockSize);
      ReadAt(*oldBlobs, offset, blocks.data(), blockSize * static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        int droppedPointers = 0;
        ConvertOldBlock(geometry, &blocks[blockSize * static_cast<size_t>(i)], droppedPointers);
        if (droppedPointers > 0)
          UpgradeLog("Invalid block offset in BLOB block # " + std::to_string(first + i) + " of " + name +
                     ", error fixed");
        step.After(first + i, geometry.blockCount);
      }
      WriteAt(newBlobs, offset, blocks.data(), blockSize * static_cast<size_t>(count));
    }
    step.Finish();
    newBlobs.CloseFile();
    UpgradeLog(std::to_string(geometry.blockCount) + " BLOB blocks of " + name + upgradedTo);
  }
  UpgradeFault(3);

  // 7. The swap: every old file aside as its backup, then every new file in
  // under the table's names. A failure moves back what was moved.
  oldData->CloseFile();
  oldIndex->CloseFile();
  if (oldBlobs) oldBlobs->CloseFile();
  struct TSwap {
    std::string table;
    std::string backup;
    std::string fresh;
  };
  std::vector<TSwap> swaps = {
      {base + std::string(kDataFileExtension), base + std::string(kDataUpgradeExtension), newData.fileName},
      {base + std::string(kIndexFileExtension), base + std::string(kIndexUpgradeExtension), newIndexName}};
  if (hasBlobs)
    swaps.push_back(
        {base + std::string(kBlobFileExtension), base + std::string(kBlobUpgradeExtension), newBlobs.fileName});
  auto rename = [&](const std::string& from, const std::string& to) {
    PlainFile(list, inMemory_, from)->RenameFile(to);
  };
  size_t moved = 0;
  size_t placed = 0;
  try {
    for (const TSwap& swap : swaps) {
      auto backup = PlainFile(list, inMemory_, swap.backup);
      if (backup->FileExists()) backup->DeleteFile();
      rename(swap.table, swap.backup);
      ++moved;
    }
    UpgradeFault(4);
    for (const TSwap& swap : swaps) {
      rename(swap.fresh, swap.table);
      if (++placed == 1) UpgradeFault(5);
    }
  } catch (...) {
    for (size_t i = placed; i-- > 0;) {
      try {
        rename(swaps[i].table, swaps[i].fresh);
      } catch (...) {
      }
    }
    for (size_t i = moved; i-- > 0;) {
      try {
        rename(swaps[i].backup, swaps[i].table);
      } catch (...) {
      }
    }
    throw;
  }
  for (const TSwap& swap : swaps) newFiles.Kept(swap.fresh);

  // 8. The repair rebuilds every index and adopts the BLOB blocks for the
  // records' sequence numbers; its lines go to the upgrade's callbacks.
  const bool wasExclusive = exclusive_;
  TStepProgressCallback repairProgress = std::move(repairProgressCallback_);
  TLogCallback repairLog = std::move(repairLogCallback_);
  repairProgressCallback_ = [this](std::string_view step, int percent) { ForwardRepairProgress(step, percent); };
  repairLogCallback_ = [this](std::string_view text) { ForwardRepairLog(text); };
  auto restore = [&] {
    exclusive_ = wasExclusive;
    repairProgressCallback_ = std::move(repairProgress);
    repairLogCallback_ = std::move(repairLog);
  };
  exclusive_ = true;
  try {
    RepairTable(false, true, progressWanted, logWanted, true);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  UpgradeLog("Upgrade of table " + name + " to version " + current + " completed at " + UpgradeDateTime());
  upgradeProgressCallback_ = nullptr;
  upgradeLogCallback_ = nullptr;
}

}  // namespace vt::tables
