// The full-text index of the companion library: one SQLite database in the
// index folder with an FTS5 table of the documents' texts.
//
// Layout of "documents.db":
//   documents(name TEXT PRIMARY KEY, date INTEGER, extra_a TEXT,
//             extra_b TEXT, ids TEXT)  one row per document, keyed by its
//                                      lower-case file name
//   texts USING fts5(body)             the document's words; rowid equals
//                                      the documents row's rowid
//   counters(name TEXT PRIMARY KEY, value INTEGER)
//                                      "added": documents added,
//                                      "same": checks that found the stored
//                                      document unchanged
// Texts are UTF-8 inside, UTF-16 at the library's entry points.
//
// A TFullTextStore is one open connection; not thread-safe (the library
// serialises its calls).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::fulltext {

inline constexpr char kDatabaseName[] = "documents.db";

// One stored document's name, date and ID list.
struct TStoredDocument {
  std::string Name;
  int32_t Date = 0;
  std::string Ids;
};

class TFullTextStore {
 public:
  TFullTextStore() = default;
  ~TFullTextStore();
  TFullTextStore(const TFullTextStore&) = delete;
  TFullTextStore& operator=(const TFullTextStore&) = delete;

  // Opens the database of `folder`, creating the folder and the tables when
  // `create`. False when it cannot (or does not exist without `create`).
  bool Open(const std::string& folder, bool create);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  bool Begin();
  bool Commit();

  std::optional<TStoredDocument> Find(const std::string& name);
  bool Remove(const std::string& name);
  // Replaces the document of that name. False on failure.
  bool Add(const std::string& name, const std::string& text, const std::string& extraA, const std::string& extraB,
           const std::string& ids, int32_t date);
  bool Optimize();
  void Count(const char* counter);
  int64_t Counter(const char* counter);
  int64_t DocumentCount();
  std::vector<TStoredDocument> Documents();
  // Documents holding every word of `query` (the words as FTS5 terms),
  // sorted by name; empty for an empty query.
  std::vector<TStoredDocument> Search(const std::string& query);

 private:
  bool Execute(const char* sql);

  sqlite3* db_ = nullptr;
};

// The FTS5 query that asks for every word of `text` (each quoted).
std::string WordsQuery(const std::string& text);

}  // namespace vt::fulltext
