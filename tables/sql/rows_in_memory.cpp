// GROUP BY and ORDER BY ... TOP without a sort over every row read. The
// result must stay exactly what the result table's sort gives: groups are
// formed in key order from their rows in the order read (the order the
// sort accumulates them in, so that sums round the same way), and TOP keeps
// the rows the sort would keep before the table sorts just those.
#include "tables/sql/rows_in_memory.h"

#include <algorithm>

namespace vt::sql {

using namespace vt::tables;

namespace {

// ORDER BY ... TOP holds at most this many rows; a larger TOP sorts the
// table.
constexpr int32_t kTopRowsInMemory = 4096;

}  // namespace

bool TPreparedQuery::StartRowsInMemory() {
  rowsInMemory_.reset();
  if (Distinct || HasBlobColumns || AggregateOnly) return false;
  std::vector<std::pair<uint16_t, bool>> fields;
  std::unique_ptr<TRowsInMemory> rows;
  bool caseInsensitive = false;
  if (HasGroupBy) {
    // A TOP over the groups themselves, and running sums, which carry one
    // group's total into the next, stay with the sort.
    if (TopCount >= 0 && (!HasOrderBy || OrderByFromGrouping)) return false;
    for (const std::unique_ptr<TResultField>& field : ResultFields) {
      if (field->Aggregate == TAggregate::RunSum) return false;
    }
    for (const std::unique_ptr<TGroupByField>& item : GroupByFields) {
      fields.emplace_back(static_cast<uint16_t>(item->ColumnNumber), false);
    }
    rows = std::make_unique<TRowsInMemory>(TRowsInMemory::TKind::Groups);
  } else {
    // The ORDER BY of a UNION orders the merged rows.
    if (!HasOrderBy || OrderByFromGrouping || TopCount < 0 || TopCount > kTopRowsInMemory || HasUnion || IsUnionPart) {
      return false;
    }
    for (const std::unique_ptr<TOrderByField>& item : OrderByFields) {
      fields.emplace_back(static_cast<uint16_t>(item->ColumnNumber), item->Descending);
    }
    caseInsensitive = OrderByNoCase;
    rows = std::make_unique<TRowsInMemory>(TRowsInMemory::TKind::Top);
    // The sort writes a row before it tests the limit: TOP 0 keeps one.
    rows->keep = static_cast<size_t>(std::max(TopCount, 1));
  }
  if (!rows->order.Load(*resultCursor_, fields, caseInsensitive)) return false;
  rows->fields = std::move(fields);
  rows->key.assign(rows->order.KeySize(), 0);
  rowsInMemory_ = std::move(rows);
  return true;
}

void TPreparedQuery::KeepRowInMemory(const uint8_t* record) {
  TRowsInMemory& rows = *rowsInMemory_;
  rows.order.BuildKey(record, rows.key.data());
  const size_t size = resultCursor_->RecordBufferSize();
  if (rows.kind == TRowsInMemory::TKind::Groups) {
    auto found = rows.groups.find(rows.key);
    if (found != rows.groups.end()) {
      AccumulateAggregates(false, record, found->second.data());
      return;
    }
    if (rows.groups.size() >= GroupsInMemoryLimit) {
      // Beyond the limit new groups are left to the table's sort; a key
      // held here never goes there, so no group is split.
      std::vector<uint8_t> copy(record, record + size);
      AppendResultRow(copy.data());
      rows.spilled = true;
      return;
    }
    std::vector<uint8_t>& group =
        rows.groups.emplace(rows.key, std::vector<uint8_t>(record, record + size)).first->second;
    AccumulateAggregates(true, group.data(), group.data());
    return;
  }
  // The heap's first row is the last of the rows kept; a row with its key
  // comes later than every kept row and so after it.
  auto later = [&rows](const TRowsInMemory::TKeptRow& a, const TRowsInMemory::TKeptRow& b) {
    const int order = rows.order.Compare(a.key.data(), b.key.data());
    return order != 0 ? order < 0 : a.arrival < b.arrival;
  };
  const int64_t arrival = rows.arrivals++;
  if (rows.kept.size() < rows.keep) {
    rows.kept.push_back({rows.key, arrival, std::vector<uint8_t>(record, record + size)});
    std::push_heap(rows.kept.begin(), rows.kept.end(), later);
    return;
  }
  if (rows.order.Compare(rows.key.data(), rows.kept.front().key.data()) >= 0) return;
  std::pop_heap(rows.kept.begin(), rows.kept.end(), later);
  TRowsInMemory::TKeptRow& slot = rows.kept.back();
  slot.key = rows.key;
  slot.arrival = arrival;
  slot.row.assign(record, record + size);
  std::push_heap(rows.kept.begin(), rows.kept.end(), later);
}

void TPreparedQuery::FinishRowsInMemory() {
  TRowsInMemory& rows = *rowsInMemory_;
  if (rows.kind == TRowsInMemory::TKind::Top) {
    // Appended in the order read, the table's sort then orders the rows
    // kept exactly as it would have ordered them among all rows.
    std::sort(rows.kept.begin(), rows.kept.end(),
              [](const TRowsInMemory::TKeptRow& a, const TRowsInMemory::TKeptRow& b) { return a.arrival < b.arrival; });
    for (TRowsInMemory::TKeptRow& row : rows.kept) AppendResultRow(row.row.data());
    rowsInMemory_.reset();
    return;
  }
  if (rows.spilled) SortResult(rows.fields, -1, false, false, true);
  for (auto& [key, group] : rows.groups) {
    if (HasAverage) FinishAverages(group.data());
    if (!TestHaving(group.data())) continue;
    AppendResultRow(group.data());
  }
  // The groups of the sort and those held here are put in key order.
  if (rows.spilled) SortResult(rows.fields, -1, false, false, false);
  rowsInMemory_.reset();
}

}  // namespace vt::sql
