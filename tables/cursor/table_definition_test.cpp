/*
 * Checks how a data cursor turns a table definition into files and what it does to the whole table
 * afterwards: emptying, deleting, renaming, sorting, backing up. Local tests start mostly from one
 * five-field definition, edit it, create the table through a cursor, and then compare the files'
 * bytes or what a reopened cursor reports. The expected offsets, key sizes and field numbers
 * follow from that definition, so a change to it reaches many tests. Remote tests feed the cursor
 * canned replies instead and take apart the requests it sent, where both the order of the replies
 * and the order of the parameters matter.
 */
#include "tables/cursor/table_definition.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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
#include "tables/storage/data_header.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/test_paths.h"

namespace vt::tables {
namespace {

using testing::CodeOf;
using testing::FileBytes;
using testing::ReadHexDump;

// Fills in the five properties the tests vary; the rest keep the defaults of TFieldDefinition, so
// a test sets Decimals, Hidden or Calculated on the result itself.
TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type, uint8_t size = 0, uint8_t subType = 0) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.FieldName = name;
  field.DataType = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

// Writes the key field numbers from position 0 on. The positions after them keep their default,
// and a 0 there ends the list, so an empty list gives an index without key fields.
TIndexDefinition Index(const std::string& name, std::initializer_list<uint16_t> keyFields) {
  TIndexDefinition index;
  index.IndexName = name;
  size_t i = 0;
  for (uint16_t number : keyFields) index.KeyFields[i++] = number;
  return index;
}

// The table of the golden files: every kind of field placement and index.
TTableDefinition GoldenDefinition() {
  // The hex dumps under testdata are compared byte for byte with a table made from this
  // definition, so a change here needs new dumps as well. The offsets and key sizes expected in
  // the other tests are derived from it too.
  TTableDefinition definition;
  TFieldDefinition amount = Field(5, "AMOUNT", kFieldTypeBcd);
  amount.Decimals = 2;
  definition.fields = {Field(1, "NAME", kFieldTypeString, 250), Field(2, "BODY", kFieldTypeBlob, 0, kSubTypeMemo),
                       Field(3, "ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field(4, "PRICE", kFieldTypeFloat),
                       amount};
  definition.indexes.primary = Index("", {3});
  TIndexDefinition byName = Index("ByName", {1});
  byName.CaseInsensitive = 1;
  TIndexDefinition byPrice = Index("ByPrice", {4, 5});
  byPrice.Descending = 1;
  // The order decides the slots: ByName gets slot 1 and ByPrice slot 2, which is why later tests
  // fetch ByPrice with GetIndexDefinition(2). Slot 0 is the primary index.
  definition.indexes.secondaries = {byName, byPrice};
  definition.indexes.text = Index("", {1, 2});
  return definition;
}

// Adds creation and a file check to the cursor fixture. Cursor(name) gives a cursor that has not
// opened its table and Open(name) one that has; both are exclusive unless false is passed.
class TableDefinitionTest : public testing::CursorTest {
 protected:
  void Create(const std::string& name, const TTableDefinition& definition, const TLanguageStringList* words = nullptr,
              const TCharSet& space = {}, const TCharSet& include = {}, bool replace = false) {
    Cursor(name)->CreateTable(definition, words, space, include, replace);
  }
  // Looks for the name exactly as spelled, which lets the tests tell A.dat from A.DAT on a
  // case-sensitive file system.
  bool Exists(const std::string& file) const { return access(PathOf(file).c_str(), F_OK) == 0; }
};

TEST_F(TableDefinitionTest, CreatedTableMatchesTheHandDrawnFiles) {
  Create("Golden", GoldenDefinition());
  ASSERT_TRUE(directory_->OpenTables().empty());
  std::vector<uint8_t> data = FileBytes(PathOf("Golden.DAT"));
  // The update time is an 8-byte double in bytes 27 to 34, so at least 35 bytes must be there
  // before it is read and blanked.
  ASSERT_GE(data.size(), 35u);
  // The time of the last update is the one byte range that depends on the
  // clock (days since 30 December 1899 less 693594): a day of this century,
  // blanked for the comparison.
  double updated;
  uint64_t bits = platform::ReadLittleEndian64(data.data() + 27);
  // The bits are copied into the double because reading the integer through a double pointer would
  // break the aliasing rules of C++.
  std::memcpy(&updated, &bits, 8);
  EXPECT_GT(updated + 693594, 36526.0);  // 2000-01-01
  EXPECT_LT(updated + 693594, 73051.0);  // 2100-01-01
  std::fill(data.begin() + 27, data.begin() + 35, 0);
  const std::string folder = vt::testing::SourcePath("testdata/tables/cursor/");
  EXPECT_EQ(data, ReadHexDump(folder + "golden.DAT.hex"));
  EXPECT_EQ(FileBytes(PathOf("Golden.IDX")), ReadHexDump(folder + "golden.IDX.hex"));
  EXPECT_EQ(FileBytes(PathOf("Golden.BLB")), ReadHexDump(folder + "golden.BLB.hex"));

  // The table opens as it was defined.
  auto cursor = Open("Golden");
  ASSERT_EQ(cursor->Fields().size(), 5u);
  // The third field is ID, the auto-increment one. It sits at 5, ahead of NAME, although it is
  // third in the list.
  EXPECT_EQ(cursor->Fields()[2].definition.Offset, 5);
  EXPECT_EQ(cursor->Table()->IndexFile().GetIndexDefinition(2).IndexName, "ByPrice");
  // Create passed null for the stop words, so the table carries the default list of 22 words.
  EXPECT_EQ(cursor->GetStopWords().Count(), 22);
}

TEST_F(TableDefinitionTest, DefinitionsAreCheckedInOrderAndNothingIsCreatedOnFailure) {
  using TEdit = std::function<void(TTableDefinition&)>;
  // Gives access to field i of whichever definition it is handed: field(3)(d) is PRICE, counted
  // from 0, while its FieldNumber is 4.
  auto field = [](size_t i) { return [i](TTableDefinition& d) -> TFieldDefinition& { return d.fields[i]; }; };
  struct TCase {
    const char* what;
    TEdit edit;
    TErrorCode code;
  };
  // Every row spoils a fresh copy of the golden definition and names the error that must come
  // back. Apart from the last row, which sets two faults to fix the order of the checks, a row
  // should break one rule only, or an earlier check may answer first.
  const TCase cases[] = {
      {"name beside the same name in blanks and capitals",
       [&](TTableDefinition& d) {
         field(0)(d).FieldName = "Price";
         field(3)(d).FieldName = " PRICE ";
       },
       VTDB_INVALIDFIELDNAME},
      {"name of blanks", [&](TTableDefinition& d) { field(1)(d).FieldName = "   "; }, VTDB_INVALIDFIELDNAME},
      {"name starting with a digit", [&](TTableDefinition& d) { field(1)(d).FieldName = "1st"; },
       VTDB_INVALIDFIELDNAME},
      {"string of size 0", [&](TTableDefinition& d) { field(0)(d).Size = 0; }, VTDB_INVALIDFLDTYPE},
      {"string of size 251", [&](TTableDefinition& d) { field(0)(d).Size = 251; }, VTDB_INVALIDFLDTYPE},
      {"type 0", [&](TTableDefinition& d) { field(3)(d).DataType = 0; }, VTDB_INVALIDFLDTYPE},
      {"repeated field number", [&](TTableDefinition& d) { field(4)(d).FieldNumber = 4; }, VTDB_INVALIDFLDTYPE},
      {"computed field in a table", [&](TTableDefinition& d) { field(3)(d).Calculated = 1; }, VTDB_INVALIDFLDTYPE},
      {"default that is no number", [&](TTableDefinition& d) { field(3)(d).DefaultValue = "cheap"; },
       VTDB_INVALIDVCHKSTRUCT},
      {"maximum that is no number", [&](TTableDefinition& d) { field(4)(d).MaxValue = "1.2.3"; },
       VTDB_INVALIDVCHKSTRUCT},
      {"secondary key field no field carries", [&](TTableDefinition& d) { d.indexes.secondaries[0].KeyFields[1] = 9; },
       VTDB_INVALIDIDXDESC},
      {"key field after the list's end",
       [&](TTableDefinition& d) {
         // The 0 at position 1 ends the key list after PRICE, so the 5 at position 2 lies beyond
         // the end. It is refused, even though a field 5 exists, rather than silently ignored.
         d.indexes.secondaries[1].KeyFields[1] = 0;
         d.indexes.secondaries[1].KeyFields[2] = 5;
       },
       VTDB_INVALIDIDXDESC},
      {"text index field no field carries", [&](TTableDefinition& d) { d.indexes.text.KeyFields[2] = 7; },
       VTDB_INVALIDIDXDESC},
      {"key of 523 bytes",
       [&](TTableDefinition& d) {
         // NAME 252 + CODE 252 + TAIL 19 key bytes.
         field(1)(d) = Field(2, "CODE", kFieldTypeString, 250);
         d.fields.push_back(Field(6, "TAIL", kFieldTypeString, 17));
         d.indexes.secondaries[0] = Index("Wide", {1, 2, 6});
         d.indexes.text = Index("", {1});
       },
       VTDB_INVALIDKEY},
      {"secondary index without fields", [&](TTableDefinition& d) { d.indexes.secondaries[0] = Index("Empty", {}); },
       VTDB_INVALIDKEY},
      {"primary without fields where no default primary is allowed",
       [&](TTableDefinition& d) {
         d.indexes.primary = Index("", {});
         d.allowDefaultPrimary = false;
       },
       VTDB_INVALIDKEY},
      {"memo in a secondary index", [&](TTableDefinition& d) { d.indexes.secondaries[0].KeyFields[1] = 2; },
       VTDB_SEARCHCOLREQD},
      {"memo in the primary index", [&](TTableDefinition& d) { d.indexes.primary.KeyFields[1] = 2; },
       VTDB_SEARCHCOLREQD},
      {"float in the text index", [&](TTableDefinition& d) { d.indexes.text.KeyFields[2] = 4; }, VTDB_SEARCHCOLREQD},
      {"secondary name starting with a digit", [&](TTableDefinition& d) { d.indexes.secondaries[1].IndexName = "2nd"; },
       VTDB_INVALIDINDEXNAME},
      {"secondary name repeated in other case",
       [&](TTableDefinition& d) { d.indexes.secondaries[1].IndexName = " BYNAME"; }, VTDB_INDEXEXISTS},
      {"locale the platform lacks", [&](TTableDefinition& d) { d.languageId = 0x7FFF; }, VTDB_CANNOTLOADLDDRV},
      {"31 secondary indexes",
       [&](TTableDefinition& d) {
         // The definition already has 2 secondary indexes; 29 more make 31, one above the highest
         // slot, 30. Their names differ so that the name check does not answer instead.
         for (int i = 0; i < 29; ++i) d.indexes.secondaries.push_back(Index("I" + std::to_string(i), {4}));
       },
       VTDB_INDEXLIMIT},
      {"1025 fields",
       [&](TTableDefinition& d) {
         // Numbers 6 to 1025 add 1020 fields to the 5 there are. Numbers and names stay unique, so
         // the count is the one thing wrong.
         for (uint16_t n = 6; n <= 1025; ++n) d.fields.push_back(Field(n, "F" + std::to_string(n), kFieldTypeWord));
       },
       VTDB_FLDLIMIT},
      {"BLOB block of 63 bytes", [&](TTableDefinition& d) { d.blobBlockSize = 63; }, VTDB_BLOBLIMIT},
      {"encrypted without a password",
       [&](TTableDefinition& d) {
         d.encrypted = true;
         d.password = "   ";
       },
       VTDB_INVALIDPASSWORD},
      {"encrypted with 16 characters",
       [&](TTableDefinition& d) {
         d.encrypted = true;
         d.password = "0123456789abcdef";
       },
       VTDB_INVALIDPASSWORD},
      // The checks run in their order: the password before the field limit.
      {"bad password and too many fields",
       [&](TTableDefinition& d) {
         d.encrypted = true;
         for (uint16_t n = 6; n <= 1025; ++n) d.fields.push_back(Field(n, "F" + std::to_string(n), kFieldTypeWord));
       },
       VTDB_INVALIDPASSWORD},
  };
  for (const TCase& c : cases) {
    TTableDefinition definition = GoldenDefinition();
    c.edit(definition);
    auto cursor = Cursor("Bad");
    // A refusal must leave no trace: the cursor stays closed and no table named Bad appears. That
    // also lets the next row use the same name without replace.
    EXPECT_EQ(CodeOf([&] { cursor->CreateTable(definition, nullptr, {}, {}, false); }), c.code) << c.what;
    EXPECT_FALSE(cursor->IsOpen()) << c.what;
    EXPECT_FALSE(directory_->TableExists("Bad", false)) << c.what;
  }
  EXPECT_TRUE(directory_->OpenTables().empty());
}

TEST_F(TableDefinitionTest, CheckedDefinitionsAreCompletedInPlace) {
  TTableDefinition definition = GoldenDefinition();
  // Blanks are removed before the name is cut to 30 bytes. Cutting first would keep the two blanks
  // and leave 28 letters instead of the 30 expected below.
  definition.fields[0].FieldName = "  " + std::string(31, 'N');
  definition.fields[4].FieldName = std::string(29, 'A') + "\xC3\x9F";  // "ß" would end at byte 31
  definition.fields[3].Size = 40;                                      // a float has no declared size
  definition.fields[3].Decimals = 3;
  // An integer with a declared size is accepted and corrected rather than refused: Size becomes 0
  // and PhysicalSize 4.
  definition.fields.push_back(Field(6, "COUNT", kFieldTypeInteger, 40));
  definition.fields.push_back(Field(7, "HIDDEN", kFieldTypeBoolean));
  definition.fields.back().Hidden = 1;
  auto cursor = Cursor("Placed");
  // Works on the caller's definition itself: names, sizes, offsets and key sizes are written back
  // into it, and the checks below read them from there.
  cursor->ValidateTableDefinition(definition);
  const std::vector<TFieldDefinition>& f = definition.fields;
  EXPECT_EQ(f[0].FieldName, std::string(30, 'N'));
  EXPECT_EQ(f[4].FieldName, std::string(29, 'A'));
  EXPECT_EQ(f[3].Size, 0);
  EXPECT_EQ(f[3].Decimals, 0);
  EXPECT_EQ(f[4].PhysicalSize, 34);
  EXPECT_EQ(f[4].PhysicalDecimals, 2);
  EXPECT_EQ(f[5].Size, 0);
  EXPECT_EQ(f[5].PhysicalSize, 4);
  // Stored fields follow one another from 9; the auto-increment one sits at
  // 5 wherever it stands in the list.
  const uint16_t offsets[] = {9, 261, 5, 270, 279, 314, 319};
  // A field takes one byte more than its physical size, and a string two more than its length.
  // NAME: 9 + 252 = 261 for BODY; BODY takes 9, giving 270 for PRICE; PRICE takes 9, giving 279
  // for AMOUNT; AMOUNT takes 1 + 34, giving 314 for COUNT; COUNT takes 5, giving 319 for HIDDEN.
  // ID is left out of the chain.
  for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].Offset, offsets[i]) << f[i].FieldName;
  // The primary key is the 5 bytes of ID. The secondary keys add 4 bytes to the sum of their
  // fields: 256 for ByName and 22 for ByPrice. The text index has 68 whatever the width of its
  // fields, here a string of 250 and a memo.
  EXPECT_EQ(definition.indexes.primary.KeySize, 5);
  EXPECT_EQ(definition.indexes.primary.Unique, 1);
  EXPECT_EQ(definition.indexes.secondaries[0].KeySize, 252 + 4);
  EXPECT_EQ(definition.indexes.secondaries[1].KeySize, 9 + 9 + 4);
  EXPECT_EQ(definition.indexes.secondaries[1].KeyFieldCount, 2);
  EXPECT_EQ(definition.indexes.text.KeySize, 68);
  EXPECT_EQ(definition.indexes.text.KeyFieldCount, 2);

  // The auto-increment field first in the list: the next field still at 9.
  TTableDefinition first = GoldenDefinition();
  // ID and NAME change places in the list but keep their numbers, so the indexes still point at
  // the right fields.
  std::swap(first.fields[0], first.fields[2]);
  cursor->ValidateTableDefinition(first);
  EXPECT_EQ(first.fields[0].Offset, 5);
  EXPECT_EQ(first.fields[1].Offset, 9);

  // What was checked is stored: the integer of size 40 with 0, the hidden
  // mark as given.
  Create("Placed", definition);
  auto open = Open("Placed");
  EXPECT_EQ(open->Fields()[5].definition.Size, 0);
  EXPECT_EQ(open->Fields()[6].definition.Hidden, 1);
  EXPECT_EQ(open->Fields()[0].definition.FieldName, std::string(30, 'N'));
  // HIDDEN starts at 319 and takes 3 bytes, so the record ends at 322; a hidden field occupies its
  // room like another.
  EXPECT_EQ(open->RecordBufferSize(), 322);
}

TEST_F(TableDefinitionTest, CreatingAnExistingTableNeedsReplace) {
  Create("T", GoldenDefinition());
  // No memo (no BLOB file); the fields keep their numbers 1, 3, 4, 5, which
  // become their positions, the indexes following them.
  TTableDefinition other = GoldenDefinition();
  other.fields.erase(other.fields.begin() + 1);
  // The golden text index also covers field 2, which was just erased. Left as it was, it would be
  // refused as an index over a field that does not exist.
  other.indexes.text = Index("", {1});
  auto cursor = Cursor("T");
  // The refusal must not touch the old table, which the reopened cursor shows by still having five
  // fields.
  EXPECT_EQ(CodeOf([&] { cursor->CreateTable(other, nullptr, {}, {}, false); }), VTDB_TABLEEXISTS);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(Open("T")->Fields().size(), 5u);

  Create("T", other, nullptr, {}, {}, true);
  {
    // The braces end this cursor before the table is opened again below.
    auto replaced = Open("T");
    ASSERT_EQ(replaced->Fields().size(), 4u);
    EXPECT_EQ(replaced->Fields()[3].definition.FieldName, "AMOUNT");
    // AMOUNT was defined with number 5 and is now fourth, so it is stored as 4. The key fields
    // move with their fields: PRICE from 4 to 3, ID from 3 to 2.
    EXPECT_EQ(replaced->Fields()[3].definition.FieldNumber, 4);
    const TIndexDefinition byPrice = replaced->Table()->IndexFile().GetIndexDefinition(2);
    EXPECT_EQ(byPrice.KeyFields[0], 3);                                               // PRICE
    EXPECT_EQ(byPrice.KeyFields[1], 4);                                               // AMOUNT
    EXPECT_EQ(replaced->Table()->IndexFile().GetIndexDefinition(0).KeyFields[0], 2);  // ID
  }
  // The old table had a BLOB file and the new one needs none, so replacing must also remove the
  // file that would otherwise stay behind.
  EXPECT_FALSE(Exists("T.BLB"));

  // Creation needs a closed, exclusive, writable cursor.
  auto open = Open("T");
  // Replace is passed as true here, yet it does not override the rule that the cursor must be
  // closed.
  EXPECT_EQ(CodeOf([&] { open->CreateTable(other, nullptr, {}, {}, true); }), VTDB_TABLEOPEN);
  auto shared = Cursor("U", false);
  EXPECT_EQ(CodeOf([&] { shared->CreateTable(other, nullptr, {}, {}, false); }), VTDB_NEEDEXCLACCESS);
  auto readOnly = Cursor("U");
  readOnly->SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { readOnly->CreateTable(other, nullptr, {}, {}, false); }), VTDB_OSEACCES);
  EXPECT_FALSE(directory_->TableExists("U", false));
}

TEST_F(TableDefinitionTest, TextIndexParamsOfANewTableSurviveEmptying) {
  // Given parameters replace the defaults; an empty set keeps the default.
  TLanguageStringList words;
  words.Add("ZEBRA");
  words.Add("APPLE");
  const TCharSet space = CharsToSet(" #");
  // The include set is left empty on purpose. The space characters given must be stored, while the
  // include characters fall back to the default, so the two sets are handled independently.
  Create("Words", GoldenDefinition(), &words, space, {});
  TLanguageStringList defaults;
  TCharSet defaultSpace;
  TCharSet defaultInclude;
  GetDefaultTextIndexParams(defaults, defaultSpace, defaultInclude);
  {
    auto cursor = Open("Words");
    ASSERT_EQ(cursor->GetStopWords().Count(), 2);
    // ZEBRA was added first, but the words come back sorted.
    EXPECT_EQ(cursor->GetStopWords()[0].text, "APPLE");
    EXPECT_EQ(cursor->GetSpaceChars(), space);
    EXPECT_EQ(cursor->GetIncludeChars(), defaultInclude);
    // Emptying removes the records and must keep the text-index parameters, so the table is opened
    // anew to read them from the file and not from this cursor's memory.
    cursor->EmptyTable();
  }
  auto cursor = Open("Words");
  EXPECT_EQ(cursor->GetStopWords().Count(), 2);
  EXPECT_EQ(cursor->GetSpaceChars(), space);
  // A root page other than 0 shows that the text index is set up again after emptying, not merely
  // described.
  EXPECT_NE(cursor->Table()->IndexFile().GetDataRootPageNumber(kTextIndex), 0);
  cursor->Close();

  auto shared = Open("Words", false);
  EXPECT_EQ(CodeOf([&] { shared->EmptyTable(); }), VTDB_NEEDEXCLACCESS);
}

TEST_F(TableDefinitionTest, DeleteRenameAndBackupFindFilesWithLowerCaseExtensions) {
  // Renames the three files of a closed table to lower-case extensions, adding 'a' - 'A' to each
  // letter. Whole-table operations must find such files, while the files they produce get
  // upper-case extensions.
  auto lowerCase = [&](const std::string& name) {
    for (const char* ext : {"DAT", "IDX", "BLB"}) {
      std::string lower = ext;
      for (char& c : lower) c = static_cast<char>(c + ('a' - 'A'));
      ASSERT_EQ(std::rename(PathOf(name + "." + ext).c_str(), PathOf(name + "." + lower).c_str()), 0);
    }
  };
  Create("A", GoldenDefinition());
  lowerCase("A");
  Cursor("A")->RenameToBackup();
  for (const char* file : {"A.DBK", "A.IBK", "A.BBK"}) EXPECT_TRUE(Exists(file)) << file;
  for (const char* file : {"A.dat", "A.idx", "A.blb"}) EXPECT_FALSE(Exists(file)) << file;

  // A second backup replaces the first.
  Create("A", GoldenDefinition());
  lowerCase("A");
  Cursor("A")->RenameToBackup();
  EXPECT_TRUE(Exists("A.DBK"));
  EXPECT_FALSE(Exists("A.dat"));

  Create("B", GoldenDefinition());
  lowerCase("B");
  ASSERT_EQ(mkdir(PathOf("moved").c_str(), 0700), 0);
  // The new name may carry a path, so a rename can also move the table to another directory, which
  // has to exist already.
  Cursor("B")->RenameTable(PathOf("moved/C"));
  for (const char* file : {"moved/C.DAT", "moved/C.IDX", "moved/C.BLB"}) EXPECT_TRUE(Exists(file)) << file;
  EXPECT_FALSE(Exists("B.dat"));

  Create("D", GoldenDefinition());
  lowerCase("D");
  {
    // In use: refused, nothing deleted.
    auto user = Open("D", false);
    // The two refusals differ: a second cursor meets a table that someone else holds, while the
    // cursor that has it open itself is told to close it. The scope then ends the use, and the
    // same deletion succeeds.
    EXPECT_EQ(CodeOf([&] { Cursor("D", false)->DeleteTable(); }), VTDB_OSEACCES);
    EXPECT_EQ(CodeOf([&] { user->DeleteTable(); }), VTDB_TABLEOPEN);
  }
  Cursor("D")->DeleteTable();
  for (const char* file : {"D.dat", "D.idx", "D.blb"}) EXPECT_FALSE(Exists(file)) << file;
  EXPECT_EQ(CodeOf([&] { Cursor("D")->DeleteTable(); }), VTDB_OSENOENT);
}

TEST_F(TableDefinitionTest, DeleteNeedsTheTableInThisVersionOnly) {
  struct TCase {
    const char* what;
    size_t offset;
    std::string bytes;
    TErrorCode code;
  };
  // The bytes are written over the header of a good table. FF 7F at 103 reads as 0x7FFF in
  // little-endian order, the locale that creation refuses; deletion has to work with it all the
  // same, while another version at byte 8 stops it and keeps the file.
  const TCase cases[] = {
      {"another version", 8, std::string(1, '\x04'), VTDB_OLDVERSION},
      {"a locale this platform lacks", 103, std::string("\xFF\x7F", 2), VTDB_NONE},
  };
  for (const TCase& c : cases) {
    Create("V", GoldenDefinition());
    {
      // Opening for both reading and writing keeps the contents, where writing alone would
      // truncate the file. The scope closes the stream so that the bytes are on file before the
      // deletion reads them.
      std::fstream file(PathOf("V.DAT"), std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(static_cast<std::streamoff>(c.offset));
      file.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    EXPECT_EQ(CodeOf([&] { Cursor("V")->DeleteTable(); }), c.code) << c.what;
    EXPECT_EQ(Exists("V.DAT"), c.code != VTDB_NONE) << c.what;
    if (c.code != VTDB_NONE) {
      // A refused deletion leaves the data file, and the next round creates V without replace, so
      // it is removed by hand.
      ASSERT_EQ(std::remove(PathOf("V.DAT").c_str()), 0);
    }
  }
}

TEST_F(TableDefinitionTest, DefinitionComparisonsAndRenumbering) {
  Create("T", GoldenDefinition());
  auto cursor = Open("T");
  // Copies the definitions out of the cursor's fields, since the comparisons take plain field
  // definitions, and gives the edits below an unchanged original.
  const std::vector<TFieldDefinition> stored = [&] {
    std::vector<TFieldDefinition> fields;
    for (const TCursorField& f : cursor->Fields()) fields.push_back(f.definition);
    return fields;
  }();
  struct TFieldCase {
    const char* what;
    std::function<void(TFieldDefinition&)> edit;
    bool changed;
  };
  const TFieldCase fieldCases[] = {
      {"same", [](TFieldDefinition&) {}, false},
      {"default in other case", [](TFieldDefinition& f) { f.DefaultValue = "abc"; }, true},
      {"name", [](TFieldDefinition& f) { f.FieldName = "OTHER"; }, false},
      {"size", [](TFieldDefinition& f) { f.PhysicalSize = 100; }, true},
      {"required", [](TFieldDefinition& f) { f.Required = 1; }, true},
      {"character case", [](TFieldDefinition& f) { f.CharCase = 2; }, true},
      {"number", [](TFieldDefinition& f) { f.FieldNumber = 9; }, true},
  };
  for (const TFieldCase& c : fieldCases) {
    TFieldDefinition edited = stored[0];
    c.edit(edited);
    EXPECT_EQ(TDataCursor::FieldDefinitionChanged(stored[0], edited), c.changed) << c.what;
  }
  // Two defaults that differ in case alone count as equal. The row with abc above is a change
  // because the stored field has no default at all.
  TFieldDefinition withDefault = stored[0];
  withDefault.DefaultValue = "ABC";
  TFieldDefinition lower = stored[0];
  lower.DefaultValue = "abc";
  EXPECT_FALSE(TDataCursor::FieldDefinitionChanged(withDefault, lower));

  const TIndexDefinition byPrice = cursor->Table()->IndexFile().GetIndexDefinition(2);
  EXPECT_FALSE(cursor->IndexDefinitionChanged(byPrice, byPrice, stored));
  std::vector<TFieldDefinition> widened = stored;
  // The index definition stays the same, but the decimals of AMOUNT go from 2 to 4. A change to a
  // key field counts as a change of the index, because its keys are made from that field.
  widened[4].PhysicalDecimals = 4;  // AMOUNT, a key field of ByPrice
  EXPECT_TRUE(cursor->IndexDefinitionChanged(byPrice, byPrice, widened));
  TIndexDefinition flipped = byPrice;
  flipped.Descending = 0;
  EXPECT_TRUE(cursor->IndexDefinitionChanged(byPrice, flipped, stored));
  std::vector<TFieldDefinition> withoutAmount(stored.begin(), stored.begin() + 4);
  // ByPrice refers to field 5, which the shortened list lacks. That is an error, not an answer of
  // changed or unchanged.
  EXPECT_EQ(CodeOf([&] { cursor->IndexDefinitionChanged(byPrice, byPrice, withoutAmount); }), VTDB_OUTOFRANGE);

  // A restructure dropped BODY and moved AMOUNT first.
  std::vector<TFieldDefinition> fields = {stored[4], stored[0], stored[2], stored[3]};
  TTableIndexes indexes = GoldenDefinition().indexes;
  indexes.text = Index("", {1});
  // The fields come in with their old numbers 5, 1, 3, 4 and leave with 1 to 4 by position. The
  // key fields are translated by the same mapping: 5 becomes 1, 1 becomes 2, and 3 and 4 stay. It
  // needs the old numbers on entry, so the indexes must be renumbered together with the fields.
  cursor->RenumberFields(fields, indexes);
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].FieldNumber, i + 1);
  EXPECT_EQ(indexes.primary.KeyFields[0], 3);         // ID
  EXPECT_EQ(indexes.secondaries[0].KeyFields[0], 2);  // NAME
  EXPECT_EQ(indexes.secondaries[1].KeyFields[0], 4);  // PRICE
  EXPECT_EQ(indexes.secondaries[1].KeyFields[1], 1);  // AMOUNT
  EXPECT_EQ(indexes.text.KeyFields[0], 2);
  TTableIndexes overBody = GoldenDefinition().indexes;
  // The first call left the fields numbered 1 to 4, so key field 5 of ByPrice now matches none of
  // them and the indexes are refused.
  EXPECT_EQ(CodeOf([&] { cursor->RenumberFields(fields, overBody); }), VTDB_INVALIDIDXDESC);
}

TEST_F(TableDefinitionTest, FieldListsAndOrigins) {
  // 70 bytes of name, "." and 30 of field name: the cut at 100 would end
  // inside the field name's last "é".
  const std::string table = std::string(68, 'T') + "é";
  Create(table, GoldenDefinition());
  auto cursor = Open(table);
  std::vector<TCursorField> fields = cursor->Fields();
  // A field list with a repeated name is refused and the old one kept.
  std::vector<TCursorField> repeated = fields;
  // Once blanks and case are set aside, this is the NAME of the first field.
  repeated[1].definition.FieldName = " name";
  EXPECT_EQ(CodeOf([&] { cursor->SetFieldDefinitions(repeated); }), VTDB_INVALIDFIELDNAME);
  EXPECT_EQ(cursor->Fields()[1].definition.FieldName, "BODY");

  TCursorField computed;
  computed.definition = Field(6, std::string(28, 'X') + "é", kFieldTypeInteger);
  // A computed field is refused in a table's own definition but belongs in a cursor's field list,
  // where it is placed behind the stored fields: AMOUNT ends at 314, and the integer adds 5 bytes.
  computed.definition.Calculated = 1;
  computed.expressionText = "ID + 1";
  fields.push_back(computed);
  cursor->SetFieldDefinitions(fields);
  // Runs after the new list is set, because the origins are built from the names of the fields the
  // cursor then has.
  cursor->SetFieldOrigins();
  EXPECT_TRUE(cursor->HasComputedFields());
  EXPECT_EQ(cursor->Fields()[5].definition.Offset, 314);
  EXPECT_EQ(cursor->RecordBufferSize(), 314 + 5);
  // The full origin would be 70 + 1 + 30 = 101 bytes. A limit of 100 would keep half of the
  // two-byte last letter, so the whole letter goes and 99 bytes remain.
  EXPECT_EQ(cursor->Fields()[5].origin, table + "." + std::string(28, 'X'));
  EXPECT_EQ(cursor->Fields()[5].sourceFieldNumber, 6);
  EXPECT_EQ(cursor->Fields()[5].originDatabase, directory_->Path());
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

class TableSortTest : public TableDefinitionTest {
 protected:
  // NAME string of 20 at 9, VALUE integer at 31.
  static constexpr size_t kValueOffset = 31;
  // Without a key the primary index stays without key fields and the table has no index of its
  // own; with one, it is ordered by VALUE. Sorting in place depends on this difference.
  TTableDefinition Definition(bool keyed) {
    TTableDefinition definition;
    definition.fields = {Field(1, "NAME", kFieldTypeString, 20), Field(2, "VALUE", kFieldTypeInteger)};
    if (keyed) definition.indexes.primary = Index("", {2});
    return definition;
  }
  // Adds a record straight to the data file, one slot past the last, without going through the
  // cursor's own counting. The byte at kValueOffset is set to 1 for a field that holds a value,
  // which follows right after it. The record is marked as changed before it is released.
  void Append(TDataCursor& cursor, int32_t value) {
    TDataFile& file = cursor.Table()->DataFile();
    TRecord* record = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, file.GetSlotCount() + 1, TReadDirection::kForward, false, record));
    record->Clear(true);
    record->Image[kValueOffset] = 1;
    StoreStoredValue<int32_t>(&record->Image[kValueOffset + 1], value);
    record->MarkChanged();
    file.ReleaseRecord(record);
  }
  // Reads the slots from 1 upwards, so the result is the physical order in the file and not that
  // of an index or a filter.
  std::vector<int32_t> Values(TDataCursor& cursor) {
    TDataFile& file = cursor.Table()->DataFile();
    std::vector<int32_t> values;
    for (int32_t n = 1; n <= file.GetSlotCount(); ++n) {
      TRecord* record = nullptr;
      EXPECT_TRUE(file.GetRecord(nullptr, n, TReadDirection::kForward, true, record));
      values.push_back(LoadStoredValue<int32_t>(record->GetImage() + kValueOffset + 1));
      file.ReleaseRecord(record);
    }
    return values;
  }
};

TEST_F(TableSortTest, OnlyTablesWithoutIndexesAreSortedInPlace) {
  for (bool keyed : {false, true}) {
    const std::string name = keyed ? "Keyed" : "Plain";
    Create(name, Definition(keyed));
    auto cursor = Open(name);
    for (int32_t value : {5, 3, 9, 1}) Append(*cursor, value);
    TSortRequest request;
    request.fields = {cursor->Fields()[1].definition};
    request.fields[0].Descending = 1;
    cursor->SortTable(request);
    // For the keyed table the call returns without an error and leaves the file as it was; the
    // plain one is rewritten in descending order.
    EXPECT_EQ(Values(*cursor), keyed ? std::vector<int32_t>({5, 3, 9, 1}) : std::vector<int32_t>({9, 5, 3, 1})) << name;
  }
  auto shared = Open("Plain", false);
  EXPECT_EQ(CodeOf([&] { shared->SortTable(TSortRequest{}); }), VTDB_NEEDEXCLACCESS);
}

// A sort that drops rows leaves the cursor on the records that remain, with
// or without an active filter: its count and its walk agree with the file.
TEST_F(TableSortTest, SortThatDropsRowsLeavesTheCursorOnWhatRemains) {
  struct TCase {
    const char* name;
    bool distinct;
    int64_t limit;
    const char* filter;
    std::vector<int32_t> expected;
  };
  // The rows are 5, 3, 5, 1, 3, sorted 1, 3, 3, 5, 5, and a limit of -1 means none. The last case
  // shows that the limit counts rows before the filter: three rows 1, 3, 3 remain and the filter
  // hides the 1. Filtering first would have left 3, 3, 5.
  const std::vector<TCase> cases = {
      {"Distinct", true, -1, nullptr, {1, 3, 5}},
      {"Limit", false, 2, nullptr, {1, 3}},
      {"DistinctFiltered", true, -1, "VALUE > 1", {3, 5}},
      {"LimitFiltered", false, 3, "VALUE > 1", {3, 3}},
  };
  for (const TCase& c : cases) {
    Create(c.name, Definition(false));
    auto cursor = Open(c.name);
    for (int32_t value : {5, 3, 5, 1, 3}) Append(*cursor, value);
    // The records were added behind the cursor's back, so it has to take in the file's new state
    // before it filters and walks.
    cursor->Refresh();
    if (c.filter != nullptr)
      cursor->ActivateFilter(cursor->AddFilter(nullptr, c.filter, false, false, false, false, false));
    // The cursor has walked the old records before the sort.
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
    // Walking to the end first gives the cursor a position and a count from the old five records;
    // the sort must not leave either in place.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == VTDB_NONE) {
    }
    TSortRequest request;
    request.fields = {cursor->Fields()[1].definition};
    request.distinct = c.distinct;
    request.rowLimit = c.limit;
    cursor->SortTable(request);
    std::vector<int32_t> walked;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == VTDB_NONE) {
      bool isNull = true;
      int32_t value = 0;
      cursor->GetTableFieldValue(2, buffer.data(), isNull, &value);
      walked.push_back(value);
    }
    EXPECT_EQ(walked, c.expected) << c.name;
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(c.expected.size())) << c.name;
  }
}

TEST_F(TableDefinitionTest, IndexFileBackupIsRestored) {
  TLanguageStringList words;
  words.Add("OLD");
  Create("T", GoldenDefinition(), &words);
  const std::vector<uint8_t> original = FileBytes(PathOf("T.IDX"));
  {
    auto cursor = Open("T");
    cursor->BackupIndexFile();
    // The backup is a plain copy, equal byte for byte to the index file before the parameters
    // change.
    EXPECT_EQ(FileBytes(PathOf("T.IBK")), original);
    TLanguageStringList other;
    other.Add("NEW");
    cursor->SetTextIndexParams(&other, {}, {});
  }
  // Makes sure the file really changed, since otherwise finding OLD again would prove nothing
  // about the restore.
  EXPECT_NE(FileBytes(PathOf("T.IDX")), original);
  {
    auto cursor = Open("T");
    cursor->RestoreIndexFile(false, true);
  }
  // The restore uses the backup up: no T.IBK stays behind.
  EXPECT_FALSE(Exists("T.IBK"));
  auto cursor = Open("T");
  ASSERT_EQ(cursor->GetStopWords().Count(), 1);
  EXPECT_EQ(cursor->GetStopWords()[0].text, "OLD");
  cursor->Close();
  auto shared = Open("T", false);
  EXPECT_EQ(CodeOf([&] { shared->BackupIndexFile(); }), VTDB_NEEDEXCLACCESS);
}

TEST(CutAtCharBoundaryTest, NeverEndsInsideACharacter) {
  struct TCase {
    const char* text;
    size_t most;
    const char* cut;
  };
  // A cut that falls inside a character moves back to its start, so the result may be shorter than
  // allowed, even empty: 3 bytes cannot hold a first character of 4. A limit above the length
  // returns the whole text.
  const TCase cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"ab\xC3\xA9", 3, "ab"},  // é is 2 bytes
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC", 2, "a"},  // € is 3 bytes
      {"a\xE2\x82\xAC", 3, "a"},
      {"\xF0\x9F\x98\x80z", 3, ""},  // a 4-byte character first
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
  };
  for (const TCase& c : cases) EXPECT_EQ(CutAtCharBoundary(c.text, c.most), c.cut) << c.text << " " << c.most;
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

// The parameters of a framed request: each a 4-byte length and its bytes
// after the 10-byte header.
std::vector<std::string> RequestParams(const std::vector<uint8_t>& request) {
  std::vector<std::string> params;
  // An empty parameter still takes its 4 length bytes and gives an empty string, so positions in
  // the result match positions in the request. The loop ends when fewer than 4 bytes are left.
  for (size_t at = 10; at + 4 <= request.size();) {
    const size_t length = platform::ReadLittleEndian32(request.data() + at);
    params.emplace_back(reinterpret_cast<const char*>(request.data() + at + 4), length);
    at += 4 + length;
  }
  return params;
}

TEST(RemoteTableDefinition, CreateDeleteRenameAndEmptyAreRequestsOfTheirCodes) {
  // Versions are scaled by 10000, so 30300 is 3.03 and 30400 is 3.04, the two sides of the limit
  // from which text-index parameters are sent.
  for (TCurrency version : {TCurrency{30300}, TCurrency{30400}}) {
    TDataSession session;
    testing::TCannedExchange exchange;
    session.SetExchange(&exchange);
    session.SetRemote(true);
    session.SetServerVersion(version);
    const std::vector<uint8_t> empty = testing::ReplyOf(0, {});
    // Replies are used up in the order of the requests: the directory, the check for an existing
    // table, then the creation. That is why the creation is read from requests[2] below.
    exchange.replies = {testing::ReplyOf(0, {std::string("\x03\0\0\0", 4)}),  // directory handle
                        testing::ReplyOf(0, {std::string(1, '\0')}),          // the table does not exist
                        empty,
                        empty,
                        empty,
                        empty};
    TDataDirectory& directory = session.OpenDataDirectory("Pics", "");
    TDataCursor cursor(directory, true);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    TLanguageStringList words;
    words.Add("THE");
    cursor.CreateTable(GoldenDefinition(), &words, CharsToSet(" "), {}, true);
    EXPECT_FALSE(cursor.IsOpen());
    ASSERT_GE(exchange.requests.size(), 3u);
    const std::vector<uint8_t>& create = exchange.requests[2];
    EXPECT_EQ(create[4], 48);
    const std::vector<std::string> p = RequestParams(create);
    // handle, name, 2 marks, 4 ids and versions, encrypted, password,
    // description, block size, field count, 5 fields, index count, 3 indexes
    const size_t common = 13 + 5 + 1 + 3;
    // The common part is 22 parameters. Version 3.04 adds the text index, the word count, one word
    // and the two character sets, and two marks close both forms: 24 in all for 3.03 and 29 for
    // 3.04.
    ASSERT_EQ(p.size(), common + (version >= 30400 ? 1 + 1 + 1 + 2 : 0) + 2) << version;
    EXPECT_EQ(p[1], "T");
    EXPECT_EQ(p[11], std::string("\x00\x02", 2));  // BLOB block size 512
    EXPECT_EQ(p[12], std::string("\x05\x00", 2));
    EXPECT_EQ(p[13].size(), kFieldDefinitionSize);
    // Parameter 15 is ID, the third field from 13 on. Its offset of 5 was not in the definition
    // given, so the client has checked and completed the definition before sending it.
    EXPECT_EQ(DecodeFieldDefinition(reinterpret_cast<const uint8_t*>(p[15].data())).Offset, 5);  // checked first
    EXPECT_EQ(p[18], std::string(1, '\x02'));
    EXPECT_EQ(TIndexDefinition::Decode(reinterpret_cast<const uint8_t*>(p[21].data())).KeySize, 22);
    if (version >= 30400) {
      EXPECT_EQ(TIndexDefinition::Decode(reinterpret_cast<const uint8_t*>(p[22].data())).KeySize, 68);
      EXPECT_EQ(p[23], std::string("\x01\0\0\0", 4));
      EXPECT_EQ(p[24], "THE");
      EXPECT_EQ(p[25], " ");
      // An empty set travels as an empty parameter; the client does not put the default characters
      // in its place.
      EXPECT_EQ(p[26], "");
    }
    EXPECT_EQ(p[p.size() - 2], std::string(1, '\x01'));  // allow default primary
    EXPECT_EQ(p[p.size() - 1], std::string(1, '\x01'));  // replace existing
  }

  struct TCase {
    const char* what;
    std::function<void(TDataCursor&)> call;
    uint16_t code;
    std::vector<std::string> params;
  };
  const std::string four(4, '\0');
  // The values are zero except for the first and the seventh, so the checks on the emptied table
  // can tell a state taken from the reply from one left at zero.
  const std::vector<std::string> state = {
      std::string("\x01\0\0\0", 4), four, four, four, four, four, std::string(1, '\x01'), std::string(1, '\0')};
  const TCase cases[] = {
      {"empty", [](TDataCursor& c) { c.EmptyTable(); }, 52, {four}},
      {"delete", [](TDataCursor& c) { c.DeleteTable(); }, 53, {std::string(4, '\0'), "T", std::string(1, '\0')}},
      {"rename",
       [](TDataCursor& c) { c.RenameTable("U"); },
       54,
       {std::string(4, '\0'), "T", std::string(1, '\0'), "U"}},
  };
  for (const TCase& c : cases) {
    TDataSession session;
    testing::TCannedExchange exchange;
    session.SetExchange(&exchange);
    session.SetRemote(true);
    exchange.replies = {testing::ReplyOf(0, {std::string("\x03\0\0\0", 4)}), testing::ReplyOf(0, state)};
    TDataDirectory& directory = session.OpenDataDirectory("Pics", "");
    TDataCursor cursor(directory, true);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    c.call(cursor);
    // One request opens the directory and one carries the operation. The client neither opens the
    // table nor asks whether it exists, and the request starts with four zero bytes, not with the
    // 3 of the directory reply.
    ASSERT_EQ(exchange.requests.size(), 2u) << c.what;
    EXPECT_EQ(exchange.requests[1][4], c.code) << c.what;
    EXPECT_EQ(RequestParams(exchange.requests[1]), c.params) << c.what;
    if (c.code == REQUEST_EMPTYTABLE) {
      // The reply state of the emptied table is taken over.
      EXPECT_EQ(cursor.SequenceNumber(), 1);
      EXPECT_TRUE(cursor.AtBeginning());
    }
  }
}

}  // namespace
}  // namespace vt::tables
