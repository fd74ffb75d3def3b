// The cursor's position in its order and the reading of records.
//
// Index order keeps the number of the leaf page that holds the current key,
// the key's slot in it and its sequence number among all keys of the index;
// physical order keeps the current record number and its rank among the
// visible records. Every walk runs inside the read guard: a walk that meets
// another process's change while reading from disk starts again, and after
// a few restarts it runs once under the table's change lock so that a writer
// that never pauses cannot starve it.
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "tables/base/text_helpers.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/filter_evaluation.h"
#include "tables/session/data_session.h"
#include "tables/storage/record.h"

namespace vt::tables {

namespace {

// Restarts a walk may take before it runs under the change lock.
constexpr int kFreeRestarts = 3;
// Records a step's batch reads ahead at most (see PrefetchStepRecords).
constexpr int kMaxStepPrefetch = 32;

bool SameName(std::string_view a, std::string_view b) {
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---------------------------------------------------------------------------
// Read guard

bool TDataCursor::WalkTableChanged() {
  if (guardLocked_ || table_ == nullptr || exclusive_ || unlocked_) return false;
  // The headers are read under the change lock, so that a writer never
  // hands over half-written ones; the guard releases it after the attempt.
  // Taking the lock compares the headers on disk; while it is held no writer
  // of any process or session gets the writer range, so the files cannot
  // change and reading the headers again at every page miss of the walk
  // would find nothing new. Only the cursor's own counters are compared
  // then: another cursor of this table may have taken over a change.
  const bool changed = !table_->ChangeLocked() && table_->ChangeLock();
  if (!changed && !TableChanged()) return false;
  SaveChangeCounters();
  walkRetry_ = true;
  return true;
}

void TDataCursor::NoteTableChanged() {
  SaveChangeCounters();
  recordSetsStale_ = positionStale_ = true;
}

template <typename TBody>
auto TDataCursor::Guarded(TBody body) -> decltype(body()) {
  lastRestarts_ = 0;
  const bool outer = inGuard_;
  inGuard_ = true;
  for (int attempt = 0;; ++attempt) {
    // The last attempt holds the change lock throughout: writers wait for
    // it, so the walk completes.
    const bool locked = attempt >= kFreeRestarts && !exclusive_ && !unlocked_;
    if (locked) {
      if (table_->ChangeLock() || TableChanged()) {
        table_->RefreshIfChanged();
        NoteTableChanged();
      }
      guardLocked_ = true;
    } else {
      CheckForChanges();
    }
    if (PositionOutdated()) positionStale_ = true;
    walkRetry_ = false;
    try {
      // What was built over the old contents is stale: the visible set, the
      // range bounds and the counts. Rebuilt inside the attempt: the rebuild
      // reads pages too, and may meet a change itself.
      if (attempt > 0 || recordSetsStale_) {
        RecountAll();
        recordSetsStale_ = false;
      }
      // Filter bitmaps over contents that changed are rebuilt first.
      if (FilterBitmapsStale()) RefreshFilterBitmaps();
      // A body that did not move the cursor leaves the old position: it is
      // found again by its key (its record number in physical order).
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        if (positionStale_) RelocateByKey();
        guardLocked_ = positionStale_ = false;
        inGuard_ = outer;
        EndReadLock();
        return;
      } else {
        auto result = body();
        if (positionStale_) RelocateByKey();
        guardLocked_ = positionStale_ = false;
        inGuard_ = outer;
        EndReadLock();
        return result;
      }
    } catch (const TRetryWalk&) {
      guardLocked_ = false;
      positionStale_ = true;
      EndReadLock();
      lastRestarts_ = attempt + 1;
    } catch (...) {
      guardLocked_ = false;
      inGuard_ = outer;
      EndReadLock();
      throw;
    }
  }
}

// ---------------------------------------------------------------------------
// Order and index description

void TDataCursor::LoadKeyDescription() {
  keys_.reset();
  indexName_.clear();
  if (indexNumber_ == kPhysicalOrderIndex) return;
  TIndexFile& index = table_->IndexFile();
  const TIndexDefinition definition = index.GetIndexDefinition(indexNumber_);
  indexName_ = definition.IndexName;
  if (PhysicalOrder()) return;
  std::vector<TFieldDefinition> fields;
  TDataFile& data = table_->DataFile();
  for (int i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(data.GetFieldDefinition(i));
  keys_ = std::make_unique<TIndexKeys>(languageId_, sortId_);
  keys_->Load(indexNumber_, definition, fields, tableName_);
}

void TDataCursor::SetIndexNumber(uint8_t number) {
  if (Remote()) Raise(VTDB_INVALIDINDEXNAME);
  if (number == indexNumber_ && (keys_ != nullptr || PhysicalOrder())) return;
  if (number != kPhysicalOrderIndex && number > table_->IndexFile().GetSecondaryIndexCount() &&
      number != kDeletedIndex && number != kTextIndex) {
    Raise(VTDB_INVALIDINDEXNAME);
  }
  // The record to find again in the new order.
  if (!(atBeginning_ && atEnd_)) physicalRecordNumber_ = GetPhysicalRecordNumber();
  const uint8_t previous = indexNumber_;
  indexNumber_ = number;
  try {
    LoadKeyDescription();
  } catch (...) {
    indexNumber_ = previous;
    LoadKeyDescription();
    throw;
  }
  // A place in the old order is none in the new one (its key has the old
  // index's size): the record is found again below by its key in the new
  // order, and a change met before then must not look up the old key.
  currentPage_ = 0;
  DropHeldLeaf();
  positionStale_ = false;
  rangeActive_ = false;
  std::fill(rangeStartKey_.begin(), rangeStartKey_.end(), 0x00);
  std::fill(rangeEndKey_.begin(), rangeEndKey_.end(), 0xFF);
  Guarded([&] { RecountAll(); });
  Resync();
}

void TDataCursor::SetIndexName(std::string_view name) {
  if (Remote()) return RemoteSetIndexName(name);
  const std::string wanted{TrimBlanks(name)};
  if (keys_ != nullptr || PhysicalOrder()) {
    if (indexNumber_ != kPhysicalOrderIndex && SameName(wanted, indexName_)) return;
  }
  TIndexFile& index = table_->IndexFile();
  for (int slot = 0; slot <= index.GetSecondaryIndexCount(); ++slot) {
    if (!SameName(index.GetIndexDefinition(slot).IndexName, wanted)) continue;
    SetIndexNumber(static_cast<uint8_t>(slot));
    return;
  }
  RaiseEngineError(VTDB_INVALIDINDEXNAME, wanted, tableName_, GetDirectoryName(), tableName_);
}

// ---------------------------------------------------------------------------
// Pages of the active index

TPage* TDataCursor::WalkPage(int32_t number) {
  TIndexFile& index = table_->IndexFile();
  // A number at or past NextPageNumber would make a page, not read one.
  if (number < 1 || number >= index.GetNextPageNumber(indexNumber_)) RaiseStaleOrDamaged();
  TPage* page = nullptr;
  if (!index.GetPage(&walkCheck_, indexNumber_, number, false, page)) throw TRetryWalk{};
  if (page->KeyCount == 0 || page->Free) {
    index.ReleasePage(page);
    RaiseStaleOrDamaged();
  }
  return page;
}

void TDataCursor::DonePage(TPage* page) {
  table_->IndexFile().ReleasePage(page);
}

int TDataCursor::CompareFull(const uint8_t* a, const uint8_t* b) const {
  return keys_->CompareKeys(a, b, keys_->KeySize());
}

bool TDataCursor::InRange(const uint8_t* key) const {
  if (!rangeActive_) return true;
  return CompareFull(key, rangeStartKey_.data()) >= 0 && CompareFull(key, rangeEndKey_.data()) <= 0;
}

void TDataCursor::TakeSlot(int32_t page, int slot, int64_t sequence) {
  TPage* leaf = WalkPage(page);
  try {
    TakeSlotOf(*leaf, page, slot, sequence);
  } catch (...) {
    DonePage(leaf);
    throw;
  }
  DonePage(leaf);
}

void TDataCursor::TakeSlotOf(TPage& leaf, int32_t page, int slot, int64_t sequence) {
  currentKey_.assign(reinterpret_cast<const char*>(leaf.EntryAt(slot)), keys_->KeySize());
  physicalRecordNumber_ = leaf.GetValue(slot);
  if (leaf.IsLeaf() && slot >= 1 && slot <= leaf.KeyCount) {
    HoldLeaf(&leaf, page);
  } else {
    DropHeldLeaf();
  }
  currentPage_ = page;
  currentSlot_ = slot;
  sequenceNumber_ = static_cast<int32_t>(sequence);
  leafCrossings_ = 0;
  positionStale_ = betweenKeys_ = false;
  positionIndexChanges_ = table_->IndexFile().GetChangeCount();
}

// The table changed since the position was taken: its leaf page and slot
// may hold other keys now, or the leaf may be free or another page, and its
// sequence number may have moved. The current key is found again; a
// vanished one leaves the cursor on the key before it (betweenKeys_), or at
// beginning when none is left before it. The flags stay.
void TDataCursor::RelocateByKey() {
  positionStale_ = false;
  if (PhysicalOrder()) {
    if (physicalRecordNumber_ >= 1 && physicalRecordNumber_ <= visibleRecords_.RecordCount &&
        visibleRecords_.IsSet(physicalRecordNumber_)) {
      sequenceNumber_ = visibleRecords_.CountBefore(physicalRecordNumber_) + 1;
    }
    return;
  }
  if (keys_ == nullptr || currentPage_ == 0 || (atBeginning_ && atEnd_)) return;
  const bool begin = atBeginning_, end = atEnd_, between = betweenKeys_;
  const std::string key = currentKey_;
  const auto* wanted = reinterpret_cast<const uint8_t*>(key.data());
  int32_t page = 0;
  int slot = 0;
  int64_t sequence = 0;
  if (DescendAtLeast(wanted, page, slot, sequence)) {
    TakeSlot(page, slot, sequence);
    if (currentKey_ == key) {
      betweenKeys_ = between;
      atBeginning_ = begin;
      atEnd_ = end;
      return;
    }
  }
  if (DescendAtMost(wanted, page, slot, sequence)) {
    TakeSlot(page, slot, sequence);
    betweenKeys_ = true;
    atBeginning_ = begin;
    atEnd_ = end;
    return;
  }
  PositionOnFirst();
  if (!(atBeginning_ && atEnd_)) {
    atBeginning_ = true;
    atEnd_ = false;
  }
}

// Walks from the root to the first key not below `key` (the first key of
// the index for a null key). False when there is none.
bool TDataCursor::DescendAtLeast(const uint8_t* key, int32_t& pageNumber, int& slot, int64_t& sequence,
                                 TMissedKey* walk, int* order) {
  if (order != nullptr) *order = kOrderUnknown;
  TIndexFile& index = table_->IndexFile();
  pageNumber = index.GetRootPageNumber(indexNumber_);
  sequence = 1;
  if (pageNumber == 0) return false;
  int32_t parent = 0;
  for (int level = 1;; ++level) {
    if (level > kMaxPathLevels) RaiseStaleOrDamaged();
    TPage* page = WalkPage(pageNumber);
    if (level == 1) NoteWalkRoot(*page);
    int position = 1;
    if (page->IsLeaf()) {
      // The order of the key at `high` against the key, once compared.
      int atHigh = kOrderUnknown;
      if (key != nullptr) {
        int low = 1, high = page->KeyCount + 1;
        while (low < high) {
          const int middle = (low + high) / 2;
          const int compared = CompareFull(page->KeyAt(middle), key);
          if (compared < 0) {
            low = middle + 1;
          } else {
            high = middle;
            atHigh = compared;
          }
        }
        position = low;
      }
      if (walk != nullptr) {
        walk->path.Level = level;
        walk->path.Parents[static_cast<size_t>(level)] = parent;
        walk->path.Slots[static_cast<size_t>(level)] = position - 1;
        walk->leaf = pageNumber;
      }
      sequence += position - 1;
      const int32_t next = page->NextPage;
      const int count = page->KeyCount;
      DonePage(page);
      if (position <= count) {
        slot = position;
        if (order != nullptr) *order = atHigh;
        return true;
      }
      // Every key of the leaf is below: the first of the next leaf.
      TPage* following = LinkedLeaf(pageNumber, next);
      if (following == nullptr) return false;
      DonePage(following);
      pageNumber = next;
      slot = 1;
      return true;
    }
    if (key != nullptr) {
      int low = 1, high = page->KeyCount;
      while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (CompareFull(page->KeyAt(middle), key) <= 0)
          low = middle;
        else
          high = middle - 1;
      }
      position = low;
    }
    sequence += page->KeysBefore(position);
    const int32_t child = page->GetValue(position);
    DonePage(page);
    if (walk != nullptr) {
      walk->path.Parents[static_cast<size_t>(level)] = parent;
      walk->path.Slots[static_cast<size_t>(level)] = position;
    }
    parent = pageNumber;
    pageNumber = child;
  }
}

// Walks from the root to the last key not above `key` (the last key of the
// index for a null key). False when there is none.
bool TDataCursor::DescendAtMost(const uint8_t* key, int32_t& pageNumber, int& slot, int64_t& sequence) {
  TIndexFile& index = table_->IndexFile();
  pageNumber = index.GetRootPageNumber(indexNumber_);
  sequence = 1;
  if (pageNumber == 0) return false;
  for (int level = 1;; ++level) {
    if (level > kMaxPathLevels) RaiseStaleOrDamaged();
    TPage* page = WalkPage(pageNumber);
    if (level == 1) NoteWalkRoot(*page);
    int position = page->KeyCount;
    if (key != nullptr) {
      int low = 0, high = page->KeyCount;
      while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (CompareFull(page->KeyAt(middle), key) <= 0)
          low = middle;
        else
          high = middle - 1;
      }
      position = low;
    }
    if (page->IsLeaf()) {
      const int32_t prior = page->PrevPage;
      DonePage(page);
      if (position >= 1) {
        sequence += position - 1;
        slot = position;
        return true;
      }
      // Every key of the leaf is above: the last of the previous leaf.
      TPage* previous = LinkedLeaf(pageNumber, prior);
      if (previous == nullptr) return false;
      pageNumber = prior;
      slot = previous->KeyCount;
      DonePage(previous);
      sequence -= 1;
      return true;
    }
    position = std::max(position, 1);
    sequence += page->KeysBefore(position);
    const int32_t child = page->GetValue(position);
    DonePage(page);
    pageNumber = child;
  }
}

// ---------------------------------------------------------------------------
// Positions

void TDataCursor::ClearPosition() {
  DropHeldLeaf();
  atBeginning_ = atEnd_ = true;
  sequenceNumber_ = 0;
  physicalRecordNumber_ = 0;
  currentPage_ = 0;
  currentSlot_ = 0;
  leafCrossings_ = 0;
  currentKey_.assign(keys_ != nullptr ? keys_->KeySize() : 0, '\0');
  positionStale_ = betweenKeys_ = false;
  positionIndexChanges_ = table_ != nullptr ? table_->IndexFile().GetChangeCount() : 0;
}

void TDataCursor::PositionOnFirst() {
  if (PhysicalOrder()) {
    if (!visibleRecords_.Any()) return ClearPosition();
    atBeginning_ = atEnd_ = false;
    int32_t record = 0;
    int32_t sequence = 0;
    visibleRecords_.MoveNext(record, 1, sequence);
    physicalRecordNumber_ = record;
    sequenceNumber_ = sequence;
    return;
  }
  if (GetRecordCount() == 0) return ClearPosition();
  int32_t page = 0;
  int slot = 0;
  int64_t sequence = 0;
  if (!DescendToFirst(page, slot, sequence)) return ClearPosition();
  if (!ClampToRange(page, slot, sequence)) return ClearPosition();
  TakeSlot(page, slot, sequence);
  if (!SkipHiddenKeys(true)) return ClearPosition();
  atBeginning_ = atEnd_ = false;
}

bool TDataCursor::DescendToFirst(int32_t& page, int& slot, int64_t& sequence) {
  // Only a range's start is kept: the descent that counted the range
  // serves its moves to the first record. The index's own first key is
  // looked for afresh each time (a return to the beginning re-reads the
  // tree from its root).
  if (!rangeActive_) return DescendAtLeast(nullptr, page, slot, sequence);
  const TIndexFile& index = table_->IndexFile();
  const size_t keySize = keys_->KeySize();
  TFirstPlace& kept = firstPlace_;
  // Page numbers a walk took under one page generation and change count
  // still describe the tree while both stay.
  if (kept.file == &index && kept.generation == index.PageGeneration() && kept.changes == index.GetChangeCount() &&
      kept.index == indexNumber_ && kept.key.size() == keySize &&
      std::memcmp(kept.key.data(), rangeStartKey_.data(), keySize) == 0) {
    page = kept.page;
    slot = kept.slot;
    sequence = kept.sequence;
    // The root's count as that descent noted it.
    walkKeyLimit_ = kept.keyLimit;
    return true;
  }
  kept.file = nullptr;
  if (!DescendAtLeast(rangeStartKey_.data(), page, slot, sequence)) return false;
  kept.file = &index;
  kept.generation = index.PageGeneration();
  kept.changes = index.GetChangeCount();
  kept.index = indexNumber_;
  // The key's memory stays from one range to the next.
  kept.key.assign(rangeStartKey_.begin(), rangeStartKey_.begin() + static_cast<std::ptrdiff_t>(keySize));
  kept.page = page;
  kept.slot = slot;
  kept.sequence = sequence;
  kept.keyLimit = walkKeyLimit_;
  return true;
}

void TDataCursor::PositionOnLast() {
  if (PhysicalOrder()) {
    if (!visibleRecords_.Any()) return ClearPosition();
    atBeginning_ = atEnd_ = false;
    int32_t record = visibleRecords_.RecordCount + 1;
    int32_t sequence = visibleRecords_.CountSet() + 1;
    visibleRecords_.MovePrior(record, 1, sequence);
    physicalRecordNumber_ = record;
    sequenceNumber_ = sequence;
    return;
  }
  if (GetRecordCount() == 0) return ClearPosition();
  int32_t page = 0;
  int slot = 0;
  int64_t sequence = 0;
  if (!DescendAtMost(rangeActive_ ? rangeEndKey_.data() : nullptr, page, slot, sequence)) return ClearPosition();
  if (!ClampToRange(page, slot, sequence)) return ClearPosition();
  TakeSlot(page, slot, sequence);
  if (!SkipHiddenKeys(false)) return ClearPosition();
  atBeginning_ = atEnd_ = false;
}

// One key forward or backward in index order; false (nothing moved) at the
// end of the leaf chain or of the range. A chain that runs past the number
// of keys the tree counts is damaged (a cycle among the leaves).
void TDataCursor::NoteWalkRoot(const TPage& root) {
  // A node's total sums every entry's count: most descents (a look-up)
  // never step, and the first step asks for it instead.
  walkKeyLimit_ = root.IsLeaf() ? root.KeyCount : kWalkKeyLimitUnknown;
}

TPage* TDataCursor::HeldLeaf() const {
  const THeldLeaf& held = heldLeaf_;
  if (held.page == nullptr || held.table != table_ || held.number != currentPage_ || held.index != indexNumber_)
    return nullptr;
  const TIndexFile& index = table_->IndexFile();
  if (held.changes != index.GetChangeCount() || held.removals != index.PageRemovals(indexNumber_)) return nullptr;
  return held.page;
}

void TDataCursor::HoldLeaf(TPage* page, int32_t number) {
  const TIndexFile& index = table_->IndexFile();
  heldLeaf_ = {page,         table_,       number,      index.GetChangeCount(), index.PageRemovals(indexNumber_),
               indexNumber_, kUnknownSlot, kUnknownSlot};
}

bool TDataCursor::HeldSlotInRange(int slot, bool forward) {
  TPage& page = *heldLeaf_.page;
  // The leaf's keys ascend: one search finds the edge of the range in it,
  // and every later step in the leaf compares nothing.
  if (forward) {
    if (heldLeaf_.insideLast == kUnknownSlot) {
      int low = 0, high = page.KeyCount;
      while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (CompareFull(page.KeyAt(middle), rangeEndKey_.data()) <= 0)
          low = middle;
        else
          high = middle - 1;
      }
      heldLeaf_.insideLast = low;
    }
    return slot <= heldLeaf_.insideLast;
  }
  if (heldLeaf_.insideFirst == kUnknownSlot) {
    int low = 1, high = page.KeyCount + 1;
    while (low < high) {
      const int middle = (low + high) / 2;
      if (CompareFull(page.KeyAt(middle), rangeStartKey_.data()) < 0)
        low = middle + 1;
      else
        high = middle;
    }
    heldLeaf_.insideFirst = low;
  }
  return slot >= heldLeaf_.insideFirst;
}

bool TDataCursor::Step(bool forward) {
  if (walkKeyLimit_ == kWalkKeyLimitUnknown) {
    TPage* root = WalkPage(table_->IndexFile().GetRootPageNumber(indexNumber_));
    walkKeyLimit_ = root->TotalKeys();
    DonePage(root);
  }
  // The leaf held since the position was taken is as it was then, and holds
  // the position's key at its slot; one read again is checked.
  TPage* page = HeldLeaf();
  bool pinned = page == nullptr;
  if (pinned) {
    page = WalkPage(currentPage_);
    // The position is no older than the index (PositionOutdated): its leaf
    // holds its key at its slot.
    if (!page->IsLeaf() || currentSlot_ < 1 || currentSlot_ > page->KeyCount ||
        std::memcmp(page->EntryAt(currentSlot_), currentKey_.data(), keys_->KeySize()) != 0) {
      DonePage(page);
      RaiseStaleOrDamaged();
    }
    HoldLeaf(page, currentPage_);
  }
  int32_t pageNumber = currentPage_;
  int slot = currentSlot_;
  int crossing = 0;
  if (forward ? slot < page->KeyCount : slot > 1) {
    slot += forward ? 1 : -1;
  } else {
    const int32_t link = forward ? page->NextPage : page->PrevPage;
    if (pinned) DonePage(page);
    // In a sound chain the walk from the leaf a descent found cannot cross
    // more leaves in one direction than the index has pages.
    crossing = forward ? 1 : -1;
    const int32_t pages = table_->IndexFile().GetNextPageNumber(indexNumber_) - 1;
    if (link != 0 && std::abs(leafCrossings_ + crossing) > pages) RaiseStaleOrDamaged();
    page = LinkedLeaf(pageNumber, link);
    if (page == nullptr) return false;
    pinned = true;
    pageNumber = link;
    slot = forward ? 1 : page->KeyCount;
    HoldLeaf(page, pageNumber);
  }
  const int64_t sequence = sequenceNumber_ + (forward ? 1 : -1);
  if (sequence < 1 || sequence > walkKeyLimit_) {
    if (pinned) DonePage(page);
    RaiseStaleOrDamaged();
  }
  const bool inside = !rangeActive_ || HeldSlotInRange(slot, forward);
  const int32_t record = page->GetValue(slot);
  if (inside) {
    // A step forward in the leaf finds the key before in the position's:
    // only what the new key does not share with it is written.
    if (forward && crossing == 0 && currentKey_.size() == keys_->KeySize()) {
      page->KeyOverPrevious(slot, reinterpret_cast<uint8_t*>(currentKey_.data()));
    } else {
      currentKey_.assign(reinterpret_cast<const char*>(page->EntryAt(slot)), keys_->KeySize());
    }
  }
  if (pinned) DonePage(page);
  if (!inside) return false;
  currentPage_ = pageNumber;
  currentSlot_ = slot;
  sequenceNumber_ = static_cast<int32_t>(sequence);
  physicalRecordNumber_ = record;
  leafCrossings_ += crossing;
  betweenKeys_ = false;
  return true;
}

void TDataCursor::MoveBy(int32_t n) {
  if (n == 0) return;
  if (positionStale_) RelocateByKey();
  if (PhysicalOrder()) {
    // Every step of a scan passes here: an empty set is told apart without
    // counting the whole bitmap.
    if (!visibleRecords_.Any()) return ClearPosition();
    int32_t record = physicalRecordNumber_;
    int32_t sequence = sequenceNumber_;
    if (n < 0) {
      if (!visibleRecords_.MovePrior(record, -n, sequence)) {
        atBeginning_ = true;
        atEnd_ = false;
      }
    } else if (!visibleRecords_.MoveNext(record, n, sequence)) {
      atEnd_ = true;
      atBeginning_ = false;
    }
    physicalRecordNumber_ = record;
    sequenceNumber_ = sequence;
    return;
  }
  // Every caller walks under the guard, which counted the keys afresh: the
  // count's answer of none, without asking it again at every step.
  const bool filtered = FiltersEngaged();
  const bool none =
      filtered ? visibleCount_ == 0 : rangeFirstSequence_ <= 0 || rangeLastSequence_ < rangeFirstSequence_;
  if (none || currentPage_ == 0) return ClearPosition();
  const bool forward = n > 0;
  // On the key before a vanished current key the first step backward
  // lands on that key itself (when the range still holds it).
  bool landHere = betweenKeys_ && !forward;
  betweenKeys_ = false;
  for (int32_t i = 0; i < (forward ? n : -n); ++i) {
    // Keys of records the filters hide are passed over.
    bool moved = landHere ? InRange(reinterpret_cast<const uint8_t*>(currentKey_.data())) : Step(forward);
    landHere = false;
    while (moved && filtered && !IsRecordBitSet(visibleRecords_, physicalRecordNumber_)) moved = Step(forward);
    if (!moved) {
      atEnd_ = forward;
      atBeginning_ = !forward;
      return;
    }
    atBeginning_ = atEnd_ = false;
  }
}

void TDataCursor::PositionOnSequence(int32_t n) {
  if (PhysicalOrder()) {
    if (!visibleRecords_.Any()) return ClearPosition();
    atBeginning_ = atEnd_ = false;
    int32_t record = 0;
    int32_t sequence = 0;
    if (n < 1) {
      PositionOnFirst();
      atBeginning_ = true;
      return;
    }
    if (!visibleRecords_.MoveNext(record, n, sequence)) atEnd_ = true;
    physicalRecordNumber_ = record;
    sequenceNumber_ = sequence;
    return;
  }
  PositionOnFirst();
  if (atBeginning_ && atEnd_) return;
  if (n < sequenceNumber_ - rangeFirstSequence_ + 1) {
    atBeginning_ = true;
    atEnd_ = false;
    return;
  }
  PositionOnLast();
  if (n > sequenceNumber_ - rangeFirstSequence_ + 1) {
    atEnd_ = true;
    atBeginning_ = false;
    return;
  }
  // One descent by the subtree counts to the key with that number.
  TIndexFile& index = table_->IndexFile();
  int64_t wanted = int64_t{n} + rangeFirstSequence_ - 1;
  int64_t before = 0;
  int32_t pageNumber = index.GetRootPageNumber(indexNumber_);
  for (int level = 1;; ++level) {
    if (level > kMaxPathLevels) RaiseStaleOrDamaged();
    TPage* page = WalkPage(pageNumber);
    if (page->IsLeaf()) {
      const int64_t slot = wanted - before;
      const int count = page->KeyCount;
      DonePage(page);
      if (slot < 1 || slot > count) RaiseStaleOrDamaged();
      TakeSlot(pageNumber, static_cast<int>(slot), wanted);
      atBeginning_ = atEnd_ = false;
      if (!SkipHiddenKeys(true)) {
        atEnd_ = true;
        atBeginning_ = false;
      }
      return;
    }
    int position = 1;
    while (position < page->KeyCount && before + page->GetWeight(position) < wanted) {
      before += page->GetWeight(position);
      ++position;
    }
    const int32_t child = page->GetValue(position);
    DonePage(page);
    pageNumber = child;
  }
}

// ---------------------------------------------------------------------------
// Records

int32_t TDataCursor::CountReadAhead(bool forward) {
  // A run of steps may read far ahead (the file keeps such a run beside
  // its cache); a single read after a search reads a buffer at most.
  TDataFile& data = table_->DataFile();
  int64_t cap = stepStreak_ > 1 ? data.ReadAheadSlots() : data.GetRecordsPerBuffer();
  if (PhysicalOrder()) {
    int32_t run = 1;
    for (int32_t r = physicalRecordNumber_ + (forward ? 1 : -1);
         run < cap && r >= 1 && r <= visibleRecords_.RecordCount && visibleRecords_.IsSet(r); r += forward ? 1 : -1) {
      ++run;
    }
    return run;
  }
  if (positionStale_) RelocateByKey();
  if (rangeActive_) {
    cap = std::min(cap, forward ? int64_t{rangeLastSequence_} - sequenceNumber_ + 1
                                : int64_t{sequenceNumber_} - rangeFirstSequence_ + 1);
  }
  cap = std::max<int64_t>(cap, 1);
  TPage* page = WalkPage(currentPage_);
  const int first = std::min<int>(currentSlot_, page->KeyCount);
  int64_t run = 1 + page->CountConsecutive(static_cast<int>(cap - 1), forward, first);
  if (stepStreak_ > 1 && run < cap && first >= 1) {
    // Records stored in key order with gaps (deleted slots, a few stored
    // elsewhere): the span of slots the leaf's next keys fall in, read
    // whole when they fill at least half of it.
    const int64_t from = page->GetValue(first);
    int64_t far = 0;
    int64_t keys = 0;
    int64_t scanned = 0;
    for (int slot = first; slot >= 1 && slot <= page->KeyCount && scanned < cap; slot += forward ? 1 : -1, ++scanned) {
      const int64_t distance = forward ? page->GetValue(slot) - from : from - page->GetValue(slot);
      if (distance < 0 || distance >= cap) continue;
      far = std::max(far, distance);
      ++keys;
    }
    if (keys * 2 >= far + 1) run = std::max(run, far + 1);
  }
  DonePage(page);
  return static_cast<int32_t>(run);
}

// A run of steps in one direction reads, at a miss, the records of as many
// keys ahead in the leaf as it has stepped so far (4 at least, 32 at most),
// no further than the range's end: scattered records come in a few reads
// under one change check each, while a single step after a search reads
// little more than its own record. The bound keeps a batch's memo heads
// within what the BLOB file reads ahead for one batch (half its cache), so
// that none of them is read alone later. A cached record needs no batch,
// unless the run reads memos and has stepped past the keys whose memo heads
// the last batch read: the records ahead may all be cached while their
// heads are not.
void TDataCursor::PrefetchStepRecords(bool forward, bool continuing) {
  stepStreak_ = continuing ? stepStreak_ + 1 : 1;
  if (!continuing) {
    streakReadsBlobs_ = false;
    headsReadTo_ = sequenceNumber_;
  }
  streakForward_ = forward;
  streakSequence_ = sequenceNumber_;
  stepHit_ = nullptr;
  if (PhysicalOrder() || currentPage_ == 0) return;
  TDataFile& data = table_->DataFile();
  TRecord* const hit = data.CachedRecord(physicalRecordNumber_);
  if (hit != nullptr || data.ReadAheadHolds(physicalRecordNumber_)) {
    // The record read that follows at once copies a cached record found
    // here without looking it up again.
    stepHit_ = hit;
    stepHitNumber_ = physicalRecordNumber_;
    const bool headsAhead = forward ? sequenceNumber_ < headsReadTo_ : sequenceNumber_ > headsReadTo_;
    if (!streakReadsBlobs_ || headsAhead || !table_->BlobsTakePart()) return;
    // Memos read ahead in order with their records need no batch: looked
    // at again a batch's length later.
    prefetchNumbers_.assign(1, physicalRecordNumber_);
    data.CachedBlobHeads(prefetchNumbers_, prefetchHeads_);
    const TBlobFile& blobs = table_->BlobFile();
    if (std::all_of(prefetchHeads_.begin(), prefetchHeads_.end(), [&](int32_t head) { return blobs.AtHand(head); })) {
      headsReadTo_ =
          forward ? int64_t{sequenceNumber_} + kMaxStepPrefetch : int64_t{sequenceNumber_} - kMaxStepPrefetch;
      return;
    }
    // The batch below may take the record out of the cache.
    stepHit_ = nullptr;
  }
  int64_t left = std::clamp(stepStreak_, 4, kMaxStepPrefetch);
  if (rangeActive_) {
    left = std::min(left, forward ? int64_t{rangeLastSequence_} - sequenceNumber_ + 1
                                  : int64_t{sequenceNumber_} - rangeFirstSequence_ + 1);
  }
  // Records stored in key order come in one read-ahead run.
  const TReadDirection direction = forward ? TReadDirection::kForward : TReadDirection::kBackward;
  if (stepStreak_ > 1 && !data.ReadAheadRun(&walkCheck_, physicalRecordNumber_, direction, CountReadAhead(forward)))
    throw TRetryWalk{};
  // The lists keep their memory from batch to batch.
  std::vector<int32_t>& numbers = prefetchNumbers_;
  numbers.clear();
  const bool filtered = FiltersEngaged();
  TPage* held = HeldLeaf();
  TPage* page = held != nullptr ? held : WalkPage(currentPage_);
  int32_t keys = 0;
  for (int slot = currentSlot_; slot >= 1 && slot <= page->KeyCount && left > 0;
       slot += forward ? 1 : -1, --left, ++keys) {
    const int32_t record = page->GetValue(slot);
    if (!filtered || IsRecordBitSet(visibleRecords_, record)) numbers.push_back(record);
  }
  if (held == nullptr) DonePage(page);
  if (numbers.size() <= 1) return;
  // The caller reads the records' memos too: their first blocks come under
  // the same change check (each memo read alone would take one of its own).
  const bool heads = streakReadsBlobs_ && table_->BlobsTakePart();
  if (!data.PrefetchRecords(&walkCheck_, numbers)) throw TRetryWalk{};
  if (heads) {
    data.CachedBlobHeads(numbers, prefetchHeads_);
    TBlobFile& blobs = table_->BlobFile();
    blobs.SetReadAheadBound(BlobBlocksAhead());
    bool read = false;
    try {
      read = blobs.PrefetchChainHeads(&walkCheck_, prefetchHeads_);
    } catch (...) {
      blobs.SetReadAheadBound(0);
      throw;
    }
    blobs.SetReadAheadBound(0);
    if (!read) throw TRetryWalk{};
    headsReadTo_ = forward ? int64_t{sequenceNumber_} + keys : int64_t{sequenceNumber_} - keys;
  }
}

int32_t TDataCursor::BlobBlocksAhead() const {
  if (!rangeActive_ || PhysicalOrder() || table_ == nullptr) return 0;
  const int64_t rows = std::max<int64_t>(1, streakForward_ ? int64_t{rangeLastSequence_} - sequenceNumber_ + 1
                                                           : int64_t{sequenceNumber_} - rangeFirstSequence_ + 1);
  const int32_t records = std::max<int32_t>(1, table_->IndexFile().GetRecordCount());
  const int32_t blocks = table_->BlobFile().GetBlockCount();
  // Half as much again as the average memo, and a block for the rounding;
  // worked out again only when the counts moved (every memo read asks).
  if (records != blobsPerRow_.records || blocks != blobsPerRow_.blocks) {
    blobsPerRow_ = {records, blocks, (int64_t{blocks} * 3 + int64_t{records} * 2 - 1) / (int64_t{records} * 2) + 1};
  }
  return static_cast<int32_t>(std::min<int64_t>(rows * blobsPerRow_.perRow, INT32_MAX));
}

void TDataCursor::ReadCurrentRecord(bool forward) {
  const int32_t number = GetPhysicalRecordNumber();
  if (number == 0) {
    currentRecord_.assign(recordBufferSize_, 0);
    return;
  }
  TDataFile& data = table_->DataFile();
  currentRecord_.resize(recordBufferSize_);
  // An image at hand (cached, or a slot of the read-ahead run) is copied
  // from where it lies: a step pins no entry, and a slot of the run takes
  // none, so a scan takes no cache entry a step. The step's batch may have
  // found it in the cache just before.
  TRecord* const hit = stepHitNumber_ == number ? stepHit_ : nullptr;
  stepHit_ = nullptr;
  if (const size_t copied = hit != nullptr ? data.CopyCachedImage(hit, number, currentRecord_.data(), recordBufferSize_)
                                           : data.CopyImageAtHand(number, currentRecord_.data(), recordBufferSize_)) {
    if (copied < recordBufferSize_) std::memset(currentRecord_.data() + copied, 0, recordBufferSize_ - copied);
    if (hasComputedFields_) ComputeFields(currentRecord_.data());
    return;
  }
  // Only the run of slots the cursor will visit next is read: in index
  // order a scattered record is read alone, not with a buffer of
  // neighbours the walk never asks for.
  TRecord* record = nullptr;
  const TReadDirection direction = forward ? TReadDirection::kForward : TReadDirection::kBackward;
  bool got = false;
  try {
    const int32_t run = data.IsCached(number) ? 1 : CountReadAhead(forward);
    got = data.GetRecordRun(&walkCheck_, number, direction, run, record);
  } catch (...) {
    // A read that failed leaves no record.
    currentRecord_.assign(recordBufferSize_, 0);
    throw;
  }
  if (!got) throw TRetryWalk{};
  // Every step writes the whole buffer: the image, then zeros past it
  // (computed fields, or a short image).
  const size_t copied =
      std::min<size_t>(record->Image.size(), std::min<size_t>(data.GetRecordSize(), recordBufferSize_));
  std::memcpy(currentRecord_.data(), record->Image.data(), copied);
  std::memset(currentRecord_.data() + copied, 0, recordBufferSize_ - copied);
  data.ReleaseRecord(record);
  if (hasComputedFields_) ComputeFields(currentRecord_.data());
}

int32_t TDataCursor::GetPhysicalRecordNumber() {
  if (Remote() || PhysicalOrder()) return physicalRecordNumber_;
  if (currentPage_ == 0 || (atBeginning_ && atEnd_)) return 0;
  // Taken with the key (TakeSlot, Step): no page is read, so that a caller
  // outside a walk never meets another process's change here.
  return physicalRecordNumber_;
}

int32_t TDataCursor::GetSequenceNumber() const {
  if (Remote() || PhysicalOrder()) return sequenceNumber_;
  if (sequenceNumber_ <= 0) return 0;
  return sequenceNumber_ - rangeFirstSequence_ + 1;
}

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) const {
  if (buffer != nullptr) std::memset(buffer, 0, recordBufferSize_);
}

void TDataCursor::CheckResult(TErrorCode code, std::string_view name) const {
  if (code == VTDB_NONE) return;
  RaiseEngineError(code, name, tableName_, GetDirectoryName(), tableName_);
}

// ---------------------------------------------------------------------------
// Record sets and counts

void TDataCursor::BuildVisibleRecords() {
  if (table_ == nullptr) return;
  // With active filters the visible set is their intersection with the
  // live records and the range, rebuilt inside the next guarded walk.
  if (FiltersEngaged()) {
    filterBitmapsStale_ = true;
    return;
  }
  // In index order without filters the index and its range decide what is
  // shown: the set is never consulted (filters and physical order build
  // their own), so it holds nothing, and a range change, which recounts,
  // does not clear a bit for every slot of the table.
  if (!PhysicalOrder()) {
    visibleRecords_.SetRecordCount(0);
    return;
  }
  // In physical order the visible records are the live ones: the table's
  // live-record count and its deleted-record index name them, so no record
  // is read (an open of a large table would otherwise read all of it).
  bool changed = false;
  BuildLiveRecordsBitmap(changed);
  visibleRecords_.Assign(liveRecords_);
}

void TDataCursor::ComputeRangeBounds() {
  if (table_ == nullptr) return;
  rangeFirstSequence_ = 1;
  rangeLastSequence_ = table_->IndexFile().GetRecordCount();
  if (PhysicalOrder() || keys_ == nullptr) return;
  const int32_t root = table_->IndexFile().GetRootPageNumber(indexNumber_);
  if (root == 0) {
    rangeFirstSequence_ = rangeLastSequence_ = 0;
    return;
  }
  if (!rangeActive_) {
    TPage* page = WalkPage(root);
    walkKeyLimit_ = page->TotalKeys();
    rangeLastSequence_ = static_cast<int32_t>(walkKeyLimit_);
    DonePage(page);
    return;
  }
  if (CompareFull(rangeStartKey_.data(), rangeEndKey_.data()) > 0) {
    rangeFirstSequence_ = 0;
    rangeLastSequence_ = 0;
    return;
  }
  int32_t page = 0;
  int slot = 0;
  int64_t first = 0;
  int64_t last = 0;
  if (!DescendToFirst(page, slot, first)) {
    rangeFirstSequence_ = 0;
    rangeLastSequence_ = DescendAtMost(rangeEndKey_.data(), page, slot, last) ? static_cast<int32_t>(last) : 0;
    return;
  }
  rangeFirstSequence_ = static_cast<int32_t>(first);
  // A range that ends inside the leaf of its first key is counted from
  // that leaf: the keys before its slot 1 number `first - slot`, so the
  // last key not above the end has that number plus its slot (0 when the
  // end lies below every key of the index).
  TPage* leaf = WalkPage(page);
  const int count = leaf->KeyCount;
  if (leaf->IsLeaf() && slot >= 1 && slot <= count && CompareFull(leaf->KeyAt(count), rangeEndKey_.data()) > 0) {
    int low = 0, high = count;
    while (low < high) {
      const int middle = (low + high + 1) / 2;
      if (CompareFull(leaf->KeyAt(middle), rangeEndKey_.data()) <= 0)
        low = middle;
      else
        high = middle - 1;
    }
    DonePage(leaf);
    rangeLastSequence_ = static_cast<int32_t>(std::max<int64_t>(0, first - slot + low));
    return;
  }
  DonePage(leaf);
  rangeLastSequence_ = DescendAtMost(rangeEndKey_.data(), page, slot, last) ? static_cast<int32_t>(last) : 0;
}

void TDataCursor::RecountAll() {
  BuildVisibleRecords();
  ComputeRangeBounds();
}

int32_t TDataCursor::GetRecordCount() {
  if (Remote()) return remoteRecordCount_;
  if (table_ == nullptr) return 0;
  // Asked from outside a walk, the count is a read of its own: it sees what
  // other cursors and processes changed since the cursor's last step.
  if (!inGuard_) Guarded([] {});
  if (FiltersEngaged()) return visibleCount_;
  if (PhysicalOrder()) return visibleRecords_.CountSet();
  if (rangeFirstSequence_ <= 0 || rangeLastSequence_ <= 0) return 0;
  return std::max(0, rangeLastSequence_ - rangeFirstSequence_ + 1);
}

void TDataCursor::SetRangeKeys(const uint8_t* startKey, const uint8_t* endKey, bool resync) {
  if (PhysicalOrder() || keys_ == nullptr) return;
  // The held leaf's edges of the range belong to the old range.
  DropHeldLeaf();
  std::fill(rangeStartKey_.begin(), rangeStartKey_.end(), 0);
  std::fill(rangeEndKey_.begin(), rangeEndKey_.end(), 0);
  if (startKey != nullptr) std::memcpy(rangeStartKey_.data(), startKey, keys_->KeySize());
  if (endKey != nullptr) std::memcpy(rangeEndKey_.data(), endKey, keys_->KeySize());
  rangeActive_ = true;
  Guarded([&] { RecountAll(); });
  if (resync) return Resync();
  ClearPosition();
  currentRecord_.assign(recordBufferSize_, 0);
}

void TDataCursor::ResetRange() {
  if (Remote()) return RemoteResetRange();
  DropHeldLeaf();
  std::fill(rangeStartKey_.begin(), rangeStartKey_.end(), 0x00);
  std::fill(rangeEndKey_.begin(), rangeEndKey_.end(), 0xFF);
  rangeActive_ = false;
  Guarded([&] { RecountAll(); });
  Resync();
}

// ---------------------------------------------------------------------------
// Operations

void TDataCursor::SetToBegin() {
  if (Remote()) return RemoteSetToBegin();
  Guarded([&] {
    PositionOnFirst();
    if (!(atBeginning_ && atEnd_)) {
      // In index order no step back reaches past the first key of the order
      // or range, which the position holds now: the step is taken only where
      // hidden keys may lie before it (the step stands on them) and in
      // physical order. A range that begins at a leaf's first key would read
      // the leaf before for nothing.
      if (PhysicalOrder() || FiltersEngaged()) MoveBy(-1);
      atBeginning_ = true;
      atEnd_ = false;
    }
    ReadCurrentRecord(true);
  });
}

void TDataCursor::SetToEnd() {
  if (Remote()) return RemoteSetToEnd();
  Guarded([&] {
    PositionOnLast();
    if (!(atBeginning_ && atEnd_)) {
      MoveBy(1);
      atEnd_ = true;
      atBeginning_ = false;
    }
    ReadCurrentRecord(false);
  });
}

bool TDataCursor::SetToSequenceNumber(int32_t n) {
  if (Remote()) return RemoteSetToSequenceNumber(n);
  return Guarded([&] {
    PositionOnSequence(n);
    ReadCurrentRecord(true);
    return !atBeginning_ && !atEnd_ && GetSequenceNumber() == n;
  });
}

TErrorCode TDataCursor::ReadStep(bool forward, uint8_t* buffer) {
  // A relocated position may stand at beginning now (nothing is left
  // before its vanished key): the step starts from there.
  if (positionStale_) RelocateByKey();
  const bool restart = forward ? atBeginning_ : atEnd_;
  // A step from where the last one ended, in its direction, continues its run.
  const bool continuing =
      !restart && stepStreak_ > 0 && forward == streakForward_ && sequenceNumber_ == streakSequence_;
  if (restart) {
    if (forward)
      PositionOnFirst();
    else
      PositionOnLast();
  } else {
    MoveBy(forward ? 1 : -1);
  }
  if (forward ? atEnd_ : atBeginning_) {
    ClearRecordBuffer(buffer);
    return forward ? VTDB_EOF : VTDB_BOF;
  }
  PrefetchStepRecords(forward, continuing);
  ReadCurrentRecord(forward);
  if (buffer != nullptr) std::memcpy(buffer, currentRecord_.data(), recordBufferSize_);
  return VTDB_NONE;
}

TErrorCode TDataCursor::GetNextRecord(uint8_t* buffer) {
  if (Remote()) return RemoteReadStep(true, buffer);
  // A restart repeats the step from where it began.
  const int32_t page = currentPage_, sequence = sequenceNumber_, physical = physicalRecordNumber_;
  const int slot = currentSlot_;
  const bool begin = atBeginning_, end = atEnd_;
  // Kept in a member whose memory stays: a step takes none.
  stepStartKey_.assign(currentKey_);
  const int32_t crossings = leafCrossings_;
  const bool between = betweenKeys_;
  // Nothing before the first run of the body moves the cursor: only a
  // body that ran leaves a position to undo.
  bool ran = false;
  return Guarded([&] {
    if (ran) {
      currentPage_ = page, currentSlot_ = slot, sequenceNumber_ = sequence, physicalRecordNumber_ = physical;
      atBeginning_ = begin, atEnd_ = end, currentKey_.assign(stepStartKey_);
      leafCrossings_ = crossings, betweenKeys_ = between;
    }
    ran = true;
    return ReadStep(true, buffer);
  });
}

TErrorCode TDataCursor::GetPriorRecord(uint8_t* buffer) {
  if (Remote()) return RemoteReadStep(false, buffer);
  const int32_t page = currentPage_, sequence = sequenceNumber_, physical = physicalRecordNumber_;
  const int slot = currentSlot_;
  const bool begin = atBeginning_, end = atEnd_;
  // Kept in a member whose memory stays: a step takes none.
  stepStartKey_.assign(currentKey_);
  const int32_t crossings = leafCrossings_;
  const bool between = betweenKeys_;
  // Nothing before the first run of the body moves the cursor: only a
  // body that ran leaves a position to undo.
  bool ran = false;
  return Guarded([&] {
    if (ran) {
      currentPage_ = page, currentSlot_ = slot, sequenceNumber_ = sequence, physicalRecordNumber_ = physical;
      atBeginning_ = begin, atEnd_ = end, currentKey_.assign(stepStartKey_);
      leafCrossings_ = crossings, betweenKeys_ = between;
    }
    ran = true;
    return ReadStep(false, buffer);
  });
}

TErrorCode TDataCursor::ReadRecordBlock(int32_t& count, uint8_t* buffer) {
  if (Remote()) return RemoteReadRecordBlock(count, buffer);
  const int32_t wanted = count;
  count = 0;
  if (atEnd_ && !atBeginning_) return VTDB_EOF;
  TErrorCode result = VTDB_NONE;
  for (int32_t i = 0; i < wanted; ++i) {
    result = GetNextRecord(buffer + static_cast<size_t>(i) * recordBufferSize_);
    if (result != VTDB_NONE) break;
    ++count;
  }
  return result;
}

TErrorCode TDataCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
  if (Remote()) return RemoteGetCurrentRecord(buffer, lock);
  if (lock && buffer != nullptr) {
    const bool pessimistic = Session().LockProtocol() == TLockProtocol::lpPessimistic;
    if (pessimistic) WriteLockRecord(exclusive_ ? 0 : GetPhysicalRecordNumber());
    if (!exclusive_ || !pessimistic) {
      Guarded([&] { ReadCurrentRecord(true); });
      const size_t length = table_->DataFile().GetRecordSize();
      if (std::memcmp(buffer, currentRecord_.data(), std::min<size_t>(length, recordBufferSize_)) != 0) {
        if (pessimistic) WriteUnlockRecord();
        Raise(VTDB_KEYORRECDELETED);
      }
    }
  }
  if (atBeginning_ && atEnd_) {
    ClearRecordBuffer(buffer);
    return VTDB_NOCURRREC;
  }
  if (atBeginning_ || atEnd_) {
    ClearRecordBuffer(buffer);
    return atBeginning_ ? VTDB_BOF : VTDB_EOF;
  }
  Guarded([&] { ReadCurrentRecord(true); });
  if (buffer != nullptr) std::memcpy(buffer, currentRecord_.data(), recordBufferSize_);
  return VTDB_NONE;
}

void TDataCursor::FindNearestVisibleRecord(int32_t n) {
  int32_t record = n - 1;
  int32_t sequence = 0;
  if (n >= 1 && n <= visibleRecords_.RecordCount && visibleRecords_.IsSet(n)) {
    record = n;
  } else if (!visibleRecords_.MoveNext(record, 1, sequence)) {
    record = std::min(n + 1, visibleRecords_.RecordCount + 1);
    if (!visibleRecords_.MovePrior(record, 1, sequence)) return ClearPosition();
  }
  atBeginning_ = atEnd_ = false;
  physicalRecordNumber_ = record;
  sequenceNumber_ = visibleRecords_.CountBefore(record) + 1;
}

void TDataCursor::SetToPhysicalRecord(int32_t n) {
  if (!PhysicalOrder() || n == 0) return;
  Guarded([&] {
    const int32_t slots = table_->DataFile().GetSlotCount();
    FindNearestVisibleRecord(std::clamp(n, 1, std::max(slots, 1)));
    ReadCurrentRecord(true);
  });
}

void TDataCursor::Resync() {
  ResyncAt(nullptr);
}

void TDataCursor::ResyncAt(const TKeyPlace* place) {
  if (Remote() || table_ == nullptr) return;
  // Only a first attempt finds the files as the write left them.
  const TKeyPlace* known = rangeActive_ ? nullptr : place;
  Guarded([&] {
    const TKeyPlace* given = known;
    known = nullptr;
    if (PhysicalOrder()) {
      if (!visibleRecords_.Any()) {
        ClearPosition();
      } else {
        const bool begin = atBeginning_, end = atEnd_;
        FindNearestVisibleRecord(std::max(physicalRecordNumber_, 1));
        if (begin != end) atBeginning_ = begin, atEnd_ = end;
      }
    } else if (GetRecordCount() == 0) {
      ClearPosition();
    } else {
      // The key of the current record in the new order, or the nearest.
      std::vector<uint8_t> key(keys_->KeySize(), 0);
      const bool begin = atBeginning_, end = atEnd_;
      const bool nowhere = begin && end;
      if (!nowhere && !currentRecord_.empty() && given == nullptr) keys_->BuildKey(currentRecord_.data(), key.data());
      int32_t page = 0;
      int slot = 0;
      int64_t sequence = 0;
      const uint8_t* probe = nowhere ? nullptr : key.data();
      if (given != nullptr && !nowhere) {
        TakeSlot(given->page, given->slot, given->sequence);
        atBeginning_ = atEnd_ = false;
        if (!SkipHiddenKeys(true)) PositionOnLast();
      } else if (rangeActive_ && (nowhere || CompareFull(key.data(), rangeStartKey_.data()) < 0)) {
        PositionOnFirst();
      } else if (rangeActive_ && CompareFull(key.data(), rangeEndKey_.data()) > 0) {
        PositionOnLast();
      } else if (DescendAtLeast(probe, page, slot, sequence)) {
        TakeSlot(page, slot, sequence);
        atBeginning_ = atEnd_ = false;
        if (!InRange(reinterpret_cast<const uint8_t*>(currentKey_.data())) || !SkipHiddenKeys(true)) PositionOnLast();
      } else {
        PositionOnLast();
      }
      if (!(atBeginning_ && atEnd_)) {
        if (nowhere || begin) {
          atBeginning_ = true;
          atEnd_ = false;
        } else if (end) {
          atEnd_ = true;
          atBeginning_ = false;
        }
      }
    }
    ReadCurrentRecord(true);
  });
}

}  // namespace vt::tables

namespace vt::tables {

// ---------------------------------------------------------------------------
// Keys

bool TDataCursor::GotoKeyLocal(const uint8_t* key, bool nearest, TMissedKey* missed) {
  if (missed != nullptr) missed->file = nullptr;
  // The walk's path, kept when the index lacks the key and when its leaf
  // holds it (for `record`, at `slot`).
  auto keepMissed = [&](int32_t record = 0, int slot = 0) {
    TIndexFile& index = table_->IndexFile();
    missed->file = &index;
    missed->generation = index.PageGeneration();
    missed->changes = index.GetChangeCount();
    missed->slot = indexNumber_;
    missed->found = record != 0;
    missed->record = record;
    if (record != 0) missed->path.Slots[static_cast<size_t>(missed->path.Level)] = slot;
    missed->key.assign(key, key + keys_->KeySize());
  };
  if (GetRecordCount() == 0) {
    ClearPosition();
    return false;
  }
  if (rangeActive_ && CompareFull(key, rangeStartKey_.data()) < 0) {
    PositionOnFirst();
    return false;
  }
  if (rangeActive_ && CompareFull(key, rangeEndKey_.data()) > 0) {
    PositionOnLast();
    return false;
  }
  int32_t page = 0;
  int slot = 0;
  int64_t sequence = 0;
  int order = kOrderUnknown;
  if (!DescendAtLeast(key, page, slot, sequence, missed, &order)) {
    if (missed != nullptr) keepMissed();
    // Above every key: the last one, standing at end.
    if (nearest) {
      PositionOnLast();
      if (!(atBeginning_ && atEnd_)) atEnd_ = true;
    }
    return false;
  }
  // The leaf is held until the cursor takes its slot from it.
  TPage* leaf = WalkPage(page);
  bool hidden = false;
  bool exact = false;
  bool taken = false;
  try {
    const int32_t holder = leaf->GetValue(slot);
    // A key of a record the filters hide is no match.
    hidden = HiddenByFilter(holder);
    // The walk compared the key it stopped at, unless it went on to the
    // next leaf.
    const bool equal = (order != kOrderUnknown ? order : CompareFull(leaf->EntryAt(slot), key)) == 0;
    exact = equal && !hidden;
    const bool inside = InRange(leaf->EntryAt(slot));
    if (missed != nullptr && !equal) keepMissed();
    // A key found past the walk's leaf (the first of the next) is not kept.
    if (missed != nullptr && exact && page == missed->leaf && holder != 0) keepMissed(holder, slot);
    taken = (exact || nearest) && inside;
    if (taken) TakeSlotOf(*leaf, page, slot, sequence);
  } catch (...) {
    DonePage(leaf);
    throw;
  }
  DonePage(leaf);
  if (!exact && !nearest) return false;
  if (!taken) {
    PositionOnLast();
    if (!(atBeginning_ && atEnd_)) atEnd_ = true;
    return false;
  }
  atBeginning_ = atEnd_ = false;
  if (hidden && !SkipHiddenKeys(true)) {
    // No visible key after it: standing at end.
    PositionOnLast();
    if (!(atBeginning_ && atEnd_)) atEnd_ = true;
  }
  return exact;
}

void TDataCursor::RunGuarded(const std::function<void()>& body) {
  Guarded(body);
}

// From a key of a record the filters hide, the next visible key in the
// direction; false when none is left (the position is then undefined).
bool TDataCursor::SkipHiddenKeys(bool forward) {
  while (HiddenByFilter(physicalRecordNumber_)) {
    if (!Step(forward)) return false;
  }
  return true;
}

bool TDataCursor::GotoKey(const uint8_t* key, bool nearest) {
  if (PhysicalOrder() || keys_ == nullptr) return false;
  return Guarded([&] {
    const bool found = GotoKeyLocal(key, nearest);
    ReadCurrentRecord(true);
    return found;
  });
}

bool TDataCursor::FindKey(bool keyGiven, const uint8_t* buffer, uint8_t* result, uint8_t partialLength, bool nearest,
                          int32_t fieldCount) {
  if (PhysicalOrder() || keys_ == nullptr) return false;
  if (Remote()) return RemoteFindKey(keyGiven, buffer, result, partialLength, nearest, fieldCount);
  // On the stack: a look-up takes no allocation.
  std::array<uint8_t, kMaxKeyBytes> key{};
  if (keyGiven)
    std::memcpy(key.data(), buffer, keys_->KeySize());
  else
    keys_->BuildKey(buffer, key.data());
  const bool unique = keys_->Definition().Unique != 0;
  const bool partial =
      (fieldCount > 0 && fieldCount < keys_->KeyFieldCount()) || !unique || (fieldCount == 0 && partialLength > 0);
  size_t prefix = keys_->KeySize();
  if (partial) {
    if (fieldCount == 0 && partialLength == 0) fieldCount = keys_->KeyFieldCount();
    prefix = keys_->PrefixLength(static_cast<size_t>(fieldCount), partialLength);
    TKeyBounds bounds(languageId_, sortId_);
    bounds.SetIndex(keys_->BoundIndex());
    keys_->FillSearchKey(bounds, key.data(), prefix, false);
  }
  return Guarded([&] {
    bool found = false;
    if (partial) {
      GotoKeyLocal(key.data(), true);
      found = !(atBeginning_ && atEnd_) &&
              keys_->CompareKeys(reinterpret_cast<const uint8_t*>(currentKey_.data()), key.data(), prefix) == 0;
    } else {
      found = GotoKeyLocal(key.data(), nearest, &missedKey_);
    }
    if (atEnd_ && !atBeginning_) PositionOnLast();
    ReadCurrentRecord(true);
    if (result != nullptr) std::memcpy(result, currentRecord_.data(), recordBufferSize_);
    return found;
  });
}

void TDataCursor::PrefixKey(const uint8_t* source, bool keyGiven, int32_t fieldCount, bool last,
                            std::vector<uint8_t>& key) {
  key.assign(kMaxKeyBytes, 0);
  if (source == nullptr) return;
  if (keyGiven)
    std::memcpy(key.data(), source, keys_->KeySize());
  else
    keys_->BuildKey(source, key.data());
  const bool unique = keys_->Definition().Unique != 0;
  if (!((fieldCount > 0 && fieldCount < keys_->KeyFieldCount()) || !unique)) return;
  if (fieldCount == 0) fieldCount = keys_->KeyFieldCount();
  TKeyBounds bounds(languageId_, sortId_);
  bounds.SetIndex(keys_->BoundIndex());
  keys_->FillSearchKey(bounds, key.data(), keys_->PrefixLength(static_cast<size_t>(fieldCount), 0), last);
}

void TDataCursor::SetRange(bool keyGiven, const uint8_t* start, int32_t endFieldCount, const uint8_t* end,
                           int32_t startFieldCount, bool resync) {
  if (PhysicalOrder() || keys_ == nullptr) return;
  if (Remote()) return RemoteSetRange(keyGiven, start, endFieldCount, end, startFieldCount);
  std::vector<uint8_t> startKey;
  std::vector<uint8_t> endKey;
  PrefixKey(start, keyGiven, startFieldCount, false, startKey);
  PrefixKey(end, keyGiven, endFieldCount, true, endKey);
  SetRangeKeys(startKey.data(), endKey.data(), resync);
}

}  // namespace vt::tables

namespace vt::tables {

// ---------------------------------------------------------------------------
// Bookmarks and cursor moves: the guard for other files and bounded hops
// between leaves

void TDataCursor::GuardedCall(const std::function<void()>& body) {
  Guarded(body);
}

bool TDataCursor::PositionOutdated() const {
  return currentPage_ != 0 && table_ != nullptr && !PhysicalOrder() &&
         positionIndexChanges_ != table_->IndexFile().GetChangeCount();
}

// Only a guarded walk can start again; the caller has released its pages,
// since taking over a change drops the cache.
void TDataCursor::RaiseStaleOrDamaged() {
  if (inGuard_ && WalkTableChanged()) throw TRetryWalk{};
  table_->IndexFile().RaiseError(VTDB_INDEXCORRUPT);
}

// A damaged chain may link a leaf to itself, to a node or to a free page;
// following such a link would loop or read child numbers as records.
TPage* TDataCursor::LinkedLeaf(int32_t from, int32_t link) {
  if (link == 0) return nullptr;
  if (link == from) RaiseStaleOrDamaged();
  TPage* page = WalkPage(link);
  if (!page->IsLeaf()) {
    DonePage(page);
    RaiseStaleOrDamaged();
  }
  return page;
}

bool TDataCursor::ClampToRange(int32_t& pageNumber, int& slot, int64_t& sequence) {
  if (!rangeActive_) return true;
  TPage* page = WalkPage(pageNumber);
  if (slot < 1 || slot > page->KeyCount) {
    DonePage(page);
    RaiseStaleOrDamaged();
  }
  const bool below = CompareFull(page->EntryAt(slot), rangeStartKey_.data()) < 0;
  const bool above = !below && CompareFull(page->EntryAt(slot), rangeEndKey_.data()) > 0;
  const int32_t link = below ? page->NextPage : page->PrevPage;
  DonePage(page);
  if (!below && !above) return true;
  // Every key of the leaf lies on the wrong side: the neighbour's nearest
  // key is the only candidate.
  TPage* neighbour = LinkedLeaf(pageNumber, link);
  if (neighbour == nullptr) return false;
  const int nearest = below ? 1 : neighbour->KeyCount;
  const uint8_t* key = neighbour->EntryAt(nearest);
  const bool inside = below
                          ? CompareFull(key, rangeStartKey_.data()) >= 0 && CompareFull(key, rangeEndKey_.data()) <= 0
                          : CompareFull(key, rangeEndKey_.data()) <= 0 && CompareFull(key, rangeStartKey_.data()) >= 0;
  DonePage(neighbour);
  if (!inside) return false;
  pageNumber = link;
  slot = nearest;
  sequence += below ? 1 : -1;
  return true;
}

}  // namespace vt::tables
