/*
 * Checks field conversions, validation, old values and BLOB access against an in-memory test
 * dataset, then the definition list on its own and attached to a dataset. The field tests share a
 * fixture whose single record starts all null and already in edit state, so a test can write at
 * once and must call Edit again after Post or Cancel. Errors are compared by their full message
 * text, which makes the wording and the field name in it part of what is tested.
 */
#include "tables/dataset/field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/dataset/database_error_test_support.h"
#include "tables/dataset/test_dataset.h"

namespace vt::platform {
namespace {

using testing::TColumn;
using testing::TTestDataSet;

using testing::ErrorOf;

// One column of every type the field classes serve.
std::vector<TColumn> AllTypes() {
  // The order matters: field numbers and row value indexes follow it. "I" is fourth, so its
  // FieldNo is 4, and "Memo" is seventeenth, so its value is at index 16 of a row. Append new
  // columns at the end to keep these positions.
  return {{"S", TFieldType::ftString, 8}, {"Fx", TFieldType::ftFixedChar, 4}, {"Sm", TFieldType::ftSmallint},
          {"I", TFieldType::ftInteger},   {"W", TFieldType::ftWord},          {"B", TFieldType::ftBoolean},
          {"F", TFieldType::ftFloat},     {"C", TFieldType::ftCurrency},      {"Bcd", TFieldType::ftBCD, 2},
          {"D", TFieldType::ftDate},      {"T", TFieldType::ftTime},          {"DT", TFieldType::ftDateTime},
          {"By", TFieldType::ftBytes, 4}, {"VB", TFieldType::ftVarBytes, 6},  {"A", TFieldType::ftAutoInc},
          {"Blob", TFieldType::ftBlob},   {"Memo", TFieldType::ftMemo},       {"L", TFieldType::ftLargeint},
          {"G", TFieldType::ftGraphic}};
}

class FieldTest : public ::testing::Test {
 protected:
  // The row is added before Open so that there is a current record, and Edit comes last because
  // writes are refused outside edit or insert mode.
  void SetUp() override {
    ds_.AddRow({});
    ds_.Open();
    ds_.Edit();
  }
  TField& F(const char* name) { return *ds_.FieldByName(name); }
  TTestDataSet ds_{AllTypes()};
};

TEST_F(FieldTest, DefaultFieldsGetTheClassOfTheirType) {
  EXPECT_NE(dynamic_cast<TStringField*>(&F("Fx")), nullptr);
  EXPECT_NE(dynamic_cast<TIntegerField*>(&F("A")), nullptr);
  EXPECT_NE(dynamic_cast<TLargeintField*>(&F("L")), nullptr);
  EXPECT_NE(dynamic_cast<TBCDField*>(&F("Bcd")), nullptr);
  EXPECT_NE(dynamic_cast<TDateTimeField*>(&F("T")), nullptr);
  EXPECT_NE(dynamic_cast<TBlobField*>(&F("G")), nullptr);
  // A slot can be larger than the declared size: the string slot takes one byte more than its 8
  // characters, the ftVarBytes slot two more than its 6 bytes.
  EXPECT_EQ(F("S").DataSize(), 9);
  EXPECT_EQ(F("VB").DataSize(), 8);
  EXPECT_EQ(F("I").FieldNo(), 4);
  EXPECT_EQ(ds_.FindField("nosuch"), nullptr);
  EXPECT_EQ(ds_.FindField("s"), &F("S"));  // names ignore letter case
  for (int i = 0; i < ds_.FieldCount(); ++i) EXPECT_TRUE(ds_.Fields()[i]->IsNull()) << i;
}

// Each row writes a field through one As… form and reads it back through
// the others; "!" marks an access error.
TEST_F(FieldTest, EveryTypeThroughItsAsForms) {
  TDateTime day = EncodeDate(2026, 12, 13);
  TDateTime noon = EncodeTime(12, 30, 15, 0);
  struct Case {
    const char* field;
    std::function<void(TField&)> write;
    const char* asString;
    const char* asInteger;  // AsLargeInt
    const char* asFloat;
    const char* asBoolean;
  };
  // Some rows pin down lossy conversions. Twelve digits written to the 8-character "S" are cut to
  // "12345678". Rounding to an integer goes to the nearest, with a half going to the even
  // neighbour here: 19.99 reads as 20, but 2.5 is stored as 2. The BCD column keeps four decimals
  // although its size is 2, so 1.23456 becomes 1.2346.
  const std::vector<Case> cases = {
      {"S", [](TField& f) { f.SetAsString("42"); }, "42", "42", "42", "!"},
      {"S", [](TField& f) { f.SetAsInteger(-7); }, "-7", "-7", "-7", "!"},
      {"S", [](TField& f) { f.SetAsBoolean(true); }, "True", "!", "!", "1"},
      {"S", [](TField& f) { f.SetAsString("123456789012"); }, "12345678", "12345678", "12345678", "!"},
      {"Fx", [](TField& f) { f.SetAsFloat(2.5); }, "2.5", "!", "2.5", "!"},
      {"Sm", [](TField& f) { f.SetAsString("-32768"); }, "-32768", "-32768", "-32768", "!"},
      {"I", [](TField& f) { f.SetAsFloat(2.5); }, "2", "2", "2", "!"},
      {"I", [](TField& f) { f.SetAsLargeInt(2147483647); }, "2147483647", "2147483647", "2147483647", "!"},
      {"W", [](TField& f) { f.SetAsInteger(65535); }, "65535", "65535", "65535", "!"},
      {"L", [](TField& f) { f.SetAsString("-9000000000"); }, "-9000000000", "-9000000000", "-9000000000", "!"},
      {"A", [](TField& f) { f.SetAsInteger(9); }, "9", "9", "9", "!"},
      {"B", [](TField& f) { f.SetAsString("false"); }, "False", "!", "!", "0"},
      {"B", [](TField& f) { f.SetAsBoolean(true); }, "True", "!", "!", "1"},
      {"F", [](TField& f) { f.SetAsString("0.1"); }, "0.1", "0", "0.1", "!"},
      {"F", [](TField& f) { f.SetAsInteger(3); }, "3", "3", "3", "!"},
      {"C", [](TField& f) { f.SetAsCurrency(19.99); }, "19.99", "20", "19.99", "!"},
      {"Bcd", [](TField& f) { f.SetAsFloat(1.23456); }, "1.2346", "1", "1.2346", "!"},
      {"D", [&](TField& f) { f.SetAsDateTime(day + noon); }, "2026-12-13", "!", "46369", "!"},
      {"T", [&](TField& f) { f.SetAsDateTime(day + noon); }, "12:30:15", "!", "0.521006944444444", "!"},
      {"DT", [](TField& f) { f.SetAsString("2026-12-13 12:30:15"); }, "2026-12-13 12:30:15", "!", "46369.521006944444",
       "!"},
      {"By", [](TField& f) { f.SetAsString("ab"); }, std::string("ab\0\0", 4).c_str(), "!", "!", "!"},
      {"VB",
       [](TField& f) {
         // Three bytes in a column of up to six come back as three, whereas the fixed four-byte
         // column above fills "ab" up with two zero bytes.
         f.SetAsBytes({1, 2, 3});
       },
       "\x01\x02\x03", "!", "!", "!"},
      {"Memo", [](TField& f) { f.SetAsString("line one\nline two"); }, "line one\nline two", "!", "!", "!"},
      {"Blob",
       [](TField& f) {
         f.SetAsBytes({0, 255, 7});
       },
       std::string("\0\xff\x07", 3).c_str(), "!", "!", "!"},
  };
  // Turns any database error into "!", so the mark covers failed conversions as well as refused
  // access: "True" in a string field is "!" as an integer because the text does not parse, while a
  // Boolean field refuses the integer form outright.
  auto text = [](const std::function<std::string()>& read) {
    try {
      return read();
    } catch (const EDatabaseError&) {
      return std::string("!");
    }
  };
  for (const Case& c : cases) {
    TField& f = F(c.field);
    c.write(f);
    EXPECT_FALSE(f.IsNull()) << c.field;
    // These two values contain zero bytes, where a C string would end, so they are compared with
    // strings of explicit length.
    if (f.DataType() == TFieldType::ftBytes)
      EXPECT_EQ(f.AsString(), std::string("ab\0\0", 4));
    else if (f.DataType() == TFieldType::ftBlob)
      EXPECT_EQ(f.AsString(), std::string("\0\xff\x07", 3));
    else
      EXPECT_EQ(f.AsString(), c.asString) << c.field;
    EXPECT_EQ(text([&] { return std::to_string(f.AsLargeInt()); }), c.asInteger) << c.field << " " << c.asString;
    // The text read is cut to the length of the expected text, so digits beyond it do not count.
    // For the date-time row, 12:30:15 is 45015 of 86400 seconds, giving the fraction .521006944444
    // after day 46369.
    EXPECT_EQ(text([&] { return TVariant(f.AsFloat()).AsString(); }).substr(0, std::string(c.asFloat).size()),
              c.asFloat)
        << c.field << " " << c.asString;
    EXPECT_EQ(text([&] { return std::string(f.AsBoolean() ? "1" : "0"); }), c.asBoolean) << c.field;
    // All cases share one record, so clearing here lets the next case on the same column start
    // from null. It also shows that null reads as empty text for each type in the table.
    f.Clear();
    EXPECT_TRUE(f.IsNull()) << c.field;
    EXPECT_EQ(f.AsString(), "") << c.field;
  }
  // Dates read back exactly; a date field drops the time, a time field the date.
  F("DT").SetAsDateTime(day + noon);
  // A time of day is a binary fraction of a day and may be rounded on its way through the slot.
  // The tolerance of 1e-9 days is about 0.09 milliseconds. The whole day number checked below is
  // exact, so it is compared for equality.
  EXPECT_NEAR(F("DT").AsDateTime(), day + noon, 1e-9);
  F("D").SetAsDateTime(day + noon);
  EXPECT_EQ(F("D").AsDateTime(), day);
  F("T").SetAsDateTime(day + noon);
  EXPECT_NEAR(F("T").AsDateTime(), noon, 1e-9);
  EXPECT_EQ(F("T").Value().VarType(), TVarType::varDate);
}

TEST_F(FieldTest, BadValuesAreRefusedWithTheFieldNamed) {
  struct Case {
    const char* field;
    std::function<void(TField&)> write;
    const char* message;
  };
  // The messages fall into three groups: text that does not parse, numbers outside the range of
  // the type, and forms the field class does not serve. The value 1 << 40 goes through
  // SetAsLargeInt because the 32-bit setter could not carry it to the range check.
  const std::vector<Case> cases = {
      {"I", [](TField& f) { f.SetAsString("12a"); }, "'12a' is not a valid integer value for field 'I'"},
      {"Sm", [](TField& f) { f.SetAsInteger(40000); },
       "40000 is not a valid value for field 'Sm'. The allowed range is -32768 to 32767"},
      {"W", [](TField& f) { f.SetAsInteger(-1); },
       "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
      {"I", [](TField& f) { f.SetAsLargeInt(int64_t{1} << 40); },
       "1099511627776 is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647"},
      {"F", [](TField& f) { f.SetAsString("1,5"); }, "'1,5' is not a valid floating point value for field 'F'"},
      {"B", [](TField& f) { f.SetAsString("yes"); }, "'yes' is not a valid boolean value for field 'B'"},
      {"DT", [](TField& f) { f.SetAsString("13/12/2026"); },
       "'13/12/2026' is not a valid date and time for field 'DT'"},
      {"B", [](TField& f) { f.SetAsInteger(1); }, "Cannot access field 'B' as type Integer"},
      {"I", [](TField& f) { f.SetAsBoolean(true); }, "Cannot access field 'I' as type Boolean"},
      {"D", [](TField& f) { f.SetAsBytes({1}); }, "Cannot access field 'D' as type Bytes"},
      {"By", [](TField& f) { f.SetAsFloat(1); }, "Cannot access field 'By' as type Float"},
      {"Memo", [](TField& f) { f.SetAsDateTime(1); }, "Cannot access field 'Memo' as type DateTime"},
  };
  for (const Case& c : cases) {
    TField& f = F(c.field);
    EXPECT_EQ(ErrorOf([&] { c.write(f); }), c.message);
    EXPECT_TRUE(f.IsNull()) << c.field;  // nothing stored
  }
  // A string field stores any text, so the error comes only when the text is read as a number.
  F("S").SetAsString("abc");
  EXPECT_EQ(ErrorOf([&] { F("S").AsLargeInt(); }), "'abc' is not a valid integer value for field 'S'");
  F("I").SetAsInteger(5);
  EXPECT_EQ(ErrorOf([&] { F("I").AsDateTime(); }), "Cannot access field 'I' as type DateTime");
  auto& range = dynamic_cast<TIntegerField&>(F("I"));
  // 11 fits the integer type, so only the narrower range set here can refuse it.
  range.SetRange(1, 10);
  EXPECT_EQ(ErrorOf([&] { range.SetAsInteger(11); }),
            "11 is not a valid value for field 'I'. The allowed range is 1 to 10");
  F("I").SetDisplayLabel("Count");  // messages name the display label
  EXPECT_EQ(ErrorOf([&] { F("I").SetAsString("x"); }), "'x' is not a valid integer value for field 'Count'");
}

TEST_F(FieldTest, EmptyTextClearsNonStringFieldsButIsAValueForStrings) {
  // A value is stored first, so that the null seen afterwards must come from writing the empty
  // text.
  F("I").SetAsInteger(3);
  F("I").SetAsString("");
  EXPECT_TRUE(F("I").IsNull());
  F("S").SetAsString("");
  EXPECT_EQ(F("S").AsString(), "");
  F("F").SetValue(TVariant::Null());
  EXPECT_TRUE(F("F").Value().IsNull());
  // Both calls convert through a variant: the text "17" becomes an integer in "I", and Assign then
  // passes that integer on to the large integer field.
  F("I").AssignValue(TVariant("17"));
  F("L").Assign(F("I"));
  EXPECT_EQ(F("L").AsInteger(), 17);
}

TEST_F(FieldTest, ValidateSeesTheNewValueAndCanRefuseIt) {
  std::vector<std::string> seen;
  // The handler reads the field itself, which during validation gives the incoming value: it sees
  // -1 while the record still holds 5. Throwing from it abandons the write.
  F("I").OnValidate = [&](TField& f) {
    seen.push_back(f.AsString());
    if (f.AsInteger() < 0) DatabaseError("negative");
  };
  F("I").SetAsInteger(5);
  EXPECT_EQ(ErrorOf([&] { F("I").SetAsInteger(-1); }), "negative");
  EXPECT_EQ(F("I").AsInteger(), 5);  // the refused value was not stored
  // One entry for each write: reading the field afterwards does not run the handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"5", "-1"}));
}

TEST_F(FieldTest, OldValueReadsTheRecordAsItWasBeforeEdit) {
  F("S").SetAsString("first");
  // The old value is the record as it was when Edit began, so "first" has to be posted and a new
  // edit started before it can count as old.
  ds_.Post();
  ds_.Edit();
  F("S").SetAsString("second");
  EXPECT_EQ(F("S").OldValue().AsString(), "first");
  EXPECT_EQ(F("S").NewValue().AsString(), "second");
  // OldValue and NewValue read in dataset states of their own, so the edit state must be back once
  // they return.
  EXPECT_EQ(ds_.State(), TDataSetState::dsEdit);
  ds_.Cancel();
  EXPECT_EQ(F("S").AsString(), "first");
}

TEST_F(FieldTest, BlobFieldsWriteThroughTheDatasetsStreams) {
  auto& memo = dynamic_cast<TBlobField&>(F("Memo"));
  memo.SetAsString("first text");
  EXPECT_TRUE(memo.Modified());
  ds_.Post();
  EXPECT_FALSE(memo.Modified());
  // The row holds the text only because Post has stored it; index 16 is the "Memo" column.
  EXPECT_EQ(ds_.Rows()[0].values[15 + 1].AsString(), "first text");
  EXPECT_EQ(memo.BlobSize(), 10);
  ds_.Edit();
  memo.SetAsString("discarded");
  ds_.Cancel();
  EXPECT_EQ(memo.AsString(), "first text");
  // Cancel has ended the edit, so a BLOB write is refused just like a write to an ordinary field.
  EXPECT_EQ(ErrorOf([&] { memo.SetAsString("x"); }), "Dataset not in edit or insert mode");

  TMemoryStream source;
  source.WriteBuffer("\x01\x02\x03", 3);
  // Writing leaves the position after the third byte; going back to 0 puts all three bytes ahead
  // of it for the load.
  source.SetPosition(0);
  ds_.Edit();
  auto& blob = dynamic_cast<TBlobField&>(F("Blob"));
  blob.LoadFromStream(source);
  TMemoryStream copy;
  blob.SaveToStream(copy);
  EXPECT_EQ(copy.Memory(), (std::vector<uint8_t>{1, 2, 3}));

  // A persistent field outlives the close that abandons its edit: the mark
  // goes with the edit.
  TTestDataSet kept({{"M", TFieldType::ftMemo}});
  kept.AddRow({TVariant("a")});
  // Filling the definitions does not open the dataset, and it has to stay closed here because a
  // field can be added only to a closed one. The pointer m is not owned by the test: the dataset's
  // field list keeps the field across Close and the second Open.
  kept.FieldDefs().Update();
  auto* m = dynamic_cast<TBlobField*>(kept.FieldDefs()[0].CreateField(kept));
  kept.Open();
  kept.Edit();
  m->SetAsString("b");
  kept.Close();
  EXPECT_FALSE(m->Modified());
  kept.Open();
  EXPECT_EQ(m->AsString(), "a");
}

TEST(FieldDefsTest, AddFindAndDuplicates) {
  // Without a dataset there is nobody to notify, so the list works on its own.
  TFieldDefs defs(nullptr);
  defs.Add("FN", TFieldType::ftString, 250, true);
  defs.Add("URL", TFieldType::ftMemo);
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs[1].FieldNo(), 2);
  EXPECT_EQ(defs.Find("fn").Size(), 250);
  EXPECT_TRUE(defs.Find("FN").Required());
  EXPECT_EQ(defs.IndexOf("url"), 1);
  // "Fn" collides with "FN" because case is ignored, and the message quotes the spelling that was
  // offered, not the one already in the list.
  EXPECT_EQ(ErrorOf([&] { defs.Add("Fn", TFieldType::ftInteger); }), "Duplicate field name 'Fn'");
  EXPECT_EQ(ErrorOf([&] { defs.Add("", TFieldType::ftInteger); }), "Field name missing");
  EXPECT_EQ(ErrorOf([&] { defs.Find("Size"); }), "Field 'Size' not found");
  TFieldDefs copy(nullptr);
  copy.Assign(defs);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[0].Name(), "FN");
}

TEST(FieldDefsTest, UpdateAsksAClosedDatasetWithoutOpeningIt) {
  TTestDataSet ds({{"A", TFieldType::ftInteger}, {"B", TFieldType::ftString, 5}});
  int opens = 0;
  // Counting opens as well as checking Active rules out that Update opened the dataset and closed
  // it again.
  ds.BeforeOpen = [&](TDataSet&) { ++opens; };
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.FieldDefs().Count(), 2);
  EXPECT_TRUE(ds.FieldDefs().Updated());
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(opens, 0);
}

// Reports definition changes, as a table does to know it must store them.
class TDefWatcher : public TTestDataSet {
 public:
  using TTestDataSet::TTestDataSet;
  // Only the address of the sender is kept, which is enough to tell which definition list reported
  // the change.
  void DefChanged(const void* sender) override { changes.push_back(sender); }
  std::vector<const void*> changes;
};

TEST(FieldDefsTest, OnlyChangesFromOutsideTheDatasetAreReported) {
  TDefWatcher ds({{"A", TFieldType::ftInteger}});
  ds.FieldDefs().Update();  // the dataset's own filling
  ds.Open();
  ds.Close();
  // Neither the filling by Update nor the open and close after it may count as a change.
  EXPECT_TRUE(ds.changes.empty());
  ds.FieldDefs().Add("B", TFieldType::ftString, 5);
  ds.FieldDefs().Clear();
  // Add and Clear report once each. The size is asserted, not just expected, because the next line
  // indexes the vector.
  ASSERT_EQ(ds.changes.size(), 2u);
  EXPECT_EQ(ds.changes[0], &ds.FieldDefs());
}

}  // namespace
}  // namespace vt::platform
