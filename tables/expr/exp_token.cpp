/*
 * Implements expression nodes with a growable value buffer and recycles them through a
 * mutex-guarded pool. A node is popped from the process pool, filled and linked into a tree, and
 * FreeExpression later pushes it back together with its operands. Pushed tokens keep their old
 * contents; the cleaning happens when they are popped again. Destroying a token frees its value
 * buffer but not its operands, so whole trees have to go through FreeExpression. One lock guards
 * the pointer to the process pool and another the idle list inside each pool.
 */
#include "tables/expr/exp_token.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vt::tables {

namespace {

uint8_t* AllocateZeroed(int32_t size) {
  auto* buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  if (buffer == nullptr) throw std::bad_alloc();
  return buffer;
}

}  // namespace

TExpToken::TExpToken() {
  Value = AllocateZeroed(kValueStep);
  ValueCapacity = kValueStep;
}

TExpToken::~TExpToken() {
  std::free(Value);
}

// Rounds up to whole steps: 300 becomes (300 + 255) / 256 × 256 = 512. The sum is done in 64 bits
// because a size near INT32_MAX would overflow, and a rounded size above that limit throws.
// DataSize is left to the caller.
void TExpToken::GrowValue(int32_t size) {
  if (size < 1) {
    std::free(Value);
    Value = nullptr;
    ValueCapacity = 0;
    return;
  }
  int64_t rounded = (int64_t{size} + kValueStep - 1) / kValueStep * kValueStep;
  if (rounded > INT32_MAX) throw std::bad_alloc();
  if (ValueCapacity >= rounded) return;
  // After a free, Value is null and realloc acts as a plain allocation. The result goes into a
  // local first, so a failed growth leaves the old buffer and capacity intact. Only the added
  // bytes are zeroed; the earlier contents stay.
  auto* grown = static_cast<uint8_t*>(std::realloc(Value, static_cast<size_t>(rounded)));
  if (grown == nullptr) throw std::bad_alloc();
  std::memset(grown + ValueCapacity, 0, static_cast<size_t>(rounded - ValueCapacity));
  Value = grown;
  ValueCapacity = static_cast<int32_t>(rounded);
}

void TExpToken::Reset() {
  Text.clear();
  Kind = Code = OptLevel = OptUpgradable = JoinKind = JoinCondition = 0;
  OptCount = OptCost = -1;
  ColumnName.clear();
  FieldNo = 0;
  TableName.clear();
  Cursor = nullptr;
  SubQuery = nullptr;
  IsNull = IsParam = NoCase = FromString = 0;
  PartialLength = 0;
  DataType = SubType = Scale = 0;
  DataSize = 0;
  SavedType = SavedSubType = SavedScale = 0;
  SavedSize = 0;
  // Operands are forgotten here, not released, so they must have gone back to the pool before the
  // node is reused, as FreeExpression arranges.
  Parent = Left = Right = Third = nullptr;
  LeftOffset = RightOffset = ThirdOffset = ArgsOffset = WritePos = ReadPos = 0;
  Args.clear();
  // A recycled token always offers one zeroed step, whatever it held before.
  if (ValueCapacity != kValueStep) {
    std::free(Value);
    // Pointer and capacity are cleared before the new allocation, so that if it throws, the
    // destructor does not free the old buffer a second time.
    Value = nullptr;
    ValueCapacity = 0;
    Value = AllocateZeroed(kValueStep);
    ValueCapacity = kValueStep;
  } else {
    std::memset(Value, 0, kValueStep);
  }
}

// The copy points at the same operands as the source. Passing both to FreeExpression would push
// those operands twice, so only one of the two may act as their owner.
void TExpToken::Assign(const TExpToken& source) {
  if (&source == this) return;
  Text = source.Text;
  Kind = source.Kind;
  Code = source.Code;
  OptLevel = source.OptLevel;
  OptUpgradable = source.OptUpgradable;
  OptCount = source.OptCount;
  OptCost = source.OptCost;
  JoinKind = source.JoinKind;
  JoinCondition = source.JoinCondition;
  ColumnName = source.ColumnName;
  FieldNo = source.FieldNo;
  TableName = source.TableName;
  Cursor = source.Cursor;
  SubQuery = source.SubQuery;
  if (source.ValueCapacity > 0) {
    GrowValue(source.ValueCapacity);
    // The whole buffer is copied, not just DataSize bytes; DataSize itself follows separately
    // because GrowValue does not set it.
    std::memcpy(Value, source.Value, static_cast<size_t>(source.ValueCapacity));
  }
  IsNull = source.IsNull;
  IsParam = source.IsParam;
  PartialLength = source.PartialLength;
  NoCase = source.NoCase;
  DataType = source.DataType;
  SubType = source.SubType;
  DataSize = source.DataSize;
  Scale = source.Scale;
  FromString = source.FromString;
  SavedType = source.SavedType;
  SavedSubType = source.SavedSubType;
  SavedSize = source.SavedSize;
  SavedScale = source.SavedScale;
  Parent = source.Parent;
  Left = source.Left;
  Right = source.Right;
  Args = source.Args;
}

void TExpToken::SetDataSize(int32_t size) {
  if (size < 1) {
    GrowValue(0);
    DataSize = size;
    return;
  }
  // Growing comes first, so a failed allocation leaves DataSize unchanged.
  GrowValue(size);
  DataSize = size;
}

TExpToken* TExpToken::GetArgument(size_t index) const {
  return index < Args.size() ? Args[index] : nullptr;
}

void TExpToken::SetArgument(size_t index, TExpToken* token) {
  if (Args.size() <= index) Args.resize(index + 1, nullptr);
  Args[index] = token;
}

std::string TExpToken::ValueText() const {
  if (Value == nullptr) return {};
  // The scan for the terminator is bounded by the buffer's capacity, so a value without a zero
  // byte still ends there.
  return std::string(reinterpret_cast<const char*>(Value),
                     strnlen(reinterpret_cast<const char*>(Value), static_cast<size_t>(ValueCapacity)));
}

void TExpToken::SetValueText(std::string_view text) {
  SetDataSize(static_cast<int32_t>(text.size() + 1));
  std::memcpy(Value, text.data(), text.size());
  Value[text.size()] = 0;
}

TExpTokenStack::TExpTokenStack() {
  idle_.reserve(kPoolLimit);
}

TExpTokenStack::~TExpTokenStack() {
  Clear();
}

TExpToken* TExpTokenStack::Pop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (idle_.empty()) {
    auto* token = new TExpToken();
    // The field initialisers give 0, whereas Reset gives -1; setting both here makes new and
    // recycled tokens alike.
    token->OptCount = token->OptCost = -1;
    return token;
  }
  TExpToken* token = idle_.back();
  // Reset may throw while allocating. Running it before pop_back keeps the token in the idle list
  // in that case.
  token->Reset();
  idle_.pop_back();
  return token;
}

void TExpTokenStack::Push(TExpToken*& token) {
  if (token == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (idle_.size() >= kPoolLimit) {
      delete token;
    } else {
      // The constructor reserved kPoolLimit entries and the check above holds the list to that
      // number, so this never reallocates.
      idle_.push_back(token);
    }
  }
  token = nullptr;
}

void TExpTokenStack::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  while (!idle_.empty()) {
    delete idle_.back();
    idle_.pop_back();
  }
}

size_t TExpTokenStack::IdleCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return idle_.size();
}

namespace {

// The slot and its lock are never destroyed: tokens held in static trees may
// be given back while the process ends.
std::mutex& ProcessPoolLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

TExpTokenStack* processPool = nullptr;

}  // namespace

TExpTokenStack& ExpTokenPool() {
  std::lock_guard<std::mutex> guard(ProcessPoolLock());
  if (processPool == nullptr) processPool = new TExpTokenStack();
  return *processPool;
}

void CreateExpTokenPool() {
  std::lock_guard<std::mutex> guard(ProcessPoolLock());
  // Only idle tokens go with the old pool. Tokens still held in trees live on and are pushed into
  // whichever pool exists when they are released.
  delete processPool;
  processPool = new TExpTokenStack();
}

void FreeExpTokenPool() {
  std::lock_guard<std::mutex> guard(ProcessPoolLock());
  delete processPool;
  processPool = nullptr;
}

bool ExpTokenPoolExists() {
  std::lock_guard<std::mutex> guard(ProcessPoolLock());
  return processPool != nullptr;
}

TExpToken* NewExpToken() {
  return ExpTokenPool().Pop();
}

void ReleaseExpToken(TExpToken*& token) {
  ExpTokenPool().Push(token);
}

void FreeExpression(TExpToken*& tree) {
  if (tree == nullptr) return;
  FreeExpression(tree->Left);
  FreeExpression(tree->Right);
  FreeExpression(tree->Third);
  // Each call nulls the entry it was given, so the node enters the pool without links to operands
  // it no longer owns. Recursion goes as deep as the tree.
  for (auto& argument : tree->Args) FreeExpression(argument);
  ReleaseExpToken(tree);
}

}  // namespace vt::tables
