/*
 * Keeps the set of records that pass one cursor filter and narrows it by walking the filter's
 * expression tree. Rate has the cursor mark the nodes with how far indexes can answer them.
 * Evaluate takes Records as the candidates, and OptimizeNode follows those marks down the tree,
 * answering a node from key ranges or by scanning what is still a candidate. AddRecord and
 * RemoveRecord adjust single records between such passes. In a remote session there is no record
 * set, and evaluating, adding or removing does nothing.
 */
#include "tables/cursor/filter.h"

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/session/data_session.h"

namespace vt::tables {

namespace {

// A bitmap borrowed from the pool for the length of a node, given back
// also when a scan leaves by an exception.
class TBorrowedBitmap {
 public:
  explicit TBorrowedBitmap(const TRecordsBitmap& copyOf) : bitmap_(NewRecordsBitmap()) { bitmap_->Assign(copyOf); }
  ~TBorrowedBitmap() { ReleaseRecordsBitmap(bitmap_); }
  TBorrowedBitmap(const TBorrowedBitmap&) = delete;
  TBorrowedBitmap& operator=(const TBorrowedBitmap&) = delete;
  TRecordsBitmap& operator*() { return *bitmap_; }

 private:
  TRecordsBitmap* bitmap_;
};

bool IsRemote(TDataCursor& cursor) {
  return cursor.Directory().Session().Remote();
}

// Whether `a` should be answered before `b` under an AND: the better
// rating first, the lower cost among equals.
bool AnswerFirst(const TExpToken& a, const TExpToken& b) {
  if (a.OptLevel != b.OptLevel) return a.OptLevel > b.OptLevel;
  // A cost of -1 means that no estimate was made. Unless both nodes have one, the answer is false
  // and the caller keeps its order.
  return b.OptCost >= 0 && a.OptCost >= 0 && a.OptCost < b.OptCost;
}

}  // namespace

TFilter::TFilter(TDataCursor& cursor, TExpToken* expression, bool ownsExpression, bool option1, bool option2,
                 bool countRanges, void* callbackData, TFilterCallback callback)
    : Cursor(cursor),
      CallbackData(callbackData),
      Option1(option1 ? 1 : 0),
      Option2(option2 ? 1 : 0),
      CountRanges(countRanges ? 1 : 0) {
  if (callback) {
    Callback = std::move(callback);
    IsCallbackFilter = true;
  } else {
    Expression = expression;
    OwnsExpression = ownsExpression;
  }
  if (!IsRemote(cursor)) Records = NewRecordsBitmap();
}

TFilter::~TFilter() {
  if (OwnsExpression) FreeExpression(Expression);
  ReleaseRecordsBitmap(Records);
  Active = false;
  OptimizeLevel = kOptimizeNone;
}

void TFilter::Rate() {
  if (IsCallbackFilter || Expression == nullptr || IsRemote(Cursor)) {
    OptimizeLevel = kOptimizeNone;
    return;
  }
  // Counting key ranges also turns on the cost check, but only for the
  // source tables of a statement, whose conditions come from a planner.
  const bool costCheck = CountRanges != 0 && Cursor.SqlSource() && !Cursor.SqlResult();
  OptimizeLevel = Cursor.PlanFilterOptimization(*Expression, costCheck, Option2 != 0);
}

uint8_t TFilter::ReplaceExpression(TExpToken* expression) {
  // The old tree is freed first, so an owned tree must not be passed in again. OwnsExpression
  // keeps its value and applies to the new tree too.
  if (OwnsExpression) FreeExpression(Expression);
  Expression = expression;
  Rate();
  return OptimizeLevel;
}

void TFilter::Evaluate() {
  if (Records == nullptr) return;
  if (IsCallbackFilter) {
    OptimizeLevel = kOptimizeNone;
    bool changed = false;
    Cursor.EvaluateFilterByScan(*Records, nullptr, changed, Callback, CallbackData, TDataCursor::kScanCandidates);
    return;
  }
  if (Expression != nullptr) OptimizeNode(*Records, *Expression, kCodeAnd);
}

void TFilter::AddRecord(int32_t number, const uint8_t* record) {
  if (Records == nullptr || number < 1) return;
  if (number > Records->RecordCount) {
    const int32_t old = Records->RecordCount;
    Records->SetRecordCount(number);
    // Slots between the old end and the new record were not tested, so their bits are cleared.
    // Growing from 10 to 14 clears 11 to 14, and the test below then decides 14.
    for (int32_t n = old + 1; n <= number; ++n) Records->Exclude(n);
  }
  Cursor.EvaluateFilterOnRecord(record, number, IsCallbackFilter ? Callback : TFilterCallback{}, CallbackData,
                                IsCallbackFilter ? nullptr : Expression, *Records);
}

void TFilter::RemoveRecord(int32_t number) {
  if (Records != nullptr && number >= 1 && number <= Records->RecordCount) Records->Exclude(number);
}

bool TFilter::Usable(const TExpToken& node, const TRecordsBitmap& candidates) const {
  if (node.OptLevel == kOptimizeNone) return false;
  if (node.OptCost < 0) return true;
  // The index pays while its key bytes do not exceed the bytes of the candidate records. A cost of
  // 100,000 loses to 400 candidates of 200 bytes (80,000), and the node is scanned. The product is
  // taken in 64 bits so that it cannot overflow.
  return int64_t{node.OptCost} <= int64_t{candidates.CountSet()} * Cursor.GetRecordSize();
}

void TFilter::OptimizeNode(TRecordsBitmap& candidates, TExpToken& node, uint8_t enclosing) {
  (void)enclosing;
  if (!candidates.Any()) return;
  auto byScan = [&] {
    bool changed = false;
    Cursor.EvaluateFilterByScan(candidates, &node, changed, {}, nullptr, TDataCursor::kScanCandidates);
  };
  if (!Usable(node, candidates)) return byScan();
  if (node.Kind == kKindUnary && node.Code == kCodeNot && node.Left != nullptr) {
    // The records that satisfy the operand, taken out of the candidates.
    TBorrowedBitmap operand(candidates);
    OptimizeNode(*operand, *node.Left, kCodeNot);
    (*operand).Invert();
    // Inverting also sets records that were not candidates, and this AND removes them. Of 10
    // candidates with 3 satisfying the operand, 7 stay.
    candidates.AndWith(*operand);
    return;
  }
  if (node.Kind == kKindBinary && node.Code == kCodeAnd && node.Left != nullptr && node.Right != nullptr) {
    TExpToken* first = node.Left;
    TExpToken* second = node.Right;
    if (AnswerFirst(*second, *first)) std::swap(first, second);
    // The second operand only looks at what the first let through.
    OptimizeNode(candidates, *first, kCodeAnd);
    OptimizeNode(candidates, *second, kCodeAnd);
    return;
  }
  if (node.Kind == kKindBinary && node.Code == kCodeOr && node.Left != nullptr && node.Right != nullptr) {
    // If one side needs a scan, reading the records once for the whole OR replaces a scan for that
    // side plus an index walk for the other.
    if (node.OptLevel != kOptimizeFully) return byScan();
    // Both sides start from the same candidates in copies of their own, because a record the left
    // side rejects may still pass on the right.
    TBorrowedBitmap left(candidates);
    TBorrowedBitmap right(candidates);
    OptimizeNode(*left, *node.Left, kCodeOr);
    OptimizeNode(*right, *node.Right, kCodeOr);
    candidates.Assign(*left);
    candidates.OrWith(*right);
    return;
  }
  TDataCursor::TFilterKeyRange range;
  if (!Cursor.BuildFilterKeyRange(node, range)) return byScan();
  Cursor.CollectFilterKeyRange(range, CountRanges != 0, candidates);
}

}  // namespace vt::tables
