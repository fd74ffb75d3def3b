// The main window's file map and path cache over real tables: every
// statement it sends, run through the query component as the window runs
// them (a new query per statement, opened and read or executed, then freed).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tables/dataset/stream.h"
#include "tables/components/vtdb_query.h"
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table_test_support.h"
#include "tables/errors/engine_error.h"
#include "tables/sql/file_map_statements_test_support.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {
namespace {

using namespace vt::tables;
using platform::TBytes;
using platform::TFieldType;
using testing::TFileMapEntryPresence;
using testing::TFileMapStatements;
using testing::TPathCacheStatements;

// The fixture's session, both tables and every query built by TFileMapUser carry this one name, so
// they all work in the same session. A query given another name would not share it.
constexpr char kFileSession[] = "FileSession";

// A thumbnail as the window stores it: a picture that writes its bitmap
// file image to a stream.
class TThumb : public platform::TStreamPersist {
 public:
  explicit TThumb(std::string bytes) : bytes_(std::move(bytes)) {}
  // Writes by size and not up to a terminator, so zero bytes inside the picture go out with the
  // rest.
  void SaveToStream(platform::TStream& stream) const override {
    stream.Write(bytes_.data(), static_cast<int64_t>(bytes_.size()));
  }

 private:
  std::string bytes_;
};

// One entry as StoreFileMapEntry takes it. An insert stores the strings and numbers as they stand,
// while an update reads an empty string, a number of 0 or less, or a null thumb as "not given";
// rotateAngle alone has no such mark. The thumb is borrowed and has to outlive the call.
struct TFileMapEntry {
  std::string url;
  std::string path;
  std::string mime;
  int32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  const TThumb* thumb = nullptr;
  double scale = 0;
  double rotateAngle = 0;
};

// The window's operations on one project's file map and on the path cache,
// each statement on a query of its own.
class TFileMapUser {
 public:
  // The folders serve as database names: `folder` for the file map's queries, `cacheFolder` for
  // those of the path cache. The table name goes only into the statement texts.
  TFileMapUser(std::string folder, std::string table, std::string cacheFolder)
      : folder_(std::move(folder)), cacheFolder_(std::move(cacheFolder)), statements_(std::move(table)) {}

  const TFileMapStatements& Statements() const { return statements_; }

  // Counts the rows of the path first and inserts only when there are none. One row or several
  // lead to the update, whose condition is the path, so all rows of that path change together.
  void StoreFileMapEntry(const TFileMapEntry& entry) {
    const int rows = CountRows(statements_.SelectEntry(entry.path));
    if (rows == 0) {
      // The parameters are filled by position, so the indexes below must follow the order of the
      // placeholders in InsertEntry: 6 is Scale, 7 RotateAngle and 8 Thumb, although the entry's
      // own fields hold the thumb before the scale.
      Run(statements_.InsertEntry(), true, [&](TVTDBQuery& query) {
        platform::TParams& params = query.Params();
        params[0].SetAsString(entry.url);
        params[1].SetAsString(entry.path);
        params[2].SetAsString(entry.mime);
        params[3].SetAsInteger(entry.size);
        params[4].SetAsInteger(entry.width);
        params[5].SetAsInteger(entry.height);
        params[6].SetAsFloat(entry.scale);
        params[7].SetAsFloat(entry.rotateAngle);
        if (entry.thumb != nullptr) {
          params[8].Assign(*entry.thumb);
        } else {
          // Without a picture the parameter is explicitly made a BLOB and cleared, so the new row
          // holds null there and can be found with IS NULL.
          params[8].SetDataType(TFieldType::ftBlob);
          params[8].Clear();
        }
      });
      return;
    }
    // These flags are used twice: UpdateEntry writes a clause for each one set, and the lambda
    // below fills a parameter for each one set. Both must go by the same flags, or a name would be
    // looked up that the text does not contain. With size 0, for example, there is neither a
    // SizeField clause nor an S parameter.
    TFileMapEntryPresence present;
    present.url = !entry.url.empty();
    present.path = !entry.path.empty();
    present.mime = !entry.mime.empty();
    present.size = entry.size > 0;
    present.width = entry.width > 0;
    present.height = entry.height > 0;
    present.scale = entry.scale > 0;
    present.thumb = entry.thumb != nullptr;
    // entry.path is both the condition and the new value of PathField, so this update does not
    // move a row; SetFileMapPath does that.
    Run(statements_.UpdateEntry(present, entry.path), true, [&](TVTDBQuery& query) {
      if (present.url) query.ParamByName("URL").SetAsString(entry.url);
      if (present.path) query.ParamByName("Path").SetAsString(entry.path);
      if (present.mime) query.ParamByName("M").SetAsString(entry.mime);
      if (present.size) query.ParamByName("S").SetAsInteger(entry.size);
      if (present.width) query.ParamByName("W").SetAsInteger(entry.width);
      if (present.height) query.ParamByName("H").SetAsInteger(entry.height);
      if (present.scale) query.ParamByName("Sc").SetAsFloat(entry.scale);
      // Filled without a flag because UpdateEntry writes the RotateAngle clause every time. An
      // angle of 0 therefore overwrites the stored one.
      query.ParamByName("RA").SetAsFloat(entry.rotateAngle);
      if (present.thumb) query.ParamByName("Thumb").Assign(*entry.thumb);
    });
  }

  // The stored thumbnail's bytes; empty unless exactly one row holds one.
  std::string LoadFileMapThumb(const std::string& path) {
    std::string bytes;
    Read(statements_.SelectThumb(path), [&](TVTDBQuery& query) {
      // The bytes are copied as a range, so zeros inside the picture are kept. A null field ends
      // as an empty string.
      const TBytes blob = query.FieldByName("ThumbField")->AsBytes();
      bytes.assign(blob.begin(), blob.end());
    });
    return bytes;
  }
  std::pair<int32_t, int32_t> GetFileMapDimensions(const std::string& path) {
    // The -1 pair stays when no single row answers, which sets that case apart from a stored size
    // of 0 by 0.
    std::pair<int32_t, int32_t> size{-1, -1};
    Read(statements_.SelectDimensions(path), [&](TVTDBQuery& query) {
      size = {query.FieldByName("WidthField")->AsInteger(), query.FieldByName("HeightField")->AsInteger()};
    });
    return size;
  }
  // The numbers and the path stand in the text itself, so there are no parameters: nullptr takes
  // the place of the setter, and parameter checking is off.
  void SetFileMapDimensions(const std::string& path, int32_t width, int32_t height) {
    Run(statements_.UpdateDimensions(path, width, height), false, nullptr);
  }
  std::string GetFileMapMIME(const std::string& path) { return ReadText(statements_.SelectMime(path), "MIMEField"); }
  // Answers 0 when no single row matches, so a stored 0 and a missing entry look the same to the
  // caller.
  int64_t GetFileMapSize(const std::string& path) {
    int64_t size = 0;
    Read(statements_.SelectSize(path), [&](TVTDBQuery& query) { size = query.FieldByName("SizeField")->AsInteger(); });
    return size;
  }
  std::string GetFileMapURL(const std::string& path) { return ReadText(statements_.SelectUrl(path), "URLField"); }
  // The URL travels as a parameter while the path is a literal in the same text. Parameter
  // checking is on, so this relies on a ":" within the quoted path being left alone.
  void SetFileMapURL(const std::string& path, const std::string& url) {
    Run(statements_.UpdateUrl(path), true, [&](TVTDBQuery& query) { query.ParamByName("U").SetAsString(url); });
  }
  // With no single row the answer is 1.0, not 0.
  double GetFileMapScale(const std::string& path) { return ReadFloat(statements_.SelectScale(path), "Scale", 1.0); }
  void SetFileMapScale(const std::string& path, double scale) {
    Run(statements_.UpdateScale(path), true, [&](TVTDBQuery& query) { query.Params()[0].SetAsFloat(scale); });
  }
  double GetFileMapRotateAngle(const std::string& path) {
    return ReadFloat(statements_.SelectRotateAngle(path), "RotateAngle", 0.0);
  }
  void SetFileMapRotateAngle(const std::string& path, double angle) {
    Run(statements_.UpdateRotateAngle(path), true, [&](TVTDBQuery& query) { query.Params()[0].SetAsFloat(angle); });
  }
  // The new path is a parameter and the old one a literal in the condition. All rows of the old
  // path move together.
  void SetFileMapPath(const std::string& oldPath, const std::string& newPath) {
    Run(statements_.UpdatePath(oldPath), true, [&](TVTDBQuery& query) { query.Params()[0].SetAsString(newPath); });
  }
  // The result says only that the statement ran, not that a row was there; a failing statement
  // leaves by exception.
  bool DeleteFileMapEntry(const std::string& path) {
    Run(statements_.DeleteEntry(path), false, nullptr);
    return true;
  }
  // Exactly one row is asked for, so a path stored twice answers false, although StoreFileMapEntry
  // would treat it as present.
  bool FileMapHasPath(const std::string& path) { return CountRows(statements_.SelectPath(path)) == 1; }

  // Every row whose path is `oldPath` or lies below it (compared with case)
  // takes `newPath` in place of that beginning.
  void RenameFileMapPaths(const std::string& oldPath, const std::string& newPath) {
    // This query stays open during the walk, while each matching row is changed through a separate
    // query made by SetFileMapPath.
    std::unique_ptr<TVTDBQuery> query = NewQuery(statements_.SelectAllByPath(), false);
    query->Open();
    for (query->First(); !query->Eof(); query->Next()) {
      const std::string path = query->FieldByName("PathField")->AsString();
      // The rfind from position 0 is a "begins with" test. The added slash ends the match at a
      // folder boundary: for "/a/b" it accepts "/a/b/x.jpg" but not "/a/bb/y.jpg" or "/a/b.jpg".
      // The folder's own row needs the separate equality test.
      if (path != oldPath && path.rfind(oldPath + "/", 0) != 0) continue;
      // The rest after the old beginning is kept, slash included. Renaming "/a/b" to "/a/c" cuts
      // "/a/b/c/z.jpg" after 4 characters and gives "/a/c" + "/c/z.jpg". For the folder's own row
      // the rest is empty.
      SetFileMapPath(path, newPath + path.substr(oldPath.size()));
      // The cache is asked for the row's own old path, so an entry goes only if a file map row had
      // exactly that path.
      DeleteFromPathCache(path);
    }
  }

  // The path cache.
  bool AddToPathCache(const std::string& folder, const std::string& name, int64_t parent) {
    RunCache(TPathCacheStatements::Insert(folder, name, parent));
    return true;
  }
  // The folder's node handle, -1 unless exactly one distinct one is known.
  int64_t GetPathCacheParent(const std::string& folder) {
    // The select is distinct, so the record count is the number of different parents, not of rows.
    // Two rows with the same handle count as 1 and give it; two with different handles count as 2
    // and give -1. AsLargeInt keeps all 64 bits.
    std::unique_ptr<TVTDBQuery> query = NewCacheQuery(TPathCacheStatements::SelectParent(folder));
    query->Open();
    return query->RecordCount() == 1 ? query->FieldByName("Parent")->AsLargeInt() : -1;
  }
  // Looks the folder up first and runs no delete when the answer is negative, which is how false
  // comes to mean "not known". The delete removes all rows of the folder.
  bool DeleteFromPathCache(const std::string& folder) {
    if (GetPathCacheParent(folder) < 0) return false;
    RunCache(TPathCacheStatements::Delete(folder));
    return true;
  }
  // Returns -1 without running the statement when the old folder is not known, otherwise the
  // number of rows changed. A known folder can thus still answer 0.
  int32_t UpdatePathCache(const std::string& oldFolder, const std::string& newFolder, int64_t parent,
                          const std::string& name) {
    if (GetPathCacheParent(oldFolder) < 0) return -1;
    return RunCache(TPathCacheStatements::Update(oldFolder, newFolder, parent, name));
  }

  // Cache statements carry their values as literals, so parameter checking is off. It is set
  // before the text is added, so that it already holds when the text arrives.
  std::unique_ptr<TVTDBQuery> NewCacheQuery(const std::string& sql) {
    auto query = std::make_unique<TVTDBQuery>(nullptr);
    query->SetSessionName(kFileSession);
    query->SetDatabaseName(cacheFolder_);
    query->SetParamCheck(false);
    query->SQL().Add(sql);
    return query;
  }
  // `paramCheck` must be true for a text whose placeholders are to be filled and false for one
  // with literals only. The caller owns the query and frees it by letting go of the pointer.
  std::unique_ptr<TVTDBQuery> NewQuery(const std::string& sql, bool paramCheck) {
    auto query = std::make_unique<TVTDBQuery>(nullptr);
    query->SetSessionName(kFileSession);
    query->SetDatabaseName(folder_);
    query->SetParamCheck(paramCheck);
    query->SQL().Add(sql);
    return query;
  }

 private:
  template <typename TSetParams>
  int32_t Run(const std::string& sql, bool paramCheck, TSetParams setParams) {
    std::unique_ptr<TVTDBQuery> query = NewQuery(sql, paramCheck);
    // A caller without parameters passes nullptr, which cannot be called. The constexpr test drops
    // the call from that instantiation; with an ordinary if it would not compile. Parameters have
    // to be set before ExecSQL.
    if constexpr (!std::is_same_v<TSetParams, std::nullptr_t>) setParams(*query);
    query->ExecSQL();
    return query->RowsAffected();
  }
  int CountRows(const std::string& sql) {
    std::unique_ptr<TVTDBQuery> query = NewQuery(sql, false);
    query->Open();
    return query->RecordCount();
  }
  // Reads the one row of a select; nothing unless exactly one row answers.
  template <typename TReadRow>
  void Read(const std::string& sql, TReadRow readRow) {
    std::unique_ptr<TVTDBQuery> query = NewQuery(sql, false);
    query->Open();
    // With no row or with several the callback is not run, so whatever the caller put in its
    // variable beforehand stands as the default. The getters are built on this.
    if (query->RecordCount() == 1) readRow(*query);
    query->Close();
  }
  std::string ReadText(const std::string& sql, const std::string& field) {
    std::string text;
    Read(sql, [&](TVTDBQuery& query) { text = query.FieldByName(field)->AsString(); });
    return text;
  }
  // `otherwise` is a copy that doubles as the result: it holds the default until a single row
  // overwrites it.
  double ReadFloat(const std::string& sql, const std::string& field, double otherwise) {
    Read(sql, [&](TVTDBQuery& query) { otherwise = query.FieldByName(field)->AsFloat(); });
    return otherwise;
  }
  int32_t RunCache(const std::string& sql) {
    std::unique_ptr<TVTDBQuery> query = NewCacheQuery(sql);
    query->ExecSQL();
    return query->RowsAffected();
  }

  std::string folder_;
  std::string cacheFolder_;
  TFileMapStatements statements_;
};

// Gives each test a fresh file map and path cache, opened as tables in the shared session, and a
// TFileMapUser that reaches the same two tables through queries. Tests can therefore change data
// by one way and check it by the other.
class FileMapStatementsTest : public vt::tables::testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // Taken before RegisterQueryStatements replaces the registered factory, so that TearDown can
    // put the earlier one back.
    previous_ = RegisteredQueryStatementFactory();
    RegisterQueryStatements();
    // The folder has to exist before the session takes it as its private directory and before the
    // cache table is created in it.
    std::filesystem::create_directories(Home() + "/temp");
    session_ = std::make_unique<TVTDBSession>(nullptr);
    session_->SetSessionName(kFileSession);
    session_->SetPrivateDir(Home() + "/temp");
    // The project's table, named after the project, and the cache in the
    // temporary folder, each created from the window's definitions.
    fileMap_ = &FileMapTable(kProject);
    fileMap_->SetSessionName(kFileSession);
    fileMap_->CreateTable();
    fileMap_->SetIndexName("ByURL");
    fileMap_->Open();
    cache_ = &PathCacheTable();
    cache_->SetSessionName(kFileSession);
    // Must be the folder handed to TFileMapUser as its cache folder below, or its queries would
    // look for the cache elsewhere.
    cache_->SetDatabaseName(Home() + "/temp");
    cache_->CreateTable();
    cache_->SetIndexName("Index");
    cache_->Open();
    user_ = std::make_unique<TFileMapUser>(Home(), kProject, Home() + "/temp");
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: first the user, then the tables, then the session
    // they name, and last the factory registration.
    user_.reset();
    tables_.clear();
    session_.reset();
    RegisterQueryStatementFactory(previous_);
    TableTest::TearDown();
  }

  // The paths of the file map in path order, as the table itself reads them.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    std::unique_ptr<TVTDBQuery> query = user_->NewQuery(user_->Statements().SelectAllByPath(), false);
    query->Open();
    for (query->First(); !query->Eof(); query->Next()) paths.push_back(query->FieldByName("PathField")->AsString());
    return paths;
  }

  // The spaces make this a name that needs the brackets TFileMapStatements puts around it.
  static constexpr char kProject[] = "My Pictures 2";
  TQueryStatementFactory previous_ = nullptr;
  std::unique_ptr<TVTDBSession> session_;
  TVTDBTable* fileMap_ = nullptr;
  TVTDBTable* cache_ = nullptr;
  std::unique_ptr<TFileMapUser> user_;
};

// Stores one path three times, as an insert, as an update of the angle alone and as an update with
// a new picture, then inserts a second path with hardly any values.
TEST_F(FileMapStatementsTest, StoreInsertsWithItsThumbnailAndUpdatesOnlyWhatIsGiven) {
  // A bitmap file image: binary, zeros included, longer than a buffer.
  std::string bitmap = "BM";
  // The values run from 0 to 250 and start again, which gives 5002 bytes with "BM". A period of
  // 251 is out of step with blocks of a power of two, so a block put in the wrong place would
  // change the result.
  for (int i = 0; i < 5000; ++i) bitmap += static_cast<char>(i % 251);
  const TThumb thumb(bitmap);
  const std::string path = "/home/me/pics/a.jpg";
  // The values follow the fields of TFileMapEntry, where the thumb stands before scale and angle.
  user_->StoreFileMapEntry({"http://host/a.jpg", path, "image/jpeg", 123456, 640, 480, &thumb, 1.5, 90});

  EXPECT_TRUE(user_->FileMapHasPath(path));
  EXPECT_EQ(user_->LoadFileMapThumb(path), bitmap);
  EXPECT_EQ(user_->GetFileMapDimensions(path), std::make_pair(640, 480));
  EXPECT_EQ(user_->GetFileMapMIME(path), "image/jpeg");
  EXPECT_EQ(user_->GetFileMapSize(path), 123456);
  EXPECT_EQ(user_->GetFileMapURL(path), "http://host/a.jpg");
  EXPECT_EQ(user_->GetFileMapScale(path), 1.5);
  EXPECT_EQ(user_->GetFileMapRotateAngle(path), 90);

  // Size 0, no thumbnail, nothing else given: only the angle changes.
  user_->StoreFileMapEntry({"", path, "", 0, 0, 0, nullptr, 0, -270});
  EXPECT_EQ(user_->LoadFileMapThumb(path), bitmap);
  EXPECT_EQ(user_->GetFileMapSize(path), 123456);
  EXPECT_EQ(user_->GetFileMapDimensions(path), std::make_pair(640, 480));
  EXPECT_EQ(user_->GetFileMapMIME(path), "image/jpeg");
  EXPECT_EQ(user_->GetFileMapScale(path), 1.5);
  EXPECT_EQ(user_->GetFileMapRotateAngle(path), -270);

  // A new, shorter thumbnail replaces the old one whole.
  const TThumb smaller("BM-small");
  user_->StoreFileMapEntry({"http://host/b.jpg", path, "image/png", 99, 0, 0, &smaller, 2, 0});
  EXPECT_EQ(user_->LoadFileMapThumb(path), "BM-small");
  EXPECT_EQ(user_->GetFileMapURL(path), "http://host/b.jpg");
  EXPECT_EQ(user_->GetFileMapMIME(path), "image/png");
  EXPECT_EQ(user_->GetFileMapSize(path), 99);
  EXPECT_EQ(user_->GetFileMapScale(path), 2);
  // All three stores ended in one row, so the second and third were updates.
  EXPECT_EQ(Paths(), std::vector<std::string>{path});

  // Inserted without a thumbnail or MIME type: both null, the getters'
  // defaults answer.
  const std::string bare = "/home/me/pics/b.avi";
  // The size of -1 is stored because this is an insert; in an update it would count as not given
  // and leave the old size.
  user_->StoreFileMapEntry({"http://host/b.avi", bare, "", -1, 0, 0, nullptr, 1, 0});
  EXPECT_EQ(user_->LoadFileMapThumb(bare), "");
  EXPECT_EQ(user_->GetFileMapMIME(bare), "");
  EXPECT_EQ(user_->GetFileMapSize(bare), -1);
  EXPECT_EQ(user_->GetFileMapDimensions(bare), std::make_pair(0, 0));
  // The getters return an empty string for a null, so only a condition in SQL can show that both
  // fields are really null.
  std::unique_ptr<TVTDBQuery> nulls = user_->NewQuery(
      "select * from [" + std::string(kProject) + "] where ThumbField IS NULL AND MIMEField IS NULL", false);
  nulls->Open();
  EXPECT_EQ(nulls->RecordCount(), 1);
}

TEST_F(FileMapStatementsTest, SettersDeleteAndTheGettersDefaults) {
  const std::string path = "/home/me/pics/c.gif";
  user_->StoreFileMapEntry({"http://host/c.gif", path, "image/gif", 10, 1, 1, nullptr, 1, 0});
  user_->SetFileMapDimensions(path, 1920, 1080);
  user_->SetFileMapURL(path, "big:http://host/full/c.gif");
  user_->SetFileMapScale(path, 0.25);
  user_->SetFileMapRotateAngle(path, -90);
  EXPECT_EQ(user_->GetFileMapDimensions(path), std::make_pair(1920, 1080));
  EXPECT_EQ(user_->GetFileMapURL(path), "big:http://host/full/c.gif");
  EXPECT_EQ(user_->GetFileMapScale(path), 0.25);
  EXPECT_EQ(user_->GetFileMapRotateAngle(path), -90);

  const std::string moved = "/home/me/other/c.gif";
  user_->SetFileMapPath(path, moved);
  EXPECT_FALSE(user_->FileMapHasPath(path));
  EXPECT_TRUE(user_->FileMapHasPath(moved));
  EXPECT_EQ(user_->GetFileMapURL(moved), "big:http://host/full/c.gif");

  EXPECT_TRUE(user_->DeleteFileMapEntry(moved));
  EXPECT_FALSE(user_->FileMapHasPath(moved));
  EXPECT_TRUE(user_->DeleteFileMapEntry(moved));  // nothing left to delete: still true
  EXPECT_EQ(user_->GetFileMapDimensions(moved), std::make_pair(-1, -1));
  EXPECT_EQ(user_->GetFileMapSize(moved), 0);
  EXPECT_EQ(user_->GetFileMapScale(moved), 1.0);
  EXPECT_EQ(user_->GetFileMapRotateAngle(moved), 0.0);
  EXPECT_EQ(user_->GetFileMapURL(moved), "");
  EXPECT_EQ(user_->LoadFileMapThumb(moved), "");

  // No such table: the error reaches the caller, nothing is made.
  TFileMapUser missing(Home(), "No Project", Home() + "/temp");
  // The store fails as well, already in the select that counts the rows, so its insert is not
  // reached.
  EXPECT_THROW(missing.GetFileMapSize(path), EVTDBEngineError);
  EXPECT_THROW(missing.StoreFileMapEntry({"", path, "", 1, 0, 0, nullptr, 1, 0}), EVTDBEngineError);
  for (const auto& file : std::filesystem::directory_iterator(Home()))
    EXPECT_NE(file.path().filename().string().rfind("No Project", 0), 0u) << file.path();
}

// Quotes are doubled in the literals; a ":" or a bracket inside a literal is
// text, not a parameter or a name; equality keeps letter case.
TEST_F(FileMapStatementsTest, PathsWithQuotesAndCaseWorkInEveryStatement) {
  // For the last path the literal is '/home/me/''', the inner quote doubled between the outer two.
  const std::vector<std::string> paths = {
      "/home/me/it's/a ''quoted'' :name.jpg",
      "C:\\Users\\me\\[x]\\it's.jpg",
      "/home/me/'",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // The insert passes the path as a parameter, while the lookups write it as a literal. They
    // find the row only if both ways yield the same text.
    user_->StoreFileMapEntry({"http://host/x?a='1'", path, "image/jpeg", 5, 0, 0, nullptr, 1, 0});
    EXPECT_TRUE(user_->FileMapHasPath(path));
    // The row exists now, so this one takes the update, which has the path as a literal in a text
    // with parameter checking on.
    user_->StoreFileMapEntry({"", path, "", 7, 0, 0, nullptr, 0, 180});
    EXPECT_EQ(user_->GetFileMapSize(path), 7);
    user_->SetFileMapDimensions(path, 3, 4);
    EXPECT_EQ(user_->GetFileMapDimensions(path), std::make_pair(3, 4));
    user_->SetFileMapURL(path, "http://host/it's");
    EXPECT_EQ(user_->GetFileMapURL(path), "http://host/it's");
    user_->SetFileMapScale(path, 3);
    EXPECT_EQ(user_->GetFileMapScale(path), 3);
    user_->SetFileMapRotateAngle(path, 180);
    EXPECT_EQ(user_->GetFileMapRotateAngle(path), 180);
    EXPECT_EQ(user_->GetFileMapMIME(path), "image/jpeg");
  }
  EXPECT_EQ(Paths().size(), paths.size());

  // Another letter case is another path.
  const std::string upper = "/HOME/ME/'";
  EXPECT_FALSE(user_->FileMapHasPath(upper));
  EXPECT_EQ(user_->GetFileMapSize(upper), 0);
  user_->StoreFileMapEntry({"", upper, "text/plain", 1, 0, 0, nullptr, 1, 0});
  EXPECT_EQ(user_->GetFileMapMIME(upper), "text/plain");
  EXPECT_EQ(user_->GetFileMapMIME("/home/me/'"), "image/jpeg");
  user_->DeleteFileMapEntry(upper);
  EXPECT_EQ(Paths().size(), paths.size());
  for (const std::string& path : paths) {
    user_->SetFileMapPath(path, path + "'2");
    EXPECT_TRUE(user_->FileMapHasPath(path + "'2")) << path;
    EXPECT_TRUE(user_->DeleteFileMapEntry(path + "'2"));
  }
  EXPECT_TRUE(Paths().empty());
}

// No index is unique: two rows of one path make every getter answer its
// default, and a store updates both.
TEST_F(FileMapStatementsTest, TwoRowsOfOnePath) {
  const std::string path = "/home/me/pics/twice.jpg";
  // Appended through the table itself, since a second StoreFileMapEntry would find the first row
  // and update it.
  fileMap_->AppendRecord({platform::TVariant(std::string("http://one")), platform::TVariant(path),
                          platform::TVariant(std::string("image/jpeg")), platform::TVariant(int32_t{1})});
  fileMap_->AppendRecord({platform::TVariant(std::string("http://two")), platform::TVariant(path),
                          platform::TVariant(std::string("image/png")), platform::TVariant(int32_t{2})});
  EXPECT_FALSE(user_->FileMapHasPath(path));
  EXPECT_EQ(user_->GetFileMapMIME(path), "");
  EXPECT_EQ(user_->GetFileMapSize(path), 0);
  EXPECT_EQ(user_->GetFileMapURL(path), "");
  EXPECT_EQ(user_->GetFileMapDimensions(path), std::make_pair(-1, -1));

  user_->StoreFileMapEntry({"http://three", path, "image/gif", 3, 0, 0, nullptr, 0, 90});
  std::unique_ptr<TVTDBQuery> rows = user_->NewQuery(user_->Statements().SelectEntry(path), false);
  rows->Open();
  ASSERT_EQ(rows->RecordCount(), 2);
  for (rows->First(); !rows->Eof(); rows->Next()) {
    EXPECT_EQ(rows->FieldByName("URLField")->AsString(), "http://three");
    EXPECT_EQ(rows->FieldByName("SizeField")->AsInteger(), 3);
    EXPECT_EQ(rows->FieldByName("RotateAngle")->AsFloat(), 90);
  }
  rows.reset();
  // Moved and deleted together.
  user_->SetFileMapPath(path, "/home/me/moved.jpg");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/home/me/moved.jpg", "/home/me/moved.jpg"}));
  user_->DeleteFileMapEntry("/home/me/moved.jpg");
  EXPECT_TRUE(Paths().empty());
}

TEST_F(FileMapStatementsTest, RenameRewritesTheFolderAndWhatLiesBelowIt) {
  // One path for each case of the comparison: the folder itself, a file in a subfolder, a file
  // directly below, a longer sibling name, another letter case, and a file name that merely begins
  // like the folder.
  const std::vector<std::string> before = {"/a/b",        "/a/b/c/z.jpg", "/a/b/x.jpg",
                                           "/a/bb/y.jpg", "/A/b/w.jpg",   "/a/b.jpg"};
  for (const std::string& path : before)
    user_->StoreFileMapEntry({"http://h" + path, path, "", 1, 0, 0, nullptr, 1, 0});
  user_->AddToPathCache("/a/b", "x.jpg", 11);
  user_->AddToPathCache("/a/b/c", "z.jpg", 12);
  user_->AddToPathCache("/a/bb", "y.jpg", 13);

  user_->RenameFileMapPaths("/a/b", "/a/c");
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{"/A/b/w.jpg", "/a/b.jpg", "/a/bb/y.jpg", "/a/c", "/a/c/c/z.jpg", "/a/c/x.jpg"}));
  // Only the path is rewritten; the URL still holds the old folder in its text.
  EXPECT_EQ(user_->GetFileMapURL("/a/c/c/z.jpg"), "http://h/a/b/c/z.jpg");
  // The cache forgets the renamed folders it knew; the others stay.
  EXPECT_EQ(user_->GetPathCacheParent("/a/b"), -1);
  // The file map had a row "/a/b/c/z.jpg" but none for "/a/b/c" itself, so this cache entry was
  // not touched.
  EXPECT_EQ(user_->GetPathCacheParent("/a/b/c"), 12);
  EXPECT_EQ(user_->GetPathCacheParent("/a/bb"), 13);
}

TEST_F(FileMapStatementsTest, PathCacheKeepsSixtyFourBitParentsAndAnswersOnce) {
  // Larger than 2^53 and odd, so a detour through a double would change its last digits, and one
  // through 32 bits would lose its upper half.
  const int64_t handle = 0x0123456789ABCDEF;
  EXPECT_EQ(user_->GetPathCacheParent("/a/b"), -1);
  EXPECT_TRUE(user_->AddToPathCache("/a/b", "x.jpg", handle));
  EXPECT_TRUE(user_->AddToPathCache("/a/b", "y.jpg", handle));
  EXPECT_TRUE(user_->AddToPathCache("/a/it's", "z.jpg", -5));
  // Two rows of one folder, one distinct parent, whole as text as well.
  EXPECT_EQ(user_->GetPathCacheParent("/a/b"), handle);
  {
    std::unique_ptr<TVTDBQuery> parent = user_->NewCacheQuery(TPathCacheStatements::SelectParent("/a/b"));
    parent->Open();
    ASSERT_EQ(parent->RecordCount(), 1);
    EXPECT_EQ(parent->FieldByName("Parent")->AsString(), "81985529216486895");
  }
  EXPECT_EQ(user_->GetPathCacheParent("/a/it's"), -5);
  EXPECT_EQ(user_->GetPathCacheParent("/A/B"), -1);
  EXPECT_EQ(cache_->RecordCount(), 3);

  // The update's condition is the old folder with "%" appended, an
  // equality: no row of an ordinary folder matches.
  EXPECT_EQ(user_->UpdatePathCache("/a/b", "/a/c", 7, "c"), 0);
  EXPECT_EQ(user_->GetPathCacheParent("/a/b"), handle);
  EXPECT_EQ(user_->UpdatePathCache("/a/none", "/a/c", 7, "c"), -1);
  // Of these two folders only "/a/d%" equals the condition built from "/a/d". That row becomes
  // "/a/e" with parent 8, and "/a/d" keeps parent 1.
  user_->AddToPathCache("/a/d", "n", 1);
  user_->AddToPathCache("/a/d%", "n", 2);
  EXPECT_EQ(user_->UpdatePathCache("/a/d", "/a/e", 8, "e"), 1);
  EXPECT_EQ(user_->GetPathCacheParent("/a/d"), 1);
  EXPECT_EQ(user_->GetPathCacheParent("/a/e"), 8);

  EXPECT_TRUE(user_->DeleteFromPathCache("/a/b"));
  EXPECT_EQ(user_->GetPathCacheParent("/a/b"), -1);
  EXPECT_FALSE(user_->DeleteFromPathCache("/a/b"));

  // Emptied as the window clears it: exclusive for the moment it takes.
  cache_->Close();
  // The table is closed around each change of the exclusive setting, and reopened shared at the
  // end so that the queries can reach it again.
  cache_->SetExclusive(true);
  cache_->Open();
  cache_->EmptyTable();
  cache_->Close();
  cache_->SetExclusive(false);
  cache_->Open();
  EXPECT_EQ(cache_->RecordCount(), 0);
  EXPECT_EQ(user_->GetPathCacheParent("/a/it's"), -1);
}

}  // namespace
}  // namespace vt::sql
