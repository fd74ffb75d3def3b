/*
 * Creates small tables, restructures them under changed definitions, and compares rows, raw bytes
 * and folder listings from before and after. A typical test reads the stored definition into a
 * request, edits it and runs it through the fixture's Restructure, then looks at questions_ and
 * progress_, where the callbacks leave their trace. Tests that need a fault hook, a refusal or an
 * in-memory table call RestructureTable on a cursor of their own. The cursor must be closed when a
 * restructure begins, which is why cursors live in inner scopes or are reset first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tables/cursor/index_slot_keys.h"
#include "tables/cursor/restructure_test_support.h"
#include "tables/cursor/table_definition.h"
#include "tables/storage/index_file.h"
#include "tables/storage/record.h"
#include "tests/support/faulty_system_calls.h"

namespace vt::tables {
namespace {

using namespace testing;

// Changes a field width, a field type, the locale, the BLOB block size and the primary key's
// options in one request, so that a full copy has to carry each value through several conversions
// at once.
TEST_F(TableRestructureTest, UrlTableOfTenThousandRowsKeepsEveryValue) {
  constexpr int kRows = 10000;
  {
    auto cursor = Create("URLS", OldUrlDefinition());
    // Every tenth row has no URL and every third no note, so missing values occur alone and
    // together: row 10 lacks the URL, row 3 the note, row 30 both.
    for (int n = 1; n <= kRows; ++n)
      Append(*cursor, "File" + std::to_string(n) + ".jpg", n % 10 == 0 ? "" : UrlOf(n), n * 37,
             n % 3 == 0 ? "" : "note " + std::to_string(n % 7));
  }
  const std::vector<TTextRow> before = Rows("URLS");
  ASSERT_EQ(before.size(), static_cast<size_t>(kRows));
  // Raw bytes of the old files, taken while no cursor is open, to be compared with the backups at
  // the end.
  const std::string oldData = Bytes("URLS.DAT");
  const std::string oldBlobs = Bytes("URLS.BLB");

  TRestructureRequest request;
  request.definition = StoredDefinition("URLS");
  request.definition.languageId = 1033;
  request.definition.blobBlockSize = 64;
  // kFn and kSize are field numbers counted from one, as GetTableFieldDefinition takes them, while
  // the fields vector counts from zero; hence the minus one.
  request.definition.fields[kFn - 1].Size = 250;
  request.definition.fields[kSize - 1].DataType = kFieldTypeLargeInt;
  request.definition.indexes.primary.CaseInsensitive = 1;
  request.definition.indexes.primary.Compression = 3;
  Restructure("URLS", request);

  // None of these changes can lose data, so the restructure has nothing to ask.
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Rows("URLS"), before);
  auto cursor = Open("URLS");
  EXPECT_EQ(cursor->GetLanguageId(), 1033);
  EXPECT_EQ(cursor->GetBlobBlockSize(), 64);
  EXPECT_EQ(cursor->GetTableFieldDefinition(kFn).definition.Size, 250);
  EXPECT_EQ(cursor->GetTableFieldDefinition(kSize).definition.DataType, kFieldTypeLargeInt);
  EXPECT_EQ(cursor->GetIndexDefinition(0).Compression, 3);
  EXPECT_EQ(cursor->GetDescription(), "urls");
  EXPECT_EQ(cursor->GetRecordCount(), kRows);
  // The primary key now ignores case.
  std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
  // The stored name is "File4321.jpg"; a search in capitals finds it only if the rebuilt index
  // compares without case.
  cursor->SetTableFieldValue(kFn, record.data(), false, "FILE4321.JPG");
  std::vector<uint8_t> found(cursor->RecordBufferSize(), 0);
  ASSERT_TRUE(cursor->FindKey(false, record.data(), found.data(), 0, false, 0));
  bool isNull = false;
  int64_t size = 0;
  // The value is read into 64 bits because the field is a large integer now; for row 4321 it must
  // be 4321 * 37 = 159877.
  cursor->GetTableFieldValue(kSize, found.data(), isNull, &size);
  EXPECT_EQ(size, 4321 * 37);
  cursor.reset();

  // The old files are kept as backups, as they were.
  EXPECT_EQ(Bytes("URLS.DBK"), oldData);
  EXPECT_EQ(Bytes("URLS.BBK"), oldBlobs);
  EXPECT_TRUE(Exists("URLS.IBK"));
  // Progress in steps of at least 5 percent, ending at 100.
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 100);
  // The closing report is held to the same distance: a run that reported 97 and then 100 would
  // fail here.
  for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GE(progress_[i] - progress_[i - 1], 5);
  // Nothing else is left in the folder.
  const std::map<std::string, size_t> files = Folder();
  // Three files of the table and their three backups.
  EXPECT_EQ(files.size(), 6u);
}

// Fields are matched by number: a renamed field keeps its values, a field
// under a new number is another field, and the old one is dropped.
TEST_F(TableRestructureTest, FieldsAreMatchedByNumber) {
  struct TCase {
    const char* name;
    std::function<void(TTableDefinition&)> change;
    // Handed to Restructure as its last argument. With it, one answer covers the remaining records
    // as well, so a single question is expected where there would have been three.
    bool stopAsking;
    std::vector<TQuestion> questions;
    // The expected rows as text, where "-" stands for a field without a value.
    std::vector<TTextRow> rows;
  };
  const std::vector<TCase> cases = {
      {"a renamed field keeps its values",
       [](TTableDefinition& d) { d.fields[kNote - 1].FieldName = "REMARK"; },
       false,
       {},
       {{"a", "http://a", "1", "x"}, {"b", "-", "2", "-"}, {"c", "http://c", "3", "yy"}}},
      {"a renumbered field asks once per record and starts empty",
       [](TTableDefinition& d) { d.fields[kNote - 1].FieldNumber = 9; },
       false,
       {{dlFieldDeletion, "NOTE"}, {dlFieldDeletion, "NOTE"}, {dlFieldDeletion, "NOTE"}},
       {{"a", "http://a", "1", "-"}, {"b", "-", "2", "-"}, {"c", "http://c", "3", "-"}}},
      {"stop asking holds the answer for the rest",
       [](TTableDefinition& d) { d.fields.pop_back(); },
       true,
       {{dlFieldDeletion, "NOTE"}},
       {{"a", "http://a", "1"}, {"b", "-", "2"}, {"c", "http://c", "3"}}},
      {"a shorter string is cut; a text that is no number asks and stores zero",
       [](TTableDefinition& d) {
         // The notes are x, nothing and yy. Only the two texts have to be converted, so two
         // questions come up, and record b keeps its missing value instead of getting a zero.
         d.fields[kNote - 1].DataType = kFieldTypeInteger;
         d.fields[kFn - 1].Size = 1;
       },
       false,
       {{dlFieldConversion, "NOTE"}, {dlFieldConversion, "NOTE"}},
       {{"a", "http://a", "1", "0"}, {"b", "-", "2", "-"}, {"c", "http://c", "3", "0"}}},
      {"a field made required leaves out the records without it",
       [](TTableDefinition& d) { d.fields[kNote - 1].Required = 1; },
       false,
       {{dlValidityCheckFail, "NOTE"}},
       {{"a", "http://a", "1", "x"}, {"c", "http://c", "3", "yy"}}},
      {"a memo into a string field asks and stays empty",
       [](TTableDefinition& d) {
         // The subtype is cleared along with the type, since the one stored belongs to the memo.
         // Records a and c hold a URL and raise a question each; b has none, so nothing is lost
         // there and nothing is asked.
         d.fields[kUrl - 1].DataType = kFieldTypeString;
         d.fields[kUrl - 1].SubType = 0;
         d.fields[kUrl - 1].Size = 20;
       },
       false,
       {{dlFieldConversion, "URL"}, {dlFieldConversion, "URL"}},
       {{"a", "-", "1", "x"}, {"b", "-", "2", "-"}, {"c", "-", "3", "yy"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Each case starts from a fresh table of three records, because the case before it has
      // changed the definition and perhaps dropped rows. Record b lacks both URL and note, which
      // shows how a missing value fares in each change.
      auto cursor = Create("T", OldUrlDefinition());
      Append(*cursor, "a", "http://a", 1, "x");
      Append(*cursor, "b", "", 2);
      Append(*cursor, "c", "http://c", 3, "yy");
    }
    TRestructureRequest request;
    request.definition = StoredDefinition("T");
    c.change(request.definition);
    // Without backups, no copies from one case are lying around when the next one creates the
    // table under the same name.
    request.noBackup = true;
    // The list collects over the whole test, so it is emptied before each run.
    questions_.clear();
    Restructure("T", request, true, c.stopAsking);
    EXPECT_EQ(questions_, c.questions);
    EXPECT_EQ(Rows("T"), c.rows);
    Cursor("T")->DeleteTable();
  }
}

// Giving up at any question, or a failure of the last rename, leaves the
// old table's files exactly as they were and nothing else behind.
TEST_F(TableRestructureTest, GivingUpOrAFailedSwapLeavesTheOldTableWhole) {
  struct TCase {
    const char* name;
    std::function<void(TTableDefinition&)> change;
    // True expects an exception and no question; false expects one question, which is answered by
    // giving up.
    bool failFinalRename;
  };
  const std::vector<TCase> cases = {
      {"a dropped field", [](TTableDefinition& d) { d.fields.pop_back(); }, false},
      {"a unique index over duplicates",
       [](TTableDefinition& d) {
         // The fifty records carry n % 5 as their size, so only five sizes exist. The first five
         // records are distinct and the sixth repeats size 1; giving up there leaves it at one
         // question.
         TIndexDefinition bySize = Index("BySize", {kSize});
         bySize.Unique = 1;
         d.indexes.secondaries = {bySize};
       },
       false},
      {"the final rename fails", [](TTableDefinition& d) { d.blobBlockSize = 64; }, true},
  };
  {
    auto cursor = Create("T", OldUrlDefinition());
    for (int n = 1; n <= 50; ++n) Append(*cursor, "f" + std::to_string(n), UrlOf(n), n % 5, "n");
  }
  // Comparing the whole listing catches a leftover file as well as a changed one.
  const std::map<std::string, size_t> before = Folder();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Backups stay switched on here, so an abandoned run must leave no backup either.
    TRestructureRequest request;
    request.definition = StoredDefinition("T");
    c.change(request.definition);
    questions_.clear();
    swapHook_ = nullptr;
    if (c.failFinalRename) {
      // Picks the rename by its target: one that puts another file in as T.BLB throws, while
      // renames to other names go through. This strikes late, when the copying is already done.
      swapHook_ = [&](const std::string& from, const std::string& to) {
        if (to == PathOf("T.BLB") && from != PathOf("T.BLB")) throw std::runtime_error("injected");
      };
      EXPECT_THROW(Restructure("T", request, false), std::runtime_error);
      EXPECT_TRUE(questions_.empty());
    } else {
      // The third argument is the answer to questions: false gives up at the first, which is why
      // one question is expected and not one for each duplicate.
      Restructure("T", request, false);
      EXPECT_EQ(questions_.size(), 1u);
    }
    EXPECT_EQ(Folder(), before);
  }
  // The last case leaves its hook set; it is dropped before the table is read once more.
  swapHook_ = nullptr;
  EXPECT_EQ(Rows("T").size(), 50u);
}

// A write that fails anywhere in a copying restructure leaves the folder
// as it was: the old table whole, the new one gone.
TEST_F(TableRestructureTest, AFailedWriteLeavesTheOldTableWhole) {
  {
    auto cursor = Create("T", OldUrlDefinition());
    for (int n = 1; n <= 20; ++n) Append(*cursor, "f" + std::to_string(n), UrlOf(n), n, "n");
  }
  const std::map<std::string, size_t> before = Folder();
  TRestructureRequest request;
  request.definition = StoredDefinition("T");
  // A new block size cannot be applied in place, so this request makes the restructure copy, which
  // is the path whose writes are to fail.
  request.definition.blobBlockSize = 128;
  request.noBackup = true;
  bool done = false;
  int failures = 0;
  // Each pass lets a later write fail: first the first, then the second, and so on, until a run
  // needs fewer writes than failAt and succeeds. The same request can be used again because a
  // failed pass has to leave the table unchanged. The limit of 500 ends the loop if no run ever
  // succeeds.
  for (int failAt = 1; failAt <= 500 && !done; ++failAt) {
    SCOPED_TRACE("write " + std::to_string(failAt));
    TErrorCode code = VTDB_NONE;
    {
      // The faults end with this scope, so the folder check below runs on working system calls.
      vt::testing::TFaultySystemCalls faults;
      faults.FailNth(vt::testing::TFaultySystemCalls::TCall::kWrite, failAt, ENOSPC);
      code = CodeOf([&] { Restructure("T", request); });
    }
    if (code == VTDB_NONE) {
      done = true;
    } else {
      ++failures;
      EXPECT_EQ(Folder(), before);
    }
  }
  EXPECT_TRUE(done);
  // Guards against a test that proves nothing: if the first run succeeded at once, no failure
  // would have been checked. Success at the fifth pass, after four failures, is the earliest that
  // satisfies this.
  EXPECT_GT(failures, 3);
  EXPECT_EQ(Rows("T").size(), 20u);
  EXPECT_EQ(Open("T")->GetBlobBlockSize(), 128);
}

// A record the new table refuses for a reason nobody foresaw is left out
// only when the callback says so; with nobody to ask the failure is raised.
TEST_F(TableRestructureTest, AnUnknownFailureIsLeftOutOnlyWhenAnswered) {
  {
    auto cursor = Create("T", OldUrlDefinition());
    for (int n = 1; n <= 4; ++n) Append(*cursor, "f" + std::to_string(n), "", n);
  }
  const std::map<std::string, size_t> before = Folder();
  TRestructureRequest request;
  request.definition = StoredDefinition("T");
  request.definition.fields[kNote - 1].Size = 30;
  request.noBackup = true;
  int appends = 0;
  // Counts calls with step 1, which come once per appended record, and fails the third. The count
  // goes on afterwards, so the fourth record is appended normally.
  auto failThird = [&](int step) {
    if (step == 1 && ++appends == 3) RaiseEngineError(VTDB_TABLEFULL);
  };
  // No callback is set on this cursor, so the error has to come out of RestructureTable itself.
  auto silent = Cursor("T");
  silent->SetWriteFaultHook(failThird);
  EXPECT_EQ(CodeOf([&] { silent->RestructureTable(request); }), VTDB_TABLEFULL);
  EXPECT_EQ(Folder(), before);

  // Both cursors share the counter through the hook, so it starts again for the second run.
  appends = 0;
  auto asking = Cursor("T");
  asking->SetWriteFaultHook(failThird);
  // The callback notes the question and leaves both flags as it received them, which lets the
  // restructure go on without the record.
  asking->SetDataLostCallback([&](int cause, std::string_view context, bool&, bool&) {
    questions_.push_back({cause, std::string(context)});
  });
  request.dataLossQuestions = true;
  asking->RestructureTable(request);
  // The failure belongs to no particular field or index, so the context is empty.
  EXPECT_EQ(questions_, (std::vector<TQuestion>{{dlUnknown, ""}}));
  std::vector<std::string> kept;
  for (const TTextRow& row : Rows("T")) kept.push_back(row[0]);
  EXPECT_EQ(kept, (std::vector<std::string>{"f1", "f2", "f4"}));
}

// New text-index parameters rebuild the table with them; the same
// parameters given again change nothing.
TEST_F(TableRestructureTest, NewTextIndexParametersRebuildTheTable) {
  TTableDefinition definition = OldUrlDefinition();
  definition.indexes.text = Index("", {kUrl});
  Create("T", definition)->Close();
  TRestructureRequest request;
  request.definition = StoredDefinition("T");
  TLanguageStringList words;
  words.Add("GALLERY");
  // The request holds only a pointer, so the list must live until the second Restructure has
  // returned.
  request.stopWords = &words;
  request.noBackup = true;
  Restructure("T", request);
  auto cursor = Open("T");
  // An assertion rather than an expectation, because the next line reads the first element.
  ASSERT_EQ(cursor->GetStopWords().Count(), 1);
  EXPECT_EQ(cursor->GetStopWords()[0].text, "GALLERY");
  cursor.reset();
  const std::string data = Bytes("T.DAT");
  const std::string index = Bytes("T.IDX");
  // The same request again: the stop words now match those stored, so not a byte of the two files
  // may change, header included.
  Restructure("T", request);
  EXPECT_EQ(Bytes("T.DAT"), data);
  EXPECT_EQ(Bytes("T.IDX"), index);
}

// The index is built while records are copied, so the first record of each size goes in and later
// ones are refused; going on at each question leaves them out of the new table.
TEST_F(TableRestructureTest, AUniqueIndexOverDuplicatesAsksOncePerDuplicate) {
  {
    auto cursor = Create("T", OldUrlDefinition());
    for (int n = 1; n <= 10; ++n) Append(*cursor, "f" + std::to_string(n), "", n % 4);
  }
  TRestructureRequest request;
  request.definition = StoredDefinition("T");
  TIndexDefinition bySize = Index("BySize", {kSize});
  bySize.Unique = 1;
  request.definition.indexes.secondaries = {bySize};
  Restructure("T", request);
  // Sizes 1 2 3 0 1 2 3 0 1 2: six records repeat an earlier size.
  EXPECT_EQ(questions_, std::vector<TQuestion>(6, {dlKeyViolation, "BySize"}));
  // The survivors show which record of each duplicate group stays: f1 to f4 came first with sizes
  // 1, 2, 3 and 0.
  std::vector<std::string> kept;
  for (const TTextRow& row : Rows("T")) kept.push_back(row[0]);
  EXPECT_EQ(kept, (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
  // Index 0 is the primary one, so the first secondary index is number 1.
  EXPECT_EQ(Open("T")->GetIndexDefinition(1).Unique, 1);
}

// Names, description and user versions live in headers and definitions. Changing them must work in
// place, without a copy, a backup or a progress report.
TEST_F(TableRestructureTest, ADescriptionChangeCopiesNothing) {
  {
    auto cursor = Create("T", OldUrlDefinition());
    for (int n = 1; n <= 20; ++n) Append(*cursor, "f" + std::to_string(n), UrlOf(n), n);
  }
  // An old time on every file shows whether one was written.
  const timespec old[2] = {{946684800, 0}, {946684800, 0}};
  for (const char* file : {"T.DAT", "T.IDX", "T.BLB"}) ASSERT_EQ(utimensat(AT_FDCWD, PathOf(file).c_str(), old, 0), 0);
  auto statOf = [&](const char* file) {
    struct stat s {};
    stat(PathOf(file).c_str(), &s);
    return s;
  };
  // A copy moved in under the old name would bring another inode number, so the same number
  // afterwards proves that the data file was changed in place.
  const ino_t dataInode = statOf("T.DAT").st_ino;
  const std::string data = Bytes("T.DAT");
  const std::string index = Bytes("T.IDX");
  const std::string blobs = Bytes("T.BLB");
  // Where the records begin. The bytes before it hold the header and the definitions and may
  // change; from here on they must stay identical.
  const int64_t recordsAt = Open("T")->Table()->DataFile().DataOffset();

  TRestructureRequest request;
  request.definition = StoredDefinition("T");
  request.definition.description = "pictures found";
  request.definition.userMajorVersion = 2;
  request.definition.userMinorVersion = 7;
  // The one change in this request that concerns the index file; the second restructure below
  // leaves it out.
  request.definition.indexes.secondaries[0].IndexName = "SizeOrder";
  request.definition.fields[kNote - 1].FieldName = "REMARK";
  Restructure("T", request);

  EXPECT_FALSE(Exists("T.DBK"));
  EXPECT_EQ(statOf("T.DAT").st_ino, dataInode);
  EXPECT_EQ(Bytes("T.DAT").substr(static_cast<size_t>(recordsAt)), data.substr(static_cast<size_t>(recordsAt)));
  EXPECT_EQ(Bytes("T.BLB"), blobs);
  // Equal bytes alone would also pass if the file had been rewritten with the same content; the
  // old time rules that out.
  EXPECT_EQ(statOf("T.BLB").st_mtim.tv_sec, old[0].tv_sec);
  auto cursor = Open("T");
  EXPECT_EQ(cursor->GetDescription(), "pictures found");
  EXPECT_EQ(cursor->GetUserMajorVersion(), 2);
  EXPECT_EQ(cursor->GetUserMinorVersion(), 7);
  EXPECT_EQ(cursor->GetIndexDefinition(1).IndexName, "SizeOrder");
  EXPECT_EQ(cursor->GetTableFieldDefinition(kNote).definition.FieldName, "REMARK");
  EXPECT_EQ(cursor->GetRecordCount(), 20);
  cursor.reset();
  // Without a renamed index the index file is not written at all.
  request.definition = StoredDefinition("T");
  request.definition.description = "again";
  // The renaming above wrote the index file, so its time is set back once more before the next
  // run.
  ASSERT_EQ(utimensat(AT_FDCWD, PathOf("T.IDX").c_str(), old, 0), 0);
  const std::string renamedIndex = Bytes("T.IDX");
  Restructure("T", request);
  EXPECT_EQ(Bytes("T.IDX"), renamedIndex);
  EXPECT_EQ(statOf("T.IDX").st_mtim.tv_sec, old[0].tv_sec);
  EXPECT_TRUE(progress_.empty());
  // Confirms that the first restructure did change the index file, so that the comparison with the
  // renamed index means something.
  EXPECT_NE(index, renamedIndex);
}

// The last auto-increment value: -1 keeps the table's, a given one is
// stored, but never below a value a record carries.
TEST_F(TableRestructureTest, LastAutoIncrementValue) {
  TTableDefinition definition = OldUrlDefinition();
  // A fifth field which the engine numbers itself: the appends below give no value for it and the
  // records get 1 to 5.
  definition.fields.push_back(NumberedField(5, "ID", kFieldTypeInteger, 0, kSubTypeAutoInc));
  {
    auto cursor = Create("T", definition);
    for (int n = 1; n <= 5; ++n) Append(*cursor, "f" + std::to_string(n), "", n);
  }
  struct TCase {
    // Whether the request also changes a field's size, which forces a copy; otherwise the value is
    // changed in place. Both ways must follow the same rule.
    bool copy;
    int32_t given;
    int32_t expected;
  };
  // The cases run in turn on one table. After 40 has been stored, asking for 2 brings it down to
  // 5, the highest value in a record, and no further; the following -1 then has 5 to keep.
  for (const TCase& c : {TCase{false, -1, 5}, TCase{false, 40, 40}, TCase{false, 2, 5}, TCase{true, -1, 5},
                         TCase{true, 3, 5}, TCase{true, 90, 90}}) {
    SCOPED_TRACE(std::to_string(c.copy) + " " + std::to_string(c.given));
    TRestructureRequest request;
    request.definition = StoredDefinition("T");
    // Each copying case makes the note field one longer than the last one left it, so there is a
    // real change every time.
    if (c.copy)
      request.definition.fields[kNote - 1].Size = static_cast<uint8_t>(request.definition.fields[kNote - 1].Size + 1);
    request.lastAutoInc = c.given;
    request.noBackup = true;
    Restructure("T", request);
    auto cursor = Open("T");
    EXPECT_EQ(cursor->GetLastAutoIncValue(), c.expected);
  }
  // The records kept their values.
  std::vector<std::string> ids;
  for (const TTextRow& row : Rows("T")) ids.push_back(row[4]);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// Each attempt breaks one condition and expects the error belonging to it: an open cursor, a
// shared one, a read-only one, and last a definition with an empty field name.
TEST_F(TableRestructureTest, OnlyAClosedExclusiveWritableCursorRestructures) {
  Create("T", OldUrlDefinition()).reset();
  TRestructureRequest request;
  request.definition = StoredDefinition("T");
  auto open = Open("T");
  EXPECT_EQ(CodeOf([&] { open->RestructureTable(request); }), VTDB_TABLEOPEN);
  open.reset();
  EXPECT_EQ(CodeOf([&] { Cursor("T", false)->RestructureTable(request); }), VTDB_NEEDEXCLACCESS);
  auto readOnly = Cursor("T");
  readOnly->SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { readOnly->RestructureTable(request); }), VTDB_OSEACCES);
  request.definition.fields[0].FieldName = "";
  EXPECT_EQ(CodeOf([&] { Cursor("T")->RestructureTable(request); }), VTDB_INVALIDFIELDNAME);
}

TEST_F(TableRestructureTest, InMemoryTableIsCopiedWithoutBackups) {
  auto memory = std::make_unique<TDataCursor>(*directory_);
  memory->SetTableName("M");
  memory->SetExclusive(true);
  memory->SetInMemory(true);
  memory->CreateTable(OldUrlDefinition(), nullptr, {}, {}, false);
  memory->Open();
  Append(*memory, "a", "http://a", 1, "x");
  // An in-memory table is still there after the close, so the cursor can restructure it and open
  // it again.
  memory->Close();
  TRestructureRequest request;
  request.definition = OldUrlDefinition();
  request.definition.fields[kFn - 1].Size = 30;
  memory->RestructureTable(request);
  memory->Open();
  EXPECT_EQ(memory->GetTableFieldDefinition(kFn).definition.Size, 30);
  EXPECT_EQ(memory->GetRecordCount(), 1);
  memory->Close();
  // No backup may appear although the request did not switch backups off. The file list is asked
  // about memory files, the folder about files on disk.
  EXPECT_FALSE(list_.FileExists("M.DBK", true));
  EXPECT_TRUE(Folder().empty());
}

TEST_F(TableRestructureTest, RemoveRecordTakesARecordOutOfEveryIndex) {
  TTableDefinition definition = OldUrlDefinition();
  definition.indexes.text = Index("", {kUrl});
  auto cursor = Create("T", definition);
  for (int n = 1; n <= 3; ++n) Append(*cursor, "f" + std::to_string(n), "word" + std::to_string(n), n);
  const std::vector<TFieldDefinition> fields = DefinitionOf(*cursor).fields;
  // Returns the record by value, so an image stays usable after the cursor has moved to another
  // record.
  auto recordOf = [&](int32_t n) {
    cursor->LoadCurrentRecord(n);
    return cursor->CurrentRecord();
  };
  // Records 1 to 3 whose key the slot holds.
  auto keysOf = [&](int slot) {
    TIndexSlotKeys keys(cursor->Table()->IndexFile(), slot, cursor->GetLanguageId(), cursor->GetSortId(), fields,
                        cursor->TableName());
    int present = 0;
    for (int32_t n = 1; n <= 3; ++n)
      if (keys.Tree().KeyExistsForRecord(keys.KeyOf(recordOf(n).data()), n)) ++present;
    return present;
  };
  std::vector<uint8_t> third = recordOf(3);
  // The skipped slot is -1, so no index is left out.
  cursor->RemoveRecord(third.data(), -1);
  EXPECT_EQ(cursor->Table()->IndexFile().GetRecordCount(), 2);
  // The freed slot heads the list of free records, which is how its number shows up here.
  EXPECT_EQ(cursor->Table()->DataFile().GetFirstFree(), 3);
  EXPECT_NE(cursor->Table()->BlobFile().GetFirstFree(), 0);  // its BLOB blocks are free
  // The image is still at hand but its key is gone, so a second removal is refused instead of
  // lowering the count again.
  EXPECT_EQ(CodeOf([&] { cursor->RemoveRecord(third.data(), -1); }), VTDB_KEYORRECDELETED);
  cursor.reset();
  // Keys, deleted-record entries, words and BLOB chains all agree.
  EXPECT_TRUE(Cursor("T")->RepairTable(true, false, false, false, false));
  EXPECT_EQ(Rows("T").size(), 2u);

  cursor = Open("T");
  std::vector<uint8_t> second = recordOf(2);
  // Slot 1 is skipped this time: record 2 leaves the primary index but stays in the secondary one.
  cursor->RemoveRecord(second.data(), 1);
  // Slot 0 holds only record 1 now. Slot 1 still holds records 1 and 2, since record 3 was taken
  // out of it by the first removal.
  EXPECT_EQ(keysOf(0), 1);
  EXPECT_EQ(keysOf(1), 2);  // the skipped slot keeps what it had
  EXPECT_EQ(cursor->Table()->IndexFile().GetRecordCount(), 1);
}

TEST_F(RemoteCursorTest, RestructureIsOneRequest) {
  session_.SetExchange(&exchange_);
  session_.SetRemote(true);
  session_.SetServerVersion(30400);
  exchange_.replies = {ReplyOf(0, {Int32(3)}), ReplyOf(0, {Int32(9)}), ReplyOf(0, {})};
  TDataDirectory& directory = session_.OpenDataDirectory("Pics", "");
  TDataCursor cursor(directory);
  cursor.SetTableName("URLS");
  cursor.SetExclusive(true);
  // Drops whatever was sent while the directory and the cursor were set up, so that the count
  // below covers the restructure alone.
  exchange_.requests.clear();
  TRestructureRequest request;
  request.definition = OldUrlDefinition();
  request.lastAutoInc = 77;
  request.noBackup = true;
  request.dataLossQuestions = true;
  cursor.RestructureTable(request);
  ASSERT_EQ(exchange_.requests.size(), 1u);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), REQUEST_RESTRUCTURETABLE);
  const std::vector<std::string> params = Params(exchange_.requests[0]);
  // Handle, name, in memory, locale (2), versions (2), encrypted, password,
  // description, block size, field count, 4 fields, index count, primary,
  // secondary, text index, stop-word count, space, include, default
  // primary, last value, no backup, progress, questions.
  ASSERT_EQ(params.size(), 28u);
  EXPECT_EQ(params[1], "URLS");
  EXPECT_EQ(params[8], "");
  EXPECT_EQ(params[9], "urls");
  // The field count travels in two bytes, low byte first.
  EXPECT_EQ(params[11], std::string("\x04\x00", 2));
  EXPECT_EQ(params[12].size(), kFieldDefinitionSize);
  // Counts the secondary indexes only; the primary one is sent separately after it.
  EXPECT_EQ(params[16], std::string(1, '\x01'));
  EXPECT_EQ(params[19].size(), kIndexDefinitionSize);
  // No stop words were given. The count of -1 says so and differs from that of an empty list.
  EXPECT_EQ(params[20], Int32(-1));
  EXPECT_EQ(params[24], Int32(77));
  EXPECT_EQ(params[25], std::string(1, '\x01'));
  EXPECT_EQ(params[26], std::string(1, '\x00'));
  EXPECT_EQ(params[27], std::string(1, '\x01'));
}

}  // namespace
}  // namespace vt::tables
