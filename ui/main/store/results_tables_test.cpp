// The results tables over real tables: every statement the window sends,
// through the query component as the window runs them, on the window's own
// operations.
#include "ui/main/store/results_tables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "platform/message_loop.h"
#include "tables/components/vtdb_query.h"
#include "tables/components/vtdb_table_test_support.h"
#include "tables/dataset/stream.h"
#include "ui/main/store/file_map_layout.h"
#include "ui/main/store/file_map_statements.h"

namespace vt::ui {
namespace {

using namespace vt::tables;
using platform::TVariant;

// A thumbnail as the window stores it: a picture that writes its bitmap
// file image to a stream.
class TThumb : public platform::TStreamPersist {
 public:
  explicit TThumb(std::string bytes) : bytes_(std::move(bytes)) {}
  void SaveToStream(platform::TStream& stream) const override {
    stream.Write(bytes_.data(), static_cast<int64_t>(bytes_.size()));
  }

 private:
  std::string bytes_;
};

TFileMapEntry Entry(std::string url, std::string path, std::string mime, int64_t size, int32_t width = 0,
                    int32_t height = 0, const TThumb* thumb = nullptr, double scale = 1, double angle = 0) {
  return {std::move(url), std::move(path), std::move(mime), size, width, height, thumb, scale, angle};
}

// A path of `bytes` bytes under "/home/me/", built of `unit` repeated and
// ended by `tail`.
std::string LongPath(size_t bytes, const std::string& unit, const std::string& tail = "/x.jpg") {
  std::string path = "/home/me/";
  while (path.size() + unit.size() + tail.size() <= bytes) path += unit;
  path += std::string(bytes - path.size() - tail.size(), 'p');
  return path + tail;
}

class ResultsTablesTest : public vt::tables::testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    savedLogFolder_ = foundation::LogFolder();
    foundation::SetLogFolder(foundation::Utf8ToWide(Home() + "/log/"));
    std::filesystem::create_directories(Home() + "/temp");
    results_ = std::make_unique<TResultsTables>(Home() + "/temp/");
    ASSERT_TRUE(results_->OpenPathCache());
    ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 1)) << results_->LastError();
  }
  void TearDown() override {
    results_.reset();
    foundation::SetLogFolder(savedLogFolder_);
    TableTest::TearDown();
  }

  std::unique_ptr<TVTDBQuery> Query(const std::string& sql) {
    auto query = std::make_unique<TVTDBQuery>(nullptr);
    query->SetSessionName(kFileSessionName);
    query->SetDatabaseName(Home());
    query->SetParamCheck(false);
    query->SQL().Add(sql);
    query->Open();
    return query;
  }

  // The whole paths of the file map in stored order, as the table reads them.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    std::unique_ptr<TVTDBQuery> query = Query(TFileMapStatements(kProject).SelectAllByPath());
    for (query->First(); !query->Eof(); query->Next())
      paths.push_back(
          RowPath(query->FieldByName("PathField")->AsString(), query->FieldByName("LongPathField")->AsString()));
    return paths;
  }

  // A digest of every file of the folder (size and a hash of its bytes), by
  // name.
  std::map<std::string, std::string> FileBytes() {
    std::map<std::string, std::string> files;
    for (const auto& file : std::filesystem::directory_iterator(Home())) {
      if (!file.is_regular_file()) continue;
      const std::string bytes = ReadFile(file.path().string());
      files[file.path().filename().string()] =
          std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
    }
    return files;
  }

  static constexpr char kProject[] = "My Pictures 2";
  std::u16string savedLogFolder_;
  std::unique_ptr<TResultsTables> results_;
};

TEST_F(ResultsTablesTest, StoreInsertsWithItsThumbnailAndUpdatesOnlyWhatIsGiven) {
  // A bitmap file image: binary, zeros included, longer than a buffer.
  std::string bitmap = "BM";
  for (int i = 0; i < 5000; ++i) bitmap += static_cast<char>(i % 251);
  const TThumb thumb(bitmap);
  const std::string path = "/home/me/pics/a.jpg";
  results_->StoreFileMapEntry(Entry("http://host/a.jpg", path, "image/jpeg", 123456, 640, 480, &thumb, 1.5, 90));

  int32_t width = 0, height = 0;
  const auto dimensions = [&](const std::string& p) {
    results_->GetFileMapDimensions(p, width, height);
    return std::make_pair(width, height);
  };
  EXPECT_TRUE(results_->FileMapHasPath(path));
  EXPECT_EQ(results_->LoadFileMapThumb(path), bitmap);
  EXPECT_EQ(dimensions(path), std::make_pair(640, 480));
  EXPECT_EQ(results_->GetFileMapMIME(path), "image/jpeg");
  EXPECT_EQ(results_->GetFileMapSize(path), 123456);
  EXPECT_EQ(results_->GetFileMapURL(path), "http://host/a.jpg");
  EXPECT_EQ(results_->GetFileMapScale(path), 1.5);
  EXPECT_EQ(results_->GetFileMapRotateAngle(path), 90);

  // Size 0, no thumbnail, nothing else given: only the angle changes.
  results_->StoreFileMapEntry(Entry("", path, "", 0, 0, 0, nullptr, 0, -270));
  EXPECT_EQ(results_->LoadFileMapThumb(path), bitmap);
  EXPECT_EQ(results_->GetFileMapSize(path), 123456);
  EXPECT_EQ(dimensions(path), std::make_pair(640, 480));
  EXPECT_EQ(results_->GetFileMapMIME(path), "image/jpeg");
  EXPECT_EQ(results_->GetFileMapScale(path), 1.5);
  EXPECT_EQ(results_->GetFileMapRotateAngle(path), -270);
  const TStoredThumbnail stored = results_->LoadFileMapThumbAndAngle(path);
  EXPECT_EQ(stored.Thumb, bitmap);
  EXPECT_EQ(stored.RotateAngle, -270);

  // A new, shorter thumbnail replaces the old one whole.
  const TThumb smaller("BM-small");
  results_->StoreFileMapEntry(Entry("http://host/b.jpg", path, "image/png", 99, 0, 0, &smaller, 2, 0));
  EXPECT_EQ(results_->LoadFileMapThumb(path), "BM-small");
  EXPECT_EQ(results_->GetFileMapURL(path), "http://host/b.jpg");
  EXPECT_EQ(results_->GetFileMapMIME(path), "image/png");
  EXPECT_EQ(results_->GetFileMapSize(path), 99);
  EXPECT_EQ(results_->GetFileMapScale(path), 2);
  EXPECT_EQ(Paths(), std::vector<std::string>{path});

  // Inserted without a thumbnail or MIME type: both null, the getters'
  // defaults answer.
  const std::string bare = "/home/me/pics/b.avi";
  results_->StoreFileMapEntry(Entry("http://host/b.avi", bare, "", -1));
  EXPECT_EQ(results_->LoadFileMapThumb(bare), "");
  EXPECT_EQ(results_->GetFileMapMIME(bare), "");
  EXPECT_EQ(results_->GetFileMapSize(bare), -1);
  EXPECT_EQ(dimensions(bare), std::make_pair(0, 0));
  EXPECT_EQ(Query("select * from [" + std::string(kProject) + "] where ThumbField IS NULL AND MIMEField IS NULL")
                ->RecordCount(),
            1);
}

TEST_F(ResultsTablesTest, GroupOfEntriesIsStoredLikeSingleOnesAndCommitted) {
  const TThumb a("BM-a"), b("BM-b");
  results_->StoreFileMapEntry(Entry("http://host/a.jpg", "/home/me/a.jpg", "", 10, 0, 0, nullptr, 2.5, 90));
  std::vector<std::string> failures;
  results_->StoreFileMapEntries(
      {Entry("", "/home/me/a.jpg", "image/jpeg", 11, 640, 480, &a, 1, 0),
       Entry("", "/home/me/b.jpg", "image/png", 12, 30, 20, &b, 1, 0)},
      [&](const TFileMapEntry& entry, const std::string& reason) { failures.push_back(entry.Path + reason); });
  EXPECT_TRUE(failures.empty());
  EXPECT_FALSE(results_->FileMap().Database()->InTransaction());
  // The existing row keeps what the group does not give (its URL).
  EXPECT_EQ(results_->GetFileMapURL("/home/me/a.jpg"), "http://host/a.jpg");
  EXPECT_EQ(results_->LoadFileMapThumbAndAngle("/home/me/a.jpg").Thumb, "BM-a");
  EXPECT_EQ(results_->GetFileMapRotateAngle("/home/me/a.jpg"), 0);
  EXPECT_EQ(results_->GetFileMapSize("/home/me/a.jpg"), 11);
  EXPECT_EQ(results_->LoadFileMapThumb("/home/me/b.jpg"), "BM-b");
  // Committed: a statement of its own reads both rows.
  EXPECT_EQ(Query("select * from [" + std::string(kProject) + "] where ThumbField IS NOT NULL")->RecordCount(), 2);
}

TEST_F(ResultsTablesTest, KeptEntriesAreWrittenTogetherAndNoOperationMissesThem) {
  const std::string a = "/home/me/a.jpg", b = "/home/me/b.jpg";
  const auto joined = [](const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += path + " ";
    return text;
  };
  // What an operation answers while a.jpg (twice: the later entry wins) and
  // b.jpg are kept and not yet written; the getters of one path answer
  // without writing them.
  struct TCase {
    const char* what;
    std::function<std::string()> run;
    std::string answer;
    bool writes = true;
  };
  const TCase cases[] = {
      {"has path", [&] { return std::to_string(results_->FileMapHasPath(a)); }, "1", false},
      {"MIME type", [&] { return results_->GetFileMapMIME(a); }, "image/png", false},
      {"size", [&] { return std::to_string(results_->GetFileMapSize(a)); }, "20", false},
      {"URL", [&] { return results_->GetFileMapURL(b); }, "http://host/b.jpg", false},
      {"paths", [&] { return joined(results_->FileMapPaths()); }, a + " " + b + " "},
      {"a setter and its getter",
       [&] {
         results_->SetFileMapRotateAngle(a, 90);
         return std::to_string(static_cast<int>(results_->GetFileMapRotateAngle(a)));
       },
       "90"},
      {"rename",
       [&] {
         results_->RenameFileMapPaths("/home/me", "/home/you");
         return joined(results_->FileMapPaths());
       },
       "/home/you/a.jpg /home/you/b.jpg "},
      {"delete",
       [&] {
         results_->DeleteFileMapEntry(a);
         return joined(results_->FileMapPaths());
       },
       b + " "},
      {"the table component", [&] { return std::to_string(results_->FileMap().RecordCount()); }, "2"},
      // Another project's map opened: the kept rows went to their own.
      {"another map opened",
       [&] {
         EXPECT_TRUE(results_->ActivateDB(Home(), "Other", 1));
         const std::string other = joined(results_->FileMapPaths());
         EXPECT_TRUE(results_->ActivateDB(Home(), kProject, 1));
         return other + "| " + joined(results_->FileMapPaths());
       },
       "| " + a + " " + b + " "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 0));  // emptied
    results_->StoreFileMapEntryLater(Entry("http://host/a.jpg", a, "image/jpeg", 10));
    results_->StoreFileMapEntryLater(Entry("http://host/b.jpg", b, "image/jpeg", 30));
    results_->StoreFileMapEntryLater(Entry("http://host/a2.jpg", a, "image/png", 20));
    // Nothing is written yet, and a path not kept is answered without
    // writing them.
    EXPECT_FALSE(results_->FileMapHasPath("/home/me/c.jpg"));
    EXPECT_EQ(Paths().size(), 0u);
    EXPECT_EQ(c.run(), c.answer);
    EXPECT_EQ(results_->KeptFileMapEntries(), c.writes ? 0u : 3u);
    if (!c.writes) {
      EXPECT_EQ(Paths().size(), 0u);
    }
  }
  // A flush writes the group in one transaction, the later of two entries
  // of a path updating the row the first made.
  ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 0));
  results_->StoreFileMapEntryLater(Entry("http://host/a.jpg", a, "image/jpeg", 10));
  results_->StoreFileMapEntryLater(Entry("http://host/a2.jpg", a, "image/png", 20));
  results_->FlushFileMapEntries();
  EXPECT_FALSE(results_->FileMap().Database()->InTransaction());
  std::unique_ptr<TVTDBQuery> rows = Query(TFileMapStatements(kProject).SelectEntry(a));
  ASSERT_EQ(rows->RecordCount(), 1);
  EXPECT_EQ(rows->FieldByName("URLField")->AsString(), "http://host/a2.jpg");
  EXPECT_EQ(rows->FieldByName("SizeField")->AsLargeInt(), 20);
  // Each entry's note comes after the write, in the order kept, with what
  // FileMapHasPath answered just before the entry was stored: a path
  // stored earlier, a new one, and the new one again in the same group.
  std::vector<std::string> told;
  const auto note = [&](const std::string& path) {
    return [&told, path, this](bool hadRow) {
      told.push_back(path + (hadRow ? " had" : " new") + (results_->KeptFileMapEntries() == 0 ? "" : " early"));
    };
  };
  results_->StoreFileMapEntryLater(Entry("http://host/a3.jpg", a, "image/gif", 5), note(a));
  results_->StoreFileMapEntryLater(Entry("http://host/b.jpg", b, "image/jpeg", 30), note(b));
  results_->StoreFileMapEntryLater(Entry("http://host/b2.jpg", b, "image/png", 31), note(b));
  EXPECT_TRUE(told.empty());
  results_->FlushFileMapEntries();
  EXPECT_EQ(told, (std::vector<std::string>{a + " had", b + " new", b + " had"}));
  EXPECT_EQ(Paths().size(), 2u);
}

// Rows handed to the writer are committed away from the main thread: their
// notes come later, from the message loop, in order, each with what the map
// held just before it was stored, a change the main thread made between two
// groups included.
TEST_F(ResultsTablesTest, HandedOverRowsAreToldLaterAndMeetTheMainThreadsChanges) {
  const std::string a = "/home/me/a.jpg", b = "/home/me/b.jpg";
  ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 0));
  std::vector<std::string> told;
  const auto note = [&told](const std::string& path) {
    return [&told, path](bool hadRow) { told.push_back(path + (hadRow ? " had" : " new")); };
  };
  const auto waitForNotes = [&told](size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (told.size() < count && std::chrono::steady_clock::now() < limit) {
      vt::platform::TMessageLoop::Current().WaitAndDispatch(100);
    }
  };
  results_->StoreFileMapEntryLater(Entry("http://host/a.jpg", a, "image/jpeg", 10), note(a));
  results_->StoreFileMapEntryLater(Entry("http://host/b.jpg", b, "image/jpeg", 30), note(b));
  results_->WriteFileMapEntries();
  EXPECT_TRUE(told.empty());
  waitForNotes(2);
  EXPECT_EQ(told, (std::vector<std::string>{a + " new", b + " new"}));
  // The main thread's own change: the writer's next group meets a.jpg gone.
  results_->DeleteFileMapEntry(a);
  results_->StoreFileMapEntryLater(Entry("http://host/a.jpg", a, "image/jpeg", 11), note(a));
  results_->StoreFileMapEntryLater(Entry("http://host/b2.jpg", b, "image/png", 31), note(b));
  results_->WriteFileMapEntries();
  waitForNotes(4);
  EXPECT_EQ(told, (std::vector<std::string>{a + " new", b + " new", a + " new", b + " had"}));
  EXPECT_EQ(results_->GetFileMapSize(a), 11);
  EXPECT_EQ(results_->GetFileMapURL(b), "http://host/b2.jpg");
  EXPECT_EQ(Paths().size(), 2u);
}

// The getters of one path answer what the map will hold once the kept
// entries are written, the same whether they are kept, handed to the
// writer, committed by it or told, and they neither write the entries nor
// wait for the writer: an existing row updated by the values an entry gives
// (its thumbnail and dimensions kept), a new path kept twice, a long
// path with a long URL, a path of two rows, a path only stored, a path
// unknown.
TEST_F(ResultsTablesTest, GettersAnswerKeptRowsAsTheyWillBeWritten) {
  const std::string old = "/home/me/old.jpg", fresh = "/home/me/new.png", twice = "/home/me/twice.gif",
                    stored = "/home/me/stored.jpg", unknown = "/home/me/unknown.jpg";
  const std::string longPath = LongPath(300, "folder/"), longURL = "http://host/" + std::string(300, 'u') + ".jpg";
  const auto answers = [this](const std::string& path) {
    int32_t width = 0, height = 0;
    results_->GetFileMapDimensions(path, width, height);
    const TStoredThumbnail thumb = results_->LoadFileMapThumbAndAngle(path);
    return std::to_string(results_->FileMapHasPath(path)) + " " + results_->GetFileMapMIME(path) + " " +
           std::to_string(results_->GetFileMapSize(path)) + " " + results_->GetFileMapURL(path) + " " +
           std::to_string(width) + "x" + std::to_string(height) + " scale " +
           std::to_string(results_->GetFileMapScale(path)) + " angle " +
           std::to_string(results_->GetFileMapRotateAngle(path)) + " thumb " + results_->LoadFileMapThumb(path) + "/" +
           thumb.Thumb + "/" + std::to_string(thumb.RotateAngle);
  };
  const std::map<std::string, std::string> expected = {
      {old, "1 image/jpeg 12 http://host/old2.jpg 640x480 scale 1.000000 angle 0.000000 thumb BM-old/BM-old/0.000000"},
      {fresh, "1 image/gif 5 http://host/new.png -1x-1 scale 1.000000 angle 0.000000 thumb //0.000000"},
      {longPath, "1 image/jpeg 7 " + longURL + " -1x-1 scale 1.000000 angle 0.000000 thumb //0.000000"},
      {twice, "0  0  -1x-1 scale 1.000000 angle 0.000000 thumb //0.000000"},
      {stored, "1 image/png 3 http://host/s.png 4x4 scale 1.000000 angle 180.000000 thumb BM-s/BM-s/180.000000"},
      {unknown, "0  0  -1x-1 scale 1.000000 angle 0.000000 thumb //0.000000"},
  };
  const TThumb oldThumb("BM-old"), storedThumb("BM-s");
  results_->StoreFileMapEntry(Entry("http://host/old.jpg", old, "image/jpeg", 10, 640, 480, &oldThumb, 2, 90));
  results_->StoreFileMapEntry(Entry("http://host/s.png", stored, "image/png", 3, 4, 4, &storedThumb, 1, 180));
  for (const char* url : {"http://one", "http://two"}) {
    results_->FileMap().AppendRecord({TVariant(std::string(url)), TVariant(twice)});
  }
  // As the saved files give them: no dimensions (-1), scale 1, no turn; an
  // entry of a path again gives only what it knows.
  results_->StoreFileMapEntryLater(Entry("http://host/old2.jpg", old, "", 12, -1, -1, nullptr, 1, 0));
  results_->StoreFileMapEntryLater(Entry("http://host/new.png", fresh, "image/png", 5, -1, -1, nullptr, 1, 0));
  results_->StoreFileMapEntryLater(Entry("", fresh, "image/gif", 0, 0, 0, nullptr, 0, 0));
  results_->StoreFileMapEntryLater(Entry(longURL, longPath, "image/jpeg", 7, -1, -1, nullptr, 1, 0));
  results_->StoreFileMapEntryLater(Entry("http://host/twice.gif", twice, "image/gif", 9, -1, -1, nullptr, 1, 0));
  const std::vector<std::string> before = Paths();
  const auto check = [&](const char* state) {
    SCOPED_TRACE(state);
    for (const auto& [path, answer] : expected) EXPECT_EQ(answers(path), answer) << path;
  };
  check("kept");
  EXPECT_EQ(Paths(), before);
  EXPECT_EQ(results_->KeptFileMapEntries(), 5u);
  // Handed over: the writer may or may not have committed the group yet;
  // its notes wait for the message loop either way.
  results_->WriteFileMapEntries();
  check("handed over");
  EXPECT_EQ(results_->KeptFileMapEntries(), 5u);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (results_->KeptFileMapEntries() > 0 && std::chrono::steady_clock::now() < limit) {
    vt::platform::TMessageLoop::Current().WaitAndDispatch(100);
  }
  ASSERT_EQ(results_->KeptFileMapEntries(), 0u);
  check("told");
  EXPECT_EQ(Paths().size(), before.size() + 2);
  results_->FlushFileMapEntries();
  check("written");
}

// Thumbnails handed to the writer: copied when handed over, answered by the
// getters before and after they are written; the turn the rotation answers
// is settled from the row as the entries before it leave it (a new row
// keeps the entry's own), and a later saved file's entry keeps the
// thumbnail.
TEST_F(ResultsTablesTest, HandedThumbnailsAreAnsweredAndWrittenWithTheirTurn) {
  const std::string same = "/home/me/same.jpg", other = "/home/me/other.jpg", fresh = "/home/me/fresh.jpg";
  results_->StoreFileMapEntry(Entry("http://host/same.jpg", same, "image/jpeg", 1, 0, 0, nullptr, 1, 90));
  results_->StoreFileMapEntry(Entry("http://host/other.jpg", other, "image/jpeg", 2, 0, 0, nullptr, 1, 180));
  // Made while the rows stood at 90: the same turn is shown by the
  // thumbnail, any other keeps the difference.
  const auto rotation = [](const TFileMapEntry&, double stored) { return stored == 90 ? 0.0 : stored - 90; };
  {
    const TThumb a("BM-same"), b("BM-other"), c("BM-fresh");
    results_->WriteFileMapEntries({Entry("", same, "", 0, 8, 8, &a, 1, 90), Entry("", other, "", 0, 8, 8, &b, 1, 90),
                                   Entry("", fresh, "image/jpeg", 3, 8, 8, &c, 1, 90)},
                                  rotation);
  }  // the thumbnails go: the handed group holds copies
  results_->StoreFileMapEntryLater(Entry("http://host/same2.jpg", same, "", 5, -1, -1, nullptr, 1, 0));
  const auto answers = [this](const std::string& path) {
    const TStoredThumbnail stored = results_->LoadFileMapThumbAndAngle(path);
    int32_t width = 0, height = 0;
    results_->GetFileMapDimensions(path, width, height);
    return stored.Thumb + " " + std::to_string(static_cast<int>(stored.RotateAngle)) + " " + std::to_string(width) +
           " " + std::to_string(results_->GetFileMapSize(path));
  };
  const std::map<std::string, std::string> expected = {
      {same, "BM-same 0 8 5"}, {other, "BM-other 90 8 2"}, {fresh, "BM-fresh 90 8 3"}};
  for (const char* state : {"handed over", "written"}) {
    SCOPED_TRACE(state);
    for (const auto& [path, answer] : expected) EXPECT_EQ(answers(path), answer) << path;
    results_->FlushFileMapEntries();
  }
  EXPECT_EQ(Query("select * from [" + std::string(kProject) + "] where ThumbField IS NOT NULL")->RecordCount(), 3);
}

TEST_F(ResultsTablesTest, SettersDeleteAndTheGettersDefaults) {
  const std::string path = "/home/me/pics/c.gif";
  results_->StoreFileMapEntry(Entry("http://host/c.gif", path, "image/gif", 10, 1, 1));
  results_->SetFileMapDimensions(path, 1920, 1080);
  results_->SetFileMapURL(path, "big:http://host/full/c.gif");
  results_->SetFileMapScale(path, 0.25);
  results_->SetFileMapRotateAngle(path, -90);
  int32_t width = 0, height = 0;
  results_->GetFileMapDimensions(path, width, height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(1920, 1080));
  EXPECT_EQ(results_->GetFileMapURL(path), "big:http://host/full/c.gif");
  EXPECT_EQ(results_->GetFileMapScale(path), 0.25);
  EXPECT_EQ(results_->GetFileMapRotateAngle(path), -90);

  const std::string moved = "/home/me/other/c.gif";
  results_->SetFileMapPath(path, moved);
  EXPECT_FALSE(results_->FileMapHasPath(path));
  EXPECT_TRUE(results_->FileMapHasPath(moved));
  EXPECT_EQ(results_->GetFileMapURL(moved), "big:http://host/full/c.gif");

  EXPECT_TRUE(results_->DeleteFileMapEntry(moved));
  EXPECT_FALSE(results_->FileMapHasPath(moved));
  EXPECT_TRUE(results_->DeleteFileMapEntry(moved));  // nothing left to delete: still true
  results_->GetFileMapDimensions(moved, width, height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(-1, -1));
  EXPECT_EQ(results_->GetFileMapSize(moved), 0);
  EXPECT_EQ(results_->GetFileMapScale(moved), 1.0);
  EXPECT_EQ(results_->GetFileMapRotateAngle(moved), 0.0);
  EXPECT_EQ(results_->GetFileMapURL(moved), "");
  EXPECT_EQ(results_->LoadFileMapThumb(moved), "");
}

// Quotes are doubled in the literals; a ":" or a bracket inside a literal is
// text, not a parameter or a name; equality keeps letter case.
TEST_F(ResultsTablesTest, PathsWithQuotesAndCaseWorkInEveryStatement) {
  const std::vector<std::string> paths = {
      "/home/me/it's/a ''quoted'' :name.jpg",
      "C:\\Users\\me\\[x]\\it's.jpg",
      "/home/me/'",
      "~/a path that begins like a key",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    results_->StoreFileMapEntry(Entry("http://host/x?a='1'", path, "image/jpeg", 5));
    EXPECT_TRUE(results_->FileMapHasPath(path));
    results_->StoreFileMapEntry(Entry("", path, "", 7, 0, 0, nullptr, 0, 180));
    EXPECT_EQ(results_->GetFileMapSize(path), 7);
    results_->SetFileMapURL(path, "http://host/it's");
    EXPECT_EQ(results_->GetFileMapURL(path), "http://host/it's");
    results_->SetFileMapScale(path, 3);
    EXPECT_EQ(results_->GetFileMapScale(path), 3);
    EXPECT_EQ(results_->GetFileMapMIME(path), "image/jpeg");
  }
  EXPECT_EQ(Paths().size(), paths.size());

  // Another letter case is another path.
  const std::string upper = "/HOME/ME/'";
  EXPECT_FALSE(results_->FileMapHasPath(upper));
  results_->StoreFileMapEntry(Entry("", upper, "text/plain", 1));
  EXPECT_EQ(results_->GetFileMapMIME(upper), "text/plain");
  EXPECT_EQ(results_->GetFileMapMIME("/home/me/'"), "image/jpeg");
  results_->DeleteFileMapEntry(upper);
  for (const std::string& path : paths) {
    results_->SetFileMapPath(path, path + "'2");
    EXPECT_TRUE(results_->FileMapHasPath(path + "'2")) << path;
    EXPECT_TRUE(results_->DeleteFileMapEntry(path + "'2"));
  }
  EXPECT_TRUE(Paths().empty());
}

// No index is unique: two rows of one path make every getter answer its
// default, and a store updates both.
TEST_F(ResultsTablesTest, TwoRowsOfOnePath) {
  const std::string path = "/home/me/pics/twice.jpg";
  TVTDBTable& table = results_->FileMap();
  table.AppendRecord(
      {TVariant(std::string("http://one")), TVariant(path), TVariant(std::string("image/jpeg")), TVariant(int64_t{1})});
  table.AppendRecord(
      {TVariant(std::string("http://two")), TVariant(path), TVariant(std::string("image/png")), TVariant(int64_t{2})});
  EXPECT_FALSE(results_->FileMapHasPath(path));
  EXPECT_EQ(results_->GetFileMapMIME(path), "");
  EXPECT_EQ(results_->GetFileMapSize(path), 0);
  EXPECT_EQ(results_->GetFileMapURL(path), "");

  results_->StoreFileMapEntry(Entry("http://three", path, "image/gif", 3, 0, 0, nullptr, 0, 90));
  const TStoredThumbnail stored = results_->LoadFileMapThumbAndAngle(path);
  EXPECT_EQ(stored.Thumb, "");
  EXPECT_EQ(stored.RotateAngle, 0);
  std::unique_ptr<TVTDBQuery> rows = Query(TFileMapStatements(kProject).SelectEntry(path));
  ASSERT_EQ(rows->RecordCount(), 2);
  for (rows->First(); !rows->Eof(); rows->Next()) {
    EXPECT_EQ(rows->FieldByName("URLField")->AsString(), "http://three");
    EXPECT_EQ(rows->FieldByName("SizeField")->AsLargeInt(), 3);
    EXPECT_EQ(rows->FieldByName("RotateAngle")->AsFloat(), 90);
  }
  rows.reset();
  // Moved and deleted together.
  results_->SetFileMapPath(path, "/home/me/moved.jpg");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/home/me/moved.jpg", "/home/me/moved.jpg"}));
  results_->DeleteFileMapEntry("/home/me/moved.jpg");
  EXPECT_TRUE(Paths().empty());
}

TEST_F(ResultsTablesTest, RenameRewritesTheFolderAndWhatLiesBelowIt) {
  const std::string deep = LongPath(400, "deep/");
  const std::vector<std::string> before = {"/a/b",       "/a/b/c/z.jpg", "/a/b/x.jpg", "/a/bb/y.jpg",
                                           "/A/b/w.jpg", "/a/b.jpg",     "/a/b" + deep};
  for (const std::string& path : before) results_->StoreFileMapEntry(Entry("http://h" + path, path, "", 1));
  results_->AddToPathCache("/a/b", "x.jpg", 11);
  results_->AddToPathCache("/a/b/c", "z.jpg", 12);
  results_->AddToPathCache("/a/bb", "y.jpg", 13);

  results_->RenameFileMapPaths("/a/b", "/a/c");
  std::vector<std::string> after = Paths();
  std::sort(after.begin(), after.end());
  std::vector<std::string> expected = {"/A/b/w.jpg",  "/a/b.jpg",     "/a/bb/y.jpg", "/a/c",
                                       "/a/c" + deep, "/a/c/c/z.jpg", "/a/c/x.jpg"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  EXPECT_EQ(results_->GetFileMapURL("/a/c/c/z.jpg"), "http://h/a/b/c/z.jpg");
  EXPECT_EQ(results_->GetFileMapURL("/a/c" + deep), "http://h/a/b" + deep);
  // The cache forgets the renamed folders it knew; the others stay.
  EXPECT_EQ(results_->GetPathCacheParent("/a/b"), -1);
  EXPECT_EQ(results_->GetPathCacheParent("/a/b/c"), 12);
  EXPECT_EQ(results_->GetPathCacheParent("/a/bb"), 13);
}

TEST_F(ResultsTablesTest, PathCacheKeepsSixtyFourBitParentsAndLongFolders) {
  const int64_t handle = 0x0123456789ABCDEF;
  EXPECT_EQ(results_->GetPathCacheParent("/a/b"), -1);
  EXPECT_TRUE(results_->AddToPathCache("/a/b", "x.jpg", handle));
  EXPECT_TRUE(results_->AddToPathCache("/a/b", "y.jpg", handle));
  EXPECT_TRUE(results_->AddToPathCache("/a/it's", "z.jpg", -5));
  EXPECT_EQ(results_->GetPathCacheParent("/a/b"), handle);
  EXPECT_EQ(results_->GetPathCacheParent("/a/it's"), -5);
  EXPECT_EQ(results_->GetPathCacheParent("/A/B"), -1);

  // The update selects the old folder's rows by equality.
  results_->AddToPathCache("/a/d", "n", 1);
  results_->AddToPathCache("/a/d%", "n", 2);
  results_->AddToPathCache("/a/d/e", "n", 3);
  EXPECT_TRUE(results_->UpdatePathCache("/a/d", "/a/f", 8, "f"));
  EXPECT_EQ(results_->GetPathCacheParent("/a/d"), -1);
  EXPECT_EQ(results_->GetPathCacheParent("/a/f"), 8);
  EXPECT_EQ(results_->GetPathCacheParent("/a/d%"), 2);
  EXPECT_EQ(results_->GetPathCacheParent("/a/d/e"), 3);
  EXPECT_FALSE(results_->UpdatePathCache("/a/none", "/a/g", 7, "g"));

  // Folders and names longer than the fields: each folder keeps its own
  // answer, also two alike in their first and last 250 bytes.
  const std::string first = LongPath(600, "folder/", "/a");
  std::string second = first;
  second[300] = 'X';
  const std::string longName(400, 'n');
  EXPECT_TRUE(results_->AddToPathCache(first, longName, 21));
  EXPECT_TRUE(results_->AddToPathCache(second, "é" + longName, 22));
  EXPECT_EQ(results_->GetPathCacheParent(first), 21);
  EXPECT_EQ(results_->GetPathCacheParent(second), 22);
  EXPECT_TRUE(results_->UpdatePathCache(first, "/short", 23, longName));
  EXPECT_EQ(results_->GetPathCacheParent("/short"), 23);
  EXPECT_TRUE(results_->DeleteFromPathCache(second));
  EXPECT_EQ(results_->GetPathCacheParent(second), -1);

  EXPECT_TRUE(results_->DeleteFromPathCache("/a/b"));
  EXPECT_EQ(results_->GetPathCacheParent("/a/b"), -1);
  EXPECT_FALSE(results_->DeleteFromPathCache("/a/b"));

  results_->ClearPathCache();
  EXPECT_EQ(results_->CacheTable().RecordCount(), 0);
  EXPECT_EQ(results_->GetPathCacheParent("/a/it's"), -1);
  EXPECT_TRUE(results_->AddToPathCache("/a/b", "x.jpg", 4));
  EXPECT_EQ(results_->GetPathCacheParent("/a/b"), 4);
}

// A folder answers its handle only while all its rows agree on one; the
// files of a folder under one handle keep one row however many there are.
TEST_F(ResultsTablesTest, PathCacheAnswersAFolderOnlyWhenItsHandleIsOne) {
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(results_->AddToPathCache("/p/", "f" + std::to_string(i) + ".jpg", 9));
  EXPECT_TRUE(results_->AddToPathCache("", "top.jpg", 0));
  EXPECT_EQ(results_->CacheTable().RecordCount(), 2);
  EXPECT_EQ(results_->GetPathCacheParent("/p/"), 9);
  EXPECT_EQ(results_->GetPathCacheParent(""), 0);

  // A second handle makes the folder unknown: neither deleted nor updated.
  EXPECT_TRUE(results_->AddToPathCache("/p/", "g.jpg", 10));
  EXPECT_EQ(results_->GetPathCacheParent("/p/"), -1);
  EXPECT_FALSE(results_->DeleteFromPathCache("/p/"));
  EXPECT_FALSE(results_->UpdatePathCache("/p/", "/q/", 11, "q"));
  EXPECT_EQ(results_->GetPathCacheParent("/q/"), -1);

  // An update to the folder's own name rewrites its rows in place.
  EXPECT_TRUE(results_->UpdatePathCache("", "", 12, "top"));
  EXPECT_EQ(results_->GetPathCacheParent(""), 12);
  EXPECT_EQ(results_->CacheTable().RecordCount(), 3);
}

// What a killed run left as the path cache, too damaged to delete as a
// table, is removed in the engine's own spelling and a new cache made.
TEST_F(ResultsTablesTest, ADamagedCacheOfAnEarlierRunIsReplaced) {
  results_.reset();
  const std::string temp = Home() + "/temp/";
  for (const char* name : {"Cache.DAT", "Cache.IDX", "Cache.BLB"}) {
    std::filesystem::remove(temp + name);
    std::ofstream(temp + name) << "not a table";
  }
  results_ = std::make_unique<TResultsTables>(temp);
  ASSERT_TRUE(results_->OpenPathCache());
  EXPECT_TRUE(results_->AddToPathCache("/p/", "f.jpg", 9));
  EXPECT_EQ(results_->GetPathCacheParent("/p/"), 9);
}

// Every saved file keeps its row, whatever the length of its path: stored,
// found, renamed across the indexed field's length both ways, moved and
// deleted.
TEST_F(ResultsTablesTest, LongPathsKeepTheirRows) {
  struct TCase {
    const char* name;
    std::string path;
    size_t bytes;
  };
  const std::vector<TCase> cases = {
      {"ASCII 300", LongPath(300, "abc/"), 300},
      {"ASCII 4096", LongPath(4096, "folder/"), 4096},
      {"UTF-8 300", LongPath(300, "Bilder-é日本/"), 300},
      {"UTF-8 4096", LongPath(4096, "фото/日本語/"), 4096},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.path.size(), c.bytes);
    const std::string& path = c.path;
    const TThumb thumb("BM" + c.path);
    results_->StoreFileMapEntry(Entry("http://host/long", path, "image/jpeg", 77, 8, 9, &thumb));
    EXPECT_TRUE(results_->FileMapHasPath(path));
    EXPECT_EQ(results_->GetFileMapSize(path), 77);
    EXPECT_EQ(results_->LoadFileMapThumb(path), "BM" + c.path);
    // A path with the same first 250 bytes is another file.
    EXPECT_FALSE(results_->FileMapHasPath(path.substr(0, 250)));
    EXPECT_FALSE(results_->FileMapHasPath(path + "x"));
    // Stored again: updated, not doubled.
    results_->StoreFileMapEntry(Entry("", path, "image/png", 78));
    EXPECT_EQ(results_->GetFileMapMIME(path), "image/png");
    EXPECT_EQ(Paths(), std::vector<std::string>{path});

    // Renamed below 250 bytes and back above; then moved to another long
    // path.
    results_->SetFileMapPath(path, "/home/me/short.jpg");
    EXPECT_FALSE(results_->FileMapHasPath(path));
    EXPECT_EQ(results_->GetFileMapMIME("/home/me/short.jpg"), "image/png");
    results_->SetFileMapPath("/home/me/short.jpg", path);
    EXPECT_TRUE(results_->FileMapHasPath(path));
    EXPECT_FALSE(results_->FileMapHasPath("/home/me/short.jpg"));
    const std::string moved = "/mnt" + path;
    results_->SetFileMapPath(path, moved);
    EXPECT_FALSE(results_->FileMapHasPath(path));
    EXPECT_EQ(results_->GetFileMapSize(moved), 78);
    EXPECT_EQ(Paths(), std::vector<std::string>{moved});
    // The rename of a folder reaches it as well.
    results_->RenameFileMapPaths("/mnt/home", "/home");
    EXPECT_EQ(Paths(), std::vector<std::string>{path});
    results_->SetFileMapRotateAngle(path, 90);
    results_->SetFileMapDimensions(path, 5, 6);
    int32_t width = 0, height = 0;
    results_->GetFileMapDimensions(path, width, height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(5, 6));
    EXPECT_EQ(results_->GetFileMapRotateAngle(path), 90);

    EXPECT_TRUE(results_->DeleteFileMapEntry(path));
    EXPECT_FALSE(results_->FileMapHasPath(path));
    EXPECT_TRUE(Paths().empty());
  }
}

TEST_F(ResultsTablesTest, TwoLongPathsAlikeAtBothEndsKeepTwoRows) {
  const std::string first = LongPath(1000, "same/");
  std::string second = first;
  second[500] = 'Z';
  ASSERT_EQ(first.substr(0, 250), second.substr(0, 250));
  ASSERT_EQ(first.substr(750), second.substr(750));
  results_->StoreFileMapEntry(Entry("http://one", first, "image/jpeg", 1));
  results_->StoreFileMapEntry(Entry("http://two", second, "image/png", 2));
  EXPECT_EQ(results_->GetFileMapURL(first), "http://one");
  EXPECT_EQ(results_->GetFileMapURL(second), "http://two");
  EXPECT_EQ(results_->GetFileMapSize(second), 2);
  EXPECT_EQ(Paths().size(), 2u);
  results_->DeleteFileMapEntry(first);
  EXPECT_EQ(Paths(), std::vector<std::string>{second});
}

TEST_F(ResultsTablesTest, LongURLsAreKeptWhole) {
  std::string url = "http://host/";
  while (url.size() < 2000) url += "segment/";
  url.resize(2000);
  const std::string shortUrl = "http://host/short";
  const std::string path = "/home/me/u.jpg";
  const std::string longPath = LongPath(300, "u/");
  struct TCase {
    const char* name;
    std::string path;
  };
  for (const TCase& c : std::vector<TCase>{{"short path", path}, {"long path", longPath}}) {
    SCOPED_TRACE(c.name);
    results_->StoreFileMapEntry(Entry(url, c.path, "image/jpeg", 1));
    EXPECT_EQ(results_->GetFileMapURL(c.path), url);
    // The indexed field keeps the URL's beginning.
    std::unique_ptr<TVTDBQuery> row = Query(TFileMapStatements(kProject).SelectEntry(StoredPathKey(c.path)));
    ASSERT_EQ(row->RecordCount(), 1);
    EXPECT_EQ(row->FieldByName("URLField")->AsString(), url.substr(0, 250));
    row.reset();
    // An update without a URL keeps it; one with a short URL replaces it.
    results_->StoreFileMapEntry(Entry("", c.path, "", 2));
    EXPECT_EQ(results_->GetFileMapURL(c.path), url);
    results_->StoreFileMapEntry(Entry(shortUrl, c.path, "", 3));
    EXPECT_EQ(results_->GetFileMapURL(c.path), shortUrl);
    results_->StoreFileMapEntry(Entry(url, c.path, "", 4));
    EXPECT_EQ(results_->GetFileMapURL(c.path), url);
    results_->SetFileMapURL(c.path, "big:" + shortUrl);
    EXPECT_EQ(results_->GetFileMapURL(c.path), "big:" + shortUrl);
    results_->SetFileMapURL(c.path, "big:" + url);
    EXPECT_EQ(results_->GetFileMapURL(c.path), "big:" + url);
    // Moved, the URL goes along.
    results_->SetFileMapPath(c.path, c.path + "2");
    EXPECT_EQ(results_->GetFileMapURL(c.path + "2"), "big:" + url);
    EXPECT_EQ(results_->GetFileMapSize(c.path + "2"), 4);
  }
}

TEST_F(ResultsTablesTest, SizesPastFourGigabytesAndTheSparseFile) {
  const std::string sparse = Home() + "/sparse.bin";
  { std::ofstream file(sparse, std::ios::binary); }
  ASSERT_EQ(truncate(sparse.c_str(), int64_t{3} << 30), 0);
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(sparse));
  ASSERT_EQ(size, int64_t{3} << 30);
  results_->StoreFileMapEntry(Entry("http://host/sparse.bin", sparse, "application/octet-stream", size));
  EXPECT_EQ(results_->GetFileMapSize(sparse), size);
  const int64_t huge = (int64_t{1} << 40) + 5;
  results_->StoreFileMapEntry(Entry("", sparse, "", huge));
  EXPECT_EQ(results_->GetFileMapSize(sparse), huge);
}

// FileMapPaths answers what a read of the table would, in its order,
// whether it reads the table or answers from the rows it wrote since: rows
// written one by one, in groups and by the writer, paths that sort apart by
// byte and by case, long paths stored under a key, two rows of one path
// added behind its back, moves and deletes, the map opened again as it was
// and after another component wrote to it.
TEST_F(ResultsTablesTest, PathsAnswerTheTablesRowsInItsOrder) {
  const std::string longA = LongPath(300, "zz/"), longB = LongPath(400, "AA/");
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    // First: it writes out what is on its way to the writer.
    const std::vector<std::string> answered = results_->FileMapPaths();
    EXPECT_EQ(answered, Paths());
    // Asked again (answered from what it knows now).
    EXPECT_EQ(results_->FileMapPaths(), answered);
  };
  check("empty");
  results_->StoreFileMapEntry(Entry("http://h/1", "/home/me/b.jpg", "image/jpeg", 1));
  results_->StoreFileMapEntry(Entry("http://h/2", "/home/me/B.jpg", "image/jpeg", 2));
  results_->StoreFileMapEntry(Entry("http://h/3", longA, "image/jpeg", 3));
  results_->StoreFileMapEntry(Entry("http://h/1", "/home/me/b.jpg", "image/png", 4));  // updated
  check("stored one by one");
  results_->StoreFileMapEntries({Entry("", "/home/me/a b.jpg", "", 5), Entry("", "/home/me/ä.jpg", "", 6),
                                 Entry("", longB, "", 7), Entry("", "/home/me/a.jpg", "", 8)},
                                nullptr);
  check("stored as a group");
  for (const char* path : {"/home/me/c.jpg", "/home/me/a.jpg", "/home/me/0.jpg", "/home/me/Z/z.jpg"}) {
    results_->StoreFileMapEntryLater(Entry("http://h/later", path, "image/gif", 9));
  }
  results_->WriteFileMapEntries();
  check("written by the writer");
  // Two rows of one path, appended through the component: read again.
  TVTDBTable& table = results_->FileMap();
  for (const char* url : {"http://twice/1", "http://twice/2"}) {
    table.AppendRecord({TVariant(std::string(url)), TVariant(std::string("/home/me/twice.jpg")),
                        TVariant(std::string("image/jpeg")), TVariant(int64_t{1})});
  }
  check("rows added through the component");
  results_->StoreFileMapEntry(Entry("", "/home/me/twice.jpg", "image/png", 10));
  results_->StoreFileMapEntryLater(Entry("", "/home/me/after.jpg", "", 11));
  results_->FlushFileMapEntries();
  check("stored after the read");
  results_->SetFileMapPath("/home/me/a.jpg", "/home/me/zz.jpg");
  check("moved");
  results_->DeleteFileMapEntry("/home/me/B.jpg");
  check("deleted");
  results_->RenameFileMapPaths("/home/me", "/home/you");
  check("folder renamed");
  results_->DeactivateDB();
  ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 1));
  check("opened again");
  results_->StoreFileMapEntry(Entry("", "/home/you/new.jpg", "", 12));
  check("stored after opening again");
  // Written by another component while the map was closed: read again.
  results_->DeactivateDB();
  {
    TVTDBTable other(nullptr);
    other.SetSessionName(kFileSessionName);
    other.SetDatabaseName(Home());
    other.SetTableName(kProject);
    other.Open();
    other.AppendRecord({TVariant(std::string("http://else")), TVariant(std::string("/home/else.jpg")),
                        TVariant(std::string("image/jpeg")), TVariant(int64_t{1})});
    other.Close();
  }
  ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 1));
  check("changed while closed");
  ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 0));
  results_->StoreFileMapEntry(Entry("", "/x/2.jpg", "", 13));
  results_->StoreFileMapEntry(Entry("", "/x/1.jpg", "", 14));
  check("emptied");
  // Plain ASCII paths whose order is not their bytes' (case, punctuation,
  // a blank), appended behind rows answered in order; one of them again.
  for (const char* path : {"/x/a_b.jpg", "/x/A-b.jpg", "/x/a b.jpg", "/x/a-B.jpg", "/x/1.jpg", "/x/Ab.jpg", "/x/ab"}) {
    results_->StoreFileMapEntryLater(Entry("", path, "", 15));
  }
  results_->WriteFileMapEntries();
  check("plain paths appended");
}

TEST_F(ResultsTablesTest, ActivateCreatesKeepsOrEmpties) {
  results_->StoreFileMapEntry(Entry("http://h/a", "/a", "", 1));
  results_->DeactivateDB();
  EXPECT_FALSE(results_->FileMapActive());
  ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 1));
  EXPECT_TRUE(results_->FileMapHasPath("/a"));
  EXPECT_EQ(results_->FileMap().IndexName(), "ByURL");
  ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 0));
  EXPECT_FALSE(results_->FileMapHasPath("/a"));
  EXPECT_TRUE(Paths().empty());

  // Another project's table, made on first use with both indexes.
  ASSERT_TRUE(results_->ActivateDB(Home(), "Other", 1));
  EXPECT_EQ(FileBytes().count("Other.DAT"), 1u);
  EXPECT_EQ(results_->FileMap().IndexDefs().Count(), 2);
  EXPECT_EQ(results_->FileMap().IndexDefs()[1].Name(), "ByPath");
}

// A table of the older layout (32-bit sizes, no memo fields), as archives
// made elsewhere carry it, is altered once; its rows stay.
TEST_F(ResultsTablesTest, OlderLayoutIsAlteredAndItsRowsKept) {
  results_->DeactivateDB();
  TVTDBTable& older = FileMapTable("Older");
  older.CreateTable();
  older.Open();
  for (int i = 0; i < 50; ++i)
    older.AppendRecord({TVariant("http://h/" + std::to_string(i)), TVariant("/p/" + std::to_string(i)),
                        TVariant(std::string("image/gif")), TVariant(int32_t{1000 + i}), TVariant(int32_t{3}),
                        TVariant(int32_t{4})});
  older.Close();

  ASSERT_TRUE(results_->ActivateDB(Home(), "Older", 1)) << results_->LastError();
  EXPECT_TRUE(HasCurrentFileMapLayout(results_->FileMap()));
  EXPECT_EQ(results_->FileMap().RecordCount(), 50);
  EXPECT_EQ(results_->GetFileMapSize("/p/7"), 1007);
  EXPECT_EQ(results_->GetFileMapURL("/p/49"), "http://h/49");
  int32_t width = 0, height = 0;
  results_->GetFileMapDimensions("/p/0", width, height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(4, 3));
  results_->StoreFileMapEntry(Entry("", "/p/7", "", int64_t{5} << 30));
  EXPECT_EQ(results_->GetFileMapSize("/p/7"), int64_t{5} << 30);
  const std::string longPath = LongPath(300, "x/");
  results_->StoreFileMapEntry(Entry("http://h/long", longPath, "", 1));
  EXPECT_TRUE(results_->FileMapHasPath(longPath));

  // Once: the next activation finds the current layout and changes nothing.
  results_->DeactivateDB();
  const std::map<std::string, std::string> before = FileBytes();
  ASSERT_TRUE(results_->ActivateDB(Home(), "Older", 1));
  results_->DeactivateDB();
  EXPECT_EQ(FileBytes(), before);
  for (const auto& [name, bytes] : before) EXPECT_EQ(name.find("BK"), std::string::npos) << name;
}

// A damaged table, or one that is no file map, is named; the file map
// stays closed and no file is touched.
TEST_F(ResultsTablesTest, DamagedOrForeignTableIsRefusedUntouched) {
  results_->StoreFileMapEntry(Entry("http://h/a", "/a", "image/gif", 1));
  results_->DeactivateDB();
  const std::string dat = Home() + "/" + kProject + ".DAT";
  const std::string pristine = ReadFile(dat);
  TVTDBTable& foreign = Table("Foreign");
  foreign.FieldDefs().Add("Name", platform::TFieldType::ftString, 20);
  foreign.CreateTable();

  struct TCase {
    const char* name;
    std::string table;
    std::string datBytes;  // written over the project's .dat; empty: none
  };
  std::string garbage = pristine;
  for (size_t i = 0; i < 64 && i < garbage.size(); ++i) garbage[i] = static_cast<char>(0xA5 ^ i);
  const std::vector<TCase> cases = {
      {"header overwritten", kProject, garbage},
      {"cut short", kProject, pristine.substr(0, 100)},
      {"another table", "Foreign", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.datBytes.empty()) {
      std::ofstream(dat, std::ios::binary | std::ios::trunc) << c.datBytes;
    }
    const std::map<std::string, std::string> before = FileBytes();
    for (const int keep : {1, 0}) {
      EXPECT_FALSE(results_->ActivateDB(Home(), c.table, keep));
      EXPECT_NE(results_->LastError().find(Home() + "/" + c.table), std::string::npos) << results_->LastError();
      EXPECT_FALSE(results_->FileMapActive());
      EXPECT_FALSE(results_->FileDB().Connected());
    }
    EXPECT_EQ(FileBytes(), before);
  }
  // The failure reaches the trace log whatever its switch, naming the table.
  const std::string log = ReadFile(Home() + "/log/vt.log");
  EXPECT_NE(log.find("ActivateDB: activate DB failed"), std::string::npos);
  EXPECT_NE(log.find("ActivateDB: The table " + Home() + "/Foreign is not a file map"), std::string::npos) << log;
  std::ofstream(dat, std::ios::binary | std::ios::trunc) << pristine;
  ASSERT_TRUE(results_->ActivateDB(Home(), kProject, 1)) << results_->LastError();
  EXPECT_TRUE(results_->FileMapHasPath("/a"));
}

TEST(FileMapLayoutTest, StoredKeys) {
  struct TCase {
    const char* name;
    std::string path;
    bool keyed;
  };
  const std::string utf8 = LongPath(600, "日本/");
  const std::vector<TCase> cases = {
      {"short", "/a/b.jpg", false},
      {"exactly 250", "/" + std::string(249, 'a'), false},
      {"251", "/" + std::string(250, 'a'), true},
      {"begins with ~", "~/x", true},
      {"UTF-8", utf8, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = StoredPathKey(c.path);
    EXPECT_EQ(PathNeedsKey(c.path), c.keyed);
    if (!c.keyed) {
      EXPECT_EQ(key, c.path);
      continue;
    }
    EXPECT_LE(key.size(), kIndexedTextSize);
    EXPECT_EQ(key[0], '~');
    EXPECT_EQ(key.substr(1, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
    // The path's end, whole characters only.
    const std::string end = key.substr(33);
    EXPECT_EQ(c.path.substr(c.path.size() - end.size()), end);
    EXPECT_NE(static_cast<unsigned char>(end[0]) & 0xC0, 0x80);
    EXPECT_EQ(RowPath(key, c.path), c.path);
  }
  EXPECT_EQ(CutToField(std::string(249, 'a') + "é"), std::string(249, 'a'));
  EXPECT_EQ(RowPath("/a", ""), "/a");
}

}  // namespace
}  // namespace vt::ui
