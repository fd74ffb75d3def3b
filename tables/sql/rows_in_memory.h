// The rows a GROUP BY or an ORDER BY ... TOP holds in memory while the row
// loop runs, so that the result table receives only its groups or its
// first rows instead of every row read and a sort over all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "tables/sql/prepared_query.h"
#include "tables/sql/result_key_order.h"

namespace vt::sql {

struct TPreparedQuery::TRowsInMemory {
  enum class TKind : uint8_t { Groups, Top };
  struct TKeyLess {
    const TResultKeyOrder* order;
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
      return order->Compare(a.data(), b.data()) < 0;
    }
  };
  // A row kept for TOP: its key and its place among the rows read.
  struct TKeptRow {
    std::vector<uint8_t> key;
    int64_t arrival = 0;
    std::vector<uint8_t> row;
  };

  explicit TRowsInMemory(TKind kind) : kind(kind), groups(TKeyLess{&order}) {}
  TRowsInMemory(const TRowsInMemory&) = delete;
  TRowsInMemory& operator=(const TRowsInMemory&) = delete;

  TKind kind;
  TResultKeyOrder order;
  std::vector<std::pair<uint16_t, bool>> fields;
  std::vector<uint8_t> key;  // the key of the row at hand
  // Groups: each key's group record, in key order.
  std::map<std::vector<uint8_t>, std::vector<uint8_t>, TKeyLess> groups;
  bool spilled = false;
  // Top: a heap of at most `keep` rows whose first element is the last of
  // them in the sort's order.
  std::vector<TKeptRow> kept;
  size_t keep = 0;
  int64_t arrivals = 0;
};

}  // namespace vt::sql
