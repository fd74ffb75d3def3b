// The preview of the selected node: which page and what content each kind
// of node gets, the media stop, the project root's item, the find filter
// and the report view's columns, over a real tree and a real file map.
#include "ui/main/results/results_preview.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QListWidget>
#include <QStackedWidget>
#include <QTreeWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ui/ui_strings.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/session_log.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

// The list as the preview fills it.
class TFakeList : public TPreviewList {
 public:
  void Clear() override { Items.clear(); }
  void AddItem(const TPreviewItem& item) override { Items.push_back(item); }
  int ItemCount() const override { return static_cast<int>(Items.size()); }
  bool AutoSort() const override { return autoSort_; }
  void SetAutoSort(bool on) override {
    autoSort_ = on;
    // Counts switch-offs alone. Sorting is back on by the time a test looks, so this counter is
    // the only trace that it was suspended while items went in.
    if (!on) ++AutoSortOffs;
  }
  bool ReportView() const override { return Report; }
  void SetReportView(bool report) override { Report = report; }
  void SetColumnWidths(const std::array<int, 8>& widths) override { Widths = widths; }
  // A fixed width keeps the column widths predictable: 600 split into six parts is 100 for a shown
  // column and 200 for the name column.
  int ClientWidth() const override { return 600; }
  void SetThumbSizeIndex(int index) override { ThumbSize = index; }
  // Works as a nesting depth: each BeginUpdate needs its EndUpdate, and a test expects 0 once the
  // listing is done.
  void BeginUpdate() override { ++Updates; }
  void EndUpdate() override { --Updates; }
  void SetThumbDrawEnabled(bool) override {}
  std::string FirstSelectedCaption() const override { return ""; }

  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const TPreviewItem& item : Items) captions.push_back(item.Caption);
    return captions;
  }

  std::vector<TPreviewItem> Items;
  bool Report = false;
  std::array<int, 8> Widths{};
  // -1 lies outside the size indexes 0 to 2, so it means that SetThumbSizeIndex was not called
  // yet.
  int ThumbSize = -1;
  int Updates = 0;
  int AutoSortOffs = 0;

 private:
  bool autoSort_ = true;
};

// Players that are there (or not) and tell what they were asked.
class TFakePlayers : public TPreviewPlayers {
 public:
  bool MediaPlayerAvailable() const override { return Media; }
  // Emptying MediaPath makes MediaFile report a closed player. The call is recorded even when
  // nothing was open, so "close media" also turns up after a movie or a picture.
  void CloseMedia() override {
    MediaPath.clear();
    Calls.push_back("close media");
  }
  void PlayMedia(const std::string& path) override {
    // Throws before MediaPath and Calls are touched, so a failed opening leaves no entry in Calls
    // and the player still counts as closed.
    if (FailingPlayer == "media") throw std::runtime_error("no codec");
    MediaPath = path;
    Calls.push_back("media " + path);
  }
  std::string MediaFile() const override { return MediaPath; }
  std::string FlashMovie() const override { return FlashPath; }
  bool FlashAvailable() const override { return Flash; }
  bool FlashPlaying() const override { return Playing; }
  // FlashPath stays as it was, so FlashMovie goes on naming the movie after a stop. A test that
  // shows several files in turn has to empty it itself.
  void StopFlash() override {
    Playing = false;
    Calls.push_back("stop flash");
  }
  void ShowFlashMovie(const std::string& path) override {
    FlashPath = path;
    Playing = true;
    Calls.push_back("flash " + path);
  }
  bool HasFlvPlayer() const override { return Flv; }
  void FreeFlvPlayer() override {
    Flv = false;
    Calls.push_back("free flv");
  }
  void PlayFlv(const std::string& path, const std::string& player, const std::string& skin, int volume) override {
    if (FailingPlayer == "flv") throw std::runtime_error("broken movie");
    Flv = true;
    // The two movie paths are reduced to a word each, or "-" when empty. "flv <path> player skin
    // 70" thus says that both movies were passed and the volume was 70.
    Calls.push_back("flv " + path + " " + (player.empty() ? "-" : "player") + " " + (skin.empty() ? "-" : "skin") +
                    " " + std::to_string(volume));
  }

  bool Media = true;
  bool Flash = true;
  bool Playing = false;
  bool Flv = false;
  std::string MediaPath, FlashPath;
  std::string FailingPlayer;  // "media" or "flv": that player throws
  std::vector<std::string> Calls;
};

// Runs the preview over a real tree, real tables and real files below "dl/", while the list and
// the players are fakes that record what they get. The picture viewer is replaced by two callbacks
// that append to shown_, so a test shows a node and then compares the records with the notebook's
// current page.
class ResultsPreviewTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    foundation::LoadBuiltinUIStrings();
    // Page 0 is the plain list and page 1 the tree, so index 1 puts the tree in front.
    mapNotebook_.addWidget(&list_);
    mapNotebook_.addWidget(&tree_);
    mapNotebook_.setCurrentIndex(1);
    // Five blank pages give the indexes 0 to 4 that kPageList to kPageFlv name. QStackedWidget
    // ignores an index without a page, so with fewer of them the page checks would fail.
    for (int i = 0; i < 5; ++i) viewer_.addWidget(new QWidget(&viewer_));
    tables_ = std::make_unique<TResultsTables>(Path("") + "/");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with model_
    // and preview_ still null. TearDown copes with that, as resetting a null pointer does nothing.
    ASSERT_TRUE(tables_->ActivateDB(Path(""), "Map", 0));
    model_ = std::make_unique<TResultsTree>(tree_, list_, mapNotebook_, simpleList_, TResultsTreeParts{});
    // ResultsPageShown stays empty, which counts as shown; otherwise ShowMapNode would do nothing.
    TPreviewParts parts;
    parts.Tables = [this] { return tables_.get(); };
    parts.ShowPicture = [this](const std::string& path) { shown_.push_back("picture " + path); };
    parts.ShowBitmap = [this](const QImage& bitmap) {
      // The name is the text that the Placeholder callback below puts into the image. It travels
      // with the QImage, so a placeholder is recognised without comparing pixels.
      shown_.push_back("bitmap " + bitmap.text("name").toStdString());
    };
    parts.Placeholder = [](const std::string& name) {
      QImage image(150, 150, QImage::Format_RGB888);
      image.setText("name", QString::fromStdString(name));
      return image;
    };
    parts.ProjectElement = [](const std::string& element) {
      return element == "psize" ? std::string("1.50 KByte(s)") : std::string("01.02.2026 10:00:00");
    };
    // Reads flat_ at each call, so a test can switch the saving mode after the preview has been
    // built.
    parts.FlatSaving = [this] { return flat_; };
    parts.ThumbSizeIndex = [] { return 2; };
    parts.TempFolder = [this] { return Path("tmp") + "/"; };
    parts.FlvVolume = [] { return 70; };
    preview_ = std::make_unique<TResultsPreview>(*model_, viewer_, fakeList_, players_, std::move(parts));
    root_ = model_->SetRoot("Cats", Path("dl"));
  }
  void TearDown() override {
    // The preview goes first because it holds a reference to the tree model, and its Tables
    // callback hands out tables_. The reverse of the creation order keeps each borrowed object
    // alive longer than its user.
    preview_.reset();
    model_.reset();
    tables_.reset();
    TDesktopTest::TearDown();
  }

  // A saved file of `bytes` under the download folder, in the tree.
  TMapNode* Saved(const std::string& relative, const std::string& bytes = "x") {
    // `relative` may contain folders: "site.com/Red.jpg" gives the root a child "site.com" with
    // the file below it. Saving the same name again overwrites the file.
    WriteFile("dl/" + relative, bytes);
    return model_->PathToTree(root_, Path("dl/" + relative), Path("dl") + "/", false);
  }

  // The widgets and fakes stand before model_ and preview_, which borrow them. Members are
  // destroyed in reverse order, so the borrowers go first here too.
  QStackedWidget mapNotebook_;
  QListWidget list_;
  QTreeWidget tree_;
  QCheckBox simpleList_;
  QStackedWidget viewer_;
  TFakeList fakeList_;
  TFakePlayers players_;
  std::vector<std::string> shown_;
  bool flat_ = false;
  std::unique_ptr<TResultsTables> tables_;
  std::unique_ptr<TResultsTree> model_;
  std::unique_ptr<TResultsPreview> preview_;
  TMapNode* root_ = nullptr;
};

TEST_F(ResultsPreviewTest, EachKindOfFileGoesToItsPageOrPlaceholder) {
  // Both movies must exist in the temporary folder, or the FLV case would not be reported with
  // "player skin".
  WriteFile("tmp/player.swf", "movie");
  WriteFile("tmp/flvskin.swf", "skin");
  struct TCase {
    const char* Name;
    int Page;
    std::string Shown;   // what the picture viewer got ("" nothing)
    std::string Player;  // the last player call ("" none)
  };
  // "a.JPG" and "MOVIE.FLV" are in capitals to show that the case of an extension does not matter.
  const TCase cases[] = {
      {"a.JPG", kPageViewer, "picture", ""},
      {"a.zip", kPageViewer, "bitmap ARCHIVEBMP0", ""},
      {"a.exe", kPageViewer, "bitmap PRGBMP0", ""},
      {"a.txt", kPageViewer, "bitmap DOCBMP0", ""},
      {"a.bin", kPageViewer, "bitmap UNKNOWNBMP0", ""},
      {"a.mp3", kPageMedia, "", "media"},
      {"a.avi", kPageMedia, "", "media"},
      {"MOVIE.FLV", kPageFlv, "", "flv"},
      {"a.swf", kPageFlash, "", "flash"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMapNode* node = Saved(std::string("kinds/") + c.Name);
    shown_.clear();
    players_.Calls.clear();
    preview_->ShowMapNode(node);
    EXPECT_EQ(viewer_.currentIndex(), c.Page);
    const std::string path = Path(std::string("dl/kinds/") + c.Name);
    if (c.Shown.empty()) {
      EXPECT_TRUE(shown_.empty());
    } else {
      ASSERT_EQ(shown_.size(), 1u);
      EXPECT_EQ(shown_[0], c.Shown == "picture" ? "picture " + path : c.Shown);
    }
    // Only the last call counts, because the stop calls that begin each preview may come before
    // it.
    const std::string last = players_.Calls.empty() ? "" : players_.Calls.back();
    if (c.Player.empty()) {
      // A stop may well be the last call here. "close media" passes, since it has no space after
      // "media"; only a real "media <path>" would match.
      EXPECT_EQ(last.find("media "), std::string::npos);
    } else if (c.Player == "flv") {
      EXPECT_EQ(last, "flv " + path + " player skin 70");
      EXPECT_EQ(preview_->CurrentFLVFile(), path);
    } else {
      EXPECT_EQ(last, c.Player + " " + path);
    }
    EXPECT_EQ(model_->MapTargetIndex(), -1);
  }

  // Without a Flash player a movie falls through to the placeholders.
  players_.Flash = false;
  // The fake does not override FlvAvailable, which falls back to FlashAvailable, so clearing Flash
  // alone rules out FLV files as well.
  shown_.clear();
  preview_->ShowMapNode(Saved("kinds/other.flv"));
  EXPECT_EQ(viewer_.currentIndex(), kPageViewer);
  EXPECT_EQ(shown_, std::vector<std::string>{"bitmap UNKNOWNBMP0"});
}

TEST_F(ResultsPreviewTest, EveryPreviewStopsTheMediaFirst) {
  TMapNode* movie = Saved("m.flv");
  TMapNode* flash = Saved("f.swf");
  TMapNode* picture = Saved("p.jpg");
  preview_->ShowMapNode(movie);
  preview_->ShowMapNode(flash);
  players_.Calls.clear();
  preview_->ShowMapNode(picture);
  // "free flv" is absent because the player made for the first movie was already freed when the
  // Flash file was shown. Only the Flash movie was still playing.
  EXPECT_EQ(players_.Calls, (std::vector<std::string>{"close media", "stop flash"}));
  players_.Calls.clear();
  preview_->ShowMapNode(movie);
  preview_->ShowMapNode(picture);
  EXPECT_EQ(players_.Calls.back(), "free flv");
  EXPECT_FALSE(players_.Flv);
}

TEST_F(ResultsPreviewTest, AMovieOfUnknownSizeCountsAsSquare) {
  // Neither the file map nor the file tells its size.
  preview_->ShowMapNode(Saved("unknown.flv", "not a movie"));
  EXPECT_EQ(preview_->MediaWidth(), 0);
  EXPECT_EQ(preview_->MediaHeight(), 0);
  EXPECT_DOUBLE_EQ(preview_->MediaAspect(), 1.0);
  // A stored size gives the aspect.
  TMapNode* known = Saved("known.swf");
  tables_->StoreFileMapEntry({"http://h/known.swf", TResultsTree::GetMapNodePath(known),
                              "application/x-shockwave-flash", 1, 640, 480, nullptr, 1, 0});
  preview_->ShowMapNode(known);
  EXPECT_EQ(preview_->MediaWidth(), 640);
  EXPECT_DOUBLE_EQ(preview_->MediaAspect(), 640.0 / 480.0);
  // Audio and video lay out at 1 x 1.
  preview_->ShowMapNode(Saved("a.mp3"));
  EXPECT_EQ(preview_->MediaWidth(), 1);
  EXPECT_DOUBLE_EQ(preview_->MediaAspect(), 1.0);
}

TEST_F(ResultsPreviewTest, TheRootIsOneProjectItemUnlessTheProjectSavesFlat) {
  Saved("a.jpg");
  Saved("b.zip");
  preview_->ShowMapNode(root_);
  EXPECT_EQ(viewer_.currentIndex(), kPageList);
  ASSERT_EQ(fakeList_.Items.size(), 1u);
  const TPreviewItem& item = fakeList_.Items[0];
  EXPECT_EQ(item.Caption, "Cats");
  EXPECT_EQ(item.Node, root_);
  // "psize" goes to index 0 (column 1) and "date" to index 2 (column 3), with the type between
  // them.
  EXPECT_EQ(item.Columns[0], "1.50 KByte(s)");
  EXPECT_EQ(item.Columns[1], "Project");
  EXPECT_EQ(item.Columns[2], "01.02.2026 10:00:00");
  // Automatic sorting is off while items go in, and on again after.
  EXPECT_EQ(fakeList_.AutoSortOffs, 1);
  EXPECT_TRUE(fakeList_.AutoSort());

  flat_ = true;
  preview_->ShowMapNode(root_);
  EXPECT_EQ(fakeList_.Captions(), (std::vector<std::string>{"a.jpg", "b.zip"}));
  EXPECT_EQ(fakeList_.ThumbSize, 2);
}

TEST_F(ResultsPreviewTest, TheFindFilterListsMatchingChildrenAndNamesAnEmptyResult) {
  Saved("site.com/Red.jpg");
  Saved("site.com/blue.jpg");
  Saved("site.com/redder.png");
  // The first Saved call created the folder node "site.com", the root's only child.
  TMapNode* site = root_->ChildNode(0);
  preview_->SetMapFindText("RED");
  preview_->ShowMapNode(site);
  // The text matches anywhere in a caption and regardless of case: "RED" finds "Red.jpg" and
  // "redder.png" but not "blue.jpg".
  EXPECT_EQ(fakeList_.Captions(), (std::vector<std::string>{"Red.jpg", "redder.png"}));

  preview_->SetMapFindText("Green");
  // The expected message is registered before ShowMapNode, which brings it up during the call;
  // IDOK is the scripted answer. The text repeats the Find text as typed.
  Script().ExpectMessage("There are no items found matching \"Green\"", IDOK);
  preview_->ShowMapNode(site);
  EXPECT_TRUE(Script().Verify());
  EXPECT_TRUE(fakeList_.Items.empty());
  EXPECT_EQ(viewer_.currentIndex(), kPageList);

  preview_->SetMapFindText("");
  preview_->ShowMapNode(site);
  EXPECT_EQ(fakeList_.Items.size(), 3u);
}

TEST_F(ResultsPreviewTest, TheReportViewShowsFolderSizesAndFileColumns) {
  TMapNode* picture = Saved("site.com/pic.png");
  Saved("site.com/sub/one.bin", std::string(1000, 'a'));
  Saved("site.com/sub/deeper/two.bin", std::string(2000, 'b'));
  // A real 4 x 3 picture whose size the file map does not know yet.
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  // Overwrites the one-byte file that Saved wrote, so the path now holds a picture whose size can
  // be read.
  ASSERT_TRUE(image.save(QString::fromStdString(TResultsTree::GetMapNodePath(picture)), "PNG"));
  const std::string path = TResultsTree::GetMapNodePath(picture);
  // The entry gives 2048 bytes but 0 x 0 pixels. The size column must therefore come from the file
  // map (2048 / 1024 = 2.00), while the dimensions have to be read from the picture.
  tables_->StoreFileMapEntry({"http://h/pic.png", path, "image/png", 2048, 0, 0, nullptr, 1, 0});

  preview_->List1Click();
  EXPECT_FALSE(preview_->ThumbnailsMode());
  tree_.setCurrentItem(root_->ChildNode(0));
  preview_->ShowMapNode(root_->ChildNode(0));
  // Only direct children are listed: the picture and "sub". The files further down count towards
  // the folder's size alone.
  ASSERT_EQ(fakeList_.Items.size(), 2u);
  const TPreviewItem& file = fakeList_.Items[0];
  EXPECT_EQ(file.Columns[0], "2.00 KByte(s)");
  EXPECT_EQ(file.Size, 2048);
  EXPECT_EQ(file.Columns[1], "image/png");
  EXPECT_EQ(file.Columns[4], "4 x 3");
  // The probed size is stored.
  int32_t width = 0, height = 0;
  tables_->GetFileMapDimensions(path, width, height);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 3);
  const TPreviewItem& folder = fakeList_.Items[1];
  EXPECT_EQ(folder.Caption, "sub");
  // The sum covers all depths: 1000 bytes in "sub" plus 2000 in "sub/deeper". 3000 / 1024 is 2.93
  // when rounded.
  EXPECT_EQ(folder.Size, 3000);
  EXPECT_EQ(folder.Columns[0], "2.93 KByte(s)");
  EXPECT_EQ(folder.Columns[1], "Folder");
  for (int column = 2; column < 6; ++column) EXPECT_EQ(folder.Columns[column], "") << column;
  // Name takes two sixths, the shown columns one each, the rest are hidden.
  EXPECT_EQ(fakeList_.Widths, (std::array<int, 8>{200, 100, 100, 100, 0, 100, 0, 0}));
  EXPECT_EQ(fakeList_.Updates, 0);
}

TEST_F(ResultsPreviewTest, PlayersLetGoOfTheirFilesAroundARenameAndPlayThemAgainUnderTheNewName) {
  namespace fs = std::filesystem;
  WriteFile("tmp/player.swf", "movie");
  WriteFile("tmp/flvskin.swf", "skin");
  // Each case: the file shown, the rename (from, to; relative to "dl/"),
  // and the player call expected after the rename ("" none).
  struct TCase {
    const char* Shown;
    const char* From;
    const char* To;
    const char* Reopened;
  };
  const TCase cases[] = {
      {"a/clip.flv", "a/clip.flv", "a/film.flv", "flv dl/a/film.flv player skin 70"},
      {"b/song.mp3", "b", "c", "media dl/c/song.mp3"},
      {"d/anim.swf", "d/anim.swf", "d/other.swf", "flash dl/d/other.swf"},
      // A neighbour whose name begins like the renamed folder stays put.
      {"e2/clip.flv", "e", "f", "flv dl/e2/clip.flv player skin 70"},
      // A rename that did not happen: the same file again.
      {"g/clip.flv", "", "", "flv dl/g/clip.flv player skin 70"},
      // The file is gone: nothing is opened.
      {"h/clip.flv", "h/clip.flv", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shown);
    // Makes sure the folder "e" exists for the case that renames it to "f"; fs::rename throws when
    // its source is missing.
    Saved("e/other.bin");
    preview_->ShowMapNode(Saved(c.Shown));
    players_.Calls.clear();
    preview_->ReleasePlayers();
    // Nothing holds the file while it is renamed.
    EXPECT_FALSE(players_.Flv);
    EXPECT_EQ(players_.MediaPath, "");
    EXPECT_FALSE(players_.Playing);
    EXPECT_EQ(preview_->CurrentFLVFile(), "");
    // An empty entry has to stay empty. Joined to "dl/" it would name the whole download folder
    // and no longer mean that there was no rename.
    const std::string from = *c.From != 0 ? Path(std::string("dl/") + c.From) : "";
    const std::string to = *c.To != 0 ? Path(std::string("dl/") + c.To) : "";
    // Both names set is a rename, only `from` set removes the file, and neither set leaves the
    // disk as it is. All of this happens between ReleasePlayers and ReopenPlayers, the order a
    // real rename needs.
    if (!from.empty() && !to.empty()) fs::rename(from, to);
    if (!from.empty() && to.empty()) fs::remove(from);
    players_.Calls.clear();
    preview_->ReopenPlayers(from, to);
    const std::string expected = *c.Reopened != 0 ? std::string(c.Reopened) : "";
    std::vector<std::string> opened;
    for (const std::string& call : players_.Calls) {
      // Keeps the openings and drops stop calls such as "close media" or "free flv", which may be
      // recorded on the way.
      if (call.starts_with("media ") || call.starts_with("flash ") || call.starts_with("flv ")) {
        opened.push_back(call);
      }
    }
    const std::string root = Home() + "/";
    for (std::string& call : opened) {
      // The home folder is cut out so that the call reads like the table, for example "flv
      // dl/a/film.flv player skin 70".
      const size_t at = call.find(root);
      if (at != std::string::npos) call.erase(at, root.size());
    }
    EXPECT_EQ(opened, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    // The cases share one set of players. MediaStop does not empty the fake's FlashPath, so it is
    // cleared by hand, or the next case would still find this movie.
    preview_->MediaStop();
    players_.Playing = false;
    players_.FlashPath.clear();
  }
}

TEST_F(ResultsPreviewTest, APlayerFailingToReopenIsLoggedAndTheNextStillTried) {
  // The media player and the FLV player both held a file.
  TMapNode* song = Saved("song.mp3");
  TMapNode* clip = Saved("clip.flv");
  // The log must exist before ReopenPlayers runs, as the failure is looked up in its lines. It is
  // shared beyond this test and so is freed at the end.
  CreateSessionLog();
  preview_->ShowMapNode(clip);
  // Set directly, because showing the song through ShowMapNode would first free the FLV player,
  // and the two would not hold a file at the same time.
  players_.MediaPath = TResultsTree::GetMapNodePath(song);
  preview_->ReleasePlayers();
  players_.FailingPlayer = "media";
  players_.Calls.clear();
  // Without arguments nothing counts as renamed, so both files are tried again under their old
  // paths.
  preview_->ReopenPlayers();
  ASSERT_FALSE(players_.Calls.empty());
  // The media player threw before recording anything, so an "flv " entry at the end proves that
  // the attempt after it was still made.
  EXPECT_EQ(players_.Calls.back().substr(0, 4), "flv ");
  EXPECT_TRUE(players_.Flv);
  EXPECT_EQ(viewer_.currentIndex(), kPageFlv);
  ASSERT_NE(SessionLog(), nullptr);
  bool logged = false;
  for (const std::string& line : SessionLog()->Lines()) {
    // Only the beginning of the line is compared, which leaves the text after "failed" open.
    logged =
        logged || line.starts_with("Rename1Click: Opening " + TResultsTree::GetMapNodePath(song) + " in WMP failed");
  }
  EXPECT_TRUE(logged);
  FreeSessionLog();
}

}  // namespace
}  // namespace vt::ui
