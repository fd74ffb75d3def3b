// Filter texts come from users and stored tables: any text must end in a
// checked tree or the engine's error, never in a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/expr/expression_checker.h"
#include "tables/expr/expression_parser.h"
#include "tables/expr/expression_stream.h"

namespace {

// Columns whose names start with a letter from a to f exist, typed by it.
bool BindAnyColumn(vt::tables::TExpToken& node) {
  using namespace vt::tables;
  if (node.ColumnName.empty()) return false;
  static constexpr uint8_t kTypes[] = {kFieldTypeString,  kFieldTypeInteger, kFieldTypeDate,
                                       kFieldTypeBoolean, kFieldTypeFloat,   kFieldTypeBlob};
  char first = static_cast<char>(node.ColumnName[0] | 0x20);
  if (first < 'a' || first > 'f') return false;
  node.DataType = kTypes[first - 'a'];
  node.SubType = node.DataType == kFieldTypeBlob ? kSubTypeMemo : 0;
  node.DataSize = node.DataType == kFieldTypeString ? 21 : 8;
  node.FieldNo = 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::tables;
  TExpressionParser parser;
  parser.ErrorCode = static_cast<int16_t>(VTDB_INVALIDFILTER);
  parser.ErrorContext = "filter expression";
  parser.SetText(std::string_view(reinterpret_cast<const char*>(data), size));
  TExpTree tree;
  try {
    parser.NextToken();
    tree = parser.ParseExpression(kParseAggregates | kParseAllColumns | kParseExtendedPredicates | kParseParameters);
    CheckExpression(VTDB_INVALIDFILTER, "", "t", true, true, BindAnyColumn, nullptr, nullptr, tree.get(),
                    "filter expression");
  } catch (const EVTDBEngineError&) {
  }
  if (tree) {
    std::vector<uint8_t> buffer;
    int32_t length = WriteExpressionTree(tree.get(), buffer);
    TExpToken* read = nullptr;
    try {
      ReadExpressionTree(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(length)), read);
    } catch (const EVTDBEngineError&) {
    }
    FreeExpression(read);
  }
  return 0;
}
