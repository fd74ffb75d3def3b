// The nodes of filter and SQL expression trees and their process-wide pool.
//
// A tree is built from pooled tokens: a node owns its `Left`, `Right`,
// `Third` and `Args` entries and gives them back with FreeExpression; the
// references `Cursor`, `SubQuery` and `Parent` are borrowed. Code that builds
// a tree and may fail half way holds it in a TExpTree so that a raise gives
// the partial tree back to the pool.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tables/expr/field_definition.h"

namespace vt::tables {

class TDataQuery;

// Node kinds (`Kind`).
inline constexpr uint8_t kKindUnary = 1;
inline constexpr uint8_t kKindBinary = 2;
inline constexpr uint8_t kKindStringCompare = 3;
inline constexpr uint8_t kKindColumn = 4;
inline constexpr uint8_t kKindConstant = 5;
inline constexpr uint8_t kKindSubSelect = 6;
inline constexpr uint8_t kKindFunction = 10;
inline constexpr uint8_t kKindPredicate = 12;

// Operator codes (`Code`) of unary, binary and string-comparison nodes.
inline constexpr uint8_t kCodeIsNull = 1;
inline constexpr uint8_t kCodeIsNotNull = 2;
inline constexpr uint8_t kCodeEqual = 3;
inline constexpr uint8_t kCodeNotEqual = 4;
inline constexpr uint8_t kCodeGreater = 5;
inline constexpr uint8_t kCodeLess = 6;
inline constexpr uint8_t kCodeGreaterEqual = 7;
inline constexpr uint8_t kCodeLessEqual = 8;
inline constexpr uint8_t kCodeNot = 9;
inline constexpr uint8_t kCodeAnd = 10;
inline constexpr uint8_t kCodeOr = 11;
inline constexpr uint8_t kCodeMinusSign = 15;
inline constexpr uint8_t kCodePlusSign = 16;
inline constexpr uint8_t kCodeAdd = 17;  // also concatenation
inline constexpr uint8_t kCodeSubtract = 18;
inline constexpr uint8_t kCodeMultiply = 19;
inline constexpr uint8_t kCodeDivide = 20;

// Function codes (kind 10).
inline constexpr uint8_t kCodeSum = 23;
inline constexpr uint8_t kCodeRunSum = 24;
inline constexpr uint8_t kCodeCount = 25;
inline constexpr uint8_t kCodeMin = 26;
inline constexpr uint8_t kCodeMax = 27;
inline constexpr uint8_t kCodeAvg = 28;
inline constexpr uint8_t kCodeUpper = 36;
inline constexpr uint8_t kCodeLower = 37;
inline constexpr uint8_t kCodeSubstring = 46;
inline constexpr uint8_t kCodeReplace = 47;
inline constexpr uint8_t kCodePos = 48;
inline constexpr uint8_t kCodeOccurs = 49;
inline constexpr uint8_t kCodeTrimLeading = 50;
inline constexpr uint8_t kCodeTrimTrailing = 51;
inline constexpr uint8_t kCodeTrimBoth = 52;
inline constexpr uint8_t kCodeLength = 53;
inline constexpr uint8_t kCodeCast = 54;
inline constexpr uint8_t kCodeExtractYear = 55;  // 55 to 63: YEAR ... SECOND
inline constexpr uint8_t kCodeExtractSecond = 63;
inline constexpr uint8_t kCodeIf = 64;
inline constexpr uint8_t kCodeCoalesce = 65;
inline constexpr uint8_t kCodeIfNull = 66;
inline constexpr uint8_t kCodeAbs = 67;
inline constexpr uint8_t kCodeRound = 68;
inline constexpr uint8_t kCodeTextSearch = 69;
inline constexpr uint8_t kCodeTextOccurs = 70;
inline constexpr uint8_t kCodeLastAutoInc = 71;
inline constexpr uint8_t kCodeIdentCurrent = 72;

// Extended predicate codes (kind 12).
inline constexpr uint8_t kCodeLike = 32;
inline constexpr uint8_t kCodeInList = 33;
inline constexpr uint8_t kCodeInSubSelect = 34;
inline constexpr uint8_t kCodeBetween = 41;
inline constexpr uint8_t kCodeNotBetween = 42;
inline constexpr uint8_t kCodeNotLike = 43;
inline constexpr uint8_t kCodeNotInList = 44;
inline constexpr uint8_t kCodeNotInSubSelect = 45;

// `DataType` 0: unknown, and the type of the NULL constant. The other codes
// are the field types (tables/expr/field_definition.h, tables/base/value_text.h).
inline constexpr uint8_t kDataTypeUnknown = 0;
inline constexpr uint8_t kSubTypeFormattedMemo = 24;
inline constexpr uint8_t kSubTypeTypedBinary = 28;

// Value buffers grow in steps of this many bytes and a reset token holds one
// step: every fixed-size value, a BCD record and a 250-character text fit.
inline constexpr int32_t kValueStep = 256;

// One node. Not copyable: Assign copies fields, FreeExpression owns release.
// A token is used by one thread at a time.
class TExpToken {
 public:
  TExpToken();
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  int32_t ValueCapacity = 0;
  std::string Text;
  uint8_t Kind = 0;
  uint8_t Code = 0;
  uint8_t OptLevel = 0;
  uint8_t OptUpgradable = 0;
  int32_t OptCount = 0;
  int32_t OptCost = 0;
  uint8_t JoinKind = 0;
  uint8_t JoinCondition = 0;
  std::string ColumnName;  // short string
  uint16_t FieldNo = 0;
  std::string TableName;           // short string
  void* Cursor = nullptr;          // a TCursorLink* (table cursor or TSourceTable); borrowed
  TDataQuery* SubQuery = nullptr;  // borrowed
  uint8_t* Value = nullptr;        // owned, ValueCapacity bytes
  uint8_t IsNull = 0;
  uint8_t IsParam = 0;
  int32_t PartialLength = 0;
  uint8_t NoCase = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t DataSize = 0;
  uint8_t Scale = 0;
  uint8_t FromString = 0;
  uint8_t SavedType = 0;
  uint8_t SavedSubType = 0;
  int32_t SavedSize = 0;
  uint8_t SavedScale = 0;
  TExpToken* Parent = nullptr;   // borrowed
  TExpToken* Left = nullptr;     // owned
  TExpToken* Right = nullptr;    // owned
  TExpToken* Third = nullptr;    // owned
  std::vector<TExpToken*> Args;  // entries owned; an entry may be empty
  int32_t LeftOffset = 0;
  int32_t RightOffset = 0;
  int32_t ThirdOffset = 0;
  int32_t ArgsOffset = 0;
  int32_t WritePos = 0;
  int32_t ReadPos = 0;

  // Back to the state of a fresh token (OptCount and OptCost -1, a zeroed
  // value buffer of kValueStep bytes, `Args` emptied but kept).
  void Reset();
  // Copies every field but `Third`, the offsets and the stream positions;
  // `Left`, `Right`, `Parent` and `Args` entries are shared, not copied.
  void Assign(const TExpToken& source);
  // Grows the value buffer to hold at least `size` bytes (a buffer never
  // shrinks) and stores `size`; a size below 1 frees the buffer.
  void SetDataSize(int32_t size);
  // The argument at `index`, or null past the end.
  TExpToken* GetArgument(size_t index) const;
  // Stores `token` at `index`, extending `Args` with empty entries first.
  void SetArgument(size_t index, TExpToken* token);

  // Value helpers: the value as a zero-terminated text (empty without a
  // buffer), and storing a text with its terminator (`DataSize` = length+1).
  std::string ValueText() const;
  void SetValueText(std::string_view text);

 private:
  void GrowValue(int32_t size);
};

// The pool of idle tokens; at most kPoolLimit are kept. Thread-safe.
class TExpTokenStack {
 public:
  static constexpr size_t kPoolLimit = 256;

  TExpTokenStack();
  ~TExpTokenStack();
  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  // A reset token: the last idle one, or a new one when none is idle.
  TExpToken* Pop();
  // Keeps the token for reuse, or frees it when the pool is full; sets the
  // variable to null. Nothing for null.
  void Push(TExpToken*& token);
  // Frees every idle token.
  void Clear();
  size_t IdleCount();

 private:
  std::mutex lock_;
  std::vector<TExpToken*> idle_;
};

// The process's pool. The engine start creates it and the engine stop frees
// it with every idle token; a use outside that span makes a fresh one, kept
// until the next stop. Create and free run while no other thread uses the
// engine.
TExpTokenStack& ExpTokenPool();
void CreateExpTokenPool();
void FreeExpTokenPool();
// Whether the process's pool exists at the moment.
bool ExpTokenPoolExists();

// A reset token from the process-wide pool.
TExpToken* NewExpToken();
// Gives one token (not its operands) back to the pool and sets the variable
// to null; nothing for null.
void ReleaseExpToken(TExpToken*& token);
// Gives a whole tree back to the pool, operands first, and sets the variable
// to null; nothing for null.
void FreeExpression(TExpToken*& tree);

struct TFreeExpression {
  void operator()(TExpToken* tree) const { FreeExpression(tree); }
};
// An owned tree: releasing the handle releases the whole tree.
using TExpTree = std::unique_ptr<TExpToken, TFreeExpression>;

inline TExpTree NewExpTree() {
  return TExpTree(NewExpToken());
}

}  // namespace vt::tables
