// What expression evaluation needs of a table cursor: the record count of a
// sub-select's result, text search over a column and the last
// auto-increment value of a table. The table cursor implements it; the
// evaluator only calls it, on the thread that owns the cursor.
#pragma once

#include <cstdint>
#include <string_view>

namespace vt::tables {

class TEvaluationCursor;

// What a token's `Cursor` points at: a table cursor or an SQL source table.
// Whoever stores an object there stores it as a TCursorLink pointer.
class TCursorLink {
 public:
  virtual ~TCursorLink() = default;
  // The table cursor behind the object; null when it has none (yet).
  virtual TEvaluationCursor* LinkedCursor() = 0;
  // Whether the object is an SQL source table (LASTAUTOINC and
  // IDENT_CURRENT read only through one).
  virtual bool IsSourceTable() const = 0;
};

class TEvaluationCursor : public TCursorLink {
 public:
  // Records visible through the cursor (the filter's count when a filter
  // is active).
  virtual int32_t GetRecordCount() = 0;
  // Whether every search word that is not a stop word occurs among the
  // words of `columnText` (a word ending in "*" matching by prefix), under
  // the table's text-index settings for field `fieldNo`.
  virtual bool TextSearchMatch(uint16_t fieldNo, std::string_view searchText, std::string_view columnText) = 0;
  // The number of occurrences of the search words among the column's words.
  virtual int32_t TextOccurrenceCount(uint16_t fieldNo, std::string_view searchText, std::string_view columnText) = 0;
  // The last auto-increment value of the cursor's table.
  virtual int32_t GetLastAutoIncValue() = 0;

  TEvaluationCursor* LinkedCursor() override { return this; }
  bool IsSourceTable() const override { return false; }
};

// The cursor behind a token's `Cursor` reference; null for none.
inline TCursorLink* CursorLinkOf(void* cursor) {
  return static_cast<TCursorLink*>(cursor);
}

}  // namespace vt::tables
