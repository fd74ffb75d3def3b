// The thumbnail list as a person sees and uses it: a real list over a real
// file map, offscreen (and one look at the X screen), with pictures made
// at test time.
#include "ui/main/results/thumbnail_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QTest>
#include <QTransform>
#include <QTreeView>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "tables/components/vtdb_query.h"
#include "tables/cursor/data_cursor.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/main/results/thumbnail_worker.h"
#include "ui/main/session_log.h"
#include "ui/main/store/file_map_statements.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

constexpr char kProject[] = "Gallery";

// A node of the fake results tree.
struct TNode {
  std::string Caption;
  std::string Path;
};

// Hues far from every placeholder's colours, one per picture.
const QColor kHues[] = {QColor(230, 30, 30),  QColor(30, 200, 40),  QColor(30, 60, 230), QColor(240, 220, 20),
                        QColor(230, 30, 220), QColor(20, 220, 220), QColor(255, 140, 0), QColor(120, 0, 200)};

// A solid picture of `hue` with a black marker square in its upper-left corner.
QImage MarkedPicture(int width, int height, QColor hue) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(hue);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 4, height / 4, Qt::black);
  painter.end();
  return image;
}

bool Near(QColor a, QColor b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) < tolerance && std::abs(a.green() - b.green()) < tolerance &&
         std::abs(a.blue() - b.blue()) < tolerance;
}

class ThumbnailListTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    savedLogFolder_ = foundation::LogFolder();
    foundation::SetLogFolder(foundation::Utf8ToWide(Path("log/")));
    std::filesystem::create_directories(Path("log"));
    std::filesystem::create_directories(Path("temp"));
    std::filesystem::create_directories(Path("site/sub"));
    CreateSessionLog();
    tables_ = std::make_unique<TResultsTables>(Path("temp/"));
    ASSERT_TRUE(tables_->ActivateDB(Home(), kProject, 1)) << tables_->LastError();
  }
  void TearDown() override {
    list_.reset();
    tables_.reset();
    FreeSessionLog();
    foundation::SetLogFolder(savedLogFolder_);
    TDesktopTest::TearDown();
  }

  // The list in a 1000 x 800 window, with a host answering from nodes_.
  TThumbnailList& Show(int workers = 2) {
    list_ = std::make_unique<TThumbnailList>(Host(), tables_.get(), nullptr, workers);
    list_->resize(1000, 800);
    list_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
    return *list_;
  }

  TThumbnailListHost Host() {
    TThumbnailListHost host;
    host.NodePath = [](TMapNodeRef node) { return static_cast<TNode*>(node)->Path; };
    host.NodeIndex = [this](TMapNodeRef node) {
      for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].get() == node) return static_cast<int32_t>(i + 1);
      }
      return int32_t{-1};
    };
    host.SelectedIsRoot = [] { return false; };
    host.SelectedHasChildren = [] { return true; };
    host.IsPicture = [](const std::string& caption) {
      static const std::set<std::string> pictures = {"jpg", "jpeg", "png", "gif", "bmp", "tif"};
      return pictures.contains(KindExtension(caption));
    };
    host.IsAudioOrVideo = [](const std::string& caption) { return KindExtension(caption) == "mp3"; };
    host.ProjectRunning = [this] { return running_; };
    host.SetMapTargetIndex = [this](int32_t index) { target_ = index; };
    host.SelectChildByCaption = [this](const std::string& caption) { commands_.push_back("child " + caption); };
    host.IsSelectedNode = [](TMapNodeRef) { return true; };
    host.ShowStatusLine = [this](const std::string& path) { commands_.push_back("status " + path); };
    for (const char* name : {"Rename", "Delete", "Properties", "Open", "ZoomIn", "ZoomOut", "DownloadFullImage"}) {
      std::function<void()> command = [this, name] { commands_.push_back(name); };
      if (std::string(name) == "Rename") host.Rename = command;
      if (std::string(name) == "Delete") host.Delete = command;
      if (std::string(name) == "Properties") host.Properties = command;
      if (std::string(name) == "Open") host.OpenByDefaultProgram = command;
      if (std::string(name) == "ZoomIn") host.ZoomIn = command;
      if (std::string(name) == "ZoomOut") host.ZoomOut = command;
      if (std::string(name) == "DownloadFullImage") host.DownloadFullImage = command;
    }
    host.ZoomInEnabled = [this] { return zoomInEnabled_; };
    return host;
  }

  // Writes a file of the site and makes its node.
  TNode* AddFile(const std::string& name, const std::string& bytes) {
    WriteFile("site/" + name, bytes);
    nodes_.push_back(std::make_unique<TNode>(TNode{name.substr(name.rfind('/') + 1), Path("site/" + name)}));
    return nodes_.back().get();
  }
  TNode* AddPicture(const std::string& name, const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << name;
    return AddFile(name, bytes.toStdString());
  }
  TNode* AddFolder(const std::string& name) {
    std::filesystem::create_directories(Path("site/" + name));
    nodes_.push_back(std::make_unique<TNode>(TNode{name, Path("site/" + name)}));
    return nodes_.back().get();
  }

  // Fills the list with `nodes` as the results tree does.
  void Fill(const std::vector<TNode*>& nodes) {
    list_->BeginUpdate();
    list_->Clear();
    for (TNode* node : nodes) {
      TListItem item;
      item.Caption = node->Caption;
      item.Node = node;
      item.Columns[1] = KindExtension(node->Caption).empty() ? "Folder" : "file";
      list_->AddItem(item);
    }
    list_->EndUpdate();
  }

  // Waits until every picture of `pictures` has its cell's thumbnail (or failed).
  bool WaitForThumbnails(size_t pictures) {
    return WaitFor([&] {
      return list_->PendingRequests() == 0 &&
             static_cast<size_t>(list_->Cache().Count() + list_->FailedCount()) >= pictures;
    });
  }

  // Where an item's picture is drawn in the thumbnail view's viewport: the
  // bounds' square, or within it the centred picture of `size`.
  QRect PictureRect(int row, QSize size = QSize()) const {
    const QRect cell = list_->ThumbnailView()->visualRect(list_->ThumbnailView()->model()->index(row, 0));
    const QRect square(cell.left() + 5, cell.top() + 5, list_->CellWidth(), list_->CellHeight());
    if (!size.isValid()) return square;
    return {square.left() + (square.width() - size.width()) / 2, square.top() + (square.height() - size.height()) / 2,
            size.width(), size.height()};
  }

  // The file map's rows: path -> (thumbnail, width, height, scale, angle).
  struct TRow {
    QImage Thumb;
    int Count = 0;
    int32_t Width = 0, Height = 0;
    double Scale = 0, Angle = 0;
  };
  // The rows as the map holds them once the thumbnails handed to its
  // writer are written.
  std::map<std::string, TRow> Rows() {
    tables_->FlushFileMapEntries();
    std::map<std::string, TRow> rows;
    tables::TVTDBQuery query(nullptr);
    query.SetSessionName(kFileSessionName);
    query.SetDatabaseName(Home());
    query.SetParamCheck(false);
    query.SQL().Add(TFileMapStatements(kProject).SelectAllByPath());
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      TRow& row = rows[query.FieldByName("PathField")->AsString()];
      ++row.Count;
      const platform::TBytes blob = query.FieldByName("ThumbField")->AsBytes();
      row.Thumb.loadFromData(blob.data(), static_cast<int>(blob.size()), "BMP");
      row.Width = query.FieldByName("WidthField")->AsInteger();
      row.Height = query.FieldByName("HeightField")->AsInteger();
      row.Scale = query.FieldByName("Scale")->AsFloat();
      row.Angle = query.FieldByName("RotateAngle")->AsFloat();
    }
    return rows;
  }

  std::unique_ptr<TResultsTables> tables_;
  std::unique_ptr<TThumbnailList> list_;
  std::vector<std::unique_ptr<TNode>> nodes_;
  std::vector<std::string> commands_;
  int32_t target_ = -1;
  bool running_ = false;
  bool zoomInEnabled_ = true;
  std::u16string savedLogFolder_;
};

TEST_F(ThumbnailListTest, GridShowsEachPictureInItsHueAndPlaceholdersForOtherEntries) {
  std::vector<TNode*> nodes;
  const char* formats[] = {"JPEG", "PNG", "BMP", "TIFF"};
  const char* extensions[] = {"jpg", "png", "bmp", "tif"};
  for (int i = 0; i < 8; ++i) {
    // Two of them large, one portrait.
    const int width = i == 0 ? 3000 : i == 1 ? 400 : 320;
    const int height = i == 0 ? 2000 : i == 1 ? 900 : 240;
    nodes.push_back(AddPicture("p" + std::to_string(i) + "." + extensions[i % 4],
                               MarkedPicture(width, height, kHues[i]), formats[i % 4]));
  }
  const std::map<std::string, TPlaceholderKind> others = {
      {"pack.zip", TPlaceholderKind::Archive},   {"setup.exe", TPlaceholderKind::Program},
      {"notes.txt", TPlaceholderKind::Document}, {"data.bin", TPlaceholderKind::Unknown},
      {"song.mp3", TPlaceholderKind::Media},     {"sub", TPlaceholderKind::Folder}};
  for (const auto& [name, kind] : others) nodes.push_back(name == "sub" ? AddFolder(name) : AddFile(name, "bytes"));
  TThumbnailList& list = Show();
  Fill(nodes);
  ASSERT_TRUE(WaitForThumbnails(8));
  EXPECT_EQ(list.FailedCount(), 0);
  EXPECT_EQ(list.FileDecodes(), 8);
  WaitFor([] { return false; }, 100);
  const QImage grid = vt::testing::GrabPng(*list.ThumbnailView()->viewport(), "grid");
  for (int row = 0; row < list.ItemCount(); ++row) {
    const TNode* node = static_cast<TNode*>(list.Item(row).Node);
    if (const auto other = others.find(node->Caption); other != others.end()) {
      EXPECT_GT(vt::testing::Similarity(grid.copy(PictureRect(row)), Placeholder(other->second, 0)), 0.97)
          << node->Caption;
      continue;
    }
    const QImage* thumbnail = list.Cache().Find(node->Path);
    ASSERT_NE(thumbnail, nullptr) << node->Caption;
    const int hue = std::stoi(node->Caption.substr(1));
    EXPECT_TRUE(Near(vt::testing::DominantColour(grid.copy(PictureRect(row, thumbnail->size()))), kHues[hue]))
        << node->Caption;
  }

  // One stored thumbnail per picture, a bitmap within 150 x 150 that shows the picture.
  const auto rows = Rows();
  EXPECT_EQ(rows.size(), 8u);
  for (TNode* node : std::vector<TNode*>(nodes.begin(), nodes.begin() + 8)) {
    ASSERT_TRUE(rows.contains(node->Path)) << node->Path;
    const TRow& row = rows.at(node->Path);
    EXPECT_EQ(row.Count, 1);
    ASSERT_FALSE(row.Thumb.isNull()) << node->Path;
    EXPECT_LE(row.Thumb.width(), 150);
    EXPECT_LE(row.Thumb.height(), 150);
    EXPECT_TRUE(row.Thumb.width() == 150 || row.Thumb.height() == 150 || row.Width < 150) << node->Path;
    EXPECT_TRUE(Near(row.Thumb.pixelColor(row.Thumb.width() - 2, row.Thumb.height() - 2),
                     kHues[std::stoi(node->Caption.substr(1))]));
  }
  EXPECT_EQ(rows.at(nodes[0]->Path).Width, 3000);
  EXPECT_EQ(rows.at(nodes[0]->Path).Thumb.size(), QSize(150, 100));
  EXPECT_EQ(rows.at(nodes[1]->Path).Thumb.size(), QSize(67, 150));

  // A second view draws from the stored thumbnails: no picture file is decoded.
  Fill(nodes);
  ASSERT_TRUE(WaitForThumbnails(8));
  EXPECT_EQ(list.FileDecodes(), 8);
  EXPECT_EQ(list.StoredDecodes(), 8);
  EXPECT_EQ(Rows().size(), 8u);
}

// A cell's caption follows what changes it: the item's new name, a cell
// size that cuts it elsewhere, a larger font. After each change the cell
// shows what a list made in the new state shows.
TEST_F(ThumbnailListTest, ACaptionShowsTheNameSizeAndFontItIsPaintedWith) {
  constexpr char kLong[] = "a-long-name-that-a-small-cell-cuts-in-its-middle.txt";
  struct TCase {
    const char* Change;
    std::string Caption = kLong;
    int SizeIndex = 0;
    int FontScale = 1;
  };
  const TCase cases[] = {
      {.Change = "renamed", .Caption = "another-name.txt"},
      {.Change = "smaller cells", .SizeIndex = 2},
      {.Change = "larger font", .FontScale = 2},
  };
  TNode* node = AddFile(kLong, "text");
  // The caption's strip of the first cell, below its picture's square.
  const auto captionStrip = [this](TThumbnailList& list, const std::string& name) {
    const QImage grid = vt::testing::GrabPng(*list.ThumbnailView()->viewport(), name);
    const QRect cell = list.ThumbnailView()->visualRect(list.ThumbnailView()->model()->index(0, 0));
    return grid.copy(QRect(QPoint(cell.left(), PictureRect(0).bottom() + 1), cell.bottomRight()));
  };
  const auto apply = [](TThumbnailList& list, const TCase& c) {
    list.SetThumbSizeIndex(c.SizeIndex);
    QFont font = list.ThumbnailView()->font();
    font.setPointSizeF(font.pointSizeF() * c.FontScale);
    list.ThumbnailView()->setFont(font);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    TThumbnailList& list = Show();
    Fill({node});
    const QImage before = captionStrip(list, "caption-before");

    apply(list, c);
    list.SetItemCaption(0, c.Caption);
    const QImage after = captionStrip(list, "caption-after");
    EXPECT_NE(after, before);

    TThumbnailList fresh(Host(), tables_.get(), nullptr, 1);
    fresh.resize(1000, 800);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    apply(fresh, c);
    fresh.BeginUpdate();
    TListItem item;
    item.Caption = c.Caption;
    item.Node = node;
    item.Columns[1] = "file";
    fresh.AddItem(item);
    fresh.EndUpdate();
    EXPECT_EQ(after, captionStrip(fresh, "caption-fresh"));
  }
}

TEST_F(ThumbnailListTest, SmallestSizeGivesFiftyPixelCells) {
  std::vector<TNode*> nodes = {AddPicture("wide.png", MarkedPicture(800, 400, kHues[2]), "PNG"), AddFolder("sub"),
                               AddFile("pack.zip", "zip")};
  TThumbnailList& list = Show();
  list.SetThumbSizeIndex(2);
  Fill(nodes);
  ASSERT_TRUE(WaitForThumbnails(1));
  EXPECT_EQ(list.CellWidth(), 50);
  EXPECT_EQ(list.CellSize(), QSize(60, 85));
  EXPECT_EQ(list.ThumbnailView()->visualRect(list.ThumbnailView()->model()->index(0, 0)).size(), QSize(60, 85));
  EXPECT_EQ(list.Cache().Find(nodes[0]->Path)->size(), QSize(50, 25));
  WaitFor([] { return false; }, 100);
  const QImage grid = vt::testing::GrabPng(*list.ThumbnailView()->viewport(), "small");
  EXPECT_GT(vt::testing::Similarity(grid.copy(PictureRect(1)), Placeholder(TPlaceholderKind::Folder, 2)), 0.97);
  EXPECT_GT(vt::testing::Similarity(grid.copy(PictureRect(2)), Placeholder(TPlaceholderKind::Archive, 2)), 0.97);
  // The stored thumbnail keeps its 150 pixels whatever the list shows.
  EXPECT_EQ(Rows().at(nodes[0]->Path).Thumb.size(), QSize(150, 75));
}

TEST_F(ThumbnailListTest, PictureTurnedBeforeItsThumbnailIsStoredTurned) {
  TNode* node = AddPicture("turn.png", MarkedPicture(400, 200, kHues[0]), "PNG");
  TFileMapEntry entry;
  entry.URL = "http://example.com/turn.png";
  entry.Path = node->Path;
  entry.Scale = 2.0;
  entry.RotateAngle = 90;
  tables_->StoreFileMapEntry(entry);
  TThumbnailList& list = Show();
  Fill({node});
  ASSERT_TRUE(WaitForThumbnails(1));
  const TRow row = Rows().at(node->Path);
  EXPECT_EQ(row.Count, 1);
  EXPECT_EQ(row.Angle, 0);
  EXPECT_EQ(row.Scale, 1.0);
  EXPECT_EQ(row.Width, 400);
  EXPECT_EQ(row.Height, 200);
  EXPECT_EQ(tables_->GetFileMapURL(node->Path), entry.URL);
  // A quarter turn counter-clockwise: the marker of the upper-left corner is now lower-left.
  ASSERT_EQ(row.Thumb.size(), QSize(75, 150));
  EXPECT_TRUE(Near(row.Thumb.pixelColor(5, 145), Qt::black));
  EXPECT_TRUE(Near(row.Thumb.pixelColor(5, 5), kHues[0]));
  const QImage* shown = list.Cache().Find(node->Path);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->size(), QSize(75, 150));
  EXPECT_TRUE(Near(shown->pixelColor(5, 145), Qt::black));

  // Later views show the stored thumbnail as it is.
  Fill({node});
  ASSERT_TRUE(WaitForThumbnails(1));
  EXPECT_EQ(list.FileDecodes(), 1);
  EXPECT_TRUE(Near(list.Cache().Find(node->Path)->pixelColor(5, 145), Qt::black));
}

TEST_F(ThumbnailListTest, PictureTurnedWhileItsThumbnailIsMadeKeepsTheTurn) {
  // The row's rotation when the cell asks, the rotation the viewer gives it
  // before the thumbnail comes back, and what the row then holds: the turn
  // the stored thumbnail does not show, and the thumbnail's size (the
  // picture is 400 x 200, its marker in the upper-left corner).
  const struct {
    double before, after, stored;
    QSize thumb;
  } cases[] = {
      {0, 90, 90, QSize(150, 75)},  {0, -90, -90, QSize(150, 75)}, {90, 180, 90, QSize(75, 150)},
      {-90, 0, 90, QSize(75, 150)}, {90, 90, 0, QSize(75, 150)},
  };
  TThumbnailList& list = Show();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    TNode* node = AddPicture("turn" + std::to_string(i) + ".png", MarkedPicture(400, 200, kHues[0]), "PNG");
    TFileMapEntry entry;
    entry.Path = node->Path;
    entry.Scale = 1.0;
    entry.RotateAngle = c.before;
    tables_->StoreFileMapEntry(entry);
    // The shown cells ask at once: the request has read the row; the turn
    // comes before the result can be handled.
    Fill({node});
    ASSERT_EQ(list.PendingRequests(), 1) << i;
    tables_->SetFileMapRotateAngle(node->Path, c.after);
    ASSERT_TRUE(WaitForThumbnails(1)) << i;
    const TRow row = Rows().at(node->Path);
    EXPECT_EQ(row.Angle, c.stored) << i;
    EXPECT_EQ(row.Thumb.size(), c.thumb) << i;
    // The next view draws the stored thumbnail turned by what the row keeps:
    // the picture as the viewer turned it.
    Fill({node});
    ASSERT_TRUE(WaitForThumbnails(1)) << i;
    const QImage* shown = list.Cache().Find(node->Path);
    ASSERT_NE(shown, nullptr) << i;
    const QImage expected = MarkedPicture(400, 200, kHues[0])
                                .transformed(QTransform().rotate(-c.after))
                                .scaled(shown->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_EQ(shown->size(), expected.size()) << i;
    // The marker stands in the same corner.
    const int right = shown->width() - 3;
    const int bottom = shown->height() - 3;
    for (const QPoint corner : {QPoint(2, 2), QPoint(right, 2), QPoint(2, bottom), QPoint(right, bottom)}) {
      EXPECT_TRUE(Near(shown->pixelColor(corner), expected.pixelColor(corner)))
          << i << " at " << corner.x() << "," << corner.y();
    }
  }
}

TEST_F(ThumbnailListTest, BrokenPicturesGetEmptyCellsAndALogLineAndTheRestGoOn) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(MarkedPicture(600, 400, kHues[1]).save(&buffer, "JPEG"));
  std::vector<TNode*> nodes = {AddFile("cut.jpg", jpeg.left(jpeg.size() / 2).toStdString()),
                               AddFile("text.png", "no picture at all"),
                               AddPicture("good.png", MarkedPicture(300, 200, kHues[2]), "PNG")};
  TThumbnailList& list = Show();
  Fill(nodes);
  ASSERT_TRUE(WaitForThumbnails(3));
  EXPECT_EQ(list.FailedCount(), 2);
  EXPECT_NE(list.Cache().Find(nodes[2]->Path), nullptr);
  for (const int row : {0, 1}) EXPECT_TRUE(list.CellImage(row).isNull());
  int logged = 0;
  for (const std::string& line : SessionLog()->Lines()) {
    logged += line.find("cut.jpg") != std::string::npos || line.find("text.png") != std::string::npos;
  }
  EXPECT_EQ(logged, 2);
  // Nothing was stored for them, and asking again starts no new decoding.
  EXPECT_EQ(Rows().size(), 1u);
  const int64_t decodes = list.FileDecodes();
  list.Invalidate();
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(list.FileDecodes(), decodes);
  // A file that is gone when its request arrives: nothing is cached or asked.
  std::filesystem::remove(nodes[2]->Path);
  list.ClearThumbnailCache();
  list.ThumbnailRequest(nodes[2]->Path, 2);
  EXPECT_EQ(list.PendingRequests(), 0);
}

TEST_F(ThumbnailListTest, ResultsForAFolderTheUserLeftAreDropped) {
  std::vector<TNode*> first, second;
  for (int i = 0; i < 16; ++i) {
    first.push_back(AddPicture("a" + std::to_string(i) + ".png", MarkedPicture(1200, 900, kHues[i % 8]), "PNG"));
  }
  for (int i = 0; i < 3; ++i) {
    second.push_back(AddPicture("b" + std::to_string(i) + ".png", MarkedPicture(200, 100, kHues[i]), "PNG"));
  }
  TThumbnailList& list = Show(1);
  Fill(first);
  ASSERT_TRUE(WaitFor([&] { return list.PendingRequests() > 0; }));
  Fill(second);
  ASSERT_TRUE(WaitForThumbnails(3));
  // Whatever was being decoded for the first folder comes back and is dropped.
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(list.Cache().Count(), 3);
  for (TNode* node : first) EXPECT_EQ(list.Cache().Find(node->Path), nullptr);
  // The waiting requests of the first folder were never decoded.
  EXPECT_LT(list.FileDecodes(), 3 + 16);
}

TEST_F(ThumbnailListTest, KeysClicksAndDoubleClicksReachTheirCommands) {
  TNode* picture = AddPicture("a.png", MarkedPicture(100, 100, kHues[0]), "PNG");
  TNode* folder = AddFolder("sub");
  TThumbnailList& list = Show();
  Fill({picture, folder});
  list.SelectItem(0);
  TThumbnailGrid* view = list.ThumbnailView();
  view->setFocus();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* command;
  } keys[] = {
      {Qt::Key_Return, Qt::NoModifier, "Open"},        {Qt::Key_Enter, Qt::KeypadModifier, "Open"},
      {Qt::Key_F2, Qt::NoModifier, "Rename"},          {Qt::Key_Delete, Qt::NoModifier, "Delete"},
      {Qt::Key_Return, Qt::AltModifier, "Properties"}, {Qt::Key_Plus, Qt::KeypadModifier, "ZoomIn"},
      {Qt::Key_Minus, Qt::KeypadModifier, "ZoomOut"},
  };
  for (const auto& k : keys) {
    commands_.clear();
    QTest::keyClick(view, k.key, k.modifiers);
    EXPECT_EQ(commands_, std::vector<std::string>{k.command}) << k.command;
  }
  // Open and Properties act on the current item's node.
  EXPECT_EQ(target_, 1);
  // The plus of the main keys does not zoom; a disabled zoom button does nothing.
  commands_.clear();
  QTest::keyClick(view, Qt::Key_Plus);
  zoomInEnabled_ = false;
  QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_TRUE(commands_.empty());

  // Click a picture: its status line; double-click the folder: the tree opens it.
  commands_.clear();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
  const QPoint folderCell = view->visualRect(view->model()->index(1, 0)).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, folderCell);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, folderCell);
  EXPECT_EQ(commands_, (std::vector<std::string>{"status " + picture->Path, "child sub"}));
  // Double-click the picture selected in the tree: opened by its program.
  commands_.clear();
  list.ItemDblClick(0);
  EXPECT_EQ(commands_, std::vector<std::string>{"Open"});
}

TEST_F(ThumbnailListTest, ContextMenuShowsTheLinksOfTheItemsKind) {
  TNode* picture = AddPicture("a.png", MarkedPicture(100, 100, kHues[0]), "PNG");
  TNode* big = AddPicture("b.png", MarkedPicture(100, 100, kHues[1]), "PNG");
  TNode* folder = AddFolder("sub");
  TFileMapEntry entry;
  entry.Path = big->Path;
  entry.URL = "big:http://example.com/b-full.png";
  tables_->StoreFileMapEntry(entry);
  TThumbnailList& list = Show();
  TThumbnailListHost host = Host();
  TViewerMenuState shown;
  host.ShowViewerMenu = [&](const TViewerMenuState& state, const QPoint&) { shown = state; };
  host.ChildIndexByCaption = [](const std::string&) { return 42; };
  host.RootIndex = [] { return 0; };
  list.SetHost(host);
  Fill({picture, big, folder});
  const std::string visible[] = {
      // Export, Move, Rename, Delete are left alone ("-"); then zoom in, zoom out, rotate
      // left and right, open, the two downloads, copy settings, properties.
      "----11111000"
      "1",
      "----11111110"
      "1",
      "----00000100"
      "1",
  };
  for (int row = 0; row < 3; ++row) {
    running_ = row == 1;
    list.ItemContextMenu(row, QPoint());
    std::string links;
    for (int link = 0; link < kViewerMenuLinkCount; ++link) {
      links += !shown.Changed[link] ? '-' : shown.Visible[link] ? '1' : '0';
    }
    EXPECT_EQ(links, visible[row]) << row;
    EXPECT_EQ(shown.DownloadsEnabled, !running_) << row;
    EXPECT_EQ(list.ContextItem(), row);
    EXPECT_EQ(list.SelectedItems(), std::vector<int32_t>{row});
  }
  EXPECT_EQ(target_, 42);
}

TEST_F(ThumbnailListTest, TableSortsFoldersFirstAndKeepsItsOrderWhileTheProjectRuns) {
  std::vector<TNode*> nodes = {AddFile("b.txt", "12345"), AddFolder("Zeta"), AddFile("a.txt", "1"), AddFolder("alpha")};
  TThumbnailList& list = Show();
  list.SetViewMode(TListViewMode::Report);
  Fill(nodes);
  const auto captions = [&] {
    std::vector<std::string> result;
    for (int row = 0; row < list.ItemCount(); ++row) result.push_back(list.Item(row).Caption);
    return result;
  };
  // Sorting by the name column from the header.
  QHeaderView* header = list.ReportView()->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
  EXPECT_EQ(captions(), (std::vector<std::string>{"alpha", "Zeta", "a.txt", "b.txt"}));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
  EXPECT_EQ(captions(), (std::vector<std::string>{"Zeta", "alpha", "b.txt", "a.txt"}));
  // A new item finds its place at once...
  TListItem item;
  item.Caption = "c.txt";
  item.Columns[1] = "text/plain";
  list.AddItem(item);
  EXPECT_EQ(captions(), (std::vector<std::string>{"Zeta", "alpha", "c.txt", "b.txt", "a.txt"}));
  // ...but not while the project runs.
  running_ = true;
  list.Sort(0, TSortDirection::Ascending);
  item.Caption = "0.txt";
  list.AddItem(item);
  EXPECT_EQ(captions(), (std::vector<std::string>{"Zeta", "alpha", "c.txt", "b.txt", "a.txt", "0.txt"}));
}

// Items added together land as AddItem one by one would put them: in their
// order and known to both views at once, or each in its sorted place while
// the list sorts.
TEST_F(ThumbnailListTest, ItemsAddedTogetherLandAsTheyWouldOneByOne) {
  TThumbnailList& list = Show();
  list.SetViewMode(TListViewMode::Report);
  const auto captions = [&] {
    std::vector<std::string> result;
    for (int row = 0; row < list.ItemCount(); ++row) result.push_back(list.Item(row).Caption);
    return result;
  };
  const auto items = [](std::vector<std::string> names) {
    std::vector<TListItem> result;
    for (std::string& name : names) {
      TListItem item;
      item.Caption = std::move(name);
      item.Columns[1] = "text/plain";
      result.push_back(std::move(item));
    }
    return result;
  };
  list.AddItems(items({"b.txt", "c.txt", "a.txt"}));
  EXPECT_EQ(captions(), (std::vector<std::string>{"b.txt", "c.txt", "a.txt"}));
  EXPECT_EQ(list.ReportView()->model()->rowCount(), 3);
  EXPECT_EQ(list.ThumbnailView()->model()->rowCount(), 3);

  list.Sort(0, TSortDirection::Descending);
  list.AddItems(items({"d.txt", "0.txt", "bb.txt"}));
  EXPECT_EQ(captions(), (std::vector<std::string>{"d.txt", "c.txt", "bb.txt", "b.txt", "a.txt", "0.txt"}));
  EXPECT_EQ(list.ReportView()->model()->rowCount(), 6);

  // Within an update they wait for its end with the rest.
  list.BeginUpdate();
  list.AddItems(items({"e.txt"}));
  EXPECT_EQ(list.ReportView()->model()->rowCount(), 6);
  list.EndUpdate();
  EXPECT_EQ(list.ReportView()->model()->rowCount(), 7);
  EXPECT_EQ(captions().front(), "e.txt");
}

class ThumbnailListXvfbTest : public vt::testing::TXvfbTest {};

TEST_F(ThumbnailListXvfbTest, ThumbnailsOnTheScreenShowTheirPictures) {
  std::filesystem::create_directories(Path("site"));
  std::vector<std::unique_ptr<TNode>> nodes;
  for (int i = 0; i < 4; ++i) {
    const std::string path = Path("site/p" + std::to_string(i) + ".png");
    ASSERT_TRUE(MarkedPicture(640, 480, kHues[i]).save(QString::fromStdString(path), "PNG"));
    nodes.push_back(std::make_unique<TNode>(TNode{"p" + std::to_string(i) + ".png", path}));
  }
  TThumbnailListHost host;
  host.NodePath = [](TMapNodeRef node) { return static_cast<TNode*>(node)->Path; };
  host.SelectedHasChildren = [] { return true; };
  host.IsPicture = [](const std::string&) { return true; };
  TThumbnailList list(host, nullptr, nullptr, 2);
  list.setGeometry(40, 40, 700, 300);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  for (const auto& node : nodes) {
    TListItem item;
    item.Caption = node->Caption;
    item.Node = node.get();
    list.AddItem(item);
  }
  ASSERT_TRUE(WaitFor([&] { return list.Cache().Count() == 4 && list.PendingRequests() == 0; }));
  bool shown = false;
  for (int attempt = 0; attempt < 40 && !shown; ++attempt) {
    WaitFor([] { return false; }, 50);
    const QImage screen = vt::testing::ScreenShot("thumbnails");
    ASSERT_FALSE(screen.isNull());
    shown = true;
    for (int row = 0; row < 4; ++row) {
      const QRect cell = list.ThumbnailView()->visualRect(list.ThumbnailView()->model()->index(row, 0));
      const QRect picture(list.ThumbnailView()->viewport()->mapToGlobal(cell.topLeft() + QPoint(5, 5)),
                          QSize(150, 150));
      shown = shown && Near(vt::testing::DominantColour(screen.copy(picture)), kHues[row]);
    }
  }
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace vt::ui
