/*
 * Checks the stream form against an encoder of its own, so that a layout mistake made alike in
 * writer and reader still shows. Trees are parsed from text or built by hand, written, and then
 * compared byte by byte, read back, or damaged to see that the reader refuses them. The last tests
 * move arguments into operand links and check the links and the offsets of the linked form. A tree
 * that was read goes into a TExpTree at once, because ReadExpressionTree hands out a raw pointer.
 */
#include "tables/expr/expression_stream.h"

#include <gtest/gtest.h>

#include "tables/expr/expression_parser.h"
#include "tables/expr/expression_test_support.h"

namespace vt::tables {
namespace {

using testing::Describe;

TExpTree Parse(std::string_view text) {
  TExpressionParser parser;
  parser.ErrorCode = static_cast<int16_t>(VTDB_INVALIDFILTER);
  parser.ErrorContext = "filter expression";
  parser.SetText(text);
  parser.NextToken();
  return parser.ParseExpression(kParseExtendedPredicates | kParseAggregates | kParseAllColumns);
}

// An independent encoder of the record layout: items of a 32-bit length
// and their bytes.
class TRecord {
 public:
  TRecord& Bytes(std::string_view bytes) {
    Length(static_cast<uint32_t>(bytes.size()));
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  TRecord& U8(uint8_t v) { return Number(v, 1); }
  TRecord& U16(uint16_t v) { return Number(v, 2); }
  TRecord& I32(int32_t v) { return Number(static_cast<uint32_t>(v), 4); }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  // Builds the bytes by shifting, lowest first, so the expected data depends neither on the
  // machine's byte order nor on the code under test.
  void Length(uint32_t n) {
    for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  TRecord& Number(uint64_t v, uint32_t size) {
    Length(size);
    for (uint32_t i = 0; i < size; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t> data_;
};

// Holds the items that differ between the expected records; EncodeNode writes the others as zero.
struct TNodeFields {
  std::string Text;
  uint8_t Kind, Code;
  std::string Column;
  std::string Value;  // DataSize bytes
  uint8_t IsNull, DataType;
  int32_t Left, Right;
  uint32_t Count;
  int32_t ArgsOffset;
};

// The order of the calls is the record layout, so it must change together with WriteRecord. A
// record takes 106 bytes plus the text, column name and value.
std::vector<uint8_t> EncodeNode(const TNodeFields& n) {
  TRecord r;
  r.Bytes(n.Text).U8(n.Kind).U8(n.Code).U8(0).Bytes(n.Column).U16(0);
  r.I32(static_cast<int32_t>(n.Value.size())).Bytes(n.Value);
  r.U8(n.IsNull)
      .I32(0)
      .U8(0)
      .U8(n.DataType)
      .U8(0)
      .U8(0)
      .I32(n.Left)
      .I32(n.Right)
      .I32(static_cast<int32_t>(n.Count))
      .I32(n.ArgsOffset);
  return r.Data();
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The sub-trees follow the root directly: the column at 107, the constant at 107 + 108 = 215, and
// the end at 215 + 111 = 326. The constant's value is built with an explicit length because it
// contains zero bytes.
TEST(ExpressionStream, BytesOfAEqualsOne) {
  TExpTree tree = Parse("A = 1");
  std::vector<uint8_t> buffer;
  int32_t length = WriteExpressionTree(tree.get(), buffer);
  // Root record 107 bytes, column record 108, constant record 111.
  auto expected = Concat({
      EncodeNode({"=", 2, 3, "", "", 0, 4, 107, 215, 0, 0}),
      EncodeNode({"A", 4, 0, "A", "", 0, 0, 0, 0, 0, 0}),
      EncodeNode({"1", 5, 0, "", std::string("\x01\0\0\0", 4), 0, 6, 0, 0, 0, 0}),
  });
  ASSERT_EQ(length, 326);
  EXPECT_EQ(buffer, expected);
  EXPECT_EQ(tree->LeftOffset, 107);
  EXPECT_EQ(tree->RightOffset, 215);
}

// A nested function's arguments lie between that function and the next argument: UPPER at 110, its
// N at 110 + 111 = 221, the pattern at 221 + 108 = 329, and the end at 329 + 111 = 440.
TEST(ExpressionStream, BytesOfFunctionAndPredicate) {
  TExpTree tree = Parse("UPPER(N) LIKE 'A%'");
  std::vector<uint8_t> buffer(1000, 0xEE);  // a larger buffer is reused, not shrunk
  int32_t length = WriteExpressionTree(tree.get(), buffer);
  // LIKE(UPPER(N), 'A%'): the predicate's record, then its arguments, the
  // function followed by its own argument, then the pattern.
  auto like = EncodeNode({"LIKE", 12, 32, "", "", 0, 4, 0, 0, 2, 110});
  auto upper = EncodeNode({"UPPER", 10, 36, "", "", 0, 1, 0, 0, 1, 110 + 111});
  auto column = EncodeNode({"N", 4, 0, "N", "", 0, 0, 0, 0, 0, 0});
  auto pattern = EncodeNode({"A%", 5, 0, "", std::string("A%\0", 3), 0, 1, 0, 0, 0, 0});
  ASSERT_EQ(like.size(), 110u);
  ASSERT_EQ(upper.size(), 111u);
  auto expected = Concat({like, upper, column, pattern});
  ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), expected);
  EXPECT_EQ(buffer.size(), 1000u);
}

TEST(ExpressionStream, RoundTripsEveryShape) {
  for (std::string_view text : {
           "A = 1",
           "NOT (a < > 'x' OR b >= 2.5)",
           "x IN (1, 2, 3) AND y BETWEEN -1 AND +2",
           "SUBSTRING(s FROM 1 FOR 2) || 'z' = 'q'",
           "CAST(x AS DECIMAL(10, 2)) * 3 / 4 - 1 > 0",
           "IF(a IS NULL THEN 1 ELSE COALESCE(b, c, 2)) = 1",
           "[c d] = #65 AND e IS NOT NULL",
           "TRIM(LEADING ' ' FROM n) = ''",
           "EXTRACT(YEAR FROM d) = 2006",
       }) {
    SCOPED_TRACE(text);
    TExpTree tree = Parse(text);
    std::vector<uint8_t> buffer;
    int32_t length = WriteExpressionTree(tree.get(), buffer);
    TExpToken* read = nullptr;
    EXPECT_EQ(ReadExpressionTree(buffer, read), length);
    TExpTree copy(read);
    EXPECT_EQ(Describe(copy.get()), Describe(tree.get()));
    // Starts empty, unlike a reused buffer, so its whole content must equal the bytes of the first
    // write. This covers every stored item, offsets included.
    std::vector<uint8_t> again;
    WriteExpressionTree(copy.get(), again);
    EXPECT_EQ(again, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length));
  }
}

TEST(ExpressionStream, EmptyTreeAndSingleNode) {
  std::vector<uint8_t> buffer;
  EXPECT_EQ(WriteExpressionTree(nullptr, buffer), 0);
  TExpTree one = Parse("'abc'");
  int32_t length = WriteExpressionTree(one.get(), buffer);
  // The value is abc with its terminator, hence 4 bytes beside the 3 of the text.
  EXPECT_EQ(length, 106 + 3 + 4);
  buffer.resize(buffer.size() + 50, 0);  // bytes after the tree are not read
  TExpToken* read = nullptr;
  EXPECT_EQ(ReadExpressionTree(buffer, read), length);
  TExpTree owned(read);
  EXPECT_EQ(owned->ValueText(), "abc");
  EXPECT_EQ(owned->DataSize, 4);
}

TEST(ExpressionStream, EmptyArgumentEntriesSurvive) {
  TExpTree node = NewExpTree();
  node->Kind = kKindFunction;
  node->Code = kCodeCast;
  node->SetArgument(2, NewExpToken());
  // The kind must not be 0, since the reader turns a record of kind 0 into an empty entry.
  node->Args[2]->Kind = kKindConstant;
  std::vector<uint8_t> buffer;
  WriteExpressionTree(node.get(), buffer);
  TExpToken* read = nullptr;
  ReadExpressionTree(buffer, read);
  TExpTree owned(read);
  ASSERT_EQ(owned->Args.size(), 3u);
  EXPECT_EQ(owned->Args[0], nullptr);
  EXPECT_EQ(owned->Args[1], nullptr);
  EXPECT_NE(owned->Args[2], nullptr);
}

// Both halves count: the error must carry the stream's code, and `read` must still be null, as the
// caller would otherwise be left with a half-built tree.
void ExpectRefused(std::span<const uint8_t> bytes) {
  TExpToken* read = nullptr;
  try {
    ReadExpressionTree(bytes, read);
    FAIL() << "accepted " << bytes.size() << " bytes";
  } catch (const EVTDBEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), VTDB_REMOTEINVREQUEST);
  }
  EXPECT_EQ(read, nullptr);
}

TEST(ExpressionStream, RefusesEveryTruncationAndBadLength) {
  TExpTree tree = Parse("x IN (1, 'two') AND UPPER(y) = 'Z'");
  std::vector<uint8_t> buffer;
  int32_t length = WriteExpressionTree(tree.get(), buffer);
  // Cuts at every length from 0 up to one byte short. The records hold no spare bytes, so each cut
  // must leave something incomplete.
  for (int32_t cut = 0; cut < length; ++cut) ExpectRefused(std::span(buffer.data(), static_cast<size_t>(cut)));

  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> copy(buffer.begin(), buffer.begin() + length);
    for (int i = 0; i < 4; ++i) copy[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return copy;
  };
  ExpectRefused(patched(0, 0xFFFFFFF0u));  // text length beyond the buffer
  // A predicate's argument count claims a huge list.
  TExpTree like = Parse("a LIKE 'b'");
  std::vector<uint8_t> small;
  int32_t smallLength = WriteExpressionTree(like.get(), small);
  std::vector<uint8_t> counted(small.begin(), small.begin() + smallLength);
  // The LIKE record ends with count (4+4) and ArgsOffset (4+4).
  size_t rootLength = static_cast<size_t>(like->ArgsOffset);
  // The tail is count length, count, offset length and offset, 4 bytes each, so the count starts
  // 12 bytes before the end. It becomes 4294967295, which the reader must refuse before it
  // allocates the list.
  for (int i = 0; i < 4; ++i) counted[rootLength - 12 + i] = 0xFF;
  ExpectRefused(counted);
  // A value item whose length disagrees with DataSize.
  TExpTree one = Parse("7");
  std::vector<uint8_t> seven;
  WriteExpressionTree(one.get(), seven);
  std::vector<uint8_t> mismatched = seven;
  // Text "7" (4+1), Kind, Code, OptLevel (3 x 5), ColumnName (4), FieldNo (6): DataSize's bytes at 34.
  mismatched[34] = 8;
  ExpectRefused(mismatched);
  std::vector<uint8_t> negative = seven;
  // This is the highest byte of the little-endian number, so it sets the sign bit.
  negative[37] = 0xFF;  // DataSize below zero
  ExpectRefused(negative);
}

TEST(ExpressionStream, RefusesNestingBeyondTheLimit) {
  TExpTree root = NewExpTree();
  TExpToken* node = root.get();
  // Runs 258 times and so builds 259 nodes at depths 0 to 258; the reader gives up at 257. The
  // writer has no depth limit, so such a tree can be written.
  for (int i = 0; i <= kMaxStreamDepth + 1; ++i) {
    node->Kind = kKindUnary;
    node->Code = kCodeNot;
    node->Left = NewExpToken();
    node = node->Left;
  }
  std::vector<uint8_t> buffer;
  WriteExpressionTree(root.get(), buffer);
  ExpectRefused(buffer);
}

TEST(LinkExpressionArguments, MovesArgumentsIntoLinks) {
  struct TCase {
    std::string_view Text;
    std::string_view Linked;  // Left / Right chain / Third of the root, by text
  };
  const TCase cases[] = {
      {"SUBSTRING(s FROM 1 FOR 2)", "s|1>2|-"},
      {"REPLACE('a' WITH 'b' IN s)", "s|a>b|-"},
      {"POS('a' IN s)", "s|a|-"},
      {"TRIM(BOTH 'x' FROM s)", "s|x|-"},
      {"CAST(x AS DECIMAL(10, 2))", "x|10>2|-"},
      {"IF(a THEN b ELSE c)", "a|b|c"},
      {"ROUND(f TO 2)", "f|2|-"},
      {"UPPER(s)", "s|-|-"},
      {"s LIKE 'a%'", "s|a%|-"},
      {"v IN (1, 2, 3)", "v|1>2>3|-"},
      {"v BETWEEN 1 AND 9", "v|1>9|-"},
      {"COALESCE(a, b)", "-|-|-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TExpTree tree = Parse(c.Text);
    bool keepsArgs = tree->Code == kCodeCoalesce;
    LinkExpressionArguments(tree.get());
    auto text = [](const TExpToken* t) { return t == nullptr ? std::string("-") : t->Text; };
    std::string chain = text(tree->Right);
    // The first link is already in `chain`; each following one is added, so 1, 2, 3 becomes 1>2>3.
    // For IF, Right is a plain operand and the loop adds nothing.
    for (const TExpToken* t = tree->Right; t != nullptr && t->Right != nullptr; t = t->Right)
      chain += ">" + t->Right->Text;
    EXPECT_EQ(text(tree->Left) + "|" + chain + "|" + text(tree->Third), c.Linked);
    EXPECT_EQ(tree->Args.empty(), !keepsArgs);
    std::vector<uint8_t> buffer;
    EXPECT_GT(WriteLinkedExpressionTree(tree.get(), buffer), 0);
  }
}

TEST(LinkExpressionArguments, RefusesToOverwriteAnOperand) {
  // The sum a + 1 comes before 2 in the chain and already uses Right for its 1, so hanging 2 there
  // would lose it.
  TExpTree tree = Parse("x IN (a + 1, 2)");
  EXPECT_THROW(LinkExpressionArguments(tree.get()), EVTDBEngineError);
  EXPECT_EQ(tree->Args.size(), 3u);  // unchanged

  // A stream may bring a function that has operand links and arguments.
  TExpTree upper = Parse("UPPER(a)");
  upper->Left = NewExpToken();
  EXPECT_THROW(LinkExpressionArguments(upper.get()), EVTDBEngineError);
  EXPECT_EQ(upper->Args.size(), 1u);
  TExpTree extra = Parse("UPPER(a)");
  // UPPER places its first argument only, so a second one has nowhere to go and must raise instead
  // of vanishing.
  extra->Args.push_back(NewExpToken());
  EXPECT_THROW(LinkExpressionArguments(extra.get()), EVTDBEngineError);
  EXPECT_EQ(extra->Args.size(), 2u);
}

// The smallest linked record is 98 bytes. IF adds 2 for its text, while a, b and c each add 1 for
// the text and 1 for the column name, so all four records take 100 and the total is 400.
TEST(LinkExpressionArguments, LinkedFormWritesThirdOffset) {
  TExpTree tree = Parse("IF(a THEN b ELSE c)");
  LinkExpressionArguments(tree.get());
  std::vector<uint8_t> buffer;
  int32_t length = WriteLinkedExpressionTree(tree.get(), buffer);
  // Each record of the linked form is 8 bytes shorter than in the argument form.
  int32_t root = 98 + 2;
  EXPECT_EQ(tree->LeftOffset, root);
  EXPECT_EQ(tree->RightOffset, root + 100);
  EXPECT_EQ(tree->ThirdOffset, root + 200);
  EXPECT_EQ(length, root + 300);
}

}  // namespace
}  // namespace vt::tables
