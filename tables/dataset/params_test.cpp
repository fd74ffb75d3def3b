/*
 * Exercises the parameter list from SQL text to native bytes: markers become parameters,
 * same-named parameters share one value, values move between lists by name, and BLOBs arrive from
 * objects and streams. The tests fill a TParams through ParseSQL or CreateParam, set values on its
 * parameters and read them back through the typed readers or GetData. Error cases compare the
 * message text that ErrorOf returns for the failing call.
 */
#include "tables/dataset/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/dataset/database_error_test_support.h"
#include "tables/dataset/native_data.h"

namespace vt::platform {
namespace {

using testing::ErrorOf;

TEST(ParamsTest, ParseSqlCreatesOneParameterPerMarker) {
  struct Case {
    const char* sql;
    const char* parsed;
    std::vector<std::string> names;
  };
  // Outside quotes "12::30" collapses to "12:30" and gives no parameter, while the quoted '10::30'
  // keeps both colons. The last case expects "a" twice because the engine binds by position.
  const std::vector<Case> cases = {
      {"SELECT * FROM [Cache] WHERE Path=:a", "SELECT * FROM [Cache] WHERE Path=?", {"a"}},
      {"SELECT '10::30' FROM t WHERE T=12::30", "SELECT '10::30' FROM t WHERE T=12:30", {}},
      {"SELECT * FROM t WHERE s=':x' AND u=\":y\"", "SELECT * FROM t WHERE s=':x' AND u=\":y\"", {}},
      {"UPDATE t SET a=:a WHERE b=:a", "UPDATE t SET a=? WHERE b=?", {"a", "a"}},
  };
  for (const Case& c : cases) {
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed) << c.sql;
    std::vector<std::string> names;
    for (int i = 0; i < params.Count(); ++i) {
      names.push_back(params[i].Name());
      EXPECT_EQ(params[i].DataType(), TFieldType::ftUnknown);
      EXPECT_FALSE(params[i].Bound());
    }
    EXPECT_EQ(names, c.names) << c.sql;
    // With doCreate false the same text must come back while the list stays empty, so a caller can
    // translate SQL without touching its parameters.
    TParams unchanged;
    EXPECT_EQ(unchanged.ParseSQL(c.sql, false), c.parsed);
    EXPECT_EQ(unchanged.Count(), 0);
  }
}

TEST(ParamsTest, AMarkerUsedTwiceCarriesOneValue) {
  TParams params;
  // The third marker is spelled :A on purpose: following ignores letter case, so params[2] shares
  // the value of params[0] although their names differ.
  params.ParseSQL("UPDATE t SET a=:a, b=:b WHERE c=:A", true);
  ASSERT_EQ(params.Count(), 3);
  params.ParamByName("a").SetAsInteger(7);
  EXPECT_EQ(params[2].AsInteger(), 7);  // both markers get the value
  EXPECT_EQ(params[2].DataType(), TFieldType::ftInteger);
  params[2].SetAsString("x");  // set through the second, read through the first
  EXPECT_EQ(params[0].AsString(), "x");
  // The first parameter holds the shared value, so removing it must hand "x" over. The lookup of
  // "a" then finds the remaining parameter spelled "A".
  params.RemoveParam(params[0]);  // the other keeps the value
  EXPECT_EQ(params.ParamByName("a").AsString(), "x");
  // Here c is a column name and not a marker, so ParamByName throws while FindParam answers null.
  EXPECT_EQ(ErrorOf([&] { params.ParamByName("c"); }), "Parameter 'c' not found");
  EXPECT_EQ(params.FindParam("c"), nullptr);
}

TEST(ParamsTest, AssignValuesCopiesLikeNamedParametersOnly) {
  // The query's rule when its SQL changes: old values survive by name.
  TParams old;
  old.ParseSQL("WHERE x=:a AND y=:b", true);
  old.ParamByName("a").SetAsString("keep-a");
  old.ParamByName("b").SetAsFloat(2.5);
  TParams fresh;
  // In the old list b is second and here it is first, so a copy by position would give it "keep-a"
  // instead of 2.5.
  fresh.ParseSQL("WHERE y=:b AND z=:c", true);
  fresh.AssignValues(old);
  EXPECT_EQ(fresh.ParamByName("b").AsFloat(), 2.5);
  EXPECT_EQ(fresh.ParamByName("b").DataType(), TFieldType::ftFloat);
  EXPECT_TRUE(fresh.ParamByName("b").Bound());
  EXPECT_TRUE(fresh.ParamByName("c").IsNull());
  EXPECT_EQ(fresh.ParamByName("c").DataType(), TFieldType::ftUnknown);
  TParams copy;
  copy.Assign(fresh);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[0].AsString(), "2.5");
}

// A picture-like object that writes its own image.
class TThumb : public TStreamPersist {
 public:
  // The length is passed explicitly because the image contains a zero byte; measured as a C string
  // it would end after four of its six bytes.
  void SaveToStream(TStream& stream) const override { stream.WriteBuffer("\x89PNG\0\x01", 6); }
};

TEST(ParamsTest, AnObjectThatSavesItselfBecomesABlob) {
  TParams params;
  TParam& p = params.CreateParam(TFieldType::ftUnknown, "Thumb", TParamType::ptInput);
  p.Assign(TThumb());
  EXPECT_EQ(p.DataType(), TFieldType::ftBlob);
  EXPECT_EQ(p.AsBlob(), (TBytes{0x89, 'P', 'N', 'G', 0, 1}));
  EXPECT_EQ(p.GetDataSize(), 6);
  std::vector<uint8_t> data(6);
  p.GetData(data.data());
  EXPECT_EQ(data, p.AsBlob());
  p.Clear();  // null, the type kept
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.DataType(), TFieldType::ftBlob);
  EXPECT_EQ(p.GetDataSize(), 0);

  TMemoryStream stream;
  stream.WriteBuffer("skipme", 6);
  stream.WriteBuffer("body", 4);
  // Writing left the position at 10, the end. Moving it to 6 leaves exactly "body" for
  // LoadFromStream, which takes only what follows the position.
  stream.SetPosition(6);
  p.LoadFromStream(stream, TFieldType::ftMemo);
  EXPECT_EQ(p.AsString(), "body");
  EXPECT_EQ(p.DataType(), TFieldType::ftMemo);
}

TEST(ParamsTest, ValuesInNativeFormAndConversions) {
  TParams params;
  TParam& p = params.CreateParam(TFieldType::ftUnknown, "p", TParamType::ptInput);
  p.SetValue(TVariant(int64_t{5}));
  EXPECT_EQ(p.DataType(), TFieldType::ftLargeint);  // taken from the value's kind
  struct Case {
    std::function<void()> set;
    TFieldType type;
    int size;
    TVariant native;
  };
  // The string size counts its terminator, so "abc" takes 3 + 1 = 4 bytes. The setters act on the
  // same parameter in turn, so each case also replaces the type left by the one before.
  const std::vector<Case> cases = {
      {[&] { p.SetAsString("abc"); }, TFieldType::ftString, 4, TVariant("abc")},
      {[&] { p.SetAsInteger(-3); }, TFieldType::ftInteger, 4, TVariant(int64_t{-3})},
      {[&] { p.SetAsFloat(0.25); }, TFieldType::ftFloat, 8, TVariant(0.25)},
      {[&] { p.SetAsBoolean(true); }, TFieldType::ftBoolean, 2, TVariant(true)},
      {[&] { p.SetAsDate(EncodeDate(2026, 1, 2)); }, TFieldType::ftDate, 4,
       TVariant::FromDateTime(EncodeDate(2026, 1, 2))},
  };
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(p.DataType(), c.type);
    ASSERT_EQ(p.GetDataSize(), c.size);
    std::vector<uint8_t> data(static_cast<size_t>(c.size));
    p.GetData(data.data());
    // ReadNative gets the string length without the terminator, hence 4 - 1 = 3 for "abc"; the
    // other types pass their full size.
    EXPECT_EQ(ReadNative(c.type, c.size - (c.type == TFieldType::ftString ? 1 : 0), data.data()), c.native);
  }
  p.SetAsString("12x");
  EXPECT_EQ(ErrorOf([&] { p.AsInteger(); }), "Could not convert parameter 'p' to type Integer");
  // Changing the type keeps the text "12x", so the failure appears only when GetData converts it.
  p.SetDataType(TFieldType::ftInteger);
  std::vector<uint8_t> data(4);
  EXPECT_EQ(ErrorOf([&] { p.GetData(data.data()); }), "Could not convert parameter 'p' to type Integer");
  p.SetValue(TVariant::Null());
  EXPECT_TRUE(p.IsNull());
  // Null and unbound are separate states: a parameter set to null still counts as bound.
  EXPECT_TRUE(p.Bound());
}

}  // namespace
}  // namespace vt::platform
