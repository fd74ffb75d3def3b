/*
 * Tests how a table's full-text settings, meaning its stop words and two character sets, are
 * stored in the index file, loaded again and fetched from a server. The local tests write settings
 * through a cursor and close it, then compare what a new cursor loads with what ParseIndexFile
 * reads from the raw bytes. That parser shares no reading code with the cursor, so an error made
 * alike in saving and loading still shows. Other tests overwrite chosen bytes and expect an
 * index-corrupt error. The remote test replaces the server with canned replies and inspects the
 * requests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tables/session/remote_test_support.h"
#include "tables/storage/storage_test_support.h"

namespace vt::tables {
namespace {

using testing::CodeOf;

// Binary mode keeps the bytes exact, so two results can be compared to prove a file unchanged. A
// file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening with both in and out overwrites bytes in place; out alone would truncate the file first.
void WriteAt(const std::string& path, size_t offset, const std::string& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives the number as the file stores it, low byte first: 256 becomes 00 01 00 00.
std::string Int32(int32_t value) {
  uint8_t bytes[4];
  platform::WriteLittleEndian32(bytes, static_cast<uint32_t>(value));
  return std::string(reinterpret_cast<char*>(bytes), 4);
}

// The sum is 3950, a byte offset inside the file's first 4096 bytes. The number of the first page
// of the parameter chain is read from there.
constexpr size_t kSlot32DataRoot = 14 + 120 * 32 + 96;

// The stored parameters as an independent reader of the file sees them:
// the items in order, each found whole inside one page.
struct TStoredParams {
  std::vector<std::string> words;
  std::string space;
  std::string include;
  std::vector<int32_t> pages;
};

// Follows the chain from its first page: a word count, each word as a length and its bytes, then
// the two sets, each as the length 32 and 32 bytes. It expects a well-formed image, so the tests
// call it just after a successful Store.
TStoredParams ParseIndexFile(const std::string& image) {
  TStoredParams stored;
  int32_t page = static_cast<int32_t>(
      platform::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(image.data()) + kSlot32DataRoot));
  size_t offset = 0;
  auto base = [&] { return reinterpret_cast<const uint8_t*>(image.data()) + 4096 * static_cast<size_t>(page); };
  stored.pages.push_back(page);
  // A page has 4083 data bytes after its 13-byte header. An item that does not fit in the rest
  // starts on the next page: at offset 4080 a 4-byte length would end at 4084, so it moves.
  auto take = [&](size_t size) {
    if (offset + size > 4083) {
      // The link must be read while base() still refers to the old page, because base() follows
      // `page` by reference.
      page = static_cast<int32_t>(platform::ReadLittleEndian32(base() + 7));
      stored.pages.push_back(page);
      offset = 0;
    }
    EXPECT_EQ(base()[0], 4) << "page " << page;
    std::string bytes(reinterpret_cast<const char*>(base()) + 13 + offset, size);
    offset += size;
    return bytes;
  };
  auto takeInt = [&] {
    // The string returned by take lives until the end of this full expression, so the pointer is
    // valid during the read.
    return static_cast<int32_t>(platform::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(take(4).data())));
  };
  const int32_t count = takeInt();
  // Length and bytes are two separate items, so a length may close one page and its word open the
  // next.
  for (int32_t i = 0; i < count; ++i) stored.words.push_back(take(static_cast<size_t>(takeInt())));
  EXPECT_EQ(takeInt(), 32);
  stored.space = take(32);
  EXPECT_EQ(takeInt(), 32);
  stored.include = take(32);
  return stored;
}

// Character c is bit c % 8 of byte c / 8, so 'A' (65) sets bit 1 of byte 8, giving that byte the
// value 2.
std::string SetBytes(const TCharSet& set) {
  std::string bytes(32, '\0');
  for (size_t c = 0; c < 256; ++c)
    if (set.test(c)) bytes[c / 8] = static_cast<char>(bytes[c / 8] | (1 << (c % 8)));
  return bytes;
}

class TextIndexParamsTest : public testing::CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    TDataFileLayout layout;
    layout.fields = testing::FiveFields();
    TDataTable* table = nullptr;
    ASSERT_EQ(directory_->CreateTable("T", false, false, layout, {}, table), 0);
    ASSERT_EQ(directory_->ReleaseTable(table, false), 0);
  }
  std::unique_ptr<TDataCursor> OpenCursor(bool exclusive = true) { return Open("T", exclusive); }
  // The file is written at Close, so the image may be read only after this returns.
  void Store(const std::vector<std::string>& words, const TCharSet& space, const TCharSet& include) {
    TLanguageStringList list;
    for (const std::string& word : words) list.Add(word);
    auto cursor = OpenCursor();
    cursor->SetTextIndexParams(&list, space, include);
    cursor->Close();
  }
  std::string IndexPath() const { return PathOf("T.IDX"); }
};

TEST_F(TextIndexParamsTest, TableWithoutStoredParamsAnswersDefaultsAndWritesNothing) {
  const std::string before = ReadAll(IndexPath());
  auto cursor = OpenCursor();
  TLanguageStringList words;
  TCharSet space;
  TCharSet include;
  GetDefaultTextIndexParams(words, space, include);
  ASSERT_EQ(cursor->GetStopWords().Count(), 22);
  for (int i = 0; i < words.Count(); ++i) EXPECT_EQ(cursor->GetStopWords()[i].text, words[i].text);
  EXPECT_EQ(cursor->GetSpaceChars(), space);
  EXPECT_EQ(cursor->GetIncludeChars(), include);
  EXPECT_FALSE(cursor->TextIndexParamsModified());
  cursor->Close();
  // Answering with the defaults must not store them; the file stays the same byte for byte.
  EXPECT_EQ(ReadAll(IndexPath()), before);
}

TEST_F(TextIndexParamsTest, ManyStopWordsSpanPagesWithoutSplittingAnItemAndReloadIdentically) {
  // Lengths 4 to 255 make items end at many offsets of a page.
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    // The first three letters are i in base 26, which keeps the words distinct. For i = 700 they
    // are "BAY", and the length is 4 + 25900 % 252 = 200, filled up with 'y'. As the length is at
    // least 4, the prefix is never cut.
    std::string word{static_cast<char>('A' + i / 676), static_cast<char>('A' + i / 26 % 26),
                     static_cast<char>('A' + i % 26), '_'};
    word.resize(static_cast<size_t>(4 + (i * 37) % 252), static_cast<char>('a' + i % 26));
    words.push_back(word);
  }
  // A word longer than a short string is stored cut, never inside a
  // character: 254 bytes of "Z", then "é" (bytes 255-256) cut away.
  words.push_back(std::string(254, 'Z') + "\xC3\xA9" + std::string(40, 'Z'));
  TCharSet space = CharsToSet(" ,;");
  TCharSet include = CharsToSet("abcXYZ019_\x80\xfe");
  Store(words, space, include);

  const TStoredParams stored = ParseIndexFile(ReadAll(IndexPath()));
  EXPECT_GT(stored.pages.size(), 10u);
  EXPECT_EQ(stored.space, SetBytes(space));
  EXPECT_EQ(stored.include, SetBytes(include));

  auto cursor = OpenCursor(false);
  ASSERT_EQ(cursor->GetStopWords().Count(), 2001);
  const TLanguageStringList& loaded = cursor->GetStopWords();
  ASSERT_EQ(static_cast<size_t>(loaded.Count()), stored.words.size());
  TLanguageStringList expected;
  // The list puts words in its own order, so the expected ones go through the same type before
  // they are compared by position. Only the last word, 254 + 2 + 40 = 296 bytes, exceeds 255.
  for (const std::string& word : words) expected.Add(word.size() > 255 ? std::string(254, 'Z') : word);
  ASSERT_EQ(loaded.Count(), expected.Count());
  for (int i = 0; i < loaded.Count(); ++i) {
    EXPECT_EQ(loaded[i].text, expected[i].text);
    EXPECT_EQ(stored.words[static_cast<size_t>(i)], expected[i].text);
  }
  EXPECT_EQ(cursor->GetSpaceChars(), space);
  EXPECT_EQ(cursor->GetIncludeChars(), include);
}

TEST_F(TextIndexParamsTest, ShorterParamsEndTheChainAndFreeItsSurplusPages) {
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("WORD" + std::to_string(i));
  Store(many, CharsToSet(" "), CharsToSet("A"));
  const size_t pagesBefore = ParseIndexFile(ReadAll(IndexPath())).pages.size();
  ASSERT_GT(pagesBefore, 3u);
  Store({"ONE", "TWO"}, CharsToSet(" "), CharsToSet("A"));

  auto cursor = OpenCursor();
  TIndexFile& file = cursor->Table()->IndexFile();
  EXPECT_EQ(ParseIndexFile(ReadAll(IndexPath())).pages.size(), 1u);
  // The freed pages stand on the slot's free chain for the next allocation.
  int32_t freed = 0;
  // A free page links to the next through the same four bytes at offset 7 as a data page, and 0
  // ends the chain. The limit of 100 ends the walk if the links form a loop.
  for (int32_t page = file.GetFreePage(kTextIndex); page != 0 && freed < 100; ++freed) {
    const std::string image = ReadAll(IndexPath());
    page = static_cast<int32_t>(
        platform::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(image.data()) + 4096 * page + 7));
  }
  // The two short words need one page, so every other page of the old chain must be free.
  EXPECT_EQ(static_cast<size_t>(freed), pagesBefore - 1);
  EXPECT_EQ(cursor->GetStopWords().Count(), 2);

  // Growing again re-uses the freed pages before the file grows.
  const int32_t pageCount = file.GetPageCount();
  cursor->Close();
  Store(many, CharsToSet(" "), CharsToSet("A"));
  cursor = OpenCursor();
  EXPECT_EQ(cursor->Table()->IndexFile().GetPageCount(), pageCount);
  EXPECT_EQ(cursor->GetStopWords().Count(), 2000);
}

TEST_F(TextIndexParamsTest, DamagedChainsGive8965) {
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("WORD" + std::to_string(i));
  Store(many, CharsToSet(" "), CharsToSet("A"));
  const std::string good = ReadAll(IndexPath());
  const TStoredParams stored = ParseIndexFile(good);
  ASSERT_GE(stored.pages.size(), 2u);
  const size_t first = 4096 * static_cast<size_t>(stored.pages[0]);
  const size_t second = 4096 * static_cast<size_t>(stored.pages[1]);
  // Pages count from 0, so this is the number of the file's last page, and pageCount + 1 is the
  // first one past the end.
  const int32_t pageCount = static_cast<int32_t>(good.size() / 4096) - 1;
  struct TCase {
    const char* what;
    size_t offset;
    std::string bytes;
    bool badChain;  // not only the content: writing over it is refused too
  };
  // At offset 13 of the first page stands the word count and at 17 the first word's length. Cases
  // that change only these leave page types and links intact, so badChain is false for them.
  const TCase cases[] = {
      {"first page not a data page", first, std::string(1, '\x02'), true},
      {"later page not a data page", second, std::string(1, '\x01'), true},
      {"negative word count", first + 13, Int32(-1), false},
      {"word longer than 255", first + 17, Int32(256), false},
      {"word length beyond a page", first + 17, Int32(5000), false},
      {"chain ends while data remains", first + 13, Int32(1000000), false},
      {"page links to itself", first + 7, Int32(stored.pages[0]), true},
      {"second page links back to the first", second + 7, Int32(stored.pages[0]), true},
      {"link past the file's pages", first + 7, Int32(pageCount + 1), true},
      {"set length beyond a page", 0, {}, false},
  };
  // Each case starts from the good image, written back over the damage of the case before.
  for (const TCase& c : cases) {
    WriteAt(IndexPath(), 0, good);
    // Empty bytes mark the case whose position depends on the length of all words before it, so it
    // is searched for instead of given.
    if (c.bytes.empty()) {
      // The space set's length item of the last page.
      const size_t last = 4096 * static_cast<size_t>(stored.pages.back());
      const std::string image = ReadAll(IndexPath());
      // The include set's length item: the last 32 in the page.
      size_t at = image.rfind(std::string("\x20\0\0\0", 4), last + 4095);
      // The backward search cannot stop inside the include set, whose only nonzero byte is the 2
      // for 'A'. It must land within the last page.
      ASSERT_TRUE(at != std::string::npos && at > last);
      // 4084 is one more than the data bytes of a page, so no page could hold such an item.
      WriteAt(IndexPath(), at, Int32(4084));
    } else {
      WriteAt(IndexPath(), c.offset, c.bytes);
    }
    auto cursor = OpenCursor();
    EXPECT_EQ(CodeOf([&] { cursor->LoadTextIndexParams(); }), VTDB_INDEXCORRUPT) << c.what;
    cursor->Close();
    if (!c.badChain) continue;
    // New parameters over a damaged chain: refused before a page changes.
    const std::string damaged = ReadAll(IndexPath());
    cursor = OpenCursor();
    cursor->SetTextIndexParams(nullptr, CharsToSet(" "), CharsToSet("A"));
    // The error comes from Close, where the parameters are written. Even so the cursor must end up
    // closed and the table released, as the next case opens it exclusively again.
    EXPECT_EQ(CodeOf([&] { cursor->Close(); }), VTDB_INDEXCORRUPT) << c.what;
    EXPECT_FALSE(cursor->IsOpen()) << c.what;
    EXPECT_TRUE(directory_->OpenTables().empty()) << c.what;
    EXPECT_EQ(ReadAll(IndexPath()), damaged) << c.what;
  }
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

TEST(RemoteTextIndexParams, ServersFrom304SendThemAndOlderOnesAreNotAsked) {
  for (TCurrency version : {TCurrency{30300}, TCurrency{30400}}) {
    TDataSession session;
    testing::TCannedExchange exchange;
    session.SetExchange(&exchange);
    session.SetRemote(true);
    session.SetServerVersion(version);
    // Replies are consumed in order: the first serves opening the directory, the second the
    // parameters. For version 30300 the second stays unused.
    exchange.replies = {
        testing::ReplyOf(0, {std::string("\x03\0\0\0", 4)}),  // directory handle
        testing::ReplyOf(0, {std::string("\x02\0\0\0", 4), "THE", "AND", " ,", "ab_"}),
    };
    TDataDirectory& directory = session.OpenDataDirectory("Pics", "");
    TDataCursor cursor(directory, true);
    cursor.LoadTextIndexParams();
    if (version < 30400) {
      EXPECT_EQ(exchange.requests.size(), 1u);
      // Without a request the list stays empty; it is not filled with the 22 defaults a local
      // table answers.
      EXPECT_EQ(cursor.GetStopWords().Count(), 0);
      continue;
    }
    ASSERT_EQ(exchange.requests.size(), 2u);
    EXPECT_EQ(exchange.requests[1], testing::Bytes({18, 0, 0, 0, 120, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(cursor.GetStopWords().Count(), 2);
    // The reply sent THE before AND, so this shows that the list sorts what it receives.
    EXPECT_EQ(cursor.GetStopWords()[0].text, "AND");
    EXPECT_EQ(cursor.GetSpaceChars(), CharsToSet(", "));
    EXPECT_EQ(cursor.GetIncludeChars(), CharsToSet("_ba"));
    // Loaded once per cursor.
    cursor.LoadTextIndexParams();
    EXPECT_EQ(exchange.requests.size(), 2u);
  }
}

}  // namespace
}  // namespace vt::tables
