// Cursor filters: adding, dropping, activating and replacing them, binding
// their expressions, and the record bitmaps (one per filter and their
// intersection with the live records and the range, the visible set) with
// their upkeep when one record changes. Testing records and rating how far
// indexes answer a filter is filter_evaluation.cpp's part.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/byte_order.h"
#include "tables/base/collation.h"
#include "tables/base/key_bounds.h"
#include "tables/base/text_helpers.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/filter.h"
#include "tables/cursor/filter_evaluation.h"
#include "tables/cursor/text_index.h"
#include "tables/expr/expression_checker.h"
#include "tables/expr/expression_evaluation.h"
#include "tables/expr/expression_parser.h"
#include "tables/expr/expression_stream.h"
#include "tables/expr/filter_preparation.h"
#include "tables/expr/tree_operations.h"
#include "tables/session/data_session.h"
#include "tables/storage/record.h"

namespace vt::tables {

namespace {

constexpr std::string_view kFilterContext = "filter expression";
constexpr std::string_view kFilterEmpty = "filter expression is empty";
constexpr std::string_view kFilterNotBoolean = "filter expression must be a boolean expression";
constexpr std::string_view kFilterInvalid = "filter expression is invalid";
// Servers that read the argument form of serialized trees, and that take
// the estimate mark.
constexpr TCurrency kArgumentFormServerVersion = 30400;
constexpr TCurrency kEstimateMarkServerVersion = 31100;

// The length test comes first, so a field whose name merely begins with the other name is not
// taken for a match; the comparison itself follows the given language and sort.
bool SameFieldName(uint16_t language, uint16_t sort, std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareTexts(language, sort, a, true, a.size(), b) == 0;
}

// Grows only: a smaller or equal count leaves the bitmap as it is. Record numbers start at 1, so
// growing from 100 to 103 clears the bits of 101, 102 and 103.
void GrowBitmap(TRecordsBitmap& bitmap, int32_t count) {
  if (bitmap.RecordCount >= count) return;
  const int32_t old = bitmap.RecordCount;
  bitmap.SetRecordCount(count);
  // Bits past the old count carry no meaning until cleared.
  for (int32_t n = old + 1; n <= count; ++n) bitmap.Exclude(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Adding, dropping, activating

void TDataCursor::RaiseFilterError(std::string_view text) const {
  RaiseEngineError(VTDB_INVALIDFILTER, {}, {}, GetDirectoryName(), tableName_, {}, {}, text);
}

// The parser is created on first use and kept for later filters, so its error fields are set again
// on each call. The returned tree is only parsed: columns are not bound and types not checked
// until CheckFilterExpression has run on it.
TExpTree TDataCursor::ParseFilterExpression(std::string_view text) {
  if (TrimBlanks(text).empty()) RaiseFilterError(kFilterEmpty);
  if (!filterParser_) filterParser_ = std::make_unique<TExpressionParser>();
  TExpressionParser& parser = *filterParser_;
  parser.ErrorCode = static_cast<int16_t>(VTDB_INVALIDFILTER);
  parser.ErrorDatabase = GetDirectoryName();
  parser.ErrorTable = tableName_;
  parser.ErrorContext = std::string(kFilterContext);
  parser.SetText(text);
  parser.NextToken();
  TExpTree tree = parser.ParseExpression(kParseExtendedPredicates);
  if (!tree) RaiseFilterError(kFilterEmpty);
  // An expression must use up the whole text. Anything left after a complete expression raises an
  // error instead of being silently dropped.
  if (!parser.IsToken(kTokenEnd)) parser.RaiseParseError("Expected end of expression but instead found '");
  return tree;
}

// Changes the tree in place: the callback fills each matched column node with its field number,
// type and size, which later steps read. It returns false when no field has the name, leaving the
// node untouched.
void TDataCursor::CheckFilterExpression(TExpToken& tree) {
  TBindColumn bind = [this](TExpToken& node) {
    TDataFile& data = table_->DataFile();
    for (int i = 1; i <= data.GetFieldCount(); ++i) {
      const TFieldDefinition d = data.GetFieldDefinition(i);
      if (!SameFieldName(languageId_, sortId_, d.FieldName, node.ColumnName)) continue;
      node.FieldNo = static_cast<uint16_t>(i);
      node.TableName = tableName_;
      // The link ties the column to this cursor. CopyFiltersTo compares it with the source cursor
      // to decide which nodes must point to the clone.
      node.Cursor = static_cast<TCursorLink*>(this);
      node.DataType = d.DataType;
      node.SubType = d.SubType;
      node.DataSize = d.PhysicalSize;
      node.Scale = d.PhysicalDecimals;
      return true;
    }
    return false;
  };
  CheckExpression(VTDB_INVALIDFILTER, GetDirectoryName(), tableName_, false, true, bind, nullptr, nullptr, &tree,
                  kFilterContext);
  // Tested after CheckExpression, because a column node gets its data type only through the
  // binding above.
  if (tree.DataType != kFieldTypeBoolean) RaiseFilterError(kFilterNotBoolean);
}

// Brings a comparison into column-first form, so 5 < A has its operands swapped while A > 5 stays
// as it is. When both sides contain a column nothing changes. The walk goes down through unary
// nodes only, so comparisons deeper in the tree are not reached.
void TDataCursor::NormalizeComparison(TExpToken* tree) {
  TExpToken* node = tree;
  while (node != nullptr && node->Kind == kKindUnary) node = node->Left;
  // This is a range test on the codes: it depends on the comparison codes lying together between
  // kCodeEqual and kCodeLessEqual.
  if (node == nullptr || node->Kind != kKindBinary || node->Code < kCodeEqual || node->Code > kCodeLessEqual) return;
  if (node->Left == nullptr || node->Right == nullptr) return;
  if (ContainsColumn(node->Right) && !ContainsColumn(node->Left)) SwapComparisonOperands(*node);
}

std::unique_ptr<TFilter> TDataCursor::NewFilter(void* dataset, TExpTree tree, bool ownsExpression, bool option1,
                                                bool option2, bool countRanges, TFilterCallback callback) {
  auto filter = std::make_unique<TFilter>(*this, tree.get(), ownsExpression, option1, option2, countRanges, dataset,
                                          std::move(callback));
  // The filter holds the tree now (and frees it when it owns it).
  if (!filter->IsCallbackFilter) (void)tree.release();
  // A remote cursor skips the local rating; AddRemoteFilter reads the optimize level from the
  // server's reply instead.
  if (!Remote() && !filter->IsCallbackFilter) filter->Rate();
  return filter;
}

// Takes the filter from the first source given: text, then a ready tree, then a callback. The
// noPartialCompare and caseInsensitive arguments act on text only, since they go into
// PrepareFilterExpression; a ready tree is used as passed. The returned pointer stays owned by
// filters_ and ends with DropFilter. Neither the bitmaps nor the current record are touched here;
// that happens on activation.
TFilter* TDataCursor::AddFilter(void* dataset, std::string_view expressionText, bool noPartialCompare,
                                bool caseInsensitive, bool countRanges, bool option2, bool option1,
                                TFilterCallback callback, bool ownsExpression, TExpToken* expression) {
  if (filters_.size() >= kMaxFilters) RaiseEngineError(VTDB_INTERNALLIMIT, {}, {}, GetDirectoryName(), tableName_);
  std::unique_ptr<TFilter> filter;
  if (!expressionText.empty()) {
    TExpTree parsed = ParseFilterExpression(expressionText);
    CheckFilterExpression(*parsed);
    NormalizeComparison(parsed.get());
    // The filter gets the prepared tree, not the parsed one, which is released as soon as the
    // preparation is done.
    TExpTree bound = PrepareFilterExpression(*parsed, this, FilterColumnFetch(), noPartialCompare, caseInsensitive,
                                             languageId_, sortId_);
    parsed.reset();
    filter = NewFilter(dataset, std::move(bound), true, option1, option2, countRanges, {});
  } else if (expression != nullptr) {
    // A caller's tree that the filter does not own stays the caller's.
    TExpTree held(expression);
    filter = NewFilter(dataset, std::move(held), ownsExpression, option1, option2, countRanges, {});
  } else {
    if (!callback) RaiseFilterError(kFilterInvalid);
    filter = NewFilter(dataset, nullptr, false, option1, option2, countRanges, std::move(callback));
  }
  // The server is asked before the filter enters the list, so if the request raises an error,
  // filters_ is unchanged and the new filter is freed on the way out.
  if (Remote()) AddRemoteFilter(*filter);
  TFilter* added = filter.get();
  InsertFilter(std::move(filter));
  return added;
}

// Keeps filters with Option1 set at the end of the list. With A, B and an evaluate-after X
// present, adding C gives A, B, C, X. The bitmap rebuild relies on this order, because an
// evaluate-after filter starts from the bitmaps of the filters before it.
void TDataCursor::InsertFilter(std::unique_ptr<TFilter> filter) {
  // Evaluate-after filters stay behind the others, in the order added.
  auto at = filters_.end();
  if (filter->Option1 == 0) {
    at = std::find_if(filters_.begin(), filters_.end(), [](const auto& f) { return f->Option1 != 0; });
  }
  filters_.insert(at, std::move(filter));
}

// Compares addresses only and does not read through the argument, so a pointer that is not in the
// list ends in VTDB_NOSUCHFILTER.
std::vector<std::unique_ptr<TFilter>>::iterator TDataCursor::FindFilter(TFilter* filter) {
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const auto& f) { return f.get() == filter; });
  if (it == filters_.end()) RaiseEngineError(VTDB_NOSUCHFILTER, {}, {}, GetDirectoryName(), tableName_);
  return it;
}

// A null filter drops all of them. The lookup runs first, so an unknown filter raises an error
// before the server is asked, and the request goes out before the erase because it needs the
// filter's RemoteHandle.
void TDataCursor::DropFilter(TFilter* filter) {
  auto it = filter != nullptr ? FindFilter(filter) : filters_.end();
  if (Remote()) RemoteFilterRequest(REQUEST_DROPFILTER, filter);
  if (filter != nullptr) {
    filters_.erase(it);
  } else {
    filters_.clear();
  }
  UpdateFilterState();
  // The dropped filter no longer exists, so null is passed: there is no single bitmap to rebuild.
  AfterFilterChange(nullptr, false);
}

// A null filter activates all of them and asks for every bitmap to be rebuilt. For one filter,
// AfterFilterChange rebuilds that bitmap alone when the others can still be used.
void TDataCursor::ActivateFilter(TFilter* filter) {
  if (filter != nullptr) FindFilter(filter);
  if (Remote()) RemoteFilterRequest(REQUEST_ACTIVATEFILTER, filter);
  for (auto& f : filters_)
    if (filter == nullptr || f.get() == filter) f->Activate();
  UpdateFilterState();
  AfterFilterChange(filter, filter == nullptr);
}

// The remaining filters' own bitmaps usually still hold, so null is passed and a new intersection
// is enough, unless an active evaluate-after filter makes AfterFilterChange rebuild them all.
void TDataCursor::DeactivateFilter(TFilter* filter) {
  if (filter != nullptr) FindFilter(filter);
  if (Remote()) RemoteFilterRequest(REQUEST_DEACTIVATEFILTER, filter);
  for (auto& f : filters_)
    if (filter == nullptr || f.get() == filter) f->Deactivate();
  UpdateFilterState();
  AfterFilterChange(nullptr, false);
}

// A null expression is ignored. The filter must be in the list and active; the list test stands
// first, so Active is not read through a null or unknown pointer.
void TDataCursor::ReplaceFilterExpression(TExpToken* expression, TFilter* filter) {
  if (expression == nullptr) return;
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const auto& f) { return f.get() == filter; });
  if (it == filters_.end() || !filter->Active)
    RaiseEngineError(VTDB_NOSUCHFILTER, {}, {}, GetDirectoryName(), tableName_);
  filter->ReplaceExpression(expression);
  AfterFilterChange(filter, false);
}

bool TDataCursor::AnyFilterActive() const {
  return std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active; });
}

// The common guard of the bitmap methods. It is false for a remote cursor, so no filter bitmaps
// are built or maintained on this side for one.
bool TDataCursor::FiltersEngaged() const {
  // Asked at every step: the cursor's own list first, the session last.
  return table_ != nullptr && !filters_.empty() && AnyFilterActive() && !Remote();
}

// filtering_ is also set in physical order without filters, since visibleRecords_ is then in use
// as the set of live records. Once neither case holds, the live and range bitmaps are emptied and
// the ready mark cleared, which forces a full rebuild at the next activation.
void TDataCursor::UpdateFilterState() {
  filtering_ = AnyFilterActive() || (table_ != nullptr && PhysicalOrder());
  if (filtering_ || Remote()) return;
  liveRecords_.SetRecordCount(0);
  rangeRecords_.SetRecordCount(0);
  filterBitmapsReady_ = false;
}

// What a change of the filter list needs: the changed filter's bitmap (all
// of them when asked, or when an evaluate-after filter was built on the
// filters before it), the intersection, and the current record found again.
void TDataCursor::AfterFilterChange(TFilter* rebuilt, bool all) {
  if (Remote() || table_ == nullptr) return;
  bool chained = false;
  bool seen = rebuilt == nullptr;
  for (const auto& f : filters_) {
    if (f.get() == rebuilt) seen = true;
    // Only filters from the changed one onward count, the changed one included. In the list A, X,
    // with X active, evaluate-after and not fully optimized, a change to A means X started from an
    // outdated set, so everything is rebuilt. With null there is no known position, and any such
    // filter counts.
    if (f->Active && f->Option1 != 0 && f->OptimizeLevel != kOptimizeFully && (seen || rebuilt == nullptr))
      chained = true;
  }
  // A full rebuild happens as the guarded walk starts (stale bitmaps are
  // rebuilt there); a single filter's bitmap inside it.
  const bool full = all || chained || !filterBitmapsReady_;
  if (full) filterBitmapsStale_ = true;
  RunGuarded([&] {
    if (!FiltersEngaged()) {
      filterBitmapsReady_ = false;
      if (table_ != nullptr && PhysicalOrder()) {
        // Without filters the records shown in physical order are the
        // live ones: the deleted-record index names the others, so no
        // record is read.
        bool changed = false;
        BuildLiveRecordsBitmap(changed);
        visibleRecords_.Assign(liveRecords_);
      } else {
        BuildVisibleRecords();
      }
      return;
    }
    // Must come before the intersection, which reads this filter's bitmap.
    if (!full && rebuilt != nullptr) RebuildFilterBitmap(rebuilt);
    CombineFilterBitmaps();
  });
  Resync();
}

// ---------------------------------------------------------------------------
// Remote requests

void TDataCursor::AddRemoteFilter(TFilter& filter) {
  const TCurrency version = Session().ServerVersion();
  if (filter.IsCallbackFilter) {
    BeginCursorRequest(REQUEST_ADDCALLBACKFILTER);
  } else {
    std::vector<uint8_t> bytes;
    int32_t length = 0;
    if (version >= kArgumentFormServerVersion) {
      length = WriteExpressionTree(filter.Expression, bytes);
    } else {
      // The linked form rearranges the tree: the filter keeps its own.
      TExpTree linked = CopyExpression(filter.Expression);
      LinkExpressionArguments(linked.get());
      length = WriteLinkedExpressionTree(linked.get(), bytes);
    }
    BeginCursorRequest(REQUEST_ADDEXPRFILTER);
    // The length is given explicitly, so zero bytes inside the serialized tree are kept.
    Session().AddRequestParam(std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(length)));
    Session().AddRequestValue<uint8_t>(filter.OwnsExpression ? 1 : 0);
  }
  Session().AddRequestValue<uint8_t>(filter.Option1);
  Session().AddRequestValue<uint8_t>(filter.CountRanges);
  if (version >= kEstimateMarkServerVersion) Session().AddRequestValue<uint8_t>(filter.Option2);
  FinishRequest();
  // Reply values are read in the order sent: the handle first, then the optimize level, which is
  // read for expression filters only. Later requests name the filter by this handle.
  filter.RemoteHandle = Session().ReadReplyValue<int32_t>();
  if (!filter.IsCallbackFilter) filter.OptimizeLevel = Session().ReadReplyValue<uint8_t>();
}

// Handle 0 stands for all filters, matching the null filter of the callers. The position goes
// ahead of the handle, and the reply's cursor state is read at the end.
void TDataCursor::RemoteFilterRequest(uint16_t code, TFilter* filter) {
  BeginCursorRequest(code);
  AddPositionParams();
  Session().AddRequestValue<int32_t>(filter != nullptr ? filter->RemoteHandle : 0);
  FinishRequest();
  ReadReplyState();
}

// ---------------------------------------------------------------------------
// Bitmaps

void TDataCursor::RebuildAllFilterBitmaps() {
  if (rebuildingFilters_ || !FiltersEngaged()) return;
  // A nested call made while a filter is being evaluated returns at once. The local struct clears
  // the flag on an exception too, otherwise no later rebuild would run.
  rebuildingFilters_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{rebuildingFilters_};
  // Cleared up front and set again only at the end, so an error halfway leaves the bitmaps marked
  // as not ready.
  filterBitmapsReady_ = false;
  const int32_t slots = table_->DataFile().GetSlotCount();
  visibleRecords_.SetRecordCount(slots);
  bool changed = false;
  BuildRangeBitmap(changed);
  BuildLiveRecordsBitmap(changed);
  for (size_t i = 0; i < filters_.size(); ++i) {
    TFilter& filter = *filters_[i];
    if (!filter.Active || filter.Records == nullptr) continue;
    TRecordsBitmap& records = *filter.Records;
    // Evaluation starts from the records that can still be visible. With live records 1 to 4, a
    // range of 2 to 4 and an earlier filter that keeps 3 and 4, an evaluate-after filter starts
    // with 3 and 4. List order matters: the earlier bitmaps must be finished before they are
    // combined here.
    records.Assign(liveRecords_);
    if (rangeRecords_.RecordCount > 0) records.AndWith(rangeRecords_);
    if (filter.Option1 != 0 && filter.OptimizeLevel != kOptimizeFully) {
      for (size_t j = 0; j < i; ++j)
        if (filters_[j]->Active && filters_[j]->Records != nullptr) records.AndWith(*filters_[j]->Records);
    }
    if (slots > 0) filter.Evaluate();
  }
  filterBitmapsReady_ = true;
  filterBitmapsStale_ = false;
  SnapshotFilterCounters();
}

// Reuses the live and range bitmaps instead of building them, which is why it falls back to the
// full rebuild when they are not ready. The visible set is left to CombineFilterBitmaps.
void TDataCursor::RebuildFilterBitmap(TFilter* filter) {
  if (!filterBitmapsReady_ || filter == nullptr) return RebuildAllFilterBitmaps();
  if (rebuildingFilters_ || !FiltersEngaged() || !filter->Active || filter->Records == nullptr) return;
  rebuildingFilters_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{rebuildingFilters_};
  TRecordsBitmap& records = *filter->Records;
  records.Assign(liveRecords_);
  if (rangeRecords_.RecordCount > 0) records.AndWith(rangeRecords_);
  if (filter->Option1 != 0 && filter->OptimizeLevel != kOptimizeFully) {
    for (const auto& other : filters_) {
      if (other.get() == filter) break;
      if (other->Active && other->Records != nullptr) records.AndWith(*other->Records);
    }
  }
  if (records.RecordCount > 0) filter->Evaluate();
}

void TDataCursor::CombineFilterBitmaps() {
  if (rebuildingFilters_ || combiningFilters_ || !FiltersEngaged()) return;
  combiningFilters_ = true;
  // One pass over all the sets' words.
  std::vector<const TRecordsBitmap*> sets{&liveRecords_};
  // A range bitmap with no records is taken as no range being set, not as an empty range, so it is
  // left out; the same test is used wherever the range is applied.
  if (rangeRecords_.RecordCount > 0) sets.push_back(&rangeRecords_);
  for (const auto& filter : filters_)
    if (filter->Active && filter->Records != nullptr) sets.push_back(filter->Records);
  // The intersection also yields the number of visible records, so both are set together.
  visibleCount_ = visibleRecords_.AssignIntersection(sets);
  combiningFilters_ = false;
}

// Remembers the change counts of the data and index files the bitmaps were built for. A count that
// differs later means the tables changed without the bitmaps being updated.
void TDataCursor::SnapshotFilterCounters() {
  filterDataCounter_ = table_->DataFile().GetChangeCount();
  filterIndexCounter_ = table_->IndexFile().GetChangeCount();
}

bool TDataCursor::FilterBitmapsCurrent() const {
  if (!FiltersEngaged()) return true;
  return filterBitmapsReady_ && !filterBitmapsStale_ && filterDataCounter_ == table_->DataFile().GetChangeCount() &&
         filterIndexCounter_ == table_->IndexFile().GetChangeCount();
}

// The exact opposite of FilterBitmapsCurrent, so a condition added to one must be added to the
// other.
bool TDataCursor::FilterBitmapsStale() const {
  // Asked by every guarded step: the filters are looked at once.
  if (!FiltersEngaged()) return false;
  return !filterBitmapsReady_ || filterBitmapsStale_ || filterDataCounter_ != table_->DataFile().GetChangeCount() ||
         filterIndexCounter_ != table_->IndexFile().GetChangeCount();
}

void TDataCursor::RefreshFilterBitmaps() {
  RebuildAllFilterBitmaps();
  CombineFilterBitmaps();
}

// Inactive filters are passed over: activating one rebuilds its bitmap from the live records,
// which gives it the right size then.
void TDataCursor::GrowFilterBitmaps(int32_t slots) {
  GrowBitmap(liveRecords_, slots);
  if (rangeRecords_.RecordCount > 0) GrowBitmap(rangeRecords_, slots);
  GrowBitmap(visibleRecords_, slots);
  for (const auto& filter : filters_)
    if (filter->Active && filter->Records != nullptr) GrowBitmap(*filter->Records, slots);
}

// Keeps all bitmaps right for one written record without a rebuild. If the caller reports them as
// not current, or they are not ready, patching one bit would not make them right, so they are only
// marked stale.
void TDataCursor::UpdateFilterBitsForRecord(int32_t number, const uint8_t* record, bool current) {
  if (!FiltersEngaged() || number < 1) return;
  if (!current || !filterBitmapsReady_) {
    filterBitmapsStale_ = true;
    return;
  }
  GrowFilterBitmaps(std::max(number, table_->DataFile().GetSlotCount()));
  bool visible = true;
  if (rangeRecords_.RecordCount > 0 && keys_ != nullptr) {
    std::vector<uint8_t> key(kMaxKeyBytes, 0);
    // Whether the record lies in the range depends on its key in the active index, so the key is
    // built from the new record contents.
    keys_->BuildKey(record, key.data());
    const bool inside = InRange(key.data());
    SetRecordBit(rangeRecords_, number, inside);
    visible = inside;
  }
  SetRecordBit(liveRecords_, number, true);
  for (const auto& filter : filters_) {
    if (!filter->Active) continue;
    // Runs even when the record is already known to be hidden, because each filter's bitmap must
    // stay correct by itself for later intersections.
    filter->AddRecord(number, record);
    visible = visible && IsRecordBitSet(*filter->Records, number);
  }
  const bool was = IsRecordBitSet(visibleRecords_, number);
  SetRecordBit(visibleRecords_, number, visible);
  // A record that becomes visible adds 1, one that is no longer visible gives 0 - 1 = -1, and an
  // unchanged state adds 0.
  visibleCount_ += (visible ? 1 : 0) - (was ? 1 : 0);
  // Takes in the counts as they stand after this change; otherwise the change just applied would
  // make the bitmaps look stale.
  SnapshotFilterCounters();
}

void TDataCursor::ClearFilterBitsForRecord(int32_t number, bool current) {
  if (!FiltersEngaged() || number < 1) return;
  if (!current || !filterBitmapsReady_) {
    filterBitmapsStale_ = true;
    return;
  }
  SetRecordBit(liveRecords_, number, false);
  SetRecordBit(rangeRecords_, number, false);
  for (const auto& filter : filters_)
    if (filter->Active) filter->RemoveRecord(number);
  // Only a record that was visible lowers the count.
  if (IsRecordBitSet(visibleRecords_, number)) {
    visibleRecords_.Exclude(number);
    --visibleCount_;
  }
  SnapshotFilterCounters();
}

// Filters are added in list order, so the clone keeps the same sequence, and only those active
// here are activated there.
void TDataCursor::CopyFiltersTo(TDataCursor& clone) const {
  const TCursorLink* own = this;
  for (const auto& filter : filters_) {
    TFilter* copy = nullptr;
    if (filter->IsCallbackFilter) {
      copy = clone.AddFilter(filter->CallbackData, {}, false, false, filter->CountRanges != 0, filter->Option2 != 0,
                             filter->Option1 != 0, filter->Callback);
    } else {
      TExpTree tree = CopyExpression(filter->Expression);
      // Columns read the clone's records.
      std::function<void(TExpToken*)> rebind = [&](TExpToken* node) {
        if (node == nullptr) return;
        // Only nodes linked to this cursor are redirected; links to other cursors stay as they
        // are.
        if (node->Cursor == own) node->Cursor = static_cast<TCursorLink*>(&clone);
        rebind(node->Left);
        rebind(node->Right);
        rebind(node->Third);
        for (TExpToken* argument : node->Args) rebind(argument);
      };
      rebind(tree.get());
      // The tree was already prepared, so the two text options are passed as false. The clone's
      // filter owns the copy, hence the release.
      copy = clone.AddFilter(filter->CallbackData, {}, false, false, filter->CountRanges != 0, filter->Option2 != 0,
                             filter->Option1 != 0, {}, true, tree.release());
    }
    if (filter->Active) clone.ActivateFilter(copy);
  }
}

// Reads the visible set without checking that it is current, so the bitmaps must have been
// refreshed before. In physical order it answers false whatever the bitmaps hold.
bool TDataCursor::HiddenByFilter(int32_t record) const {
  if (!FiltersEngaged() || PhysicalOrder()) return false;
  return !IsRecordBitSet(visibleRecords_, record);
}

}  // namespace vt::tables
