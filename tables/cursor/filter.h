// One filter of a table cursor: an expression (a filter text or a WHERE
// condition, bound to the cursor) or a callback of the dataset layer, with
// the set of records that pass it.
//
// An expression filter fills its set through the optimiser: every node that
// an index can answer exactly is answered from key ranges, every other node
// by reading the candidate records. The answer never depends on which way a
// node took. A filter belongs to its cursor and is used by the cursor's
// thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "tables/expr/exp_token.h"
#include "tables/expr/records_bitmap.h"

namespace vt::tables {

class TDataCursor;

// Tests a record buffer: (callback data, cursor, record, record number) →
// whether the record passes.
using TFilterCallback = std::function<bool(void* data, TDataCursor& cursor, const uint8_t* record, int32_t number)>;

// Rating of a filter or node: how far indexes can answer it.
inline constexpr uint8_t kOptimizeNone = 0;
inline constexpr uint8_t kOptimizePartly = 1;
inline constexpr uint8_t kOptimizeFully = 2;

class TFilter {
 public:
  // A callback filter when `callback` is set (no expression, rating 0),
  // else an expression filter over `expression`, rated at once in a local
  // session. Takes its record set from the pool in local sessions. Created
  // inactive.
  TFilter(TDataCursor& cursor, TExpToken* expression, bool ownsExpression, bool option1, bool option2, bool countRanges,
          void* callbackData, TFilterCallback callback);
  // Frees an owned expression and gives the record set back.
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor& Cursor;
  bool OwnsExpression = false;
  TExpToken* Expression = nullptr;
  void* CallbackData = nullptr;
  TFilterCallback Callback;
  // Records that pass; null in a remote session.
  TRecordsBitmap* Records = nullptr;
  bool Active = false;
  bool IsCallbackFilter = false;
  uint8_t OptimizeLevel = kOptimizeNone;
  // Evaluate-after mark: the filter only tests records that the filters
  // before it let through, and stays behind the filters without the mark.
  uint8_t Option1 = 0;
  // Estimate mark of the rating: index nodes are rated by counted keys.
  uint8_t Option2 = 0;
  // Index comparisons count their key range first and read the smaller
  // side.
  uint8_t CountRanges = 0;
  int32_t RemoteHandle = 0;

  void Activate() { Active = true; }
  void Deactivate() { Active = false; }
  // Narrows `Records` (the candidates on entry) to the records that pass.
  // A change of the table by another process met while reading leaves
  // through the cursor's read guard, which starts the rebuild again.
  void Evaluate();
  // A single record written: its bit follows the filter's test of `record`.
  void AddRecord(int32_t number, const uint8_t* record);
  void RemoveRecord(int32_t number);
  // Frees the old tree (when owned), installs `expression` and rates it
  // again; returns the new rating.
  uint8_t ReplaceExpression(TExpToken* expression);
  // Rates the expression for the cursor (0 for callback filters).
  void Rate();

  // Narrows `candidates` to the records that satisfy `node`; `enclosing` is
  // the code of the node above (kCodeAnd at the root).
  void OptimizeNode(TRecordsBitmap& candidates, TExpToken& node, uint8_t enclosing);

 private:
  bool Usable(const TExpToken& node, const TRecordsBitmap& candidates) const;
};

}  // namespace vt::tables
