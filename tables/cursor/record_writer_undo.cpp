// The undo of a write's text-index words and BLOB blocks.
#include "tables/cursor/record_writer_undo.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tables/cursor/data_table.h"

namespace vt::tables {
namespace {

// The block numbers a capture has kept: a memo's chain is short, so its
// numbers are searched in a small list until there are many.
class TSeenBlocks {
 public:
  // False when the number was seen before.
  bool Insert(int32_t number) {
    if (many_.empty()) {
      if (std::find(few_.begin(), few_.end(), number) != few_.end()) return false;
      if (few_.size() < kFew) {
        few_.push_back(number);
        return true;
      }
      many_.insert(few_.begin(), few_.end());
    }
    return many_.insert(number).second;
  }

 private:
  static constexpr size_t kFew = 32;
  std::vector<int32_t> few_;
  std::set<int32_t> many_;
};

}  // namespace

void TDataCursor::CaptureBlobUndo(TBlobUndo& undo) {
  if (table_->DataFile().GetBlobFieldCount() == 0 || !table_->BlobFile().open) return;
  TBlobFile& file = table_->BlobFile();
  undo.firstFree = file.GetFirstFree();
  undo.blockCount = file.GetBlockCount();
  TSeenBlocks seen;
  // Keeps one block's image; answers the next block of its chain, and
  // notes whether the block was kept and the length its head holds. A
  // chain's blocks are read as a load reads them: its head with the blocks
  // after it, the others with as many as the chain has still to come
  // (`chain`: 0 for a free block, -1 for a head, else the blocks to come).
  struct TKept {
    int32_t next = 0;
    bool kept = false;
    int32_t length = 0;
  };
  auto keep = [&](int32_t number, int64_t chain) -> TKept {
    if (number < 1 || number > undo.blockCount || !seen.Insert(number)) return {};
    TBlock* block = nullptr;
    if (chain < 0)
      file.GetChainHead(nullptr, number, block);
    else if (chain > 0)
      file.GetChainBlock(nullptr, number, block, static_cast<int32_t>(std::min<int64_t>(chain, INT32_MAX)));
    else
      file.GetBlock(nullptr, number, block, 1, false);
    std::vector<uint8_t> image(kBlockHeaderSize + file.GetDataCapacity());
    const bool dirty = block->Dirty;
    block->Pack(image.data());
    block->Dirty = dirty;
    const TKept kept{block->Next, true, block->TotalLength};
    file.ReleaseBlock(block);
    undo.blocks.emplace_back(number, std::move(image));
    return kept;
  };
  // The blocks a save of `length` bytes writes, as TBlobBuffer::Save counts
  // them.
  const auto capacity = static_cast<int64_t>(file.GetDataCapacity());
  auto blocksFor = [capacity](int64_t length) -> int64_t {
    return capacity <= 0 ? 1 : std::max<int64_t>(1, (length + capacity - 1) / capacity);
  };
  undo.logReleases = std::none_of(openBlobs_.begin(), openBlobs_.end(),
                                  [](const auto& buffer) { return buffer->Modified && buffer->Size() > 0; });
  int64_t wanted = 0;
  for (const auto& buffer : openBlobs_) {
    undo.buffers.push_back({buffer->Handle(), buffer->FirstBlock, buffer->SequenceNumber, buffer->Modified});
    if (!buffer->Modified || undo.logReleases) continue;
    // The save writes over the old chain as far as its head's length
    // reaches and takes only the blocks beyond those from the free chain;
    // an emptied buffer takes none.
    int64_t reused = 0;
    int64_t headLength = 0;
    for (TKept kept = keep(buffer->FirstBlock, -1); kept.kept;
         kept = keep(kept.next, std::max<int64_t>(1, blocksFor(headLength) - reused))) {
      if (reused++ == 0) headLength = std::max(kept.length, 0);
      if (kept.next == 0) break;
    }
    if (buffer->Size() > 0)
      wanted += std::max<int64_t>(0, blocksFor(buffer->Size()) - std::min(reused, blocksFor(headLength)));
  }
  for (int32_t number = undo.firstFree, taken = 0; number != 0 && taken < wanted; ++taken) {
    // Free blocks come in the reverse order of their release (a deleted
    // memo's blocks one before another): the run of those still wanted
    // that ends here comes in one read, not a read each.
    file.ReadRunEndingAt(nullptr, number, static_cast<int32_t>(wanted - taken));
    number = keep(number, 0).next;
  }
  undo.taken = true;
}

bool TDataCursor::SaveBlobsFor(TBlobUndo& undo) {
  if (!undo.logReleases) return SaveBlobs();
  TBlobFile& file = table_->BlobFile();
  struct TLogScope {
    TBlobFile& file;
    ~TLogScope() { file.releaseLog = nullptr; }
  } scope{file};
  file.releaseLog = &undo.released;
  return SaveBlobs();
}

void TDataCursor::RestoreBlobUndo(const TBlobUndo& undo) {
  if (!undo.taken) return;
  TBlobFile& file = table_->BlobFile();
  for (const auto& entry : undo.blocks) {
    AttemptUndoStep([&] {
      TBlock* block = nullptr;
      file.GetBlock(nullptr, entry.first, block, 1, false);
      block->Unpack(entry.second.data());
      block->MarkDirty();
      file.ReleaseBlock(block);
    });
  }
  for (auto entry = undo.released.rbegin(); entry != undo.released.rend(); ++entry) {
    AttemptUndoStep([&] {
      TBlock* block = nullptr;
      file.GetBlock(nullptr, entry->number, block, 1, false);
      block->SetNext(entry->next);
      block->SetOwner(entry->owner);
      file.ReleaseBlock(block);
    });
  }
  file.SetFirstFree(undo.firstFree);
  // Blocks the save appended to the file are free again.
  for (int32_t number = undo.blockCount + 1; number <= file.GetBlockCount(); ++number) {
    AttemptUndoStep([&] {
      TBlock* block = nullptr;
      file.GetBlock(nullptr, number, block, 1, false);
      file.FreeBlock(block);
      file.ReleaseBlock(block);
    });
  }
  file.MarkHeaderChanged();
  for (const TBlobUndo::TBufferState& state : undo.buffers) {
    TBlobBuffer* buffer = FindBlob(state.handle);
    if (buffer == nullptr) continue;
    buffer->FirstBlock = state.firstBlock;
    buffer->SequenceNumber = state.sequence;
    buffer->Modified = state.modified;
  }
}

std::vector<TDataCursor::TWordChange> TDataCursor::WordChanges(const uint8_t* newRecord, const uint8_t* oldRecord) {
  std::vector<TWordChange> changes;
  auto text = [](const TFieldDefinition& field, const uint8_t* record) {
    const uint8_t* stored = record + field.Offset;
    if (stored[0] == 0 || field.PhysicalSize == 0) return std::string();
    const char* chars = reinterpret_cast<const char*>(stored + 1);
    return std::string(chars, strnlen(chars, field.PhysicalSize));
  };
  for (const TFieldDefinition& field : TextIndexFields()) {
    TWordChange change;
    change.field = field.FieldNumber;
    if (field.DataType == kFieldTypeBlob) {
      // Only a modified buffer changes the memo's words.
      TBlobBuffer* buffer = OpenBlobOf(field, newRecord != nullptr ? newRecord : oldRecord);
      if (buffer == nullptr || !buffer->Modified) continue;
      if (oldRecord != nullptr) change.oldText.assign(buffer->GetLoadedCopy().begin(), buffer->GetLoadedCopy().end());
      if (newRecord != nullptr) change.newText.assign(buffer->GetData(), buffer->GetData() + buffer->Size());
    } else {
      if (oldRecord != nullptr) change.oldText = text(field, oldRecord);
      if (newRecord != nullptr) change.newText = text(field, newRecord);
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

void TDataCursor::UndoWordChanges(const std::vector<TWordChange>& changes, int32_t recordNumber, int32_t oldAutoInc,
                                  int32_t newAutoInc) {
  const bool sameValue = oldAutoInc == newAutoInc;
  for (const TWordChange& change : changes) {
    TLanguageStringList oldWords(languageId_, sortId_);
    TLanguageStringList newWords(languageId_, sortId_);
    AttemptUndoStep([&] {
      SplitTextIndexWords(change.oldText, false, oldWords);
      SplitTextIndexWords(change.newText, false, newWords);
    });
    int index = 0;
    for (int i = 0; i < newWords.Count(); ++i)
      if (!sameValue || !oldWords.Find(newWords[i].text, index))
        AttemptUndoStep([&] { RemoveTextIndexWords(change.field, newWords[i].text, newAutoInc); });
    for (int i = 0; i < oldWords.Count(); ++i)
      if (!sameValue || !newWords.Find(oldWords[i].text, index))
        AttemptUndoStep([&] { AddTextIndexWords(change.field, oldWords[i].text, recordNumber, oldAutoInc); });
  }
}

}  // namespace vt::tables
