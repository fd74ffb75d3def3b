/*
 * Keeps documents and their searchable text in one SQLite database inside a folder. Each document
 * has a row in `documents` and its text in the fts5 table `texts` under the same rowid, which is
 * how Search gets from a match back to a name. Open must succeed first: on a closed store
 * statements are not prepared, and the methods report failure or give nothing. Writers can put
 * Begin and Commit around several calls to make them one transaction.
 */
#include "companions/fulltext/fulltext_store.h"

#include <filesystem>

namespace vt::fulltext {

namespace {

// Runs at every Open, so each statement must do no harm to a database that already has its tables.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS documents(name TEXT PRIMARY KEY, date INTEGER, extra_a TEXT, extra_b TEXT, "
    "ids TEXT);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS texts USING fts5(body, tokenize='unicode61');"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER);";
// A reader waits this long for a writer in another process.
constexpr int kBusyTimeoutMs = 10000;

// A prepared statement, finalised when it goes.
class TStatement {
 public:
  // A statement that fails to prepare stays null, and Step then returns SQLITE_ERROR, so callers
  // need to check only Step.
  TStatement(sqlite3* db, const char* sql) {
    if (db != nullptr) sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  // Parameters count from 1, while the columns below count from 0. SQLITE_TRANSIENT makes SQLite
  // copy the value, so a temporary may be bound.
  TStatement& Text(int at, const std::string& value) {
    sqlite3_bind_text(stmt_, at, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Int(int at, int64_t value) {
    sqlite3_bind_int64(stmt_, at, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // The text is fetched before its byte count, so that the count is that of the UTF-8 form. A NULL
  // column reads as an empty string.
  std::string ColumnText(int at) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, at));
    return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, at))) : std::string();
  }
  int64_t ColumnInt(int at) { return sqlite3_column_int64(stmt_, at); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

TFullTextStore::~TFullTextStore() {
  Close();
}

// Closes a database opened earlier. Without `create` a missing file is a failure and nothing is
// made on disk.
bool TFullTextStore::Open(const std::string& folder, bool create) {
  Close();
  const std::string path = folder + "/" + kDatabaseName;
  std::error_code error;
  if (create) {
    std::filesystem::create_directories(folder, error);
  } else if (!std::filesystem::exists(path, error)) {
    return false;
  }
  const int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
  // SQLite usually hands back a handle even when opening fails, hence the Close. NOMUTEX means
  // that two threads must not use this connection at the same time.
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    Close();
    return false;
  }
  // Set before the schema runs, as that may already meet another process's lock.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (!Execute(kSchema)) {
    Close();
    return false;
  }
  return true;
}

void TFullTextStore::Close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool TFullTextStore::Execute(const char* sql) {
  return db_ != nullptr && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// IMMEDIATE takes the write lock at once, so the wait for another writer comes here and not at the
// first write inside the transaction.
bool TFullTextStore::Begin() {
  return Execute("BEGIN IMMEDIATE");
}
bool TFullTextStore::Commit() {
  return Execute("COMMIT");
}

// Gives nothing both for an unknown name and for a failed statement.
std::optional<TStoredDocument> TFullTextStore::Find(const std::string& name) {
  TStatement s(db_, "SELECT date, ids FROM documents WHERE name = ?");
  s.Text(1, name);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return TStoredDocument{name, static_cast<int32_t>(s.ColumnInt(0)), s.ColumnText(1)};
}

// The text goes first because its rowid is looked up through the document's row; the other order
// would leave the text behind. True means that a document was really deleted, as deleting nothing
// also ends in SQLITE_DONE.
bool TFullTextStore::Remove(const std::string& name) {
  TStatement text(db_, "DELETE FROM texts WHERE rowid = (SELECT rowid FROM documents WHERE name = ?)");
  text.Text(1, name);
  if (text.Step() != SQLITE_DONE) return false;
  TStatement row(db_, "DELETE FROM documents WHERE name = ?");
  row.Text(1, name);
  return row.Step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

bool TFullTextStore::Add(const std::string& name, const std::string& text, const std::string& extraA,
                         const std::string& extraB, const std::string& ids, int32_t date) {
  // Makes Add replace a document of the same name. For a new name Remove returns false, which is
  // no error here.
  Remove(name);
  TStatement row(db_, "INSERT INTO documents(name, date, extra_a, extra_b, ids) VALUES(?, ?, ?, ?, ?)");
  row.Text(1, name).Int(2, date).Text(3, extraA).Text(4, extraB).Text(5, ids);
  if (row.Step() != SQLITE_DONE) return false;
  TStatement body(db_, "INSERT INTO texts(rowid, body) VALUES(?, ?)");
  // Ties the text to the row just inserted; another insert in between would change this rowid.
  body.Int(1, sqlite3_last_insert_rowid(db_)).Text(2, text);
  if (body.Step() != SQLITE_DONE) return false;
  Count("added");
  return true;
}

// An fts5 command written as an insert into the column named after the table; it merges the
// index's segments.
bool TFullTextStore::Optimize() {
  return Execute("INSERT INTO texts(texts) VALUES('optimize')");
}

// The first call stores 1 and later ones add 1. The result is not looked at, so a failed count
// does not fail Add.
void TFullTextStore::Count(const char* counter) {
  TStatement s(db_, "INSERT INTO counters(name, value) VALUES(?, 1) ON CONFLICT(name) DO UPDATE SET value = value + 1");
  s.Text(1, counter).Step();
}

// A counter never raised and a failed read both give 0; DocumentCount tells failure apart with -1.
int64_t TFullTextStore::Counter(const char* counter) {
  TStatement s(db_, "SELECT value FROM counters WHERE name = ?");
  s.Text(1, counter);
  return s.Step() == SQLITE_ROW ? s.ColumnInt(0) : 0;
}

int64_t TFullTextStore::DocumentCount() {
  TStatement s(db_, "SELECT count(*) FROM documents");
  return s.Step() == SQLITE_ROW ? s.ColumnInt(0) : -1;
}

std::vector<TStoredDocument> TFullTextStore::Documents() {
  std::vector<TStoredDocument> documents;
  TStatement s(db_, "SELECT name, date, ids FROM documents ORDER BY name");
  while (s.Step() == SQLITE_ROW) {
    documents.push_back({s.ColumnText(0), static_cast<int32_t>(s.ColumnInt(1)), s.ColumnText(2)});
  }
  return documents;
}

std::vector<TStoredDocument> TFullTextStore::Search(const std::string& query) {
  std::vector<TStoredDocument> documents;
  const std::string match = WordsQuery(query);
  // A query of blanks alone has no words and finds nothing, without asking the database.
  if (match.empty()) return documents;
  TStatement s(db_,
               "SELECT d.name, d.date, d.ids FROM texts JOIN documents d ON d.rowid = texts.rowid "
               "WHERE texts MATCH ? ORDER BY d.name");
  s.Text(1, match);
  while (s.Step() == SQLITE_ROW) {
    documents.push_back({s.ColumnText(0), static_cast<int32_t>(s.ColumnInt(1)), s.ColumnText(2)});
  }
  return documents;
}

// Quotes each word so that fts5 takes signs and words such as AND or * as text, not as operators;
// strings side by side must all match. A quote inside a word is doubled: say "hi" becomes "say"
// """hi""".
std::string WordsQuery(const std::string& text) {
  std::string query;
  size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    size_t end = start;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > start) {
      std::string word = "\"";
      for (size_t i = start; i < end; ++i) word += text[i] == '"' ? std::string("\"\"") : std::string(1, text[i]);
      query += (query.empty() ? "" : " ") + word + "\"";
    }
    start = end;
  }
  return query;
}

}  // namespace vt::fulltext
