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
#include <functional>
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

// These differ from the .DBK, .IBK and .BBK backups of a restructure, so an upgrade does not
// overwrite those.
constexpr std::string_view kDataUpgradeExtension = ".DUP";
constexpr std::string_view kIndexUpgradeExtension = ".IUP";
constexpr std::string_view kBlobUpgradeExtension = ".BUP";
constexpr std::string_view kNewFileExtension = ".TMP";

// This offset and the next are read from the raw header bytes, before anything has been decoded.
constexpr size_t kVersionByte = 8;
constexpr size_t kEncryptedByte = 86;
// Old records and BLOB blocks are converted in runs of about this many bytes.
constexpr size_t kRunBytes = 65536;

// Indexed by the version byte, so 0 gives "1.00" and 5 gives "3.00".
constexpr std::array<std::string_view, 6> kVersionTexts = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00"};

// A plain handle on one file of the table, closed when it goes.
std::unique_ptr<TFileHandler> PlainFile(TFileList* list, bool inMemory, std::string name) {
  // Only names the file; nothing on disk or in memory is touched until the caller opens, renames
  // or deletes it.
  auto file = std::make_unique<TFileHandler>(list);
  file->inMemory = inMemory;
  file->fileName = std::move(name);
  return file;
}

// The section lasts until the return, so it covers both the seek and the read that relies on the
// position just set.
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
  // A step size of zero or less becomes 1; with zero, After would report on every single item.
  TUpgradeStep(TDataCursor& cursor, bool wanted, std::string step, int stepSize)
      : cursor_(cursor), wanted_(wanted), step_(std::move(step)), stepSize_(stepSize > 0 ? stepSize : 1) {}
  // With a step of 5 and 10 last reported, 14 percent stays silent and 15 is reported. The product
  // is formed in 64 bits, so large counts do not overflow, and a total of zero counts as finished.
  void After(int64_t done, int64_t total) {
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent >= last_ + stepSize_) Report(percent);
  }
  // Closes the gap that step sizes leave: steps of 30 report 30, 60 and 90, and this adds 100. It
  // also gives an empty file its one report, since After is never called for it.
  void Finish() {
    if (last_ < 100) Report(100);
  }

 private:
  // The percentage is remembered even when nobody wants reports, so the arithmetic is the same
  // either way.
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
  // Runs on success and during unwinding alike, so an exception must not leave it. After a
  // successful swap the list is empty.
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
  // A copy would hold the same names and delete files the other one still needs.
  TNewFiles(const TNewFiles&) = delete;
  TNewFiles& operator=(const TNewFiles&) = delete;

  // A new, empty file under a free temporary name, open for writing.
  template <typename THandler>
  void Create(THandler& file) {
    file.inMemory = inMemory_;
    // Tries names until one is found under which no file exists; an empty result means that none
    // was free.
    file.fileName = MakeTempFileName(folder_, kNewFileExtension, [this](const std::string& name) {
      return !PlainFile(list_, inMemory_, name)->FileExists();
    });
    if (file.fileName.empty()) RaiseEngineError(VTDB_WRITEERR, {}, {}, folder_, {});
    file.CreateFile();
    // Entered only once the file has been created, so the destructor never deletes a file this
    // upgrade did not make.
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

// One upgrade's conversion of the old files into new ones beside them, and
// the swap that puts the new ones in.
class TOldTableConversion {
 public:
  using TLog = std::function<void(const std::string&)>;
  // Only gathers names and settings and opens no file. For an in-memory table the folder is empty,
  // so base_ is the bare table name.
  TOldTableConversion(TDataCursor& cursor, TFileList* list, bool inMemory, const std::string& folder,
                      bool progressWanted, TLog log)
      : cursor_(cursor),
        list_(list),
        inMemory_(inMemory),
        base_(folder + cursor.TableName()),
        name_(cursor.TableName()),
        progressWanted_(progressWanted),
        log_(std::move(log)),
        upgradedTo_(" upgraded to latest table version " + TDataCursor::TableVersionText(kTableVersion)),
        newFiles_(list, inMemory, folder) {}

  // Every old header, read and checked against its file's size.
  void ReadOldHeaders(std::unique_ptr<TFileHandler> oldData, const std::array<uint8_t, kDataHeaderSize>& header);
  void ConvertDataFile();
  void ConvertIndexFile();
  void ConvertBlobFile();
  // Every old file aside as its backup, then every new file in under the
  // table's names; a failure moves back what was moved. `fault` is the
  // test seam of steps 4 and 5.
  void SwapFiles(const std::function<void(int)>& fault);

 private:
  // Puts the directory and table name on the error, which the file layer's own exception may lack.
  [[noreturn]] void Raise(TErrorCode code) const {
    RaiseEngineError(code, {}, {}, cursor_.GetDirectoryName(), cursor_.TableName());
  }
  void Check(TErrorCode code) const {
    if (code != VTDB_NONE) Raise(code);
  }
  std::unique_ptr<TFileHandler> OpenOld(std::string_view extension) const {
    auto file = PlainFile(list_, inMemory_, base_ + std::string(extension));
    try {
      file->OpenFile();
    } catch (const EVTDBEngineError& error) {
      Raise(error.ErrorCode());
    }
    return file;
  }
  // The text is completed with the table name. Passing false for wanted silences this step even
  // when the caller asked for progress.
  TUpgradeStep Step(const std::string& text, bool wanted = true) {
    return TUpgradeStep(cursor_, progressWanted_ && wanted, text + name_, cursor_.GetProgressPercent());
  }
  // Valid only once ReadOldHeaders has filled layout_; before that there is no header to ask.
  bool HasBlobs() const { return layout_.header.BlobFieldCount > 0; }
  // An encrypted table keeps the scrambling of every stored part.
  bool Encrypted() const { return layout_.header.Encrypted != 0; }

  TDataCursor& cursor_;
  TFileList* list_;
  bool inMemory_;
  std::string base_;
  std::string name_;
  bool progressWanted_;
  TLog log_;
  std::string upgradedTo_;
  // Filled by ReadOldHeaders and relied on by the conversions and the swap, so that call must come
  // first.
  TOldDataLayout layout_;
  std::vector<TFieldDefinition> fields_;
  TOldIndexHeader indexHeader_;
  TOldBlobGeometry geometry_;
  // Kept unscrambled between reading and conversion; ConvertBlobFile changes it in place and
  // scrambles it just before writing.
  std::array<uint8_t, kBlobHeaderSize> blobHeader_{};
  std::unique_ptr<TFileHandler> oldData_;
  std::unique_ptr<TFileHandler> oldIndex_;
  std::unique_ptr<TFileHandler> oldBlobs_;
  TNewFiles newFiles_;
  // The temporary names chosen by the three conversions, which SwapFiles turns into the table's
  // names. The BLOB name stays empty when the table has no BLOB fields.
  std::string newData_;
  std::string newIndex_;
  std::string newBlobs_;
};

// The data header comes first because its version, encryption mark and BLOB block size decide how
// the other two files are read. No new file exists yet, so a damaged header ends the upgrade with
// nothing to undo.
void TOldTableConversion::ReadOldHeaders(std::unique_ptr<TFileHandler> oldData,
                                         const std::array<uint8_t, kDataHeaderSize>& header) {
  oldData_ = std::move(oldData);
  Check(ReadOldDataHeader(header.data(), oldData_->GetFileSize(), layout_));
  // The size is taken from the layout only after the check above has accepted it against the real
  // file size.
  std::vector<uint8_t> definitions(static_cast<size_t>(layout_.DefinitionsEnd()) - kDataHeaderSize);
  if (!definitions.empty()) ReadAt(*oldData_, kDataHeaderSize, definitions.data(), definitions.size());
  // Unscrambles the copy in memory; the old file itself is never written.
  if (Encrypted()) TDataFile::UnscrambleImage(definitions.data(), definitions.size());
  Check(ReadOldFieldDefinitions(definitions.data(), layout_));
  for (const TOldField& old : layout_.fields) fields_.push_back(old.definition);

  oldIndex_ = OpenOld(kIndexFileExtension);
  // A file shorter than a full header is read as far as it goes, and the reader below receives the
  // actual size to judge it by.
  std::vector<uint8_t> index(static_cast<size_t>(std::min<int64_t>(oldIndex_->GetFileSize(), kIndexHeaderSize)));
  if (!index.empty()) ReadAt(*oldIndex_, 0, index.data(), index.size());
  // From version 3 on the scrambled header has its present length, before that a shorter one. The
  // smaller of that and the bytes read keeps the work within the buffer.
  if (Encrypted())
    TIndexFile::UnscrambleHeader(index.data(),
                                 std::min(index.size(), layout_.version >= 3 ? kIndexHeaderSize : kOldIndexHeaderSize));
  Check(ReadOldIndexHeader(index.data(), index.size(), layout_.version, fields_, indexHeader_));

  // Set even for a table without BLOB fields, because ConvertOldRecord is given the geometry in
  // any case.
  geometry_.blockSize = layout_.blobBlockSize;
  if (!HasBlobs()) return;
  oldBlobs_ = OpenOld(kBlobFileExtension);
  const int64_t size = oldBlobs_->GetFileSize();
  // Checked before the read, which needs a complete header.
  if (size < static_cast<int64_t>(kBlobHeaderSize)) Raise(VTDB_HEADERCORRUPT);
  ReadAt(*oldBlobs_, 0, blobHeader_.data(), blobHeader_.size());
  if (Encrypted()) TBlobFile::UnscrambleHeader(blobHeader_.data());
  Check(ReadOldBlobHeader(blobHeader_.data(), size, layout_.blobBlockSize, geometry_));
}

// Writes the new data file front to back: header, field definitions, then the records at their new
// size.
void TOldTableConversion::ConvertDataFile() {
  TFileHandler file(list_);
  newFiles_.Create(file);
  newData_ = file.fileName;

  // Field definitions: value texts from the table's own locale formats into
  // the engine's, with a settings object of this upgrade alone.
  const TFormatSettings settings = GetLocaleFormatSettings(layout_.header.LanguageId, layout_.header.SortId);
  TUpgradeStep definitionStep = Step("Upgrading field definitions for ");
  std::vector<uint8_t> blocks(kFieldDefinitionSize * fields_.size(), 0);
  for (size_t i = 0; i < fields_.size(); ++i) {
    // A reference, so the upgraded texts stay in fields_ and are not only in the encoded block.
    TFieldDefinition& field = fields_[i];
    field.MinValue = UpgradeValueText(field.MinValue, field.DataType, settings);
    field.MaxValue = UpgradeValueText(field.MaxValue, field.DataType, settings);
    field.DefaultValue = UpgradeValueText(field.DefaultValue, field.DataType, settings);
    EncodeFieldDefinition(field, &blocks[i * kFieldDefinitionSize]);
    definitionStep.After(static_cast<int64_t>(i + 1), static_cast<int64_t>(fields_.size()));
  }
  definitionStep.Finish();
  // Starts from the old values and replaces only what the new format or the conversion changes.
  TDataHeader header = layout_.header;
  header.ChangeCount += 1;
  header.Version = kTableVersion;
  header.RecordSize = layout_.newRecordSize;
  header.HeaderChanged = 0;
  // Versions before the last old one get their sequence counter here, with room for one number per
  // BLOB field in each slot: 2 BLOB fields and 100 slots give 200.
  if (layout_.version < kLastOldTableVersion)
    header.LastBlobSequence = static_cast<int32_t>(int64_t{header.BlobFieldCount} * layout_.slotCount);
  header.EngineVersionStamp = kEngineVersionStamp;
  std::array<uint8_t, kDataHeaderSize> image{};
  EncodeDataHeader(header, image.data());
  WriteAt(file, 0, image.data(), image.size());
  // Scrambled only after encoding, and only the definitions; the header image has already been
  // written as encoded.
  if (Encrypted()) TDataFile::ScrambleImage(blocks.data(), blocks.size());
  if (!blocks.empty()) WriteAt(file, kDataHeaderSize, blocks.data(), blocks.size());
  log_("Field definitions of " + name_ + upgradedTo_);

  // Records, in runs of slots.
  TUpgradeStep recordStep = Step("Upgrading records for ");
  const size_t oldSize = layout_.oldRecordSize;
  const size_t newSize = layout_.newRecordSize;
  // The larger record size decides, so neither buffer exceeds the run size: with 100 and 120 bytes
  // a run has 65536 / 120 = 546 slots. A record larger than a whole run still gets one slot.
  const int32_t run = static_cast<int32_t>(std::max<size_t>(1, kRunBytes / std::max(oldSize, newSize)));
  std::vector<uint8_t> oldRun(oldSize * static_cast<size_t>(run));
  std::vector<uint8_t> newRun(newSize * static_cast<size_t>(run));
  // The new records begin right behind the new definitions, which need not be where the old ones
  // began.
  const int64_t newStart = static_cast<int64_t>(kDataHeaderSize + blocks.size());
  // Slots count from 1 and none is passed over, so a record keeps its physical number, which the
  // later repair and the log lines go by.
  for (int32_t first = 1; first <= layout_.slotCount; first += run) {
    // The last run may be shorter: of 1000 slots in runs of 546, the second starts at 547 and
    // takes 454.
    const int32_t count = std::min(run, layout_.slotCount - first + 1);
    ReadAt(*oldData_, layout_.SlotOffset(first), oldRun.data(), oldSize * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* oldImage = &oldRun[oldSize * static_cast<size_t>(i)];
      uint8_t* newImage = &newRun[newSize * static_cast<size_t>(i)];
      // Converting needs plain bytes on both sides, so the old image is unscrambled at its old
      // size before and the new one scrambled at its new size after.
      if (Encrypted()) TDataFile::UnscrambleImage(oldImage, oldSize);
      int dropped = 0;
      ConvertOldRecord(layout_, geometry_, first + i, oldImage, newImage, dropped);
      if (Encrypted()) TDataFile::ScrambleImage(newImage, newSize);
      // The record is kept, without the BLOB references that pointed nowhere; the log names the
      // slot.
      if (dropped > 0)
        log_("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(first + i) + ", error fixed");
      recordStep.After(first + i, layout_.slotCount);
    }
    WriteAt(file, newStart + int64_t{first - 1} * static_cast<int64_t>(newSize), newRun.data(),
            newSize * static_cast<size_t>(count));
  }
  recordStep.Finish();
  file.CloseFile();
  log_(std::to_string(layout_.slotCount) + " records of " + name_ + upgradedTo_);
}

// No keys are carried over. The new file holds definitions only, and the repair at the end of
// UpgradeLocal fills the indexes from the records.
void TOldTableConversion::ConvertIndexFile() {
  // The definitions over an empty index file, written by the index file's
  // own handler (which also fills the system slots).
  TIndexFile file(nullptr, list_);
  file.languageId = layout_.header.LanguageId;
  file.sortId = layout_.header.SortId;
  file.encrypted = Encrypted();
  newFiles_.Create(file);
  newIndex_ = file.fileName;
  // Below version 3 the definitions themselves had an older form. For versions 3 and 4 the step
  // stays silent and the log speaks of the header alone.
  const bool old = layout_.version < 3;
  TUpgradeStep step = Step("Upgrading index definitions for ", old);
  const int count = static_cast<int>(indexHeader_.definitions.size());
  for (int slot = 0; slot < count; ++slot) {
    file.SetIndexDefinition(slot, indexHeader_.definitions[static_cast<size_t>(slot)]);
    step.After(slot + 1, count);
  }
  file.SetSecondaryIndexCount(indexHeader_.secondaryCount);
  file.SetInternalPrimary(indexHeader_.internalPrimary);
  // Starts from the definition the handler put into the text slot and replaces only the key
  // fields, so its other settings remain those of the new format.
  TIndexDefinition text = file.GetIndexDefinition(kTextIndex);
  text.KeyFieldCount = indexHeader_.text.KeyFieldCount;
  text.KeyFields = indexHeader_.text.KeyFields;
  text.KeyFieldDescending = indexHeader_.text.KeyFieldDescending;
  file.SetIndexDefinition(kTextIndex, text);
  file.WriteHeader(true);
  file.CloseFile();
  if (old) {
    step.Finish();
    log_("Index definitions of " + name_ + upgradedTo_);
  } else {
    log_("Index header of " + name_ + upgradedTo_);
  }
}

// Blocks keep their size and number, so only their contents are converted; block references in
// records and chains need no new numbering.
void TOldTableConversion::ConvertBlobFile() {
  if (!HasBlobs()) return;
  TFileHandler file(list_);
  newFiles_.Create(file);
  newBlobs_ = file.fileName;
  int dropped = 0;
  ConvertOldBlobHeader(geometry_, blobHeader_.data(), dropped);
  if (dropped > 0) log_("Invalid free block offset in BLOB header of " + name_ + ", error fixed");
  if (Encrypted()) TBlobFile::ScrambleHeader(blobHeader_.data());
  WriteAt(file, 0, blobHeader_.data(), blobHeader_.size());
  log_("BLOB header of " + name_ + upgradedTo_);

  TUpgradeStep step = Step("Upgrading BLOB blocks for ");
  const size_t blockSize = geometry_.blockSize;
  // Blocks of 512 bytes give runs of 128; a block larger than the run size is handled singly.
  const int32_t run = static_cast<int32_t>(std::max<size_t>(1, kRunBytes / blockSize));
  std::vector<uint8_t> blocks(blockSize * static_cast<size_t>(run));
  for (int32_t first = 1; first <= geometry_.blockCount; first += run) {
    const int32_t count = std::min(run, geometry_.blockCount - first + 1);
    // One offset serves both files, since header size and block size are the same in the old and
    // the new one.
    const int64_t offset = static_cast<int64_t>(kBlobHeaderSize) + int64_t{first - 1} * static_cast<int64_t>(blockSize);
    ReadAt(*oldBlobs_, offset, blocks.data(), blockSize * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* block = &blocks[blockSize * static_cast<size_t>(i)];
      // As with records, the pointers can be converted only in plain bytes, so scrambling is
      // undone before and put back after.
      if (Encrypted()) TBlobFile::UnscrambleBlock(block, blockSize);
      int droppedPointers = 0;
      ConvertOldBlock(geometry_, block, droppedPointers);
      if (Encrypted()) TBlobFile::ScrambleBlock(block, blockSize);
      if (droppedPointers > 0)
        log_("Invalid block offset in BLOB block # " + std::to_string(first + i) + " of " + name_ + ", error fixed");
      step.After(first + i, geometry_.blockCount);
    }
    WriteAt(file, offset, blocks.data(), blockSize * static_cast<size_t>(count));
  }
  step.Finish();
  file.CloseFile();
  log_(std::to_string(geometry_.blockCount) + " BLOB blocks of " + name_ + upgradedTo_);
}

// Two passes: first each old file goes to its backup name, then each new file takes the freed
// name. The counters say how far each pass got, so a failure undoes just the steps that were
// completed.
void TOldTableConversion::SwapFiles(const std::function<void(int)>& fault) {
  // The handles used for reading are closed first, because the files are about to be renamed.
  oldData_->CloseFile();
  oldIndex_->CloseFile();
  if (oldBlobs_) oldBlobs_->CloseFile();
  struct TSwap {
    std::string table;
    std::string backup;
    std::string fresh;
  };
  std::vector<TSwap> swaps = {
      {base_ + std::string(kDataFileExtension), base_ + std::string(kDataUpgradeExtension), newData_},
      {base_ + std::string(kIndexFileExtension), base_ + std::string(kIndexUpgradeExtension), newIndex_}};
  if (HasBlobs())
    swaps.push_back({base_ + std::string(kBlobFileExtension), base_ + std::string(kBlobUpgradeExtension), newBlobs_});
  auto rename = [this](const std::string& from, const std::string& to) {
    PlainFile(list_, inMemory_, from)->RenameFile(to);
  };
  size_t moved = 0;
  size_t placed = 0;
  try {
    for (const TSwap& swap : swaps) {
      auto backup = PlainFile(list_, inMemory_, swap.backup);
      // A backup from an earlier upgrade would be in the way of the rename.
      if (backup->FileExists()) backup->DeleteFile();
      rename(swap.table, swap.backup);
      // Counted only after the rename has returned, so a rename that failed is not undone.
      ++moved;
    }
    fault(4);
    for (const TSwap& swap : swaps) {
      rename(swap.fresh, swap.table);
      // The test seam fires once, with one new file in place and the others still waiting, which
      // is the mixed state the undo has to handle.
      if (++placed == 1) fault(5);
    }
  } catch (...) {
    // Back as it was: the new files under their temporary names (removed
    // with them), the old ones under the table's names.
    for (size_t i = placed; i-- > 0;) {
      try {
        // New files leave first, because the old ones need those names back. If the index file's
        // rename fails, placed is 1: the new data file returns to its temporary name, then the old
        // files move back.
        rename(swaps[i].table, swaps[i].fresh);
      } catch (...) {
      }
    }
    for (size_t i = moved; i-- > 0;) {
      try {
        // Each step back has its own try, so one that fails does not stop the others, and the
        // first error is the one passed on.
        rename(swaps[i].backup, swaps[i].table);
      } catch (...) {
      }
    }
    throw;
  }
  // Only after the complete swap are the names given up; until then the destructor of newFiles_
  // would remove the files.
  for (const TSwap& swap : swaps) newFiles_.Kept(swap.fresh);
}

}  // namespace

// A version byte beyond the table yields an empty text instead of reading past its end.
std::string TDataCursor::TableVersionText(uint8_t version) {
  return version < kVersionTexts.size() ? std::string(kVersionTexts[version]) : std::string();
}

// Turns the repair's reports into upgrade reports, so the caller sees one continuous operation.
// UpgradeLocal puts this and the log version below into the repair callbacks.
void TDataCursor::ForwardRepairProgress(std::string_view step, int percent) {
  if (upgradeProgressWanted_) ReportUpgradeProgress(step, percent);
}

void TDataCursor::ForwardRepairLog(std::string_view text) {
  if (upgradeLogWanted_) ReportUpgradeLog(text);
}

void TDataCursor::UpgradeLog(const std::string& text) {
  if (upgradeLogWanted_) ReportUpgradeLog(text);
}

// Uses the clock set for repairs when there is one, otherwise the local time.
std::string TDataCursor::UpgradeDateTime() const {
  return FormatRepairDateTime(repairClock_ ? repairClock_() : TStandaloneOwner().LocalNow());
}

void TDataCursor::UpgradeFault(int step) const {
  if (upgradeFaultHook_) upgradeFaultHook_(step);
}

// The stored password of a data header must be one the session holds, or
// one the password callback makes it hold.
void TDataCursor::RequirePassword(const uint8_t* header) {
  // Only the stored password is wanted. The field count is set to zero because the reader receives
  // the bare header, and a count left in it would announce definitions that do not follow.
  TDataHeader values = DecodeDataHeader(header);
  values.FieldCount = 0;
  std::string bare(kDataHeaderSize, '\0');
  EncodeDataHeader(values, reinterpret_cast<uint8_t*>(bare.data()));
  TDataFile reader(nullptr, directory_.FileList());
  reader.ReceiveHeader([&bare] { return bare; });
  const std::string password = reader.GetPassword();
  // Asks again until the right password is held, since the callback may have added a wrong one. It
  // ends with an error once the callback declines.
  while (!Session().HasPassword(password)) {
    if (!CallPasswordCallback()) Raise(VTDB_NOTSUFFTABLERIGHTS);
  }
}

// The buffer must have room for kDataHeaderSize bytes. An open table answers from its header in
// memory, a remote one through the server, and a closed local one from its file.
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
    // The copy below takes a full header, so a reply of another length is refused first.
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
    // The version is saved beforehand because the clearing covers its byte too. The caller gets
    // zeros apart from the version and can tell from it that an upgrade is needed.
    std::memset(buffer, 0, kDataHeaderSize);
    buffer[kVersionByte] = version;
    return;
  }
  if (buffer[kEncryptedByte] != 0) RequirePassword(buffer);
}

void TDataCursor::SetTableAttributes(const std::string& password, const std::string& description,
                                     uint16_t userMajorVersion, uint16_t userMinorVersion, int32_t lastAutoIncValue) {
  // Works on the header of the open table. The change is marked there and not written by this
  // method.
  if (table_ == nullptr) Raise(VTDB_NOTINITIALIZED);
  table_->DataFile().SetTableAttributes(password, description, userMajorVersion, userMinorVersion, lastAutoIncValue);
  table_->DataFile().MarkHeaderChanged();
}

void TDataCursor::UpgradeTable(bool progressWanted, bool logWanted) {
  // The upgrade renames the table's files, so this cursor must not have them open.
  CheckClosed();
  if (Remote()) {
    // The server does the whole upgrade; the two flags tell it which reports to send back.
    BeginCursorRequest(REQUEST_UPGRADETABLE);
    Session().AddRequestParam(tableName_);
    Session().AddRequestValue<uint8_t>(inMemory_);
    Session().AddRequestValue<uint8_t>(progressWanted);
    Session().AddRequestValue<uint8_t>(logWanted);
    FinishRequest();
    return;
  }
  // Kept in members because the forwarding methods and UpgradeLog look at them while the work is
  // running.
  upgradeProgressWanted_ = progressWanted;
  upgradeLogWanted_ = logWanted;
  UpgradeLocal(progressWanted, logWanted);
}

// Leaves early for a table that is current or newer, converts and swaps the files of an older one,
// then has RepairTable build the indexes. An error before the swap is complete leaves the old
// table in place.
void TDataCursor::UpgradeLocal(bool progressWanted, bool logWanted) {
  const std::string folder = inMemory_ ? std::string() : directory_.Path();
  const std::string current = TableVersionText(kTableVersion);

  // The old data header, and the answer for a table that needs nothing.
  auto oldData = PlainFile(directory_.FileList(), inMemory_, folder + tableName_ + std::string(kDataFileExtension));
  try {
    oldData->OpenFile();
  } catch (const EVTDBEngineError& error) {
    Raise(error.ErrorCode());
  }
  std::array<uint8_t, kDataHeaderSize> header{};
  ReadAt(*oldData, 0, header.data(), header.size());
  const uint8_t version = header[kVersionByte];
  // The password is asked for before the version is looked at, so an encrypted table needs it even
  // when there is nothing to upgrade.
  if (header[kEncryptedByte] != 0) RequirePassword(header.data());
  if (version == kTableVersion) {
    UpgradeLog(tableName_ + " is already at the highest table version of " + current + ", upgrade aborted");
    return;
  }
  if (version > kTableVersion) {
    UpgradeLog(tableName_ + " is already at a higher table version then the current engine version, upgrade aborted");
    return;
  }
  {
    // The inner scope ends the conversion before the repair starts: its handles go, and temporary
    // files that were not swapped in are removed.
    TOldTableConversion conversion(*this, directory_.FileList(), inMemory_, folder, progressWanted,
                                   [this](const std::string& line) { UpgradeLog(line); });
    conversion.ReadOldHeaders(std::move(oldData), header);
    UpgradeLog("Upgrade of table " + tableName_ + " to version " + current + " started at " + UpgradeDateTime());
    conversion.ConvertDataFile();
    // The steps are numbered in order, 1 to 3 after the conversions and 4 and 5 within the swap,
    // so a test can break off at each stage.
    UpgradeFault(1);
    conversion.ConvertIndexFile();
    UpgradeFault(2);
    conversion.ConvertBlobFile();
    UpgradeFault(3);
    conversion.SwapFiles([this](int step) { UpgradeFault(step); });
  }

  // The repair rebuilds every index and adopts the BLOB blocks for the
  // records' sequence numbers; its lines go to the upgrade's callbacks.
  const bool wasExclusive = exclusive_;
  // The caller's own repair callbacks are set aside, because RepairTable reports through these
  // members and its lines belong to the upgrade for now.
  TStepProgressCallback repairProgress = std::move(repairProgressCallback_);
  TLogCallback repairLog = std::move(repairLogCallback_);
  repairProgressCallback_ = [this](std::string_view step, int percent) { ForwardRepairProgress(step, percent); };
  repairLogCallback_ = [this](std::string_view text) { ForwardRepairLog(text); };
  // Used on both ways out. It moves the saved callbacks back, so it may run only once.
  auto restore = [&] {
    exclusive_ = wasExclusive;
    repairProgressCallback_ = std::move(repairProgress);
    repairLogCallback_ = std::move(repairLog);
  };
  // The repair runs with exclusive use whatever the caller had chosen; the earlier setting is
  // restored afterwards.
  exclusive_ = true;
  try {
    // The new files are already in place, so a failure here no longer brings back the old table;
    // its files remain as the backups.
    RepairTable(false, true, progressWanted, logWanted, true);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  UpgradeLog("Upgrade of table " + tableName_ + " to version " + current + " completed at " + UpgradeDateTime());
  // A completed upgrade lets go of its callbacks, so they must be set anew before another one.
  upgradeProgressCallback_ = nullptr;
  upgradeLogCallback_ = nullptr;
}

}  // namespace vt::tables
