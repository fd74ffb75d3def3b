#include "ui/main/download/saved_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "foundation/containers/map_strings.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/main/download/local_names.h"
#include "ui/main/session_log.h"
#include "ui/main/store/download_session.h"

namespace vt::ui {
namespace {

class SavedFilesTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    ResetDownloadSession();
    ForgetCopyNames();
    WriteFile("projects/Cats.xml", "<project/>");
    project_.Caption = "Cats";
    TLocalNameSettings settings;
    settings.BaseFolder = Path("projects/");
    settings.Caption = "Cats";
    PublishLocalNameSettings(project_, settings);
    TSavedFilesParts parts;
    // Rows are written, and their notes told, at the flush.
    parts.StoreFileMapEntry = [this](const TFileMapEntry& entry, TSavedFilesParts::TWrittenNote written) {
      keptRows_.emplace_back(entry, std::move(written));
    };
    parts.FlushFileMap = [this] {
      for (auto& [entry, written] : std::exchange(keptRows_, {})) {
        const bool hadRow = rows_.contains(entry.Path);
        rows_[entry.Path] = entry;
        if (written) written(hadRow);
      }
      flushedRows_.push_back(rows_.size());
    };
    parts.AddToResultsTree = [this](const std::vector<std::string>& paths) {
      tree_.insert(tree_.end(), paths.begin(), paths.end());
      treeUpdates_.push_back(paths.size());
    };
    parts.Settled = [this](const std::string& copy, const std::string& kept) { settled_[copy] = kept; };
    saved_ = std::make_unique<TSavedFiles>(std::move(parts));
  }
  void TearDown() override {
    saved_.reset();
    ForgetLocalNameSettings(project_);
    ForgetCopyNames();
    TDesktopTest::TearDown();
  }

  // Saves `content` where the engine would save "dl/<name>" after the
  // local-name hook, and announces it. The path it went to.
  std::string Save(const std::string& name, const std::string& content) {
    engine::TGetRec record;
    record.URL = "http://h/" + name;
    record.MIMEType = "image/jpeg";
    record.Project = &project_;
    record.FName = Path("dl/" + name);
    MakeLocalFileName(project_, record, record.FName);
    Write(record.FName, content);
    saved_->FileDone(record, static_cast<int64_t>(content.size()));
    return record.FName;
  }
  static void Write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  // Until every message is handled and every row written.
  void Settle() {
    ASSERT_TRUE(WaitFor([this] { return saved_->Pending() == 0 && keptRows_.empty(); }));
  }

  engine::TDClass project_;
  std::unique_ptr<TSavedFiles> saved_;
  std::map<std::string, TFileMapEntry> rows_;
  std::vector<std::pair<TFileMapEntry, TSavedFilesParts::TWrittenNote>> keptRows_;
  std::vector<std::string> tree_;
  // The files each update of the tree brought.
  std::vector<size_t> treeUpdates_;
  std::map<std::string, std::string> settled_;
  // The rows handed over by each flush asked for.
  std::vector<size_t> flushedRows_;
};

TEST_F(SavedFilesTest, ABurstOfSavedFilesIsOneMessageOneTreeUpdateAndOneFlush) {
  // The session log keeps every line for the whole run: the check's lines
  // come once for each message, not once for each file.
  const TSessionLog& log = CreateSessionLog();
  const auto checkLines = [&log] {
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
      if (line.starts_with("CheckCRC:")) lines.push_back(line.substr(0, line.find(';')));
    }
    return lines;
  };
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) Save(name, name);
  EXPECT_EQ(saved_->Pending(), 1u);
  Settle();
  EXPECT_EQ(checkLines(), (std::vector<std::string>{"CheckCRC:Enter", "CheckCRC:Exit"}));
  EXPECT_EQ(rows_.size(), 5u);
  EXPECT_EQ(treeUpdates_, std::vector<size_t>{5});
  ASSERT_TRUE(WaitFor([this] { return !flushedRows_.empty(); }));
  EXPECT_EQ(flushedRows_, std::vector<size_t>{5});
  // The next burst, the next message and flush; the tree in saving order.
  Save("f.jpg", "f");
  Save("g.jpg", "g");
  EXPECT_EQ(saved_->Pending(), 1u);
  Settle();
  EXPECT_EQ(treeUpdates_, (std::vector<size_t>{5, 2}));
  EXPECT_EQ(tree_, (std::vector<std::string>{Path("dl/a.jpg"), Path("dl/b.jpg"), Path("dl/c.jpg"), Path("dl/d.jpg"),
                                             Path("dl/e.jpg"), Path("dl/f.jpg"), Path("dl/g.jpg")}));
  ASSERT_TRUE(WaitFor([this] { return flushedRows_.size() == 2; }));
  EXPECT_EQ(flushedRows_, (std::vector<size_t>{5, 7}));
  EXPECT_EQ(checkLines(),
            (std::vector<std::string>{"CheckCRC:Enter", "CheckCRC:Exit", "CheckCRC:Enter", "CheckCRC:Exit"}));
  FreeSessionLog();
}

TEST_F(SavedFilesTest, FilesSavedJustBeforeARunEndsHaveTheirRowsWhenItEnds) {
  Save("a.jpg", "same");
  Settle();
  ASSERT_TRUE(WaitFor([this] { return !flushedRows_.empty(); }));
  flushedRows_.clear();
  // The run's last files, their messages still queued when it ends: two
  // new ones and a copy equal to a.jpg, which a message of its own deletes.
  Save("b.jpg", "b");
  Save("c.jpg", "c");
  EXPECT_EQ(Save("a.jpg", "same"), Path("dl/Tempa.jpg"));
  saved_->HandlePosted();
  EXPECT_EQ(flushedRows_, std::vector<size_t>{3});
  EXPECT_EQ(tree_, (std::vector<std::string>{Path("dl/a.jpg"), Path("dl/b.jpg"), Path("dl/c.jpg")}));
  EXPECT_FALSE(Exists(Path("dl/Tempa.jpg")));
  EXPECT_EQ(saved_->Pending(), 0u);
  // The queued messages, when they come, find their files handled.
  Save("d.jpg", "d");
  Settle();
  EXPECT_EQ(tree_, (std::vector<std::string>{Path("dl/a.jpg"), Path("dl/b.jpg"), Path("dl/c.jpg"), Path("dl/d.jpg")}));
}

TEST_F(SavedFilesTest, ReDownloadsAreDeletedWhenEqualAndNumberedWhenNot) {
  DownloadSession().CountSavedInWindow = true;
  // First download: straight to the tree and the file map.
  EXPECT_EQ(Save("a.jpg", "old"), Path("dl/a.jpg"));
  Settle();
  EXPECT_EQ(tree_, std::vector<std::string>{Path("dl/a.jpg")});
  ASSERT_TRUE(rows_.contains(Path("dl/a.jpg")));
  EXPECT_EQ(rows_[Path("dl/a.jpg")].URL, "http://h/a.jpg");
  EXPECT_EQ(rows_[Path("dl/a.jpg")].Width, -1);

  // The same content again: the copy goes, the earlier file keeps its one
  // row and is neither added nor counted again.
  EXPECT_EQ(Save("a.jpg", "old"), Path("dl/Tempa.jpg"));
  Settle();
  EXPECT_FALSE(Exists(Path("dl/Tempa.jpg")));
  EXPECT_EQ(tree_.size(), 1u);
  EXPECT_EQ(DownloadSession().WindowSavedFiles, 1);

  // Other content with a1.jpg taken: the copy becomes a2.jpg.
  Write(Path("dl/a1.jpg"), "first other");
  EXPECT_EQ(Save("a.jpg", "new"), Path("dl/Tempa.jpg"));
  Settle();
  EXPECT_EQ(settled_[Path("dl/Tempa.jpg")], Path("dl/a2.jpg"));
  EXPECT_EQ(ReadFile(Path("dl/a2.jpg")), "new");
  EXPECT_EQ(ReadFile(Path("dl/a.jpg")), "old");
  EXPECT_FALSE(Exists(Path("dl/Tempa.jpg")));
  EXPECT_TRUE(rows_.contains(Path("dl/a2.jpg")));
  EXPECT_EQ(DownloadSession().WindowSavedFiles, 2);
  EXPECT_EQ(DownloadSession().WindowSavedBytes, 6);
}

TEST_F(SavedFilesTest, ACopySavedBeforeItsEarlierFileWaitsForItAndLosesNothing) {
  // Two files of one name admitted before either is saved, the copy saved
  // first: it is compared once the earlier file is there.
  struct TCase {
    const char* What;
    const char* Copy;
    bool Kept;
  };
  const TCase cases[] = {{"identical", "one", false}, {"different", "two", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    ForgetCopyNames();
    std::filesystem::remove_all(Path("dl"));
    engine::TGetRec earlier;
    earlier.FName = Path("dl/b.jpg");
    MakeLocalFileName(project_, earlier, earlier.FName);
    engine::TGetRec copy;
    copy.FName = Path("dl/b.jpg");
    MakeLocalFileName(project_, copy, copy.FName);
    ASSERT_EQ(copy.FName, Path("dl/Tempb.jpg"));
    for (engine::TGetRec* record : {&copy, &earlier}) {
      record->URL = "http://h/" + record->FName;
      record->MIMEType = "image/jpeg";
      record->Project = &project_;
      Write(record->FName, record == &copy ? c.Copy : "one");
      saved_->FileDone(*record, 3);
      if (record == &copy) {
        // The copy waits while its earlier file is on its way.
        const int looksBefore = saved_->Looks();
        WaitFor([] { return false; }, 4 * static_cast<int>(TSavedFiles::kRetryIntervalMs));
        EXPECT_EQ(saved_->Looks(), looksBefore);
        EXPECT_TRUE(Exists(copy.FName));
      }
    }
    Settle();
    EXPECT_EQ(ReadFile(Path("dl/b.jpg")), "one");
    EXPECT_FALSE(Exists(Path("dl/Tempb.jpg")));
    EXPECT_EQ(Exists(Path("dl/b1.jpg")), c.Kept);
    if (c.Kept) {
      EXPECT_EQ(ReadFile(Path("dl/b1.jpg")), "two");
    }
  }
}

TEST_F(SavedFilesTest, ACopyWaitingForAnEarlierFileSavedInAnOverflowFolderSettles) {
  // The earlier file's folder was full: the engine saved it in an overflow
  // folder, nested or not, after the copy; the copy settles against it there.
  struct TCase {
    const char* Placed;
    const char* Copy;
    const char* Numbered;  // where a different copy is kept; "" none
  };
  const TCase cases[] = {
      {"dl/%&ovr0/b.jpg", "one", ""},
      {"dl/%&ovr0/%&ovr0/b.jpg", "two", "dl/%&ovr0/%&ovr0/b1.jpg"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Placed);
    ForgetCopyNames();
    std::filesystem::remove_all(Path("dl"));
    engine::TGetRec earlier;
    earlier.FName = Path("dl/b.jpg");
    MakeLocalFileName(project_, earlier, earlier.FName);
    engine::TGetRec copy;
    copy.FName = Path("dl/b.jpg");
    MakeLocalFileName(project_, copy, copy.FName);
    ASSERT_EQ(copy.FName, Path("dl/Tempb.jpg"));
    earlier.FName = Path(c.Placed);
    for (engine::TGetRec* record : {&copy, &earlier}) {
      record->URL = "http://h/" + record->FName;
      record->MIMEType = "image/jpeg";
      record->Project = &project_;
      Write(record->FName, record == &copy ? c.Copy : "one");
      saved_->FileDone(*record, 3);
    }
    Settle();
    EXPECT_EQ(ReadFile(Path(c.Placed)), "one");
    EXPECT_FALSE(Exists(Path("dl/b.jpg")));
    EXPECT_FALSE(Exists(Path("dl/Tempb.jpg")));
    const bool kept = *c.Numbered != '\0';
    EXPECT_EQ(settled_[Path("dl/Tempb.jpg")], kept ? Path(c.Numbered) : Path(c.Placed));
    if (kept) {
      EXPECT_EQ(ReadFile(Path(c.Numbered)), "two");
    }
  }
}

TEST_F(SavedFilesTest, PathsWithTempThatTheHookDidNotMakeAreLeftAlone) {
  // A folder "Templates", and a user's file "Tempb.jpg" beside "b.jpg".
  Write(Path("dl/b.jpg"), "bee");
  Write(Path("dl/Tempb.jpg"), "user's own");
  Write(Path("dl/Templates/c.jpg"), "sea");
  for (const std::string& path : {Path("dl/Templates/c.jpg"), Path("dl/Tempb.jpg")}) {
    engine::TGetRec record;
    record.FName = path;
    record.URL = "http://h/x";
    record.MIMEType = "image/jpeg";
    saved_->FileDone(record, 3);
  }
  Settle();
  EXPECT_EQ(ReadFile(Path("dl/Templates/c.jpg")), "sea");
  EXPECT_EQ(ReadFile(Path("dl/Tempb.jpg")), "user's own");
  EXPECT_FALSE(Exists(Path("dl/b1.jpg")));
  EXPECT_FALSE(Exists(Path("dl/lates/c.jpg")));
  EXPECT_TRUE(settled_.empty());
  EXPECT_EQ(tree_, (std::vector<std::string>{Path("dl/Templates/c.jpg"), Path("dl/Tempb.jpg")}));
}

TEST_F(SavedFilesTest, ACopyHeldElsewhereSettlesAfterItsRelease) {
  Save("a.jpg", "same");
  Settle();
  Write(Path("dl/a1.jpg"), "other");
  // Another holder opens the copy for itself before the check reads it.
  EXPECT_EQ(Save("a.jpg", "other"), Path("dl/Tempa.jpg"));
  auto held = platform::TFile::Open(Path("dl/Tempa.jpg"), platform::kGenericRead, 0, platform::TCreation::kOpenExisting,
                                    platform::kFileAttributeNormal);
  ASSERT_NE(held, nullptr);
  const int looksBefore = saved_->Looks();
  ASSERT_TRUE(WaitFor([this, looksBefore] { return saved_->Looks() >= looksBefore + 3; }));
  // Meanwhile the earlier file's row stands for it.
  EXPECT_TRUE(rows_.contains(Path("dl/a.jpg")));
  EXPECT_TRUE(Exists(Path("dl/Tempa.jpg")));
  held.reset();
  Settle();
  // Equal to the highest numbered copy: deleted rather than kept as a2.jpg.
  EXPECT_FALSE(Exists(Path("dl/Tempa.jpg")));
  EXPECT_FALSE(Exists(Path("dl/a2.jpg")));
  EXPECT_EQ(settled_[Path("dl/Tempa.jpg")], Path("dl/a1.jpg"));
}

TEST_F(SavedFilesTest, ACopyNeverReleasedIsKeptAfterThirteenLooks) {
  Save("a.jpg", "same");
  Settle();
  const int looksBefore = saved_->Looks();
  EXPECT_EQ(Save("a.jpg", "same"), Path("dl/Tempa.jpg"));
  auto held = platform::TFile::Open(Path("dl/Tempa.jpg"), platform::kGenericRead, 0, platform::TCreation::kOpenExisting,
                                    platform::kFileAttributeNormal);
  ASSERT_NE(held, nullptr);
  Settle();
  EXPECT_EQ(saved_->Looks() - looksBefore, TSavedFiles::kMostLooks);
  EXPECT_EQ(settled_[Path("dl/Tempa.jpg")], Path("dl/a1.jpg"));
  EXPECT_TRUE(Exists(Path("dl/a1.jpg")));
}

TEST_F(SavedFilesTest, FileDoneSkipsExcludedFilesAndCollectsFullSizePictures) {
  engine::TGetRec page;
  page.FName = Path("dl/index.html");
  page.MIMEType = "text/html";
  page.Project = &project_;
  page.PFT = &project_.Group(engine::kText);
  page.PFT->Skip = true;
  saved_->FileDone(page, 10);
  engine::TGetRec unwanted;
  unwanted.FName = Path("dl/x.jpg");
  unwanted.Project = &project_;
  unwanted.KeywordsNotFound = true;
  saved_->FileDone(unwanted, 10);
  EXPECT_EQ(saved_->Pending(), 0u);
  EXPECT_EQ(project_.Map, nullptr);

  DownloadSession().ProjectMode = kTempDownloadProject;
  engine::TGetRec picture;
  picture.FName = Path("tmp/big.jpg");
  picture.MIMEType = "image/jpeg";
  picture.Project = &project_;
  saved_->FileDone(picture, 10);
  EXPECT_EQ(saved_->Pending(), 0u);
  EXPECT_EQ(DownloadSession().FullSizeFileList, std::vector<std::string>{Path("tmp/big.jpg")});
  ASSERT_NE(project_.Map, nullptr);
  EXPECT_EQ(project_.Map->GetCount(), 1);
  // The entry lies in the map's folders, as the engine's own entries do,
  // where the map's finder looks for the download folder's files.
  std::string entry;
  project_.Map->GetItem(0, entry);
  std::string path = Path("tmp/big.jpg");
  std::replace(path.begin(), path.end(), platform::kPathDelim, foundation::TMapStringsA::kComponentSeparator);
  EXPECT_TRUE(entry.starts_with(path + "\t")) << entry;
}

TEST(SavedFileDescriptors, DescriptorLines) {
  struct TCase {
    const char* url;
    const char* mime;
    bool script;
    int64_t size;
    const char* expected;
  } cases[] = {
      {"http://h/a.jpg", "image/jpeg", false, 5, " a.jpg\t\timage/jpeg\t\tA=2\t\tFS=5"},
      {"http://h/dir/", "text/html", false, -1, " a.jpg\t\ttext/html\t\t/\t\tA=2\t\tFS=-1"},
      {"http://h/s.js", "text/javascript", true, 7, " a.jpg\t\ttext/javascript\t\thttp://ref/\t\tA=2\t\tFS=7"},
      {"http://h/big.avi", "video/avi", false, int64_t{5} << 30, " a.jpg\t\tvideo/avi\t\tA=2\t\tFS=5368709120"},
      {"http://h/a.jpg", "  ", false, 5, "a.jpg"},
      {"http://h/b.jpg", "image/jpeg", false, 5, "dl\\Cats\\b.jpg\t\timage/jpeg\t\tA=2\t\tFS=5"},
  };
  for (const TCase& c : cases) {
    engine::TGetRec record;
    record.FName = std::string(c.url).ends_with("b.jpg") ? "dl/Cats/b.jpg" : " a.jpg ";
    record.URL = c.url;
    record.MIMEType = c.mime;
    record.ScriptFile = c.script;
    record.Referer = "http://ref/";
    record.AbsLev = 2;
    std::string expected = c.expected;
    if (expected.starts_with(' ')) expected.erase(0, 1);
    EXPECT_EQ(DescriptorLine(record, c.size), expected) << c.url;
  }
}

}  // namespace
}  // namespace vt::ui
