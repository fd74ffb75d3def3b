#include "tables/storage/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/errors/engine_error_test_support.h"
#include "tables/expr/records_bitmap.h"
#include "tables/files/file_list.h"
#include "tables/storage/index_file.h"
#include "tables/storage/index_test_support.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/test_paths.h"

namespace vt::tables {
namespace {

using testing::DeleteTreeKey;
using testing::InsertTreeKey;
using testing::TKey;
using testing::TOwnerDouble;
using testing::TTreeChecker;

using testing::CodeOf;

TKey Key(std::string text, size_t size) {
  TKey key(size, 0);
  std::memcpy(key.data(), text.data(), std::min(text.size(), size));
  return key;
}

// A root leaf holding the keys with their records.
void Fill(TPage& page, const std::vector<TKey>& keys, const std::vector<int32_t>& records) {
  page.PageKind = kRootLeaf;
  for (size_t i = 0; i < keys.size(); ++i) {
    int position = static_cast<int>(i);
    page.InsertEntry(keys[i].data(), position);
    page.SetValue(position, records[i]);
  }
  page.ComputeCompression();
}

struct TGolden {
  const char* file;
  uint8_t compression;
  bool unique;
  std::vector<TKey> keys;
};

TEST(IndexPageTest, GoldenLeavesPackAndUnpackByHand) {
  const std::vector<TKey> text = {Key("AB", 8), Key("ABC", 8), Key("B", 8)};
  const std::vector<TKey> suffixed = {
      {0, 0, 0, 0, 0x80, 0, 0, 1}, {0, 0, 0, 0, 0x80, 0, 0, 2}, {0x41, 0, 0, 0, 0x80, 0, 0, 3}};
  const std::vector<TGolden> cases = {{"leaf_scheme0", 0, true, text},
                                      {"leaf_scheme1", 1, true, text},
                                      {"leaf_scheme2", 2, true, text},
                                      {"leaf_scheme3", 3, true, text},
                                      {"leaf_scheme3_nonunique", 3, false, suffixed}};
  for (const TGolden& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> golden =
        testing::ReadHexDump(vt::testing::SourcePath("testdata/tables/storage/") + c.file + ".hex");
    ASSERT_EQ(golden.size(), kPageSize);
    TPage page;
    page.Format.KeySize = 8;
    page.Format.Unique = c.unique;
    page.Format.Compression = c.compression;
    const std::vector<int32_t> records = c.unique ? std::vector<int32_t>{1, 2, 300} : std::vector<int32_t>{1, 2, 3};
    Fill(page, c.keys, records);
    std::vector<uint8_t> image(kPageSize);
    page.Pack(image.data());
    EXPECT_EQ(image, golden);

    TPage read;
    read.Format = page.Format;
    read.Unpack(golden.data(), false);
    ASSERT_EQ(read.KeyCount, 3);
    EXPECT_EQ(read.UsedBytes, page.UsedBytes);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(TKey(read.EntryAt(i), read.EntryAt(i) + 8), c.keys[static_cast<size_t>(i - 1)]);
      EXPECT_EQ(read.GetValue(i), records[static_cast<size_t>(i - 1)]);
    }
  }
}

// Pages of short uncompressed entries filled to capacity: every entry lies
// at its place in the image up to the last byte the entries take, and the
// bytes after them are zero.
TEST(IndexPageTest, FullPagesOfShortEntriesPackEachEntryAtItsPlace) {
  struct TCase {
    uint16_t keySize;
    uint8_t kind;
    bool counts;
  };
  const std::vector<TCase> cases = {{5, kRootLeaf, true},  {8, kRootLeaf, true},   {12, kRootLeaf, true},
                                    {13, kRootLeaf, true}, {5, kRootNode, true},   {8, kRootNode, true},
                                    {5, kRootNode, false}, {12, kRootNode, false}, {1, kRootLeaf, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.keySize) + (c.kind == kRootLeaf ? " leaf" : " node") +
                 (c.counts ? "" : " without counts"));
    TPage page;
    page.Format.KeySize = c.keySize;
    page.Format.NoKeyCounts = !c.counts;
    page.PageKind = c.kind;
    const int count = page.Capacity();
    const size_t stride = c.keySize + (c.kind == kRootNode && c.counts ? 8u : 4u);
    auto keyOf = [&](int i) {
      TKey key(c.keySize, 0);
      for (size_t b = 0; b < key.size(); ++b) key[b] = static_cast<uint8_t>(i * 7 + static_cast<int>(b) * 13 + 1);
      return key;
    };
    for (int i = 0; i < count; ++i) {
      int position = i;
      page.InsertEntry(keyOf(i).data(), position);
      page.SetValue(position, 0x01020304 + i);
      page.SetWeight(position, 0x0A0B0C00 + i);
    }
    std::vector<uint8_t> image(kPageSize, 0xEE);
    page.Pack(image.data());
    EXPECT_EQ(platform::ReadLittleEndian16(image.data() + 1), count);
    for (int i = 0; i < count; ++i) {
      const uint8_t* packed = image.data() + kPageHeaderSize + static_cast<size_t>(i) * stride;
      ASSERT_EQ(TKey(packed, packed + c.keySize), keyOf(i)) << "entry " << i;
      ASSERT_EQ(platform::ReadLittleEndian32(packed + c.keySize), static_cast<uint32_t>(0x01020304 + i));
      if (stride == c.keySize + 8u) {
        ASSERT_EQ(platform::ReadLittleEndian32(packed + c.keySize + 4), static_cast<uint32_t>(0x0A0B0C00 + i));
      }
    }
    const size_t end = kPageHeaderSize + static_cast<size_t>(count) * stride;
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(end), image.end()),
              std::vector<uint8_t>(kPageSize - end, 0));
  }
}

// Pages packed one after another into one buffer, each told where the last
// left its zero bytes, come out as each would into a fresh buffer: a shorter
// image after a longer one leaves none of the longer one's bytes behind.
TEST(IndexPageTest, ImagesPackedOverEarlierOnesEqualImagesPackedAfresh) {
  auto leaf = [](TPage& page, int keys, uint8_t compression) {
    page.Format.KeySize = 20;
    page.Format.Compression = compression;
    std::vector<TKey> entries;
    std::vector<int32_t> records;
    for (int i = 0; i < keys; ++i) {
      entries.push_back(Key("key-" + std::to_string(100000 + i * 7), 20));
      records.push_back(i + 1);
    }
    Fill(page, entries, records);
  };
  TPage full, few, compressed, empty, free;
  leaf(full, 150, 0);
  leaf(few, 3, 0);
  leaf(compressed, 60, 3);
  leaf(empty, 0, 0);
  leaf(free, 40, 0);
  free.Free = true;
  struct {
    const char* what;
    const TPage& page;
    bool scrambled;
  } steps[] = {{"full", full, false},         {"few after full", few, false},   {"compressed", compressed, false},
               {"empty", empty, false},       {"full again", full, false},      {"free", free, false},
               {"few, scrambled", few, true}, {"compressed", compressed, false}};
  std::vector<uint8_t> buffer(kPageSize, 0);
  size_t zeroFrom = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    zeroFrom = step.page.Pack(buffer.data(), step.scrambled, zeroFrom);
    std::vector<uint8_t> fresh(kPageSize, 0xEE);
    step.page.Pack(fresh.data(), step.scrambled);
    ASSERT_EQ(buffer, fresh);
    ASSERT_LE(zeroFrom, kPageSize);
    EXPECT_EQ(std::count(buffer.begin() + static_cast<std::ptrdiff_t>(zeroFrom), buffer.end(), 0),
              static_cast<std::ptrdiff_t>(kPageSize - zeroFrom));
  }
}

TEST(IndexPageTest, PrefixesAndTrailingRunsStopAt254) {
  TPage page;
  page.Format.KeySize = 300;
  page.Format.Compression = 1;
  TKey a(300, 'x');
  TKey b = a;
  b[299] = 'y';
  Fill(page, {a, b}, {1, 2});
  std::vector<uint8_t> image(kPageSize);
  page.Pack(image.data());
  EXPECT_EQ(image[13 + 305], 254);  // the second entry's prefix length
  TPage read;
  read.Format = page.Format;
  read.Unpack(image.data(), false);
  EXPECT_EQ(TKey(read.EntryAt(2), read.EntryAt(2) + 300), b);

  page.Reset();
  page.Format.Compression = 2;
  Fill(page, {TKey(300, 0)}, {1});
  EXPECT_EQ(page.EntryAt(1)[300 + 9], 254);
  EXPECT_EQ(page.UsedBytes, 300 - 254 + 5);
}

// A page read from an image unpacks an entry when it is asked for: every
// entry, and the key a search compares with, reads back as written whatever
// the order of the reads (a shared prefix is taken from the entries before
// it, however far back), and a
// change after a few reads packs to the image the same change makes on the
// page that was written.
TEST(IndexPageTest, EntriesReadInAnyOrderAfterAnImageIsRead) {
  // Keys of 12 bytes sharing prefixes of every length, with and without
  // zeros at their ends; the last four bytes vary (a non-unique key's
  // suffix).
  const std::vector<TKey> keys = {
      Key("http", 12),          Key("http:/", 12),
      Key("http://a", 12),      Key("http://a\x01", 12),
      Key("http://ab", 12),     Key("http://abc", 12),
      Key("http://abc/x", 12),  Key("http://abc/xy", 12),
      Key("http://abd", 12),    Key("http://b", 12),
      Key("https://a.b/c", 12), Key("https://a.b/cd", 12),
      Key("https://a.c", 12),   Key("i", 12),
      Key("iiiiiiiiiiii", 12),  Key(std::string("j\0\0\0\0\0\0\0k", 9), 12),
  };
  struct TCase {
    const char* what;
    uint8_t kind;
    uint8_t compression;
    bool unique;
  };
  const std::vector<TCase> cases = {
      {"leaf, no compression", kRootLeaf, 0, true},           {"leaf, prefixes", kRootLeaf, 1, true},
      {"leaf, trailing zeros", kLeafPage, 2, true},           {"leaf, both", kLeafPage, 3, true},
      {"leaf, prefixes, suffixed keys", kLeafPage, 1, false}, {"leaf, both, suffixed keys", kLeafPage, 3, false},
      {"node with subtree counts", kNodePage, 3, true},
  };
  // Reads in reverse, then from the middle out, then in order.
  std::vector<int> order;
  const int n = static_cast<int>(keys.size());
  for (int i = n; i >= 1; --i) order.push_back(i);
  for (int i = 0; i < n; ++i) order.push_back(i % 2 == 0 ? n / 2 - i / 2 : n / 2 + 1 + i / 2);
  for (int i = 1; i <= n; ++i) order.push_back(i);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TPage page;
    page.Format.KeySize = 12;
    page.Format.Unique = c.unique;
    page.Format.Compression = c.compression;
    page.PageKind = c.kind;
    for (int i = 0; i < n; ++i) {
      int position = i;
      page.InsertEntry(keys[static_cast<size_t>(i)].data(), position);
      page.SetValue(position, 1000 + i);
      page.SetWeight(position, 70000 + i);
    }
    page.ComputeCompression();
    std::vector<uint8_t> image(kPageSize);
    page.Pack(image.data());

    // The entries' places a first read of a compressed leaf found, which a
    // read of the same image may take instead of walking the entries again.
    TEntryPlaces places;
    bool placesKept = false;
    {
      TPage first;
      first.Format = page.Format;
      first.Unpack(image.data(), false);
      first.EntryAt(n / 2);  // an entry unpacked already changes no place taken
      placesKept = first.TakePlaces(places);
      EXPECT_EQ(placesKept, first.IsCompressedLeaf());
    }
    {
      // A walk forward reads each key over the one before it; an entry
      // unpacked already on the way reads as well, and nothing changes.
      SCOPED_TRACE("walked forward");
      TPage walked;
      walked.Format = page.Format;
      walked.Unpack(image.data(), false);
      walked.EntryAt(n / 2 + 1);
      TKey key(walked.EntryAt(1), walked.EntryAt(1) + 12);
      for (int i = 2; i <= n; ++i) {
        walked.KeyOverPrevious(i, key.data());
        EXPECT_EQ(key, keys[static_cast<size_t>(i - 1)]) << i;
      }
      std::vector<uint8_t> again(kPageSize);
      walked.Pack(again.data());
      EXPECT_EQ(again, image);
    }
    for (const auto& [valuesFirst, kept] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
      if (kept && !placesKept) continue;
      SCOPED_TRACE(kept ? "places kept" : "places walked");
      TPage read;
      read.Format = page.Format;
      read.Unpack(image.data(), false, false, kept ? &places : nullptr);
      ASSERT_EQ(read.KeyCount, n);
      if (valuesFirst) {
        for (int i = n; i >= 1; --i) {
          EXPECT_EQ(read.GetValue(i), 1000 + i - 1);
          EXPECT_EQ(read.GetWeight(i), read.IsLeaf() ? 1 : 70000 + i - 1);
        }
      }
      for (int i : order) {
        SCOPED_TRACE(i);
        // The key a search compares with, asked for before and after the entry.
        EXPECT_EQ(TKey(read.KeyAt(i), read.KeyAt(i) + 12), keys[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(TKey(read.EntryAt(i), read.EntryAt(i) + 12), keys[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(TKey(read.KeyAt(i), read.KeyAt(i) + 12), keys[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(read.GetValue(i), 1000 + i - 1);
        EXPECT_EQ(read.GetWeight(i), read.IsLeaf() ? 1 : 70000 + i - 1);
      }
      std::vector<uint8_t> again(kPageSize);
      read.Pack(again.data());
      EXPECT_EQ(again, image);
      EXPECT_EQ(read.UsedBytes, page.UsedBytes);
    }

    // Changes after a few reads: an insert, a value, a delete.
    TPage read;
    read.Format = page.Format;
    read.Unpack(image.data(), false);
    EXPECT_EQ(TKey(read.EntryAt(9), read.EntryAt(9) + 12), keys[8]);
    TPage written;
    written.Format = page.Format;
    written.Unpack(image.data(), false);
    written.UnpackAll();
    for (TPage* target : {&read, &written}) {
      const TKey added = Key("http://abcd", 12);
      int position = 6;
      target->InsertEntry(added.data(), position);
      target->SetValue(position, 5);
      target->SetWeight(position, 6);
      target->ComputeCompression(position, position + 1);
      target->SetValue(12, 77);
      int gone = 3;
      target->DeleteEntry(gone);
      target->ComputeCompression(gone, gone);
    }
    ASSERT_EQ(read.KeyCount, written.KeyCount);
    for (int i = 1; i <= read.KeyCount; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(TKey(read.KeyAt(i), read.KeyAt(i) + 12), TKey(written.EntryAt(i), written.EntryAt(i) + 12));
    }
    std::vector<uint8_t> changed(kPageSize);
    std::vector<uint8_t> expected(kPageSize);
    read.Pack(changed.data());
    written.Pack(expected.data());
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(read.UsedBytes, written.UsedBytes);
  }
}

// A leaf of long keys read from an image holds the image and the entries a
// search reads, not room for every entry; the bytes of an entry read stay
// where they were given while more entries are read and while entries are
// inserted and deleted before it in the image; after a write the page
// keeps the image alone again.
TEST(IndexPageTest, LeavesReadFromAnImageHoldOnlyTheEntriesRead) {
  constexpr size_t k = 250;
  std::vector<TKey> keys;
  for (int i = 0; i < 60; ++i)
    keys.push_back(Key("http://www.host.example.com/section/item-" + std::to_string(1000 + i), k));
  TPage page;
  page.Format.KeySize = k;
  page.Format.Compression = 3;
  std::vector<int32_t> records;
  for (int i = 0; i < 60; ++i) records.push_back(500 + i);
  Fill(page, keys, records);
  std::vector<uint8_t> image(kPageSize);
  page.Pack(image.data());

  TPage read;
  read.Format = page.Format;
  read.Unpack(image.data(), false);
  ASSERT_EQ(read.KeyCount, 60);
  const uint8_t* last = read.EntryAt(60);
  const uint8_t* middle = read.EntryAt(30);
  EXPECT_EQ(read.Entries.size(), 0u);
  for (int i = 1; i <= 60; ++i) ASSERT_EQ(TKey(read.EntryAt(i), read.EntryAt(i) + k), keys[static_cast<size_t>(i - 1)]);
  EXPECT_EQ(read.Entries.size(), 0u);
  const TKey added = Key("http://www.host.example.com/section/item-1010a", k);
  int position = 11;
  read.InsertEntry(added.data(), position);
  ASSERT_EQ(position, 12);
  int gone = 3;
  read.DeleteEntry(gone);
  EXPECT_EQ(read.Entries.size(), 0u);
  EXPECT_EQ(TKey(last, last + k), keys[59]);
  EXPECT_EQ(TKey(middle, middle + k), keys[29]);
  EXPECT_EQ(read.EntryAt(60), last);
  EXPECT_EQ(read.EntryAt(30), middle);
  EXPECT_EQ(read.GetValue(60), 559);
  EXPECT_EQ(TKey(read.EntryAt(11), read.EntryAt(11) + k), added);

  // The same changes on a page unpacked whole pack alike; written, it keeps
  // the image and reads its entries from it again.
  TPage whole;
  whole.Format = page.Format;
  whole.Unpack(image.data(), false);
  whole.UnpackAll();
  position = 11;
  whole.InsertEntry(added.data(), position);
  gone = 3;
  whole.DeleteEntry(gone);
  whole.ComputeCompression();
  std::vector<uint8_t> a(kPageSize);
  std::vector<uint8_t> b(kPageSize);
  read.Pack(a.data());
  whole.Pack(b.data());
  EXPECT_EQ(a, b);
  EXPECT_GT(whole.Entries.size(), 0u);
  whole.KeepImage(b.data());
  EXPECT_EQ(whole.Entries.size(), 0u);
  for (int i = 1; i <= whole.KeyCount; ++i)
    ASSERT_EQ(TKey(whole.EntryAt(i), whole.EntryAt(i) + k), TKey(read.EntryAt(i), read.EntryAt(i) + k));
}

// A leaf that searches and walks unpacked most of its entries gives them
// up once nobody holds it: it keeps about its image and two blocks of
// slots, and every entry (an edited one too) reads as before, unpacked
// again from the image. A page holding fewer slots, or unpacked whole,
// keeps what it has.
TEST(IndexPageTest, TrimmedLeavesKeepTheirImageAndReadTheirEntriesAgain) {
  constexpr size_t k = 250;
  std::vector<TKey> keys;
  std::vector<int32_t> records;
  for (int i = 0; i < 60; ++i) {
    keys.push_back(Key("http://www.host.example.com/section/item-" + std::to_string(1000 + i), k));
    records.push_back(500 + i);
  }
  TPage page;
  page.Format.KeySize = k;
  page.Format.Compression = 3;
  Fill(page, keys, records);
  std::vector<uint8_t> image(kPageSize);
  page.Pack(image.data());

  TPage read;
  read.Format = page.Format;
  read.Unpack(image.data(), false);
  const size_t fresh = read.MemoryBytes();
  read.EntryAt(30);
  const size_t one = read.MemoryBytes();  // one block of slots: nothing to give up
  EXPECT_GE(one, fresh + 8 * (k + 10));
  read.TrimSlots();
  EXPECT_EQ(read.MemoryBytes(), one);
  EXPECT_EQ(TKey(read.EntryAt(30), read.EntryAt(30) + k), keys[29]);
  for (int i = 1; i <= 60; ++i) read.EntryAt(i);
  EXPECT_GT(read.MemoryBytes(), fresh + 7 * 8 * (k + 10));
  read.SetValue(40, 77);
  read.TrimSlots();
  EXPECT_LE(read.MemoryBytes(), fresh + 2 * 8 * (k + 10) + 64);  // and the list of blocks
  for (int i = 60; i >= 1; --i) {
    ASSERT_EQ(TKey(read.EntryAt(i), read.EntryAt(i) + k), keys[static_cast<size_t>(i - 1)]) << i;
    EXPECT_EQ(read.GetValue(i), i == 40 ? 77 : 500 + i - 1);
  }
  std::vector<uint8_t> again(kPageSize);
  read.Pack(again.data());
  page.SetValue(40, 77);
  page.Pack(image.data());
  EXPECT_EQ(again, image);

  read.UnpackAll();
  const size_t whole = read.MemoryBytes();
  read.TrimSlots();
  EXPECT_EQ(read.MemoryBytes(), whole);
  EXPECT_EQ(TKey(read.EntryAt(60), read.EntryAt(60) + k), keys[59]);
}

// A page read from an image takes inserts, deletes and new values, counts
// and keys in the image itself while they fit, and unpacks when one does
// not. Whatever the mix, it reads and packs as the same changes leave a
// page unpacked before the first of them; a write and a new read between
// changes (as a flush and a later visit make) change nothing of that, nor
// does a page held unpacked taking the image it was written as.
TEST(IndexPageTest, ChangesInAKeptImagePackAsOnAnUnpackedPage) {
  struct TCase {
    const char* what;
    uint8_t kind;
    uint16_t keySize;
    uint8_t compression;
    bool unique;
    bool counts;
  };
  const std::vector<TCase> cases = {
      {"leaf, no compression", kLeafPage, 24, 0, true, true},
      {"leaf, prefixes", kRootLeaf, 24, 1, true, true},
      {"leaf, trailing zeros", kLeafPage, 24, 2, true, true},
      {"leaf, both", kLeafPage, 24, 3, true, true},
      {"leaf, both, suffixed keys", kLeafPage, 12, 3, false, true},
      {"leaf, prefixes, suffixed keys", kLeafPage, 12, 1, false, true},
      {"leaf, both, long keys", kLeafPage, 250, 3, true, true},
      {"leaf, prefixes past 254 bytes", kLeafPage, 300, 1, true, true},
      {"node with subtree counts", kNodePage, 24, 3, true, true},
      {"node without subtree counts", kRootNode, 24, 3, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t k = c.keySize;
    uint32_t seed = 11;
    auto next = [&](uint32_t below) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % below;
    };
    // Keys share heads of many lengths (past 254 bytes for the longest
    // keys) and end in zeros; suffixed keys carry a record number.
    auto randomKey = [&] {
      TKey key(k, 0);
      const size_t head = k > 256 ? 260 : 0;
      std::memset(key.data(), 'h', std::min(head, k));
      const std::string text = std::to_string(next(5)) + "/" + std::to_string(next(40)) + "/" +
                               std::string(next(4), 'z') + std::to_string(next(1000));
      std::memcpy(key.data() + head, text.data(), std::min(text.size(), k - head - (c.unique ? 0 : 4)));
      if (!c.unique) {
        const uint32_t record = next(1u << 20);
        for (size_t b = 0; b < 4; ++b) key[k - 4 + b] = static_cast<uint8_t>(record >> (24 - 8 * b));
      }
      return key;
    };
    TPageFormat format;
    format.KeySize = c.keySize;
    format.Compression = c.compression;
    format.Unique = c.unique;
    format.NoKeyCounts = !c.counts;
    TPage written;
    written.Format = format;
    written.PageKind = c.kind;
    for (int i = 0; i < 10; ++i) {
      int position = i;
      written.InsertEntry(randomKey().data(), position);
      written.SetValue(position, 100 + i);
      written.SetWeight(position, 1000 + i);
    }
    written.ComputeCompression();
    std::vector<uint8_t> image(kPageSize);
    written.Pack(image.data());

    TPage kept;
    kept.Format = format;
    kept.Unpack(image.data(), false);
    TPage unpacked;
    unpacked.Format = format;
    unpacked.Unpack(image.data(), false);
    unpacked.UnpackAll();
    // Held unpacked (as a page a split makes) until its first write, which
    // it keeps as its image from then on.
    TPage adopted;
    adopted.Format = format;
    adopted.Unpack(image.data(), false);
    adopted.UnpackAll();
    const auto pages = {&kept, &unpacked, &adopted};
    // What the file holds of each page: written as the index file writes,
    // the changed spans alone where the page knows them, else whole.
    std::vector<uint8_t> keptFile = image;
    std::vector<uint8_t> adoptedFile = image;
    auto writeOut = [&](TPage& page, std::vector<uint8_t>& file) {
      std::span<const TImageSpan> spans;
      if (const uint8_t* changed = page.ChangedImage(spans)) {
        for (const TImageSpan& span : spans)
          std::memcpy(file.data() + span.From, changed + span.From, span.To - span.From);
      } else {
        page.Pack(file.data());
        page.KeepImage(file.data());
      }
      page.Changed = false;
      std::vector<uint8_t> packed(kPageSize);
      unpacked.Pack(packed.data());
      return file == packed;
    };
    auto expectSame = [&](int step) {
      for (TPage* page : {&kept, &adopted}) {
        SCOPED_TRACE(page == &kept ? "read from an image" : "kept after a write");
        ASSERT_EQ(page->KeyCount, unpacked.KeyCount) << "step " << step;
        ASSERT_EQ(page->Overflows(), unpacked.Overflows()) << "step " << step;
        if (unpacked.Overflows()) return;
        std::vector<uint8_t> a(kPageSize);
        std::vector<uint8_t> b(kPageSize);
        page->Pack(a.data());
        unpacked.Pack(b.data());
        ASSERT_EQ(a, b) << "step " << step;
        ASSERT_EQ(page->UsedBytes, unpacked.UsedBytes) << "step " << step;
        for (int i = unpacked.KeyCount; i >= 1; --i) {
          ASSERT_EQ(TKey(page->EntryAt(i), page->EntryAt(i) + k), TKey(unpacked.EntryAt(i), unpacked.EntryAt(i) + k))
              << "step " << step << ", entry " << i;
          ASSERT_EQ(page->GetValue(i), unpacked.GetValue(i)) << "step " << step << ", entry " << i;
          ASSERT_EQ(page->GetWeight(i), unpacked.GetWeight(i)) << "step " << step << ", entry " << i;
        }
      }
    };
    for (int step = 0; step < 600; ++step) {
      const uint32_t what = next(10);
      const int count = unpacked.KeyCount;
      // A read of one entry first, as a search makes before a change.
      if (count > 0) {
        const int read = 1 + static_cast<int>(next(static_cast<uint32_t>(count)));
        kept.EntryAt(read);
        adopted.EntryAt(read);
      }
      if (what < 4 || count < 2) {
        const TKey key = randomKey();
        const int at = static_cast<int>(next(static_cast<uint32_t>(count + 1)));
        const int32_t value = static_cast<int32_t>(next(1u << 30));
        const int64_t weight = next(1u << 30);
        for (TPage* page : pages) {
          int position = at;
          page->InsertEntry(key.data(), position);
          page->SetValue(position, value);
          page->SetWeight(position, weight);
          page->ComputeCompression(position, position + 1);
        }
        // An insert that no longer fits is taken back, as a split would move
        // entries off the page.
        if (unpacked.Overflows()) {
          ASSERT_TRUE(kept.Overflows()) << "step " << step;
          ASSERT_TRUE(adopted.Overflows()) << "step " << step;
          for (TPage* page : pages) {
            int position = at + 1;
            page->DeleteEntry(position);
            page->ComputeCompression(at + 1, at + 1);
          }
        }
      } else if (what < 7) {
        const int at = 1 + static_cast<int>(next(static_cast<uint32_t>(count)));
        for (TPage* page : pages) {
          int position = at;
          page->DeleteEntry(position);
          page->ComputeCompression(at, at);
        }
      } else if (what == 7) {
        const int at = 1 + static_cast<int>(next(static_cast<uint32_t>(count)));
        const int32_t value = static_cast<int32_t>(next(1u << 30));
        const int64_t weight = next(1u << 30);
        for (TPage* page : pages) {
          page->SetValue(at, value);
          page->SetWeight(at, weight);
        }
      } else if (what == 8 && c.kind != kLeafPage && c.kind != kRootLeaf) {
        // A node's key follows its child's first key.
        const int at = 1 + static_cast<int>(next(static_cast<uint32_t>(count)));
        const TKey key = randomKey();
        for (TPage* page : pages) page->SetKeyAt(key.data(), at);
      } else if (what == 8) {
        // A leaf's links change in its header.
        const auto link = static_cast<int32_t>(next(1u << 20));
        for (TPage* page : pages) (link % 2 == 0 ? page->SetNextPage(link) : page->SetPrevPage(link));
      } else if (what == 9 && !unpacked.Overflows()) {
        // Written and read again; written and kept.
        ASSERT_TRUE(writeOut(kept, keptFile)) << "step " << step;
        kept.Unpack(keptFile.data(), false);
        ASSERT_TRUE(writeOut(adopted, adoptedFile)) << "step " << step;
      }
      expectSame(step);
    }
  }
}

// A page read from its image and changed in place knows the bytes it
// changed: a subtree count is four bytes, a leaf's delete the entries from
// the one that went to the old end (and its key count); a change the image
// cannot take has the page written whole.
TEST(IndexPageTest, PagesChangedInTheirImagesReportTheBytesTheyChanged) {
  TPageFormat format;
  format.KeySize = 16;
  auto read = [&](TPage& page, uint8_t kind) {
    TPage written;
    written.Format = format;
    written.PageKind = kind;
    for (int i = 0; i < 20; ++i) {
      int position = i;
      written.InsertEntry(Key("key" + std::to_string(100 + i), 16).data(), position);
      written.SetValue(position, 1 + i);
      written.SetWeight(position, 50);
    }
    std::vector<uint8_t> image(kPageSize);
    written.Pack(image.data());
    page.Format = format;
    page.Unpack(image.data(), false);
    return image;
  };
  auto spansOf = [](TPage& page) {
    std::span<const TImageSpan> spans;
    EXPECT_NE(page.ChangedImage(spans), nullptr);
    std::vector<std::pair<int, int>> found;
    for (const TImageSpan& span : spans) found.emplace_back(span.From, span.To);
    return found;
  };
  const size_t stride = 16 + 8;
  {
    SCOPED_TRACE("a node's subtree counts");
    TPage node;
    read(node, kNodePage);
    node.SetWeight(3, 51);
    node.SetWeight(17, 49);
    const int third = static_cast<int>(kPageHeaderSize + 2 * stride + 20);
    const int seventeenth = static_cast<int>(kPageHeaderSize + 16 * stride + 20);
    EXPECT_EQ(spansOf(node), (std::vector<std::pair<int, int>>{{third, third + 4}, {seventeenth, seventeenth + 4}}));
    // Nothing changed since it was last clean: nothing to write.
    node.Changed = false;
    EXPECT_TRUE(spansOf(node).empty());
  }
  {
    SCOPED_TRACE("a leaf's delete and its next link");
    TPage leaf;
    read(leaf, kLeafPage);
    int position = 15;
    leaf.DeleteEntry(position);
    leaf.SetNextPage(9);
    const int from = static_cast<int>(kPageHeaderSize + 14 * (16 + 4));
    const int end = static_cast<int>(kPageHeaderSize + 20 * (16 + 4));
    // The key count's low byte and the next link's lie close.
    EXPECT_EQ(spansOf(leaf), (std::vector<std::pair<int, int>>{{1, 8}, {from, end}}));
    std::vector<uint8_t> packed(kPageSize);
    leaf.Pack(packed.data());
    std::span<const TImageSpan> spans;
    const uint8_t* image = leaf.ChangedImage(spans);
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), image)) << "the image is what Pack writes";
  }
  {
    // Written whole while it kept its image (as after a group that failed,
    // whose next try writes the page whole again), then changed in place:
    // the header fields are measured against what the whole write left.
    SCOPED_TRACE("changed again after a whole write of its image");
    TPage leaf;
    std::vector<uint8_t> file = read(leaf, kLeafPage);
    int position = 5;
    leaf.DeleteEntry(position);
    leaf.MarkChanged();
    leaf.Pack(file.data());
    leaf.KeepImage(file.data());
    leaf.Changed = false;
    position = 4;
    leaf.InsertEntry(Key("key104", 16).data(), position);
    std::span<const TImageSpan> spans;
    const uint8_t* image = leaf.ChangedImage(spans);
    ASSERT_NE(image, nullptr);
    for (const TImageSpan& span : spans) std::memcpy(file.data() + span.From, image + span.From, span.To - span.From);
    std::vector<uint8_t> packed(kPageSize);
    leaf.Pack(packed.data());
    EXPECT_EQ(file, packed);
  }
  {
    SCOPED_TRACE("changed where the image cannot follow");
    TPage leaf;
    read(leaf, kLeafPage);
    leaf.UnpackAll();
    leaf.SetValue(2, 7);
    std::span<const TImageSpan> spans;
    EXPECT_EQ(leaf.ChangedImage(spans), nullptr);
  }
}

// The used bytes a leaf keeps through single inserts and deletes (each
// followed by the remeasure of the entries it touched, as the tree
// operations do) are the ones a measure of the whole page finds.
TEST(IndexPageTest, UsedBytesFollowInsertsAndDeletes) {
  struct TCase {
    const char* what;
    uint8_t compression;
    bool unique;
  };
  const std::vector<TCase> cases = {
      {"prefixes", 1, true}, {"trailing zeros", 2, true}, {"both", 3, true}, {"both, suffixed keys", 3, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TPage page;
    page.Format.KeySize = 24;
    page.Format.Unique = c.unique;
    page.Format.Compression = c.compression;
    page.PageKind = kLeafPage;
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
    for (int step = 0; step < 400; ++step) {
      if (page.KeyCount > 0 && next() % 3 == 0) {
        int position = 1 + static_cast<int>(next()) % page.KeyCount;
        const int at = position;
        page.DeleteEntry(position);
        page.ComputeCompression(at, at);
      } else {
        // Keys share a prefix of some length and end in zeros of some length.
        std::string text = "host/" + std::to_string(next() % 7) + "/" + std::to_string(next());
        const TKey key = Key(text, 24);
        int position = static_cast<int>(next()) % (page.KeyCount + 1);
        page.InsertEntry(key.data(), position);
        page.SetValue(position, step);
        page.ComputeCompression(position, position + 1);
      }
      TPage measured;
      measured.Assign(page);
      measured.ComputeCompression();
      ASSERT_EQ(page.UsedBytes, measured.UsedBytes) << "step " << step;
    }
  }
}

// Images another writer made: prefixes shorter than the keys share, and a
// prefix of 255 bytes (more than any count this engine writes) read as the
// bytes they stand for; the page's used bytes are then the ones it would
// take as this engine packs it.
TEST(IndexPageTest, ImagesThatShareFewerBytesThanTheyCouldReadBack) {
  struct TCase {
    const char* what;
    uint16_t keySize;
    std::vector<TKey> keys;
    std::vector<uint8_t> prefixes;  // as stored
  };
  TKey longA(300, 'a');
  TKey longB = longA;
  longB[299] = 'b';
  TKey longC = longA;
  longC[256] = 'c';
  const std::vector<TCase> cases = {
      {"prefixes shorter than shared", 8, {Key("AAAA1111", 8), Key("AAAA2222", 8), Key("AAAA2233", 8)}, {0, 2, 0}},
      {"a prefix of 255 bytes", 300, {longA, longB, longC}, {0, 255, 200}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image(kPageSize, 0);
    image[0] = kRootLeaf;
    image[1] = static_cast<uint8_t>(c.keys.size());
    size_t at = kPageHeaderSize;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      const size_t p = c.prefixes[i];
      image[at++] = static_cast<uint8_t>(p);
      std::memcpy(&image[at], c.keys[i].data() + p, c.keySize - p);
      at += c.keySize - p;
      image[at] = static_cast<uint8_t>(i + 1);
      at += 4;
    }
    TPage page;
    page.Format.KeySize = c.keySize;
    page.Format.Compression = 1;
    page.Unpack(image.data(), false);
    for (int i = static_cast<int>(c.keys.size()); i >= 1; --i) {
      EXPECT_EQ(TKey(page.EntryAt(i), page.EntryAt(i) + c.keySize), c.keys[static_cast<size_t>(i - 1)]);
      EXPECT_EQ(page.GetValue(i), i);
    }
    page.UnpackAll();
    TPage packed;
    packed.Format = page.Format;
    Fill(packed, c.keys, {1, 2, 3});
    EXPECT_EQ(page.UsedBytes, packed.UsedBytes);
  }
}

// Damaged images must raise 8965 and never read outside the page or the
// entry buffer.
TEST(IndexPageTest, DamagedImagesAreRefused) {
  struct TCase {
    const char* what;
    uint8_t compression;
    bool unique;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  std::vector<uint8_t> sound =
      testing::ReadHexDump(vt::testing::SourcePath("testdata/tables/storage/leaf_scheme3.hex"));
  const std::vector<TCase> cases = {
      {"key count beyond an uncompressed leaf's capacity", 0, true,
       [](auto& p) {
         p[1] = 0x55;
         p[2] = 0x01;
       }},
      {"key count beyond what fits a compressed leaf", 3, true,
       [](auto& p) {
         p[1] = 0xFF;
         p[2] = 0x03;
       }},
      {"entries running past byte 4083", 3, true,
       [](auto& p) {
         p[1] = 0xF0;
         p[2] = 0x02;
         std::fill(p.begin() + 35, p.end(), 0);
       }},
      {"a first entry with a prefix", 3, true, [](auto& p) { p[13] = 1; }},
      {"a prefix longer than the previous key", 3, true, [](auto& p) { p[21] = 9; }},
      {"a trailing run longer than the key", 3, true, [](auto& p) { p[14] = 9; }},
      {"prefix and trailing run overlapping", 3, true, [](auto& p) { p[22] = 7; }},
      {"a trailing run into the suffix", 3, false, [](auto& p) { p[14] = 5; }},
      {"an unknown page kind", 3, true, [](auto& p) { p[0] = 9; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = sound;
    c.damage(image);
    TPage page;
    page.Format.KeySize = 8;
    page.Format.Unique = c.unique;
    page.Format.Compression = c.compression;
    EXPECT_EQ(CodeOf([&] { page.Unpack(image.data(), false); }), VTDB_INDEXCORRUPT);
    EXPECT_EQ(page.KeyCount, 0);
  }
}

// Trees of one index in an in-memory file, for the structural facts.
class PageFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file.inMemory = true;
    file.fileName = "F.IDX";
    file.CreateFile();
  }
  void Define(uint16_t keySize, uint8_t compression) {
    TIndexDefinition definition;
    definition.KeySize = keySize;
    definition.Unique = 1;
    definition.Compression = compression;
    file.SetIndexDefinition(0, definition);
  }
  // Leaves in tree order with their key counts.
  std::vector<int> LeafCounts() {
    std::vector<int> counts;
    int32_t number = file.GetRootPageNumber(0);
    while (number != 0) {
      TPage* page = tree.GetPage(number);
      if (page->IsLeaf()) {
        for (int32_t leaf = number; leaf != 0;) {
          tree.ReleasePage(page);
          page = tree.GetPage(leaf);
          counts.push_back(page->KeyCount);
          leaf = page->NextPage;
        }
        tree.ReleasePage(page);
        break;
      }
      number = page->GetValue(1);
      tree.ReleasePage(page);
    }
    return counts;
  }

  TOwnerDouble owner;
  TFileList list;
  TIndexFile file{&owner, &list};
  TIndexTreeCursor tree{file, 0};
};

TEST_F(PageFactsTest, CapacitiesOfA20ByteKey) {
  Define(20, 0);
  TPage* page = tree.AllocatePage();
  page->PageKind = kNodePage;
  EXPECT_EQ(page->Capacity(), 145);
  page->PageKind = kLeafPage;
  EXPECT_EQ(page->Capacity(), 170);
  page->Format.NoKeyCounts = true;
  page->PageKind = kNodePage;
  EXPECT_EQ(page->Capacity(), 170);
  tree.ReleasePage(page);
}

TEST_F(PageFactsTest, SplitAndBalanceCounts) {
  Define(8, 0);
  struct TCase {
    const char* what;
    int here;
    int other;
    bool left;
    std::vector<int> after;  // left page first
  };
  const std::vector<TCase> cases = {{"split", 7, 0, false, {4, 3}},
                                    {"balance with the left", 2, 5, true, {4, 3}},
                                    {"balance with the right", 5, 2, false, {3, 4}},
                                    {"balance with the right, the right fuller", 2, 5, false, {3, 4}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TPage* here = tree.AllocatePage();
    TPage* other = tree.AllocatePage();
    here->PageKind = other->PageKind = kLeafPage;
    int key = c.left ? 100 : 0;
    auto add = [&](TPage* page, int n) {
      for (int i = 0; i < n; ++i, ++key) {
        TKey bytes = Key(std::to_string(1000 + key), 8);
        int position = page->KeyCount;
        page->InsertEntry(bytes.data(), position);
      }
    };
    if (c.left) {
      key = 0;
      add(other, c.other);
      add(here, c.here);
    } else {
      add(here, c.here);
      add(other, c.other);
    }
    if (c.other == 0) {
      here->Split(tree, *other, here->KeyCount / 2);
      EXPECT_EQ(other->PrevPage, here->PageNumber);
      EXPECT_EQ(here->NextPage, other->PageNumber);
    } else if (c.left) {
      here->BalanceWithLeft(*other);
    } else {
      here->BalanceWithRight(*other);
    }
    std::vector<int> after =
        c.left ? std::vector<int>{other->KeyCount, here->KeyCount} : std::vector<int>{here->KeyCount, other->KeyCount};
    EXPECT_EQ(after, c.after);
    // Order kept across the two pages.
    TPage* first = c.left ? other : here;
    TPage* second = c.left ? here : other;
    EXPECT_LT(std::memcmp(first->EntryAt(first->KeyCount), second->EntryAt(1), 8), 0);
    tree.ReleasePage(here);
    tree.ReleasePage(other);
  }
}

TEST_F(PageFactsTest, RootsShrinkAndCompressedLeavesStay) {
  // Emptied root leaf: the index becomes empty.
  Define(500, 0);
  InsertTreeKey(tree, Key("A", 500), 1);
  EXPECT_NE(file.GetRootPageNumber(0), 0);
  DeleteTreeKey(tree, Key("A", 500));
  EXPECT_EQ(file.GetRootPageNumber(0), 0);

  // Nine keys of 500 bytes (8 to a page), in order, make a root node over a
  // full leaf and one of the last key; deleting until they merge leaves a
  // one-entry root, replaced by its child.
  for (int i = 0; i < 9; ++i) InsertTreeKey(tree, Key("K" + std::to_string(i), 500), i + 1);
  EXPECT_EQ(LeafCounts(), (std::vector<int>{8, 1}));
  TPage* root = tree.GetPage(file.GetRootPageNumber(0));
  EXPECT_EQ(root->PageKind, kRootNode);
  tree.ReleasePage(root);
  DeleteTreeKey(tree, Key("K8", 500));
  DeleteTreeKey(tree, Key("K7", 500));
  EXPECT_EQ(LeafCounts(), (std::vector<int>{7}));
  root = tree.GetPage(file.GetRootPageNumber(0));
  EXPECT_EQ(root->PageKind, kRootLeaf);
  EXPECT_EQ(root->PrevPage, 0);
  EXPECT_EQ(root->NextPage, 0);
  tree.ReleasePage(root);
  TTreeChecker checker(tree);
  EXPECT_EQ(checker.Check().size(), 7u);

  // A compressed leaf keeps its last key, however few bytes it uses.
  file.Empty();
  file.SetIndexDefinition(0, {});
  Define(500, 1);
  for (int i = 0; i < 30; ++i)
    InsertTreeKey(tree, Key(std::string(1, static_cast<char>('A' + i)) + std::string(480, 'x'), 500), i + 1);
  std::vector<int> leaves = LeafCounts();
  ASSERT_GE(leaves.size(), 2u);
  for (int i = 1; i < leaves[0]; ++i)
    DeleteTreeKey(tree, Key(std::string(1, static_cast<char>('A' + i)) + std::string(480, 'x'), 500));
  std::vector<int> after = LeafCounts();
  EXPECT_EQ(after.size(), leaves.size());
  EXPECT_EQ(after[0], 1);
  EXPECT_EQ(checker.Check().size(), 30u - static_cast<size_t>(leaves[0] - 1));
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

// Byte comparison over 1-byte keys, for searches on a page of its own.
class TByteCursor : public TTreeCursor {
 public:
  TKeyPath& Path() override { return path; }
  int CompareKey(const uint8_t* entryKey, const uint8_t* key) override { return int{*entryKey} - int{*key}; }
  TPage* GetPage(int32_t) override { return nullptr; }
  TPage* AllocatePage() override { return nullptr; }
  void FreePage(TPage*) override {}
  void ReleasePage(TPage*) override {}
  void SetRootPage(int32_t) override {}
  [[noreturn]] void Raise(TErrorCode code) override { RaiseEngineError(code); }
  TKeyPath path;
};

// The counts before each entry of a node read from its image, while some
// entries are unpacked, changed through the image, or all unpacked: each
// sum is the one the entries' own weights give.
TEST(IndexPageSearchTest, CountsBeforeEntriesOfANodeReadFromItsImage) {
  TPage written;
  written.Format.KeySize = 1;
  written.PageKind = kNodePage;
  for (int i = 0; i < 40; ++i) {
    const auto key = static_cast<uint8_t>(i + 1);
    int at = i;
    written.InsertEntry(&key, at);
    written.SetValue(at, 1000 + i);
    written.SetWeight(at, 3 * i + 1);
  }
  std::vector<uint8_t> image(kPageSize, 0);
  written.Pack(image.data());
  struct TCase {
    const char* name;
    std::function<void(TPage&)> change;
  };
  const std::vector<TCase> cases = {
      {"none unpacked", [](TPage&) {}},
      {"some unpacked",
       [](TPage& page) {
         for (int position : {2, 17, 40}) page.EntryAt(position);
       }},
      {"weights changed in the image",
       [](TPage& page) {
         page.EntryAt(5);
         page.SetWeight(5, 500);
         page.SetWeight(9, 900);
       }},
      {"all unpacked", [](TPage& page) { page.UnpackAll(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPage read;
    read.Format = written.Format;
    read.Unpack(image.data(), false);
    c.change(read);
    int64_t sum = 0;
    for (int position = 1; position <= read.KeyCount + 1; ++position) {
      EXPECT_EQ(read.KeysBefore(position), sum) << position;
      if (position <= read.KeyCount) sum += read.GetWeight(position);
    }
    EXPECT_EQ(read.TotalKeys(), sum);
  }
}

TEST(IndexPageSearchTest, SearchesOnALeafAndANode) {
  TByteCursor cursor;
  TPage leaf;
  leaf.Format.KeySize = 1;
  leaf.PageKind = kLeafPage;
  TPage node;
  node.Format.KeySize = 1;
  node.PageKind = kNodePage;
  const uint8_t keys[] = {10, 20, 30};
  for (int i = 0; i < 3; ++i) {
    int at = i;
    leaf.InsertEntry(&keys[i], at);
    leaf.SetValue(at, 7 + i);  // records 7, 8, 9
    at = i;
    node.InsertEntry(&keys[i], at);
    node.SetWeight(at, 100 * (i + 1));
  }
  struct TCase {
    uint8_t key;
    int findKey;  // position; found in brackets below
    bool found;
    int orZero;
    int atLeastLeaf;
    int64_t atLeastLeafCount;
    int atLeastNode;
    int64_t atLeastNodeCount;
  };
  const std::vector<TCase> cases = {
      {5, 1, false, 0, 1, 0, 1, 0},   {10, 1, true, 1, 1, 0, 1, 0},    {15, 1, false, 1, 2, 1, 1, 0},
      {30, 3, true, 3, 3, 2, 3, 300}, {35, 3, false, 3, 3, 2, 3, 300},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int{c.key});
    int position = 0;
    EXPECT_EQ(leaf.FindKey(cursor, &c.key, position), c.found);
    EXPECT_EQ(position, c.findKey);
    EXPECT_EQ(node.FindKey(cursor, &c.key, position), false);  // never true in a node
    leaf.FindKeyOrZero(cursor, &c.key, position);
    EXPECT_EQ(position, c.orZero);
    int64_t count = 0;
    leaf.FindFirstAtLeast(cursor, &c.key, position, count);
    EXPECT_EQ(position, c.atLeastLeaf);
    EXPECT_EQ(count, c.atLeastLeafCount);
    count = 0;
    node.FindFirstAtLeast(cursor, &c.key, position, count);
    EXPECT_EQ(position, c.atLeastNode);
    EXPECT_EQ(count, c.atLeastNodeCount);
  }
  EXPECT_EQ(node.TotalKeys(), 600);
  EXPECT_EQ(leaf.CountConsecutive(10, true, 1), 2);
  EXPECT_EQ(leaf.CountConsecutive(1, true, 1), 1);
  EXPECT_EQ(leaf.CountConsecutive(10, false, 3), 2);

  // Marking records up to a key: stops at the first entry above it.
  TRecordsBitmap bitmap;
  bitmap.SetCapacity(64);
  bitmap.SetRecordCount(9);
  bitmap.ClearAll();
  int position = 1;
  const uint8_t upper = 20;
  EXPECT_FALSE(leaf.MarkRecordsUpTo(cursor, &upper, position, bitmap));
  EXPECT_EQ(position, 3);
  EXPECT_TRUE(bitmap.IsSet(7) && bitmap.IsSet(8) && !bitmap.IsSet(9));
  EXPECT_TRUE(leaf.MarkRecordsUpTo(cursor, nullptr, position, bitmap));
  EXPECT_EQ(bitmap.CountSet(), 3);
  // A record number outside the table is a damaged leaf.
  leaf.SetValue(1, 50);
  position = 1;
  EXPECT_EQ(CodeOf([&] { leaf.MarkRecordsUpTo(cursor, nullptr, position, bitmap); }), VTDB_INDEXCORRUPT);

  TPage empty;
  empty.Format.KeySize = 1;
  EXPECT_EQ(CodeOf([&] { empty.FindKey(cursor, &upper, position); }), VTDB_INDEXCORRUPT);
}

}  // namespace
}  // namespace vt::tables
