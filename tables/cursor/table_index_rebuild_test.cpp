/*
 * Runs index changes through a table restructure and checks both the new indexes and what had to
 * stay as it was. The tests fill a table with rows whose values follow from the row number, take a
 * snapshot of file bytes or of the folder, change the stored definition in a request and
 * restructure. Afterwards they read the rows back, walk index slots key by key and let a
 * verify-only repair compare records with indexes. The questions gathered in questions_ are shared
 * by the cases of a test, so the loops that check them clear the list before each restructure.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tables/cursor/restructure_test_support.h"
#include "tests/support/faulty_system_calls.h"

namespace vt::tables {
namespace {

using namespace testing;
using vt::testing::TFaultySystemCalls;

class TableIndexRebuildTest : public TableRestructureTest {
 protected:
  // Every value follows from n, so a test can work out what a key must find. Row 17 has a URL,
  // size 17 * 37 = 629 and the note "note 3"; row 30 has neither URL nor note. With sizeModulo 4
  // the sizes run 1, 2, 3, 0, 1 and so on, which makes duplicates on purpose.
  void Fill(const std::string& name, const TTableDefinition& definition, int rows, int sizeModulo = 0) {
    auto cursor = Create(name, definition);
    for (int n = 1; n <= rows; ++n)
      Append(*cursor, "f" + std::to_string(n), n % 10 == 0 ? "" : UrlOf(n), sizeModulo > 0 ? n % sizeModulo : n * 37,
             n % 3 == 0 ? "" : "note " + std::to_string(n % 7));
  }
  // Answers the questions in turn (true: continue), the last one for the
  // rest.
  void RestructureAnswering(const std::string& name, TRestructureRequest request, std::vector<bool> answers) {
    // The callback holds references to asked, answers and this fixture, so the restructure has to
    // run before this method returns.
    auto cursor = Cursor(name);
    size_t asked = 0;
    cursor->SetDataLostCallback([&](int cause, std::string_view context, bool& go, bool&) {
      questions_.push_back({cause, std::string(context)});
      // The index stops at the last answer: with {true, true, false} the first two questions
      // continue and the third and any later one give up. The list must hold at least one answer.
      go = answers[std::min(asked++, answers.size() - 1)];
    });
    request.dataLossQuestions = true;
    cursor->RestructureTable(request);
  }
  struct timespec MTime(const std::string& file) const {
    struct stat s {};
    stat(PathOf(file).c_str(), &s);
    return s.st_mtim;
  }
  // Sets access and modification time to a fixed past moment, so that a later write to the file
  // would show as a newer time even if it left the same bytes. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void Age(const std::string& file) const {
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, PathOf(file).c_str(), old, 0), 0);
  }
  // Keys the cursor walks in slot `slot`, in order.
  int KeysIn(const std::string& name, uint8_t slot) {
    auto cursor = Open(name);
    cursor->SetIndexNumber(slot);
    cursor->SetToBegin();
    std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
    // Any code other than VTDB_NONE ends the walk, so the count is that of the keys read up to
    // there.
    int keys = 0;
    while (cursor->GetNextRecord(record.data()) == VTDB_NONE) ++keys;
    return keys;
  }
  // The first argument asks for verification without repair, so a mismatch gives false and is not
  // mended behind the test's back. It takes a cursor that is not open, since RepairTable checks
  // for that and opens the table itself.
  bool Sound(const std::string& name) { return Cursor(name)->RepairTable(true, false, false, false, false); }
};

TEST_F(TableIndexRebuildTest, AnAddedIndexOverTenThousandRowsLeavesTheDataFileUntouched) {
  constexpr int kRows = 10000;
  Fill("URLS", OldUrlDefinition(), kRows);
  for (const char* file : {"URLS.DAT", "URLS.BLB"}) Age(file);
  const std::string data = Bytes("URLS.DAT");
  const std::string blobs = Bytes("URLS.BLB");
  const std::string index = Bytes("URLS.IDX");

  TRestructureRequest request;
  request.definition = StoredDefinition("URLS");
  TIndexDefinition bySize = Index("SizeDown", {kSize, kFn});
  // The sizes n * 37 all differ, so the unique index meets no duplicate and no question may be
  // asked.
  bySize.Unique = 1;
  bySize.Descending = 1;
  request.definition.indexes.secondaries.push_back(bySize);
  Restructure("URLS", request);

  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Bytes("URLS.DAT"), data);
  EXPECT_EQ(MTime("URLS.DAT").tv_sec, 946684800);
  EXPECT_EQ(Bytes("URLS.BLB"), blobs);
  EXPECT_EQ(MTime("URLS.BLB").tv_sec, 946684800);
  EXPECT_EQ(Bytes("URLS.IBK"), index) << "the old index file is the backup";
  EXPECT_FALSE(Exists("URLS.DBK"));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 100);
  // Reports must rise by at least 5 points each time, which also rules out a repeated or falling
  // percentage.
  for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GE(progress_[i] - progress_[i - 1], 5);

  auto cursor = Open("URLS");
  cursor->SetIndexName("SizeDown");
  std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
  std::vector<uint8_t> found(cursor->RecordBufferSize(), 0);
  for (int n = 1; n <= kRows; ++n) {
    const int32_t size = n * 37;
    // Only the size goes into the search record; the name, second field of the index, is left
    // unset. As each size belongs to one row, the name found tells whether the key leads to the
    // right record: size 629 must give "f17".
    cursor->SetTableFieldValue(kSize, record.data(), false, &size);
    ASSERT_TRUE(cursor->FindKey(false, record.data(), found.data(), 0, false, 1)) << n;
    bool isNull = false;
    char fn[256] = {};
    cursor->GetTableFieldValue(kFn, found.data(), isNull, fn);
    ASSERT_EQ(std::string(fn), "f" + std::to_string(n));
  }
  // Walked from the top: the largest size first.
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(found.data()), VTDB_NONE);
  bool isNull = false;
  int32_t first = 0;
  cursor->GetTableFieldValue(kSize, found.data(), isNull, &first);
  EXPECT_EQ(first, kRows * 37);
  // The walking cursor is released first, because the repair behind Sound demands exclusive use of
  // the table.
  cursor.reset();
  // The table already had one secondary, BySize, in slot 1, so the appended SizeDown is slot 2.
  EXPECT_EQ(KeysIn("URLS", 2), kRows);
  EXPECT_TRUE(Sound("URLS"));
}

// A new unique index over duplicates asks once per duplicate; continuing
// takes the later ones out of the table, keys, words and BLOBs alike.
// Answers given before a give-up change nothing: records are taken out only
// once every index is built.
TEST_F(TableIndexRebuildTest, DuplicatesOfANewUniqueIndex) {
  TTableDefinition definition = OldUrlDefinition();
  definition.indexes.text = Index("", {kUrl, kNote});
  struct TCase {
    const char* name;
    std::vector<bool> answers;
    bool noBackup;
    std::vector<std::string> kept;
  };
  const std::vector<TCase> cases = {
      {"continue", {true}, false, {"f1", "f2", "f3", "f4"}},
      {"continue without backup", {true}, true, {"f1", "f2", "f3", "f4"}},
      {"give up at the third", {true, true, false}, false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fill("T", definition, 10, 4);
    // Taken after the fill and before the restructure, so the give-up case can show that two
    // answers of "continue" followed by a refusal leave the folder as it was.
    const std::map<std::string, size_t> before = Folder();
    TRestructureRequest request;
    request.definition = StoredDefinition("T");
    request.definition.indexes.secondaries[0].Unique = 1;
    request.noBackup = c.noBackup;
    questions_.clear();
    RestructureAnswering("T", request, c.answers);
    // An empty kept list marks the case that gives up; there all ten rows must still be present,
    // duplicates included.
    if (c.kept.empty()) {
      EXPECT_EQ(questions_.size(), 3u);
      EXPECT_EQ(Folder(), before);
      EXPECT_EQ(Rows("T").size(), 10u);
    } else {
      // Sizes 1 2 3 0 1 2 3 0 1 2: six records repeat an earlier size.
      EXPECT_EQ(questions_, std::vector<TQuestion>(6, {dlKeyViolation, "BySize"}));
      std::vector<std::string> kept;
      for (const TTextRow& row : Rows("T")) kept.push_back(row[0]);
      EXPECT_EQ(kept, c.kept);
      for (const char* backup : {"T.IBK", "T.DBK", "T.BBK"}) EXPECT_EQ(Exists(backup), !c.noBackup) << backup;
      EXPECT_EQ(Open("T")->GetRecordCount(), 4);
      EXPECT_TRUE(Sound("T"));
    }
    Cursor("T")->DeleteTable();
    // Backups outlast the deleted table. Left in place, those of the first case would make the
    // case without backup fail its check that none exist.
    for (const char* backup : {"T.IBK", "T.DBK", "T.BBK"}) std::remove(PathOf(backup).c_str());
  }
}

// Each kind of index change in place: the data file stays as it was, the
// records stay, and keys, words and record counts agree with them.
TEST_F(TableIndexRebuildTest, IndexChangesInPlace) {
  TTableDefinition definition = OldUrlDefinition();
  definition.indexes.secondaries.push_back(Index("ByNote", {kNote, kSize}));
  definition.indexes.text = Index("", {kUrl});
  // The request only points at this list, so it has to live as long as the cases that use it.
  TLanguageStringList gallery;
  gallery.Add("GALLERY");
  struct TCase {
    const char* name;
    std::function<void(TRestructureRequest&)> change;
    std::function<void(TDataCursor&)> check;
  };
  const std::vector<TCase> cases = {
      {"a dropped index", [](TRestructureRequest& r) { r.definition.indexes.secondaries.pop_back(); },
       [](TDataCursor& c) {
         EXPECT_EQ(c.GetSecondaryIndexCount(), 1);
         EXPECT_EQ(CodeOf([&] { c.SetIndexName("ByNote"); }), VTDB_INVALIDINDEXNAME);
       }},
      {"both secondaries dropped", [](TRestructureRequest& r) { r.definition.indexes.secondaries.clear(); },
       [](TDataCursor& c) { EXPECT_EQ(c.GetSecondaryIndexCount(), 0); }},
      {"a primary that ignores case", [](TRestructureRequest& r) { r.definition.indexes.primary.CaseInsensitive = 1; },
       [](TDataCursor& c) {
         std::vector<uint8_t> record(c.RecordBufferSize(), 0);
         // The stored name is "f17"; the upper-case key can match only if the rebuilt primary
         // ignores case.
         c.SetTableFieldValue(kFn, record.data(), false, "F17");
         EXPECT_TRUE(c.FindKey(false, record.data(), nullptr, 0, false, 0));
       }},
      {"a primary over another field",
       [](TRestructureRequest& r) { r.definition.indexes.primary = Index("", {kSize}); },
       [](TDataCursor& c) {
         std::vector<uint8_t> record(c.RecordBufferSize(), 0);
         std::vector<uint8_t> found(c.RecordBufferSize(), 0);
         // Size 629 belongs to row 17 alone, so finding "f17" through slot 0 shows that the
         // primary is now ordered by size.
         const int32_t size = 17 * 37;
         c.SetTableFieldValue(kSize, record.data(), false, &size);
         ASSERT_TRUE(c.FindKey(false, record.data(), found.data(), 0, false, 0));
         char fn[256] = {};
         bool isNull = false;
         c.GetTableFieldValue(kFn, found.data(), isNull, fn);
         EXPECT_EQ(std::string(fn), "f17");
       }},
      {"the engine's own record order",
       [](TRestructureRequest& r) {
         r.definition.indexes.primary = Index("", {});
         r.definition.allowDefaultPrimary = true;
       },
       [](TDataCursor& c) { EXPECT_EQ(c.GetIndexDefinition(0).KeyFieldCount, 0); }},
      {"a descending secondary", [](TRestructureRequest& r) { r.definition.indexes.secondaries[0].Descending = 1; },
       [](TDataCursor& c) {
         c.SetIndexName("BySize");
         c.SetToBegin();
         std::vector<uint8_t> record(c.RecordBufferSize(), 0);
         ASSERT_EQ(c.GetNextRecord(record.data()), VTDB_NONE);
         bool isNull = false;
         int32_t size = 0;
         c.GetTableFieldValue(kSize, record.data(), isNull, &size);
         // Forty rows were filled, so a descending walk has to begin with 40 * 37 = 1480.
         EXPECT_EQ(size, 40 * 37);
       }},
      {"a text index over a second field",
       [](TRestructureRequest& r) {
         r.definition.indexes.text = Index("", {kUrl, kNote});
       },
       [](TDataCursor& c) { EXPECT_EQ(c.GetIndexDefinition(kTextIndex).KeyFieldCount, 2); }},
      {"new stop words", [&](TRestructureRequest& r) { r.stopWords = &gallery; },
       [](TDataCursor& c) {
         ASSERT_EQ(c.GetStopWords().Count(), 1);
         EXPECT_EQ(c.GetStopWords()[0].text, "GALLERY");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fill("T", definition, 40);
    const std::vector<TTextRow> rows = Rows("T");
    const std::string data = Bytes("T.DAT");
    // Counted before the change, because the stop-word case can only be judged by the difference.
    const int words = KeysIn("T", kTextIndex);
    TRestructureRequest request;
    request.definition = StoredDefinition("T");
    request.noBackup = true;
    c.change(request);
    questions_.clear();
    Restructure("T", request);
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(Bytes("T.DAT"), data);
    EXPECT_EQ(Rows("T"), rows);
    EXPECT_FALSE(Exists("T.IBK"));
    EXPECT_TRUE(Sound("T"));
    {
      auto cursor = Open("T");
      EXPECT_EQ(cursor->GetRecordCount(), 40);
      c.check(*cursor);
    }
    // Every URL holds "gallery": a stop word has no key of its own.
    if (request.stopWords != nullptr) {
      // Rows 10, 20, 30 and 40 have no URL, so 40 - 4 = 36 rows lose their key for the word.
      EXPECT_EQ(KeysIn("T", kTextIndex), words - 36);
    }
    Cursor("T")->DeleteTable();
  }
}

// A file operation that fails anywhere in the change, the backup copies and
// the final writes included, leaves every file of the table as it was and
// no backup behind.
TEST_F(TableIndexRebuildTest, AFailedReadOrWriteRestoresTheIndexFile) {
  TTableDefinition definition = OldUrlDefinition();
  definition.indexes.text = Index("", {kUrl});
  TRestructureRequest request;
  request.noBackup = true;
  for (const TFaultySystemCalls::TCall call : {TFaultySystemCalls::TCall::kWrite, TFaultySystemCalls::TCall::kRead}) {
    Fill("T", definition, 300, 97);
    const std::map<std::string, size_t> before = Folder();
    // Read afresh in each round: the request is shared, and appending ByNote to the definition
    // left from the round before would add it twice.
    request.definition = StoredDefinition("T");
    request.definition.indexes.secondaries[0].Unique = 1;
    request.definition.indexes.secondaries.push_back(Index("ByNote", {kNote}));
    bool done = false;
    int failures = 0;
    // Each turn lets one more call succeed before the failure. Once failAt exceeds the number of
    // calls the restructure makes, nothing fails, the change goes through and the loop ends. The
    // bound of 2000 keeps a restructure that never succeeds from looping forever.
    for (int failAt = 1; failAt <= 2000 && !done; ++failAt) {
      SCOPED_TRACE("call " + std::to_string(static_cast<int>(call)) + " #" + std::to_string(failAt));
      TErrorCode code = VTDB_NONE;
      {
        // The fault object lives only in this block, so the folder comparison below runs after it
        // is gone.
        TFaultySystemCalls faults;
        faults.FailNth(call, failAt, call == TFaultySystemCalls::TCall::kWrite ? ENOSPC : EIO);
        code = CodeOf([&] { Restructure("T", request); });
      }
      if (code == VTDB_NONE) {
        done = true;
      } else {
        ++failures;
        ASSERT_EQ(Folder(), before);
      }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 3);
    // The table as it was, for the next round.
    EXPECT_EQ(Rows("T").size(), 97u);
    EXPECT_TRUE(Sound("T"));
    Cursor("T")->DeleteTable();
  }
}

}  // namespace
}  // namespace vt::tables
