// The physical record sort of TDataFile: in memory when every slot is
// cached, else sorted runs in temporary files merged by re-sorting their
// heads.
#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "tables/base/path_helpers.h"
#include "tables/expr/field_keys.h"
#include "tables/storage/data_file.h"
#include "tables/storage/index_file.h"
#include "tables/storage/storage_io.h"

namespace vt::tables {

// Writes sorted records to the data file from the first slot on, through a
// buffer of whole records, applying DISTINCT, grouping and the row limit.
class TSortEmitter {
 public:
  // The file and the request are kept by reference, so both must outlive the emitter. A
  // bufferRecords of 0 still leaves room for one row, which LastRow needs.
  TSortEmitter(TDataFile& file, const TSortRequest& request, size_t bufferRecords, bool renumberAutoInc)
      : file_(file), request_(request), size_(file.GetRecordSize()), renumber_(renumberAutoInc) {
    capacity_ = std::max<size_t>(bufferRecords, 1);
    buffer_.assign(capacity_ * size_, 0);
    previous_.clear();
  }

  // Looks at the next record in order; false once the row limit stops the
  // sort.
  bool Emit(TRecord& record) {
    const bool first = previous_.empty();
    // The first record has no predecessor and counts as different. Later previous_ cannot be
    // empty, because each key ends in a tail of at least four bytes.
    const bool differs = first || file_.CompareKeys(record.SortKey.data(), previous_.data(), false) != 0;
    // The key is remembered for dropped and folded records too, so each record is compared with
    // its direct neighbour. Equal keys must therefore arrive next to each other, which the sort
    // ensures.
    previous_.assign(record.SortKey.begin(), record.SortKey.begin() + record.SortKeySize);
    if (request_.distinct) {
      if (differs) Write(record);
    } else if (request_.groupGiven) {
      if (first) {
        request_.group(request_.context, 1, record.GetImage(), record.GetImage());
        Write(record);
      } else if (differs) {
        // The old group's row is shown beside the new record while it is still in the buffer.
        // CompleteLastRow may take it back and Write may flush it, so this call has to come first.
        request_.group(request_.context, 1, LastRow(), record.GetImage());
        CompleteLastRow();
        Write(record);
      } else {
        // Mark 0 hands over a further member of the group. Its second row is the buffered one, so
        // what the callback adds there is what gets written; the record itself is not.
        request_.group(request_.context, 0, record.GetImage(), LastRow());
      }
    } else {
      Write(record);
    }
    // A negative limit means none. With a keep callback, reaching the count is not enough: the
    // last row must also pass, otherwise further records are taken, which may still fold into it
    // or replace it.
    if (request_.rowLimit >= 0 && written_ >= request_.rowLimit) {
      if (written_ == 0 || !request_.keepGiven) return false;
      if (request_.keep(request_.context, 0, LastRow(), LastRow())) return false;
    }
    return true;
  }

  // The finish and keep of the last group, then what remains goes out.
  void Finish() {
    if (written_ > 0) CompleteLastRow();
    FlushBuffer();
  }

  // Final only after Finish, since a rejected last row lowers the count.
  int64_t Written() const { return written_; }

 private:
  // Needs at least one unflushed row. With written_ 5 and flushed_ 4 the index is 5 - 1 - 4 = 0,
  // the first row of the buffer.
  uint8_t* LastRow() { return &buffer_[static_cast<size_t>(written_ - 1 - flushed_) * size_]; }

  void CompleteLastRow() {
    if (written_ == 0) return;
    if (request_.finishGiven) request_.finish(request_.context, 0, LastRow(), LastRow());
    // The finish callback runs first, so keep judges the completed row. A rejected row is only
    // taken off the count: the next Write reuses its place and its number, which leaves no gap in
    // the file.
    if (request_.keepGiven && !request_.keep(request_.context, 0, LastRow(), LastRow())) --written_;
  }

  void Write(TRecord& record) {
    // The buffer goes out only when a new row needs room, so that the last
    // written row stays at hand for the callbacks.
    if (static_cast<size_t>(written_ - flushed_) == capacity_) FlushBuffer();
    uint8_t* row = &buffer_[static_cast<size_t>(written_ - flushed_) * size_];
    std::memcpy(row, record.GetImage(), size_);
    const int32_t number = static_cast<int32_t>(written_ + 1);
    // Rows not marked deleted get their new slot number here; a deleted row keeps the bytes it had
    // at this offset.
    if (row[kRecordDeletedOffset] == 0) {
      platform::WriteLittleEndian32(row + kRecordNextFreeOffset, static_cast<uint32_t>(number));
    }
    if (renumber_) platform::WriteLittleEndian32(row + kRecordAutoIncOffset, static_cast<uint32_t>(number));
    ++written_;
  }

  void FlushBuffer() {
    const size_t count = static_cast<size_t>(written_ - flushed_);
    if (count == 0) return;
    if (file_.IsEncrypted()) {
      // Scrambling changes the buffer itself, so these rows are no longer fit for the callbacks.
      // Write therefore flushes only right before it places a new row.
      for (size_t i = 0; i < count; ++i) file_.ScrambleImage(&buffer_[i * size_], size_);
    }
    {
      TFileSection section(file_);
      // With 100-byte records and flushed_ at 2, the next block starts 200 bytes after DataOffset.
      file_.Seek(0, file_.DataOffset() + flushed_ * static_cast<int64_t>(size_));
      file_.WriteBuffer(buffer_.data(), static_cast<int64_t>(count * size_));
    }
    flushed_ = written_;
  }

  TDataFile& file_;
  const TSortRequest& request_;
  size_t size_;
  bool renumber_;
  size_t capacity_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> previous_;
  int64_t written_ = 0;
  int64_t flushed_ = 0;
};

namespace {

struct TRunFile {
  std::unique_ptr<TFileHandler> file;
  int32_t count = 0;
  int32_t read = 0;
};

bool SortOrder(const TRecord* a, const TRecord* b) {
  return CompareRecordKeys(a, b) < 0;
}

}  // namespace

// Lays the key out as one part per sort field, each a has-value byte plus the field's key bytes,
// followed by the tail. The image must already be loaded and sortFields_ set.
void TDataFile::BuildSortKey(TRecord& image) {
  size_t length = kKeyTailSize;
  for (const TFieldDefinition& field : sortFields_) length += GetFieldKeySize(field) + 1u;
  image.SetSortKeySize(static_cast<uint16_t>(length));
  uint8_t* key = image.GetSortKey();
  std::memset(key, 0, length);
  size_t at = 0;
  uint8_t value[300];
  for (const TFieldDefinition& field : sortFields_) {
    const size_t keySize = GetFieldKeySize(field);
    const uint8_t* stored = image.GetImage() + field.Offset;
    // An auto-increment field is the record's own value at bytes 5-8: it
    // has no has-value byte and is never null.
    const bool autoInc = IsAutoIncField(field);
    const bool hasValue = field.Offset < image.ImageSize && (autoInc || stored[0] != 0);
    // Cleared for each field, so a null field yields zeros and not the remains of the field before
    // it; two nulls then get the same key bytes.
    std::memset(value, 0, sizeof value);
    if (hasValue) std::memcpy(value, autoInc ? stored : stored + 1, std::min<size_t>(field.PhysicalSize, sizeof value));
    key[at] = hasValue ? 1 : 0;
    BuildFieldKey(field, value, key + at, sortCaseInsensitive_, field.Descending != 0, LanguageId, SortId);
    at += keySize + 1;
  }
  // The tail breaks ties by AutoIncValue, which matters because std::sort is not stable. Flipping
  // the sign bit and storing the high byte first makes the bytes order like signed numbers: -1
  // becomes 7F FF FF FF and 1 becomes 80 00 00 01.
  const uint32_t tail = static_cast<uint32_t>(image.GetAutoIncValue()) ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) key[at + static_cast<size_t>(i)] = static_cast<uint8_t>(tail >> (24 - 8 * i));
}

void TDataFile::SortRecords(const TSortRequest& request) {
  // KeyFields is borrowed for the duration of the sort, so the cleanup below needs this copy to
  // put it back.
  const std::vector<TFieldDefinition> savedKeyFields = KeyFields;
  sortFields_ = request.fields;
  sortCaseInsensitive_ = request.caseInsensitive;
  KeyFields = request.fields;
  sortRuns_.clear();
  std::vector<std::unique_ptr<TFileHandler>> runs;
  // Run files go and the sort state is reset on every exit.
  struct TCleanup {
    TDataFile& file;
    std::vector<std::unique_ptr<TFileHandler>>& runs;
    const std::vector<TFieldDefinition>& saved;
    ~TCleanup() {
      for (std::unique_ptr<TFileHandler>& run : runs) {
        // An exception leaving a destructor would end the program. Catching per run also means
        // that one failed delete does not keep the others from being tried.
        try {
          if (run->open) run->CloseFile();
          run->DeleteFile();
        } catch (const EVTDBEngineError&) {
        }
      }
      file.KeyFields = saved;
      file.sortFields_.clear();
      file.sortCaseInsensitive_ = false;
    }
  } cleanup{*this, runs, savedKeyFields};

  const int32_t slots = header_.NextRecordNumber - 1;
  const size_t size = header_.RecordSize;
  // An empty table has 0 slots and an empty cache, so it counts as in memory too.
  const bool inMemory = static_cast<size_t>(slots) == cache_.Count();
  // Records per run and per output block: the configured count, but at most 1 MiB worth and at
  // least one. For 100-byte records the bound is 1048576 / 100 = 10485, so a count of 8192 stands.
  const size_t m =
      std::max<size_t>(1, std::min<size_t>(Owner().Settings().dataBufferCount, size == 0 ? 1 : 1048576 / size));
  int64_t written = 0;
  if (inMemory) {
    TSortEmitter emitter(*this, request, std::max<size_t>(static_cast<size_t>(slots), 1), true);
    SortInMemory(request, emitter);
    written = emitter.Written();
  } else {
    // A merged plain or merely limited sort leaves each record its own AutoIncValue, while the
    // in-memory path above always renumbers.
    const bool renumber = request.distinct || request.groupGiven;
    TSortEmitter emitter(*this, request, m, renumber);
    SortByRuns(request, emitter, runs);
    written = emitter.Written();
  }
  // These requests can leave fewer rows than before, so the old rows behind the output are cut
  // off. If 3 of 5 rows remain, NextRecordNumber becomes 4.
  if (request.distinct || request.groupGiven || request.rowLimit >= 0) {
    CutFileAt(DataOffset() + written * static_cast<int64_t>(size));
    header_.NextRecordNumber = static_cast<int32_t>(written + 1);
    header_.HeaderChanged = 1;
    if (request.indexFile != nullptr) request.indexFile->SetRecordCount(static_cast<int32_t>(written));
  }
  Owner().MarkWritten();
}

void TDataFile::SortInMemory(const TSortRequest& request, TSortEmitter& emitter) {
  std::vector<TRecord*> images;
  cache_.ForEachRun([](const TRecord&) { return true; },
                    [&](const std::vector<TRecord*>& run) { images.insert(images.end(), run.begin(), run.end()); });
  std::vector<std::unique_ptr<TRecord>> list;
  struct TReturn {
    TRecordStack& stack;
    std::vector<std::unique_ptr<TRecord>>& list;
    TDataFile& file;
    ~TReturn() {
      for (std::unique_ptr<TRecord>& image : list) stack.Push(image);
      // The images were renumbered: every cached one is stale.
      file.DropCache();
    }
  } giveBack{stack_, list, *this};
  // The sort works on copies taken from the record stack, each with its own key; giveBack returns
  // them on every exit, exceptions included.
  for (TRecord* cached : images) {
    std::unique_ptr<TRecord> copy = stack_.Pop();
    copy->DataFile = this;
    copy->SetSize(header_.RecordSize);
    copy->Assign(*cached);
    BuildSortKey(*copy);
    list.push_back(std::move(copy));
  }
  std::vector<TRecord*> order;
  // Only plain pointers are sorted; list keeps ownership, so giveBack finds every image whatever
  // the order.
  for (std::unique_ptr<TRecord>& image : list) order.push_back(image.get());
  std::sort(order.begin(), order.end(), SortOrder);
  for (TRecord* image : order) {
    if (!emitter.Emit(*image)) break;
  }
  emitter.Finish();
  (void)request;
}

void TDataFile::SortByRuns(const TSortRequest& request, TSortEmitter& emitter,
                           std::vector<std::unique_ptr<TFileHandler>>& runs) {
  // The runs are read from the file, so changed records in the cache must reach it first. The
  // cache is then dropped, because the output will overwrite those slots.
  FlushRecords();
  DropCache();
  const size_t size = header_.RecordSize;
  const int32_t slots = header_.NextRecordNumber - 1;
  const size_t m =
      std::max<size_t>(1, std::min<size_t>(Owner().Settings().dataBufferCount, size == 0 ? 1 : 1048576 / size));
  std::vector<int32_t> counts;
  std::vector<std::unique_ptr<TRecord>> list;
  struct TReturn {
    TRecordStack& stack;
    std::vector<std::unique_ptr<TRecord>>& list;
    ~TReturn() {
      for (std::unique_ptr<TRecord>& image : list) stack.Push(image);
    }
  } giveBack{stack_, list};
  auto newImage = [&]() {
    std::unique_ptr<TRecord> image = stack_.Pop();
    image->DataFile = this;
    image->SetSize(header_.RecordSize);
    return image;
  };

  // Sorted runs.
  GrowIoBuffer(readBuffer_, m * size);
  GrowIoBuffer(writeBuffer_, m * size);
  // Each pass makes one run of up to m records: 20000 slots with m = 8192 give 8192, 8192 and
  // 3616.
  for (int32_t done = 0; done < slots;) {
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(m), slots - done));
    {
      TFileSection section(*this);
      Seek(0, SlotOffset(done + 1));
      ReadBuffer(readBuffer_.data(), int64_t{k} * static_cast<int64_t>(size), false);
    }
    for (int32_t i = 0; i < k; ++i) {
      std::unique_ptr<TRecord> image = newImage();
      image->RecordNumber = done + i + 1;
      image->Load(&readBuffer_[static_cast<size_t>(i) * size]);
      BuildSortKey(*image);
      list.push_back(std::move(image));
    }
    std::sort(list.begin(), list.end(), [](const std::unique_ptr<TRecord>& a, const std::unique_ptr<TRecord>& b) {
      return SortOrder(a.get(), b.get());
    });
    for (size_t i = 0; i < list.size(); ++i) std::memcpy(&writeBuffer_[i * size], list[i]->GetImage(), size);
    // The images go back after each run, so no more than m are held at a time. The list must be
    // emptied as well, since the merge reuses it and giveBack pushes whatever it still holds.
    for (std::unique_ptr<TRecord>& image : list) stack_.Push(image);
    list.clear();

    auto run = std::make_unique<TFileHandler>(list_);
    run->inMemory = inMemory;
    run->temporary = true;
    TFileList& files = List();
    const bool memory = inMemory;
    run->fileName = MakeTempFileName(Owner().Settings().privateDirectory, ".TMP",
                                     [&](const std::string& name) { return !files.FileExists(name, memory); });
    if (run->fileName.empty()) RaiseError(VTDB_WRITEERR);
    run->CreateFile();
    // The run is registered before its first write, so that a failing write still gets the file
    // deleted by the cleanup in SortRecords.
    runs.push_back(std::move(run));
    {
      TFileSection section(*runs.back());
      runs.back()->Seek(0, 0);
      runs.back()->WriteBuffer(writeBuffer_.data(), int64_t{k} * static_cast<int64_t>(size));
    }
    counts.push_back(k);
    done += k;
  }
  sortRuns_ = counts;

  // Merge: the heads of the runs, re-sorted at every step.
  std::vector<int32_t> read(runs.size(), 0);
  // Takes the next record of one run into the list. Runs hold images without keys, so the key is
  // built again; RunIndex records which run to refill from.
  auto readNext = [&](size_t run) {
    std::vector<uint8_t> bytes(size);
    {
      TFileSection section(*runs[run]);
      runs[run]->Seek(0, int64_t{read[run]} * static_cast<int64_t>(size));
      runs[run]->ReadBuffer(bytes.data(), static_cast<int64_t>(size), false);
    }
    ++read[run];
    std::unique_ptr<TRecord> image = newImage();
    // Run images are stored plain.
    std::memcpy(image->GetImage(), bytes.data(), size);
    image->RunIndex = static_cast<int32_t>(run);
    BuildSortKey(*image);
    list.push_back(std::move(image));
  };
  // No run is empty, so the first read needs no check. By now every record is in a run, and the
  // emitter can overwrite the data file from its first slot.
  for (size_t run = 0; run < runs.size(); ++run) readNext(run);
  while (!list.empty()) {
    std::sort(list.begin(), list.end(), [](const std::unique_ptr<TRecord>& a, const std::unique_ptr<TRecord>& b) {
      return SortOrder(a.get(), b.get());
    });
    std::unique_ptr<TRecord> head = std::move(list.front());
    list.erase(list.begin());
    const bool goOn = emitter.Emit(*head);
    // Read before the image is handed back to the stack.
    const size_t run = static_cast<size_t>(head->RunIndex);
    stack_.Push(head);
    if (!goOn) break;
    // Only the run that gave up its head is refilled, so the list holds at most one record per run
    // and its smallest is the smallest of all that remain.
    if (read[run] < counts[run]) readNext(run);
  }
  emitter.Finish();
  (void)request;
}

}  // namespace vt::tables
