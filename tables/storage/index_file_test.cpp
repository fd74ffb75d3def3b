#include "tables/storage/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/errors/engine_error_test_support.h"
#include "tables/expr/field_keys.h"
#include "tables/files/file_list.h"
#include "tables/files/write_capture.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using testing::FileBytes;
using testing::FiveFields;
using testing::TCursorDouble;
using testing::TOwnerDouble;

using testing::CodeOf;

TIndexDefinition Secondary(const std::string& name, uint16_t field = 2) {
  TIndexDefinition definition;
  definition.IndexName = name;
  definition.KeyFieldCount = 1;
  definition.KeyFields[0] = field;
  definition.KeySize = static_cast<uint16_t>(GetFieldKeySize(FiveFields()[field - 1]) + 1 + 4);
  return definition;
}

class IndexFileTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    owner.settings.privateDirectory = Home() + "/";
    file.fileName = Path("T.IDX");
    file.CreateFile();
    file.SetInternalPrimary(true);
  }
  // Writes the header, patches the stored bytes and opens the file again.
  void Reopen(const std::function<void(std::vector<uint8_t>&)>& patch = {}) {
    file.WriteHeader(true);
    file.CloseFile();
    if (patch) {
      std::vector<uint8_t> bytes = FileBytes(file.fileName);
      patch(bytes);
      std::FILE* out = std::fopen(file.fileName.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    file.OpenFile();
  }
  void AddSecondaries(int count) {
    for (int i = 0; i < count; ++i) file.AddIndex(Secondary("Index" + std::to_string(i + 1)), fields);
  }

  TOwnerDouble owner;
  TFileList list;
  TIndexFile file{&owner, &list};
  std::vector<TFieldDefinition> fields = FiveFields();
};

TEST_F(IndexFileTest, NewFileHoldsOnlyTheSystemSlots) {
  file.WriteHeader(false);
  std::vector<uint8_t> bytes = FileBytes(file.fileName);
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(bytes[8], 5);
  EXPECT_EQ(platform::ReadLittleEndian32(&bytes[9]), 1u);
  EXPECT_EQ(bytes[13], 0);
  TIndexDefinition deleted = TIndexDefinition::Decode(&bytes[14 + 120 * 31]);
  TIndexDefinition text = TIndexDefinition::Decode(&bytes[14 + 120 * 32]);
  EXPECT_EQ(deleted.IndexName, "Sys Deleted");
  EXPECT_EQ(deleted.KeySize, 5);
  EXPECT_EQ(deleted.Compression, 0);
  EXPECT_EQ(text.IndexName, "Sys Text");
  EXPECT_EQ(text.KeySize, 68);
  EXPECT_EQ(text.Compression, 3);
  for (int slot = 0; slot <= 30; ++slot) {
    EXPECT_TRUE(std::all_of(&bytes[14 + 120 * slot], &bytes[14 + 120 * (slot + 1)], [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(IndexFileTest, OpenRefusesOtherVersionsAndTooManyIndexes) {
  file.WriteHeader(true);
  file.CloseFile();
  const std::vector<uint8_t> sound = FileBytes(file.fileName);
  struct TCase {
    const char* what;
    size_t offset;
    uint8_t value;
    TErrorCode code;
  };
  const std::vector<TCase> cases = {{"version 4", 8, 4, VTDB_OLDVERSION},
                                    {"31 secondary indexes", 13, 31, VTDB_HEADERCORRUPT},
                                    {"30 secondary indexes", 13, 30, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = sound;
    bytes[c.offset] = c.value;
    std::FILE* out = std::fopen(file.fileName.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    EXPECT_EQ(CodeOf([&] { file.OpenFile(); }), c.code);
    EXPECT_EQ(file.open, c.code == 0);
    file.CloseFile();
  }
}

TEST_F(IndexFileTest, PagesEndBeforeTheFileLimit) {
  TPage* page = nullptr;
  file.SetNextPageNumber(0, 976561);
  EXPECT_TRUE(file.GetPage(nullptr, 0, 976561, true, page));
  file.ReleasePage(page);
  EXPECT_EQ(file.GetNextPageNumber(0), 976562);
  EXPECT_EQ(CodeOf([&] { file.GetPage(nullptr, 0, 976562, true, page); }), VTDB_TABLEFULL);
  EXPECT_EQ(CodeOf([&] { file.GetPage(nullptr, 0, 0, false, page); }), VTDB_INDEXCORRUPT);
}

TEST_F(IndexFileTest, EachIndexReusesOnlyItsOwnFreedPages) {
  AddSecondaries(2);
  for (int i = 0; i < 10; ++i) file.ReleasePage(file.AllocatePage(nullptr, 1));
  TPage* seven = nullptr;
  TPage* nine = nullptr;
  file.GetPage(nullptr, 1, 7, false, seven);
  file.GetPage(nullptr, 1, 9, false, nine);
  file.FreePage(1, seven);
  file.FreePage(1, nine);
  file.ReleasePage(seven);
  file.ReleasePage(nine);
  EXPECT_EQ(file.GetFreePage(1), 9);
  EXPECT_EQ(nine->NextPage, 7);
  file.FlushPages(false);
  file.DropPages(false);  // the chain is read back from the file

  TPage* other = file.AllocatePage(nullptr, 2);
  EXPECT_EQ(other->PageNumber, 11);
  file.ReleasePage(other);
  std::vector<int32_t> taken;
  for (int i = 0; i < 3; ++i) {
    TPage* page = file.AllocatePage(nullptr, 1);
    taken.push_back(page->PageNumber);
    file.ReleasePage(page);
  }
  EXPECT_EQ(taken, (std::vector<int32_t>{9, 7, 12}));
}

TEST_F(IndexFileTest, ADamagedFreeChainHandsOutNoLivePage) {
  AddSecondaries(1);
  for (int i = 0; i < 4; ++i) {
    TPage* page = file.AllocatePage(nullptr, 1);
    page->PageKind = kLeafPage;
    uint8_t key[32] = {1};
    int position = 0;
    page->InsertEntry(key, position);
    file.ReleasePage(page);
  }
  TPage* freed = nullptr;
  file.GetPage(nullptr, 1, 4, false, freed);
  file.FreePage(1, freed);
  file.ReleasePage(freed);
  struct TCase {
    const char* what;
    int32_t head;
    int32_t link;  // the free page's next link, -1 to leave it
  };
  const std::vector<TCase> cases = {{"the head is a live page", 2, -1},
                                    {"the link points past the pages", 4, 99},
                                    {"the link points at the page itself", 4, 4},
                                    {"the head lies past the pages", 40, -1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    file.SetFreePage(1, c.head);
    if (c.link >= 0) freed->NextPage = c.link;
    const int32_t next = file.GetNextPageNumber(1);
    EXPECT_EQ(CodeOf([&] { file.AllocatePage(nullptr, 1); }), VTDB_INDEXCORRUPT);
    EXPECT_EQ(file.GetFreePage(1), c.head);
    EXPECT_EQ(file.GetNextPageNumber(1), next);
    TPage* live = nullptr;
    file.GetPage(nullptr, 1, 2, false, live);
    EXPECT_EQ(live->KeyCount, 1);
    file.ReleasePage(live);
    freed->NextPage = 0;
  }
}

TEST_F(IndexFileTest, DefinitionsAreCheckedAndKeptInOrder) {
  struct TCase {
    const char* name;
    TErrorCode code;
  };
  AddSecondaries(1);
  file.AddIndex(Secondary("ByName"), fields);
  const std::vector<TCase> cases = {{"1st", VTDB_INVALIDINDEXNAME},
                                    {"byname", VTDB_INDEXEXISTS},
                                    {" BYNAME ", VTDB_INDEXEXISTS},
                                    {"", VTDB_INDEXNAMEREQUIRED},
                                    {"_under", 0},
                                    {"\xC4rger", 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf([&] { file.AddIndex(Secondary(c.name), fields); }), c.code);
  }
  EXPECT_EQ(CodeOf([&] { file.AddIndex(Secondary("Body", 4), fields); }), VTDB_SEARCHCOLREQD);
  EXPECT_TRUE(file.IndexNameExists("BYNAME"));

  // Thirty indexes; the 31st is refused; removing the 5th moves the 25
  // later ones down one slot, in order.
  AddSecondaries(0);
  while (file.GetSecondaryIndexCount() < 30) {
    file.AddIndex(Secondary("More" + std::to_string(file.GetSecondaryIndexCount())), fields);
  }
  EXPECT_EQ(CodeOf([&] { file.AddIndex(Secondary("Extra"), fields); }), VTDB_INDEXLIMIT);
  std::vector<std::string> before;
  for (int slot = 1; slot <= 30; ++slot) before.push_back(file.GetIndexDefinition(slot).IndexName);
  file.RemoveIndex(5, true);
  EXPECT_EQ(file.GetSecondaryIndexCount(), 29);
  for (int slot = 5; slot <= 29; ++slot) EXPECT_EQ(file.GetIndexDefinition(slot).IndexName, before[slot]);
  EXPECT_EQ(file.GetIndexDefinition(30).IndexName, before[4]);  // kept for its free chain
  file.WriteHeader(false);
  EXPECT_NO_THROW(file.CheckHeader(fields));
}

TEST_F(IndexFileTest, TemporaryIndexesStayOutOfTheWrittenHeader) {
  AddSecondaries(2);
  TIndexDefinition building = Secondary("Building");
  building.TemporaryIndex = 1;
  file.AddIndex(building, fields);
  EXPECT_EQ(file.GetSecondaryIndexCount(), 3);
  TPage* page = file.AllocatePage(nullptr, 3);
  EXPECT_EQ(page->PageNumber, 1);
  page->PageKind = kRootLeaf;
  file.ReleasePage(page);
  file.FlushPages(true);
  file.WriteHeader(true);
  std::vector<uint8_t> bytes = FileBytes(file.fileName);
  EXPECT_EQ(bytes.size(), 4096u);  // the page went to the temporary file
  EXPECT_EQ(bytes[13], 2);
  EXPECT_TRUE(std::all_of(&bytes[14 + 120 * 3], &bytes[14 + 120 * 4], [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(file.GetPageCount(), 0);
  file.CloseFile();
  EXPECT_EQ(file.GetSecondaryIndexCount(), 2);
  int leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Home())) {
    if (entry.path().extension() == ".IDX" && entry.path().filename() != "T.IDX") ++leftovers;
  }
  EXPECT_EQ(leftovers, 0);
}

// Each header write leaves the file's header as a whole write would, over
// every kind of change between writes: counts and roots, a definition added,
// one still being built (taken out of the written header), a count raised
// without a write (as a transaction's writes raise it); plain and scrambled.
TEST_F(IndexFileTest, EveryHeaderWriteLeavesTheBytesOfAWholeWrite) {
  using TStep = std::function<void(TIndexFile&)>;
  const std::vector<std::pair<const char*, TStep>> steps = {
      {"record count", [](TIndexFile& f) { f.IncRecordCount(); }},
      {"root", [](TIndexFile& f) { f.SetRootPageNumber(kDeletedIndex, 7); }},
      {"index added", [&](TIndexFile& f) { f.AddIndex(Secondary("Index1"), fields); }},
      {"index being built",
       [&](TIndexFile& f) {
         TIndexDefinition building = Secondary("Building");
         building.TemporaryIndex = 1;
         f.AddIndex(building, fields);
         f.SetRootPageNumber(kTextIndex, 3);
       }},
      {"count raised", [](TIndexFile& f) { f.MarkHeaderChanged(); }},
      {"nothing", [](TIndexFile&) {}},
      {"record count again", [](TIndexFile& f) { f.DecRecordCount(); }},
  };
  for (bool scrambled : {false, true}) {
    TIndexFile written(&owner, &list);
    written.fileName = Path(scrambled ? "S.IDX" : "P.IDX");
    written.encrypted = scrambled;
    written.CreateFile();
    written.WriteHeader(true);
    // The same steps, each header written whole.
    TIndexFile whole(&owner, &list);
    whole.fileName = Path(scrambled ? "SW.IDX" : "PW.IDX");
    whole.encrypted = scrambled;
    whole.CreateFile();
    whole.WriteHeader(true);
    for (const auto& [name, step] : steps) {
      step(written);
      step(whole);
      written.WriteHeader(true);
      whole.ForgetStoredHeader();
      whole.WriteHeader(true);
      const std::vector<uint8_t> got = FileBytes(written.fileName);
      const std::vector<uint8_t> want = FileBytes(whole.fileName);
      ASSERT_GE(got.size(), kIndexHeaderSize) << name;
      ASSERT_GE(want.size(), kIndexHeaderSize) << name;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + kIndexHeaderSize, want.begin()))
          << name << (scrambled ? ", scrambled" : "");
    }
    written.CloseFile();
    whole.CloseFile();
  }
}

TEST_F(IndexFileTest, VerifyReportsAndRepairMendsTheHeader) {
  file.AddIndex(Secondary("Good"), fields);
  file.AddIndex(Secondary("Other"), fields);
  TIndexDefinition bad = file.GetIndexDefinition(1);
  bad.IndexName = "1bad";
  bad.RootPage = 50;
  file.SetIndexNameAndFields(1, bad);
  uint8_t* raw = const_cast<uint8_t*>(file.HeaderImage().data()) + 14 + 120;
  platform::WriteLittleEndian32(raw + 86, 50);
  TIndexDefinition other = file.GetIndexDefinition(2);
  other.KeyFields[1] = 0;
  other.KeyFields[2] = 99;
  file.SetIndexNameAndFields(2, other);
  raw[120 + 37] = 2;

  const std::vector<std::string> lines = {
      "Invalid index name for index 1bad", "Invalid root page pointer for index 1bad",
      "Invalid field number 99 in index Other", "Invalid key field count of 2 for index Other"};
  TCursorDouble verify;
  EXPECT_FALSE(file.VerifyHeader(&verify, true, fields));
  EXPECT_EQ(verify.log, lines);
  TCursorDouble repair;
  EXPECT_FALSE(file.VerifyHeader(&repair, false, fields));
  EXPECT_EQ(repair.log, (std::vector<std::string>{"Invalid index name for index 1bad, error fixed",
                                                  "Invalid root page pointer for index 1bad, error fixed",
                                                  "Invalid field number 99 in index Other, error fixed and field "
                                                  "removed from index",
                                                  "Invalid key field count of 2 for index Other, error fixed"}));
  EXPECT_EQ(file.GetIndexDefinition(1).IndexName, "_1bad");
  EXPECT_EQ(file.GetIndexDefinition(2).KeyFieldCount, 1);
  TCursorDouble again;
  EXPECT_TRUE(file.VerifyHeader(&again, true, fields));
  EXPECT_TRUE(again.log.empty());
  EXPECT_NO_THROW(file.CheckHeader(fields));
}

TEST_F(IndexFileTest, CollationVersionIsRecordedForALocale) {
  EXPECT_EQ(file.GetCollationVersion(), (std::array<uint8_t, 4>{}));
  file.CloseFile();
  file.languageId = 1031;
  file.CreateFile();  // a table with a locale records it at creation
  Reopen();
  EXPECT_NE(file.GetCollationVersion(), (std::array<uint8_t, 4>{}));
  EXPECT_TRUE(file.CollationVersionMatches(1031, 0));
  Reopen([](auto& b) { b[3980] ^= 0xFF; });
  EXPECT_FALSE(file.CollationVersionMatches(1031, 0));
}

TEST_F(IndexFileTest, EncryptedHeaderAndPagesAreScrambledOnDisk) {
  file.encrypted = true;
  TPage* page = file.AllocatePage(nullptr, kDeletedIndex);
  page->PageKind = kRootLeaf;
  uint8_t key[5] = {0, 0x80, 0, 0, 1};
  int position = 0;
  page->InsertEntry(key, position);
  page->SetValue(position, 1);
  file.ReleasePage(page);
  file.SetRootPageNumber(kDeletedIndex, 1);
  file.FlushPages(false);
  Reopen();
  std::vector<uint8_t> bytes = FileBytes(file.fileName);
  EXPECT_NE(bytes[8], 5);
  EXPECT_NE(bytes[4096 + 1], 1);
  file.DropPages(false);
  EXPECT_EQ(file.GetRootPageNumber(kDeletedIndex), 1);
  file.GetPage(nullptr, kDeletedIndex, 1, false, page);
  EXPECT_EQ(page->KeyCount, 1);
  EXPECT_EQ(page->GetValue(1), 1);
  file.ReleasePage(page);
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

// The entries' places kept beside an image belong to that image alone: a
// new image of the page, a forgotten page and a slot given to another page
// leave none behind.
TEST(PageImagesTest, PlacesLastOnlyAsLongAsTheirImage) {
  const std::vector<uint8_t> first(TPageImages::kImageSize, 1);
  const std::vector<uint8_t> second(TPageImages::kImageSize, 2);
  TEntryPlaces found;
  found.places = {13, 40};
  found.values = {7, 8};
  found.usedBytes = 60;
  found.shape = 9;
  const TEntryPlaces* places = nullptr;

  TPageImages images(2);
  images.KeepPlaces(5, found);  // no image: nothing kept
  images.Store(5, first.data());
  ASSERT_NE(images.Find(5, &places), nullptr);
  EXPECT_EQ(places, nullptr);
  images.KeepPlaces(5, found);
  ASSERT_NE(images.Find(5, &places), nullptr);
  ASSERT_NE(places, nullptr);
  EXPECT_EQ(places->places, found.places);
  EXPECT_EQ(places->values, found.values);
  EXPECT_EQ(places->usedBytes, 60);
  EXPECT_EQ(places->shape, 9u);

  struct TCase {
    const char* what;
    std::function<void(TPageImages&)> after;
  };
  const std::vector<TCase> cases = {
      {"a new image of the page", [&](TPageImages& held) { held.Store(5, second.data()); }},
      {"the page forgotten and read again",
       [&](TPageImages& held) {
         held.Forget(5, 1);
         held.Store(5, second.data());
       }},
      {"its slot given to other pages, the page read again",
       [&](TPageImages& held) {
         held.Store(6, second.data());
         held.Store(7, second.data());
         held.Store(5, second.data());
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TPageImages held(2);
    held.Store(5, first.data());
    held.KeepPlaces(5, found);
    c.after(held);
    const uint8_t* image = held.Find(5, &places);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image[0], 2);
    EXPECT_EQ(places, nullptr);
  }
}

// Stores, look-ups and forgotten runs in a random order against a model of
// the slots (newest first; a forgotten slot goes to the oldest end and is
// re-used first once every slot exists): every page is found exactly while
// the model holds it, with the image stored last, however pages come and go
// through the slots.
TEST(PageImagesTest, FindsEveryPageItHoldsAcrossEvictionsAndForgottenRuns) {
  constexpr size_t kCapacity = 8;
  constexpr int32_t kPages = 40;
  TPageImages images(kCapacity);
  // Each slot of the model: the page it holds (0 for none) and the tag of
  // that page's last stored image.
  struct TSlot {
    int32_t page = 0;
    uint8_t tag = 0;
  };
  std::vector<TSlot> model;  // newest first
  auto held = [&](int32_t page) {
    return std::find_if(model.begin(), model.end(), [&](const TSlot& slot) { return slot.page == page; });
  };
  std::vector<uint8_t> image(TPageImages::kImageSize);
  uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  for (int step = 0; step < 5000; ++step) {
    SCOPED_TRACE(step);
    const auto page = static_cast<int32_t>(1 + next() % kPages);
    switch (next() % 4) {
      case 0:
      case 1: {
        const auto tag = static_cast<uint8_t>(1 + next() % 250);
        std::fill(image.begin(), image.end(), tag);
        images.Store(page, image.data());
        auto at = held(page);
        TSlot slot{page, tag};
        if (at != model.end()) {
          model.erase(at);
        } else if (model.size() == kCapacity) {
          model.pop_back();
        }
        model.insert(model.begin(), slot);
        break;
      }
      case 2: {
        const uint8_t* found = images.Find(page);
        auto at = held(page);
        ASSERT_EQ(found != nullptr, at != model.end()) << page;
        if (found == nullptr) break;
        EXPECT_EQ(found[0], at->tag);
        EXPECT_EQ(found[TPageImages::kImageSize - 1], at->tag);
        const TSlot slot = *at;
        model.erase(at);
        model.insert(model.begin(), slot);
        break;
      }
      default: {
        const size_t count = 1 + next() % 4;
        images.Forget(page, count);
        for (size_t i = 0; i < count; ++i) {
          auto at = held(page + static_cast<int32_t>(i));
          if (at == model.end()) continue;
          model.erase(at);
          model.push_back({});
        }
        break;
      }
    }
    const auto live = static_cast<size_t>(
        std::count_if(model.begin(), model.end(), [](const TSlot& slot) { return slot.page != 0; }));
    ASSERT_EQ(images.Count(), live);
  }
  for (int32_t page = 1; page <= kPages; ++page) {
    auto at = held(page);
    const uint8_t* found = images.Find(page);
    ASSERT_EQ(found != nullptr, at != model.end()) << page;
    if (found != nullptr) {
      EXPECT_EQ(found[0], at->tag);
    }
  }
  images.Clear();
  EXPECT_EQ(images.Count(), 0u);
  for (int32_t page = 1; page <= kPages; ++page) EXPECT_EQ(images.Find(page), nullptr) << page;
}

class TCountingIndexFile : public TIndexFile {
 public:
  using TIndexFile::TIndexFile;
  void WriteBuffer(const void* buffer, int64_t count) override {
    ++writes;
    TIndexFile::WriteBuffer(buffer, count);
  }
  int64_t ReadBuffer(void* buffer, int64_t count, bool allowShort) override {
    ++reads;
    return TIndexFile::ReadBuffer(buffer, count, allowShort);
  }
  int writes = 0;
  int reads = 0;

  // Whether page `number` of `index` waits to be written.
  bool Changed(int index, int32_t number) {
    TPage* page = nullptr;
    EXPECT_TRUE(GetPage(nullptr, index, number, false, page));
    const bool result = page->Changed;
    ReleasePage(page);
    return result;
  }
};

class IndexFileWritesTest : public vt::testing::TempFolderTest {
 protected:
  TOwnerDouble owner;
  TFileList list;
};

TEST_F(IndexFileWritesTest, ChangedPagesGoOutInRunsOfConsecutiveNumbers) {
  owner.settings.indexBufferMemory = 1 << 20;
  TCountingIndexFile file(&owner, &list);
  file.fileName = Path("W.IDX");
  file.CreateFile();
  for (int i = 0; i < 7; ++i) file.ReleasePage(file.AllocatePage(nullptr, kDeletedIndex));
  file.writes = 0;
  EXPECT_TRUE(file.FlushPages(false));
  EXPECT_EQ(file.writes, 1);
  for (int32_t number : {2, 3, 4, 6}) {
    TPage* page = nullptr;
    file.GetPage(nullptr, kDeletedIndex, number, false, page);
    page->SetPrevPage(1);
    file.ReleasePage(page);
  }
  TPage* pinned = nullptr;
  file.GetPage(nullptr, kDeletedIndex, 7, false, pinned);
  pinned->SetPrevPage(1);
  file.writes = 0;
  EXPECT_TRUE(file.FlushPages(false));
  EXPECT_EQ(file.writes, 2);  // 2-4 and 6; the pinned page waits
  EXPECT_TRUE(pinned->Changed);
  file.ReleasePage(pinned);
  EXPECT_FALSE(file.FlushPages(true));  // nothing temporary
}

// Pages that keep their written images are written by the bytes that
// changed; consecutive ones go out in one write, from the first change to
// the last, pages between written whole or by their images alike. The file
// then holds every change.
TEST_F(IndexFileWritesTest, ConsecutivePagesChangedInTheirImagesShareAWrite) {
  struct TChange {
    int32_t page;
    int position;
  };
  struct TCase {
    const char* name;
    std::vector<TChange> changes;
    int writes;
  };
  const TCase cases[] = {
      {"the end of one page and the start of the next", {{1, 100}, {2, 1}}, 1},
      {"the start of one page and the end of the next", {{1, 1}, {2, 100}}, 1},
      {"a page between them unchanged", {{1, 100}, {3, 1}}, 2},
      {"three pages, the middle one whole", {{1, 100}, {2, 0}, {3, 1}}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    owner.settings.indexBufferMemory = 1 << 20;
    TCountingIndexFile file(&owner, &list);
    file.fileName = Path("R.IDX");
    file.CreateFile();
    for (int32_t number = 1; number <= 3; ++number) {
      TPage* page = file.AllocatePage(nullptr, kDeletedIndex);
      page->PageKind = kLeafPage;
      for (int k = 0; k < 100; ++k) {
        uint8_t key[5] = {0, static_cast<uint8_t>(number), 0, static_cast<uint8_t>(k / 256), static_cast<uint8_t>(k)};
        int position = k;
        page->InsertEntry(key, position);
        page->SetValue(position, k + 1);
      }
      file.ReleasePage(page);
    }
    ASSERT_TRUE(file.FlushPages(false));
    int value = 5000;
    for (const TChange& change : c.changes) {
      TPage* page = nullptr;
      ASSERT_TRUE(file.GetPage(nullptr, kDeletedIndex, change.page, false, page));
      // Position 0: a change the image cannot take, the page written whole.
      if (change.position == 0) {
        page->UnpackAll();
        page->SetValue(50, ++value);
      } else {
        page->SetValue(change.position, ++value);
      }
      file.ReleasePage(page);
    }
    file.writes = 0;
    EXPECT_TRUE(file.FlushPages(false));
    EXPECT_EQ(file.writes, c.writes);
    file.DropPages(false);
    value = 5000;
    for (const TChange& change : c.changes) {
      TPage* page = nullptr;
      ASSERT_TRUE(file.GetPage(nullptr, kDeletedIndex, change.page, false, page));
      EXPECT_EQ(page->GetValue(change.position == 0 ? 50 : change.position), ++value) << change.page;
      EXPECT_EQ(page->KeyCount, 100);
      file.ReleasePage(page);
    }
    file.CloseFile();
  }
}

// A flush captured for a journal leaves its pages changed until they reach
// the file; then exactly the pages it wrote count as clean, of every index:
// a page that was pinned during the flush, and so not written, keeps its
// change even when it is let go before.
TEST_F(IndexFileWritesTest, PagesOfACapturedFlushAreCleanOnceMarkedFlushed) {
  owner.settings.indexBufferMemory = 1 << 20;
  TCountingIndexFile file(&owner, &list);
  file.fileName = Path("W.IDX");
  file.CreateFile();
  for (int i = 0; i < 4; ++i) file.ReleasePage(file.AllocatePage(nullptr, kDeletedIndex));  // pages 1-4
  for (int i = 0; i < 2; ++i) file.ReleasePage(file.AllocatePage(nullptr, kTextIndex));     // pages 5-6
  TPage* pinned = nullptr;
  ASSERT_TRUE(file.GetPage(nullptr, kDeletedIndex, 3, false, pinned));
  TWriteCapture capture;
  file.capture = &capture;
  EXPECT_TRUE(file.FlushPages(false));
  file.capture = nullptr;
  EXPECT_TRUE(file.Changed(kDeletedIndex, 1));
  EXPECT_TRUE(file.Changed(kTextIndex, 6));
  file.ReleasePage(pinned);
  file.MarkFlushed();
  for (int32_t number : {1, 2, 4}) EXPECT_FALSE(file.Changed(kDeletedIndex, number)) << number;
  for (int32_t number : {5, 6}) EXPECT_FALSE(file.Changed(kTextIndex, number)) << number;
  EXPECT_TRUE(file.Changed(kDeletedIndex, 3));
  file.writes = 0;
  EXPECT_TRUE(file.FlushPages(false));
  EXPECT_EQ(file.writes, 1);  // page 3 alone
  EXPECT_FALSE(file.FlushPages(false));
}

// Pages packed straight into a capture whose room held other bytes before
// reach the file exactly as a plain flush writes them: a page's unused tail
// is zero in both, for pages packed from their entries and for pages that
// edit the image they were written from.
TEST_F(IndexFileWritesTest, ACapturedFlushWritesTheBytesOfAPlainFlush) {
  owner.settings.indexBufferMemory = 1 << 20;
  auto make = [&](const std::string& name) {
    auto file = std::make_unique<TIndexFile>(&owner, &list);
    file->fileName = Path(name);
    file->CreateFile();
    for (int i = 0; i < 3; ++i) file->ReleasePage(file->AllocatePage(nullptr, kDeletedIndex));  // pages 1-3
    return file;
  };
  // Keys go into every page; the second round changes pages that now keep
  // their written image.
  auto change = [](TIndexFile& file, int round) {
    for (int32_t number = 1; number <= 3; ++number) {
      TPage* page = nullptr;
      ASSERT_TRUE(file.GetPage(nullptr, kDeletedIndex, number, false, page));
      page->PageKind = kLeafPage;
      for (int k = 0; k < 3 * number - round; ++k) {
        uint8_t key[5] = {0, static_cast<uint8_t>(0x80 | round), 0, static_cast<uint8_t>(number),
                          static_cast<uint8_t>(k)};
        int position = 0;
        page->InsertEntry(key, position);
        page->SetValue(position, k + 1);
      }
      file.ReleasePage(page);
    }
  };
  auto plain = make("PLAIN.IDX");
  auto captured = make("CAPTURED.IDX");
  TWriteCapture capture;
  const std::vector<uint8_t> stale(3 * kPageSize, 0xEE);
  for (int round = 0; round < 2; ++round) {
    change(*plain, round);
    change(*captured, round);
    EXPECT_TRUE(plain->FlushPages(false));
    // Room that held other bytes, for the pages to be packed into.
    capture.Add(0, 0, stale.data(), static_cast<int64_t>(stale.size()));
    capture.Clear();
    captured->capture = &capture;
    EXPECT_TRUE(captured->FlushPages(false));
    captured->capture = nullptr;
    for (const TCapturedWrite& write : capture.Writes()) {
      captured->Seek(0, write.offset);
      captured->WriteBuffer(write.bytes.data(), static_cast<int64_t>(write.bytes.size()));
    }
    capture.Clear();
    captured->MarkFlushed();
    const std::vector<uint8_t> want = FileBytes(plain->fileName);
    const std::vector<uint8_t> got = FileBytes(captured->fileName);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin() + kPageSize, got.end(), want.begin() + kPageSize)) << "round " << round;
  }
}

// A full cache of one index makes room by writing its least recently used
// changed pages (a quarter of the cache), not every changed page of the
// file: the other indexes' pages and its own recent ones stay changed.
TEST_F(IndexFileWritesTest, AFullCacheWritesOnlyItsOldestChangedPages) {
  owner.settings.indexBufferMemory = 8 * 8192;
  TCountingIndexFile file(&owner, &list);
  file.fileName = Path("W.IDX");
  file.CreateFile();
  for (int i = 0; i < 8; ++i) file.ReleasePage(file.AllocatePage(nullptr, kDeletedIndex));  // pages 1-8
  for (int i = 0; i < 2; ++i) file.ReleasePage(file.AllocatePage(nullptr, kTextIndex));     // pages 9-10
  file.writes = 0;
  file.ReleasePage(file.AllocatePage(nullptr, kDeletedIndex));  // page 11
  EXPECT_EQ(file.writes, 1);                                    // pages 1 and 2
  EXPECT_EQ(file.CachedPages(kDeletedIndex), 8u);
  EXPECT_FALSE(file.Changed(kDeletedIndex, 2));
  for (int32_t number : {3, 8, 11}) EXPECT_TRUE(file.Changed(kDeletedIndex, number)) << number;
  for (int32_t number : {9, 10}) EXPECT_TRUE(file.Changed(kTextIndex, number)) << number;
  EXPECT_TRUE(file.FlushPages(false));
  EXPECT_FALSE(file.Changed(kTextIndex, 9));
}

// The caches take their size from the owner's settings as they are when the
// file is created or opened: a table builds its files before it has read its
// settings, whatever its settings' memory held then.
TEST_F(IndexFileWritesTest, TheCachesAreSizedByTheSettingsAtCreateAndOpen) {
  for (const bool create : {true, false}) {
    SCOPED_TRACE(create ? "created" : "opened");
    owner.settings.indexBufferMemory = 1u << 30;
    TCountingIndexFile file(&owner, &list);
    file.fileName = Path(create ? "C.IDX" : "O.IDX");
    owner.settings.indexBufferMemory = 8 * 8192;
    if (create) {
      file.CreateFile();
    } else {
      {
        TIndexFile made(nullptr, &list);
        made.fileName = file.fileName;
        made.CreateFile();
        made.WriteHeader(true);
        made.CloseFile();
      }
      file.OpenFile();
    }
    for (int i = 0; i < 12; ++i) file.ReleasePage(file.AllocatePage(nullptr, kDeletedIndex));
    EXPECT_EQ(file.CachedPages(kDeletedIndex), 8u);
    file.CloseFile();
  }
}

// The flush writes the pages changed since they were last clean, also one
// that a full cache wrote early and that was changed again after, and a
// page changed while a flush held it pinned; the file then holds the last
// change of each.
TEST_F(IndexFileWritesTest, EveryPageChangedAgainAfterAnEarlyWriteReachesTheFile) {
  owner.settings.indexBufferMemory = 8 * 8192;
  {
    TCountingIndexFile file(&owner, &list);
    file.fileName = Path("W.IDX");
    file.CreateFile();
    for (int i = 0; i < 9; ++i) file.ReleasePage(file.AllocatePage(nullptr, kDeletedIndex));  // 1-9; 1, 2 early
    ASSERT_FALSE(file.Changed(kDeletedIndex, 2));
    auto change = [&](int32_t number, int32_t prev) {
      TPage* page = nullptr;
      ASSERT_TRUE(file.GetPage(nullptr, kDeletedIndex, number, false, page));
      page->SetPrevPage(prev);
      file.ReleasePage(page);
    };
    change(2, 7);
    change(8, 5);
    TPage* pinned = nullptr;
    ASSERT_TRUE(file.GetPage(nullptr, kDeletedIndex, 9, false, pinned));
    pinned->SetPrevPage(4);
    EXPECT_TRUE(file.FlushPages(false));
    file.ReleasePage(pinned);
    EXPECT_TRUE(file.FlushPages(false));  // page 9 alone
    EXPECT_FALSE(file.FlushPages(false));
    file.WriteHeader(true);
  }
  TIndexFile reader(&owner, &list);
  reader.fileName = Path("W.IDX");
  reader.OpenFile();
  for (auto [number, prev] : {std::pair{2, 7}, {8, 5}, {9, 4}, {3, 0}}) {
    TPage* page = nullptr;
    ASSERT_TRUE(reader.GetPage(nullptr, kDeletedIndex, number, false, page));
    EXPECT_EQ(page->PrevPage, prev) << number;
    reader.ReleasePage(page);
  }
}

// A page the byte budget pushed out unchanged comes back without a read
// from the file; one changed and written since, or one of a table that
// changed under the cache, is read from the file again, with what the file
// holds now.
TEST_F(IndexFileWritesTest, PagesGivenUpUnchangedComeBackWithoutARead) {
  owner.settings.indexCacheBytes = size_t{1} << 30;
  TCountingIndexFile file(&owner, &list);
  file.fileName = Path("W.IDX");
  file.CreateFile();
  for (int i = 0; i < 6; ++i) file.ReleasePage(file.AllocatePage(nullptr, kDeletedIndex));  // pages 1-6
  ASSERT_TRUE(file.FlushPages(false));
  file.DropPages(false);
  auto prevOf = [&](int32_t number) {
    TPage* page = nullptr;
    EXPECT_TRUE(file.GetPage(nullptr, kDeletedIndex, number, false, page));
    const int32_t prev = page->PrevPage;
    file.ReleasePage(page);
    return prev;
  };
  prevOf(1);
  owner.settings.indexCacheBytes = 2 * file.CachedBytes() + file.CachedBytes() / 2;  // two pages
  for (int32_t number = 2; number <= 6; ++number) prevOf(number);                    // 1-4 given up
  file.reads = 0;
  EXPECT_EQ(prevOf(1), 0);
  EXPECT_EQ(prevOf(2), 0);
  EXPECT_EQ(file.reads, 0);

  // Page 3 is changed and written while cached, then given up.
  TPage* page = nullptr;
  ASSERT_TRUE(file.GetPage(nullptr, kDeletedIndex, 3, false, page));
  page->SetPrevPage(9);
  file.ReleasePage(page);
  ASSERT_TRUE(file.FlushPages(false));
  for (int32_t number : {4, 5, 6}) prevOf(number);
  file.reads = 0;
  EXPECT_EQ(prevOf(3), 9);
  EXPECT_EQ(file.reads, 1);

  // A table changed elsewhere: what was given up before is read anew.
  for (int32_t number : {4, 5, 6}) prevOf(number);
  file.DropPages(false);
  file.reads = 0;
  prevOf(3);
  EXPECT_EQ(file.reads, 1);
}

// Under a byte budget the pages of every index share it, each counted by
// the bytes it holds; the page whose last use lies furthest back goes
// first, whatever its index. Changed pages stay, over the budget, until
// written; a trim brings the cache back within it.
TEST_F(IndexFileWritesTest, AByteBudgetKeepsTheMostRecentlyUsedPagesOfEveryIndex) {
  owner.settings.indexCacheBytes = size_t{1} << 30;
  TCountingIndexFile file(&owner, &list);
  file.fileName = Path("W.IDX");
  file.CreateFile();
  for (int i = 0; i < 8; ++i) file.ReleasePage(file.AllocatePage(nullptr, kDeletedIndex));  // pages 1-8
  for (int i = 0; i < 4; ++i) file.ReleasePage(file.AllocatePage(nullptr, kTextIndex));     // pages 9-12
  ASSERT_TRUE(file.FlushPages(false));
  file.DropPages(false);
  EXPECT_EQ(file.CachedBytes(), 0u);
  auto use = [&](int index, int32_t number) {
    TPage* page = nullptr;
    ASSERT_TRUE(file.GetPage(nullptr, index, number, false, page));
    file.ReleasePage(page);
  };
  use(kDeletedIndex, 1);
  const size_t each = file.CachedBytes();  // a page read from the file holds its image
  ASSERT_GT(each, kPageSize);
  // Room for four pages read from the file.
  const size_t budget = 4 * each + each / 2;
  owner.settings.indexCacheBytes = budget;
  use(kDeletedIndex, 2);
  use(kTextIndex, 9);
  use(kDeletedIndex, 1);
  use(kTextIndex, 10);  // in order of use: 2, 9, 1, 10
  use(kTextIndex, 11);  // 2 goes
  use(kTextIndex, 12);  // 9 goes: its index's own page, not 1
  EXPECT_EQ(file.CachedPages(kDeletedIndex), 1u);
  EXPECT_EQ(file.CachedPages(kTextIndex), 3u);
  EXPECT_LE(file.CachedBytes(), budget);
  file.writes = 0;
  use(kDeletedIndex, 1);  // still cached
  EXPECT_EQ(file.CachedPages(kDeletedIndex), 1u);

  owner.transactionLocked = true;
  for (int32_t number : {10, 11, 12}) {
    TPage* page = nullptr;
    ASSERT_TRUE(file.GetPage(nullptr, kTextIndex, number, false, page));
    page->SetPrevPage(number - 1);
    file.ReleasePage(page);
  }
  for (int32_t number = 2; number <= 8; ++number) use(kDeletedIndex, number);
  EXPECT_EQ(file.writes, 0);
  for (int32_t number : {10, 11, 12}) EXPECT_TRUE(file.Changed(kTextIndex, number)) << number;
  owner.transactionLocked = false;
  EXPECT_TRUE(file.FlushPages(false));
  file.TrimCache();
  EXPECT_LE(file.CachedBytes(), budget);
  file.DropPages(false);
  EXPECT_EQ(file.CachedBytes(), 0u);
  TPage* page = nullptr;
  ASSERT_TRUE(file.GetPage(nullptr, kTextIndex, 11, false, page));
  EXPECT_EQ(page->PrevPage, 10);
  file.ReleasePage(page);
}

TEST_F(IndexFileWritesTest, HeaderCheckRefusesDamagedDefinitions) {
  const std::vector<TFieldDefinition> fields = FiveFields();
  struct TCase {
    const char* what;
    std::function<void(TIndexFile&, uint8_t*)> damage;  // slot 1's bytes
  };
  const std::vector<TCase> cases = {
      {"sound", [](TIndexFile&, uint8_t*) {}},
      {"a name starting with a digit", [](TIndexFile&, uint8_t* s) { s[1] = '1'; }},
      {"two equal names", [](TIndexFile&, uint8_t* s) { std::memcpy(s + 120, s, 31); }},
      {"a key field naming no field", [](TIndexFile&, uint8_t* s) { s[54] = 99; }},
      {"a BLOB key field", [](TIndexFile&, uint8_t* s) { s[54] = 4; }},
      {"a key field after a gap", [](TIndexFile&, uint8_t* s) { s[58] = 2; }},
      {"17 key fields", [](TIndexFile&, uint8_t* s) { s[37] = 17; }},
      {"a root page past the pages", [](TIndexFile&, uint8_t* s) { s[86] = 3; }},
      {"a text index over an integer",
       [](TIndexFile&, uint8_t* s) {
         s[120 * 31 + 54] = 1;
         s[120 * 31 + 37] = 1;
       }},
      {"a primary index that is not unique",
       [](TIndexFile& f, uint8_t* s) {
         f.SetInternalPrimary(false);
         s[-120 + 31] = 5;
         s[-120 + 54] = 1;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TIndexFile file(&owner, &list);
    file.inMemory = true;
    file.fileName = "H.IDX";
    file.CreateFile();
    file.SetInternalPrimary(true);
    file.AddIndex(Secondary("ByName"), fields);
    file.AddIndex(Secondary("BySize", 3), fields);
    c.damage(file, const_cast<uint8_t*>(file.HeaderImage().data()) + 14 + 120);
    const TErrorCode expected = std::string(c.what) == "sound" ? 0 : VTDB_HEADERCORRUPT;
    EXPECT_EQ(CodeOf([&] { file.CheckHeader(fields); }), expected);
    file.CloseFile();
    list.DeleteFile("H.IDX", true);
  }
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

TEST(IndexFileLockTest, ReadersExcludeAWriterAndHeaderChangesAreSeen) {
  TOwnerDouble owner;
  owner.settings.fileLockRule = {2, 0};
  TFileList list;
  TIndexFile first(&owner, &list);
  first.inMemory = true;
  first.fileName = "L.IDX";
  first.CreateFile();
  first.WriteHeader(false);
  first.CloseFile();
  first.OpenFile();
  TIndexFile second(&owner, &list);
  second.inMemory = true;
  second.fileName = "L.IDX";
  second.OpenFile();

  int32_t slotA = 0;
  int32_t slotB = 0;
  ASSERT_TRUE(first.ReadLock(slotA));
  ASSERT_TRUE(second.ReadLock(slotB));
  EXPECT_GE(slotA, 1);
  EXPECT_LE(slotA, 65535);
  EXPECT_FALSE(first.WriteLock());
  EXPECT_TRUE(first.ReadUnlock(slotA));
  EXPECT_TRUE(second.ReadUnlock(slotB));
  ASSERT_TRUE(first.WriteLock());
  EXPECT_FALSE(second.ReadLock(slotB));
  EXPECT_TRUE(first.WriteUnlock());

  EXPECT_FALSE(second.HeaderChanged());
  first.SetRecordCount(12);
  first.WriteHeader(false);
  EXPECT_TRUE(second.HeaderChanged());
  EXPECT_EQ(second.GetRecordCount(), 12);
  EXPECT_FALSE(second.HeaderChanged());
}

}  // namespace
}  // namespace vt::tables
