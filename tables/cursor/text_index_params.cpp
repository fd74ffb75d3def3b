// The text-index parameters of a table: its stop words, space characters
// and include characters, kept in the index file.
//
// Stored form: a chain of data pages (kind 4, tables/storage/index_page.h)
// starting at the data root of the text-index slot (32) and linked through
// the pages' next-page field. The 4083 data bytes of the pages hold, in
// order (integers little-endian):
//   int32   word count
//   per word: int32 length (0-255), then the word's bytes
//   int32   32, then the 32-byte space set (bit c of byte c / 8 = code c)
//   int32   32, then the 32-byte include set
// No item is split: one that does not fit into the rest of a page starts at
// byte 0 of the next page of the chain.
#include <cstring>
#include <set>
#include <vector>

#include "platform/byte_order.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/session/data_session.h"

namespace vt::tables {

namespace {

constexpr size_t kSetBytes = 32;
constexpr size_t kLengthBytes = 4;
constexpr size_t kMaxStoredWord = 255;
constexpr TCurrency kTextIndexParamsServerVersion = 30400;

std::string SetToBytes(const TCharSet& set) {
  std::string bytes(kSetBytes, '\0');
  for (size_t c = 0; c < 256; ++c)
    if (set.test(c)) bytes[c / 8] = static_cast<char>(static_cast<uint8_t>(bytes[c / 8]) | (1u << (c % 8)));
  return bytes;
}

TCharSet BytesToSet(const uint8_t* bytes, size_t count) {
  TCharSet set;
  for (size_t c = 0; c < 8 * count && c < 256; ++c)
    if ((bytes[c / 8] >> (c % 8)) & 1u) set.set(c);
  return set;
}

std::string LengthItem(size_t length) {
  uint8_t bytes[kLengthBytes];
  platform::WriteLittleEndian32(bytes, static_cast<uint32_t>(length));
  return std::string(reinterpret_cast<const char*>(bytes), kLengthBytes);
}

// Walks the chain of parameter pages of an index file and hands out the
// bytes of its items. Every page taken is given back; a page that is no data
// page, a page met a second time or a chain that ends while data remains is
// a damaged chain (8965).
class TChainReader {
 public:
  TChainReader(TIndexFile& file, int32_t first) : file_(file) { Enter(first); }
  ~TChainReader() { file_.ReleasePage(page_); }
  TChainReader(const TChainReader&) = delete;
  TChainReader& operator=(const TChainReader&) = delete;

  const uint8_t* Take(size_t size) {
    if (size > kPageEntryBytes) file_.RaiseError(VTDB_INDEXCORRUPT);
    if (offset_ + size > kPageEntryBytes) {
      const int32_t next = page_->NextPage;
      if (next == 0) file_.RaiseError(VTDB_INDEXCORRUPT);
      Enter(next);
    }
    const uint8_t* at = page_->Entries.data() + offset_;
    offset_ += size;
    return at;
  }
  int32_t TakeInt() { return static_cast<int32_t>(platform::ReadLittleEndian32(Take(kLengthBytes))); }
  // A length item: 0 to `most`.
  size_t TakeLength(size_t most) {
    const int32_t length = TakeInt();
    if (length < 0 || static_cast<size_t>(length) > most) file_.RaiseError(VTDB_INDEXCORRUPT);
    return static_cast<size_t>(length);
  }

 private:
  void Enter(int32_t number) {
    // A page met twice would loop; the page count bounds the chain as well.
    if (number <= 0 || number > file_.GetPageCount() || !seen_.insert(number).second)
      file_.RaiseError(VTDB_INDEXCORRUPT);
    TPage* next = nullptr;
    file_.GetPage(nullptr, kTextIndex, number, false, next);
    file_.ReleasePage(page_);
    page_ = next;
    if (page_ == nullptr || page_->PageKind != kDataPage || page_->Free || page_->Entries.size() < kPageEntryBytes)
      file_.RaiseError(VTDB_INDEXCORRUPT);
    offset_ = 0;
  }

  TIndexFile& file_;
  TPage* page_ = nullptr;
  size_t offset_ = 0;
  std::set<int32_t> seen_;
};

// Lays items into the chain of parameter pages. The pages of the chain that
// is there are re-used in their order and new ones added as needed; Finish
// frees the old pages that the items no longer need. The old chain is
// checked whole before anything is written, so that a damaged one (8965)
// leaves every page as it was.
class TChainWriter {
 public:
  explicit TChainWriter(TIndexFile& file) : file_(file) {
    std::set<int32_t> seen;
    for (int32_t number = file_.GetDataRootPageNumber(kTextIndex); number != 0;) {
      if (number < 0 || number > file_.GetPageCount() || !seen.insert(number).second)
        file_.RaiseError(VTDB_INDEXCORRUPT);
      TPage* page = Get(number);
      const bool data = page->PageKind == kDataPage && !page->Free;
      const int32_t next = page->NextPage;
      file_.ReleasePage(page);
      if (!data) file_.RaiseError(VTDB_INDEXCORRUPT);
      oldChain_.push_back(number);
      number = next;
    }
    page_ = TakePage();
    file_.SetDataRootPageNumber(kTextIndex, page_->PageNumber);
  }
  ~TChainWriter() { file_.ReleasePage(page_); }
  TChainWriter(const TChainWriter&) = delete;
  TChainWriter& operator=(const TChainWriter&) = delete;

  void Put(std::string_view item) {
    if (offset_ + item.size() > kPageEntryBytes) {
      TPage* next = TakePage();
      page_->SetNextPage(next->PageNumber);
      file_.ReleasePage(page_);
      page_ = next;
    }
    std::memcpy(page_->Entries.data() + offset_, item.data(), item.size());
    offset_ += item.size();
  }

  // Ends the chain at the current page and frees the rest of the old chain.
  void Finish() {
    page_->SetNextPage(0);
    for (; used_ < oldChain_.size(); ++used_) {
      TPage* surplus = Get(oldChain_[used_]);
      file_.FreePage(kTextIndex, surplus);
      file_.ReleasePage(surplus);
    }
  }

 private:
  TPage* Get(int32_t number) {
    TPage* page = nullptr;
    file_.GetPage(nullptr, kTextIndex, number, false, page);
    if (page == nullptr) file_.RaiseError(VTDB_INDEXCORRUPT);
    return page;
  }
  // The next page of the old chain, or a new one; it starts empty, so that
  // no bytes of an older content remain.
  TPage* TakePage() {
    TPage* page = used_ < oldChain_.size() ? Get(oldChain_[used_++]) : file_.AllocatePage(nullptr, kTextIndex);
    if (page == nullptr) file_.RaiseError(VTDB_INDEXCORRUPT);
    page->ClearData();
    offset_ = 0;
    return page;
  }

  TIndexFile& file_;
  std::vector<int32_t> oldChain_;
  size_t used_ = 0;
  TPage* page_ = nullptr;
  size_t offset_ = 0;
};

}  // namespace

void TDataCursor::ResetTextIndexParams() {
  stopWords_ = TLanguageStringList(languageId_, sortId_);
  spaceChars_.reset();
  includeChars_.reset();
}

void TDataCursor::LoadTextIndexParams() {
  if (textIndexParamsLoaded_) return;
  if (Remote()) {
    LoadRemoteTextIndexParams();
  } else {
    ResetTextIndexParams();
    if (table_->IndexFile().GetDataRootPageNumber(kTextIndex) == 0) {
      // A table from before the parameters were stored.
      GetDefaultTextIndexParams(stopWords_, spaceChars_, includeChars_);
    } else {
      try {
        ReadTextIndexChain();
      } catch (...) {
        ResetTextIndexParams();
        throw;
      }
    }
  }
  textIndexParamsLoaded_ = true;
}

void TDataCursor::ReadTextIndexChain() {
  TIndexFile& file = table_->IndexFile();
  TChainReader chain(file, file.GetDataRootPageNumber(kTextIndex));
  const int32_t count = chain.TakeInt();
  if (count < 0) file.RaiseError(VTDB_INDEXCORRUPT);
  for (int32_t i = 0; i < count; ++i) {
    const size_t length = chain.TakeLength(kMaxStoredWord);
    stopWords_.Add(std::string(reinterpret_cast<const char*>(chain.Take(length)), length));
  }
  for (TCharSet* set : {&spaceChars_, &includeChars_}) {
    const size_t length = chain.TakeLength(kPageEntryBytes);
    *set = BytesToSet(chain.Take(length), std::min(length, kSetBytes));
  }
}

void TDataCursor::LoadRemoteTextIndexParams() {
  // Servers before 3.04 keep no parameters: the lists stay as they are.
  if (Session().ServerVersion() < kTextIndexParamsServerVersion) return;
  BeginCursorRequest(REQUEST_TEXTINDEXPARAMS);
  FinishRequest();
  ResetTextIndexParams();
  const int32_t count = Session().ReadReplyValue<int32_t>();
  for (int32_t i = 0; i < count; ++i) stopWords_.Add(Session().ReadReplyParam());
  spaceChars_ = CharsToSet(Session().ReadReplyParam());
  includeChars_ = CharsToSet(Session().ReadReplyParam());
}

const TLanguageStringList& TDataCursor::GetStopWords() {
  LoadTextIndexParams();
  return stopWords_;
}

const TCharSet& TDataCursor::GetSpaceChars() {
  LoadTextIndexParams();
  return spaceChars_;
}

const TCharSet& TDataCursor::GetIncludeChars() {
  LoadTextIndexParams();
  return includeChars_;
}

void TDataCursor::SetTextIndexParams(const TLanguageStringList* words, const TCharSet& space, const TCharSet& include) {
  stopWords_ = TLanguageStringList(languageId_, sortId_);
  if (words != nullptr)
    for (int i = 0; i < words->Count(); ++i) stopWords_.Add((*words)[i].text, (*words)[i].number);
  spaceChars_ = space;
  includeChars_ = include;
  textIndexParamsLoaded_ = true;
  textIndexParamsModified_ = true;
}

void TDataCursor::WriteTextIndexParams() {
  if (!textIndexParamsModified_ || Remote() || table_ == nullptr) return;
  const bool locked = table_->WriteLock();
  (void)locked;
  try {
    WriteTextIndexChain();
    // Others see the new pages by the index header's raised change counter;
    // an exclusive table writes both at its close.
    if (!exclusive_) table_->FlushBuffers(false, false, true, false, false);
  } catch (...) {
    table_->WriteUnlock();
    throw;
  }
  table_->WriteUnlock();
  textIndexParamsModified_ = false;
}

void TDataCursor::WriteTextIndexChain() {
  TIndexFile& file = table_->IndexFile();
  TChainWriter chain(file);
  chain.Put(LengthItem(static_cast<size_t>(stopWords_.Count())));
  for (int i = 0; i < stopWords_.Count(); ++i) {
    // A stored word is a short string.
    const std::string_view word = CutAtCharBoundary(stopWords_[i].text, kMaxStoredWord);
    chain.Put(LengthItem(word.size()));
    if (!word.empty()) chain.Put(word);
  }
  for (const TCharSet* set : {&spaceChars_, &includeChars_}) {
    chain.Put(LengthItem(kSetBytes));
    chain.Put(SetToBytes(*set));
  }
  chain.Finish();
}

}  // namespace vt::tables
