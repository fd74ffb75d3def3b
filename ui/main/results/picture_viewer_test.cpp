/*
 * Runs the picture viewer and its slide show against real results tables on disk, with the rest of
 * the results page replaced by lambdas over a small in-memory node list. A test writes picture
 * files and their file map rows, fills the node list, then builds the viewer and triggers its
 * commands. Results are read back from the stored rows, the slider, the shown bitmap, the status
 * text and counters in the fixture. The best-fit setting has to be written before the viewer is
 * built, since the viewer makes its own button from it. The slide show tests reuse the same
 * fixture and step the show by hand or through its timer.
 */
#include "ui/main/results/picture_viewer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <filesystem>
#include <memory>

#include "foundation/system/size_texts.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/main/settings.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// A results tree of its own: a list of nodes in absolute order, a selection,
// and the thumbnail list's selected paths. Selecting or showing a picture
// node previews it in the viewer as the results page does.
class PictureViewerTest : public vt::testing::TDesktopTest {
 protected:
  // One row of the fake tree. Its index in nodes_ is the absolute index the host callbacks take;
  // index 0 is the root and has an empty path.
  struct TNode {
    std::string Text;
    std::string Path;
    bool HasChildren = false;
  };

  void SetUp() override {
    TDesktopTest::SetUp();
    foundation::LoadBuiltinUIStrings();
    fs::create_directories(Path("temp"));
    fs::create_directories(Path("p"));
    fs::create_directories(Path("files"));
    tables_ = std::make_unique<TResultsTables>(Path("temp/"));
    ASSERT_TRUE(tables_->ActivateDB(Path("p"), "Pics", 1)) << tables_->LastError();
  }
  // The window goes first because it owns the viewer, whose host callbacks hand out the tables.
  // viewer_ and popup_ dangle from here on.
  void TearDown() override {
    window_.reset();
    tables_.reset();
    TDesktopTest::TearDown();
  }

  // A picture file of width x height under "files" with its file map row
  // (dimensions as stored, which may differ from the file's).
  std::string Picture(const std::string& name, int width, int height, double scale = 1.0, int storedWidth = -1,
                      int storedHeight = -1) {
    const std::string path = Path("files/" + name);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that
    // returns void and this one returns the path.
    EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
    TFileMapEntry entry;
    entry.Path = path;
    entry.URL = "http://example.org/" + name;
    entry.MIME = "image/png";
    entry.Size = static_cast<int64_t>(fs::file_size(path));
    // A negative argument means the picture's real size; 0 is kept as 0, the way a row with
    // unknown dimensions looks.
    entry.Width = storedWidth < 0 ? width : storedWidth;
    entry.Height = storedHeight < 0 ? height : storedHeight;
    entry.Scale = scale;
    tables_->StoreFileMapEntry(entry);
    return path;
  }

  // The root, then one node per path (a folder when it is the name of none).
  void Nodes(const std::vector<std::string>& paths) {
    // Replaces the whole list but leaves selected_ alone, so a test can swap the tree under a live
    // viewer. The n-th path gets index n, as the root takes 0. A path without a slash keeps its
    // full text, since npos + 1 wraps to 0.
    nodes_ = {{"Pics", "", !paths.empty()}};
    for (const std::string& path : paths) nodes_.push_back({path.substr(path.rfind('/') + 1), path, false});
  }

  // The callbacks capture the fixture and read its fields when called, so nodes_, selected_,
  // running_ and the like can be changed after the viewer exists. A bad node index makes at()
  // throw instead of reading past the list.
  void Build() {
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    TViewerHost host;
    host.NodeCount = [this] { return static_cast<int>(nodes_.size()); };
    host.NodeText = [this](int i) { return nodes_.at(i).Text; };
    host.NodePath = [this](int i) { return nodes_.at(i).Path; };
    host.NodeHasChildren = [this](int i) { return nodes_.at(i).HasChildren; };
    host.NodeIsFile = [this](int i) { return i > 0 && !nodes_.at(i).HasChildren; };
    host.SelectedNode = [this] { return selected_; };
    // The selection is set before the preview, so a callback made during the preview already sees
    // the new node. Tests that assign selected_ directly get neither the preview nor the count.
    host.SelectNode = [this](int i) {
      selected_ = i;
      ++selections_;
      Preview(i);
    };
    // With no selection the list is empty; with the root selected it holds one empty path, which
    // the viewer has to skip.
    host.SelectedNodePaths = [this] {
      return selected_ >= 0 ? std::vector<std::string>{nodes_.at(selected_).Path} : std::vector<std::string>{};
    };
    host.SelectedListPaths = [this] { return listSelection_; };
    host.SetMapTargetIndex = [this](int i) { mapTargetIndex_ = i; };
    // For a name without a dot, rfind gives npos and ext becomes the whole name, so the extra find
    // check keeps a file called just "png" from counting as a picture. The comparison is
    // case-sensitive.
    host.IsPictureName = [](const std::string& name) {
      const std::string ext = name.substr(name.rfind('.') + 1);
      return name.find('.') != std::string::npos && (ext == "jpg" || ext == "png");
    };
    // Counted apart from SelectNode, so tests can tell a repeated preview of the selected node
    // from a new selection.
    host.ShowMapNode = [this](int i) {
      ++shows_;
      Preview(i);
    };
    host.Thumbnails1Click = [this] { ++thumbnailClicks_; };
    // Begin adds one and End takes one away, so a value of 0 after a command proves that the two
    // calls were paired.
    host.BeginListUpdate = [this] { ++listUpdates_; };
    host.EndListUpdate = [this] { --listUpdates_; };
    host.MapShowsList = [] { return false; };
    host.SetViewModeEnabled = [this](bool enabled) { viewModeEnabled_ = enabled; };
    host.ViewerPopupMenu = [this] { return popup_; };
    host.Tables = [this] { return tables_.get(); };
    host.ProjectRunning = [this] { return running_; };
    host.SelectingProject = [this] { return selecting_; };
    host.SetStatusText = [this](const std::string& text) { status_ = text; };
    // The null action makes the viewer create its own best-fit button. 30000 ms is long enough
    // that the slide show does not step by itself during a test unless the interval is shortened.
    viewer_ = new TPictureViewer(std::move(host), nullptr, 30000, window_.get());
    layout->addWidget(viewer_->ToolBar());
    layout->addWidget(viewer_->ImageBox());
    // A viewing area of exactly 600 x 400.
    const int frame = 2 * viewer_->ImageBox()->frameWidth();
    // The widget's size includes its frame on both sides. With a frame width of 1, for example,
    // 602 x 402 leaves a viewport of 600 x 400, on which the expected fit factors rest.
    viewer_->ImageBox()->setFixedSize(600 + frame, 400 + frame);
    popup_ = new QMenu(window_.get());
    // The separators shift the menu's action positions against the item numbers: item 4 is the
    // sixth action, at position 5. The viewer must therefore count items without separators.
    for (int i = 0; i < 13; ++i) {
      if (i == 4 || i == 8 || i == 9 || i == 11 || i == 12) popup_->addSeparator();
      popup_->addAction(QStringLiteral("item %1").arg(i));
    }
    window_->show();
    // A failed ASSERT here only leaves Build, not the calling test, which then goes on with a
    // wrong viewport size.
    ASSERT_EQ(viewer_->ImageBox()->ViewerSize(), QSize(600, 400));
  }

  // The root and folders are not previewed, so selecting them leaves the last picture in the
  // viewer.
  void Preview(int i) {
    if (i > 0 && !nodes_.at(i).HasChildren) viewer_->ShowPicture(nodes_.at(i).Path);
  }

  double Scale(const std::string& path) { return tables_->GetFileMapScale(path); }
  QSize Shown() const { return viewer_->ImageBox()->Picture().size(); }
  // Computed from the file on disk, because the byte size of an encoded picture depends on the
  // image library.
  std::string SizeText(const std::string& path) {
    return foundation::WideToUtf8(foundation::FormatSizeText(static_cast<double>(fs::file_size(path))));
  }
  // Lets the posted status lines through.
  static void Settle() { QCoreApplication::sendPostedEvents(); }

  std::unique_ptr<TResultsTables> tables_;
  std::unique_ptr<QWidget> window_;
  TPictureViewer* viewer_ = nullptr;  // a child of the window
  QMenu* popup_ = nullptr;
  std::vector<TNode> nodes_;
  std::vector<std::string> listSelection_;
  int selected_ = -1;
  int selections_ = 0;
  // Starts at a value the viewer does not write in these tests, so an untouched field can be told
  // from the -1 that opening the menu sets.
  int mapTargetIndex_ = 99;
  int shows_ = 0;
  int thumbnailClicks_ = 0;
  int listUpdates_ = 0;
  bool viewModeEnabled_ = true;
  bool running_ = false;
  bool selecting_ = false;
  std::string status_;
};

TEST_F(PictureViewerTest, BestFitStoresTheFittedScaleAndAZoomCommandReleasesIt) {
  WriteSettingDWord(kAdjustPicturesSetting, 0);
  // Both sides give the same factor, 600 / 3000 = 400 / 2000 = 0.2. The stored 2.0 is far from it,
  // so a result of 0.2 can only come from fitting.
  const std::string big = Picture("big.png", 3000, 2000, 2.0);
  Nodes({big});
  Build();
  ASSERT_FALSE(viewer_->BestFit()->isChecked());
  // Assigned directly, without a preview, so that the button press below is the first thing to
  // touch the stored factor.
  selected_ = 1;

  // Pressing "Best fit" fits the picture, shows 0.2 as 25 % on the slider
  // without waiting for the slider's delay, and previews it at 600 x 400.
  viewer_->BestFit()->trigger();
  EXPECT_DOUBLE_EQ(Scale(big), 0.2);
  // The slider counts in quarters, position / 4 being the factor, and starts at 1. 0.2 is 0.8 of a
  // quarter and lands on 1, so the slider shows only the nearest step while the row keeps the
  // exact 0.2.
  EXPECT_EQ(viewer_->ZoomBar()->value(), 1);
  EXPECT_FALSE(viewer_->ZoomTimer()->isActive());
  EXPECT_EQ(Shown(), QSize(600, 400));
  EXPECT_EQ(viewer_->ImageBox()->Cursor(), Qt::ArrowCursor);  // fits exactly: nothing to drag
  EXPECT_EQ(listUpdates_, 0);
  Settle();
  EXPECT_EQ(status_, "big.png: " + SizeText(big) + ", 3000x2000, 20%");

  // "Zoom in" from 0.2 goes to 0.5, releases "Best fit", and the slider's
  // delay stores its position's factor again.
  viewer_->ZoomInButton()->trigger();
  // The step lands on the quarter grid: 0.5 is position 2, one above the slider's 1, whereas
  // adding 0.25 to the stored 0.2 would give 0.45.
  EXPECT_DOUBLE_EQ(Scale(big), 0.5);
  EXPECT_FALSE(viewer_->BestFit()->isChecked());
  EXPECT_EQ(viewer_->ZoomBar()->value(), 2);
  EXPECT_EQ(Shown(), QSize(1500, 1000));
  EXPECT_EQ(viewer_->ImageBox()->Cursor(), Qt::OpenHandCursor);
  EXPECT_EQ(viewer_->ImageBox()->DragCursor(), Qt::ClosedHandCursor);
  ASSERT_TRUE(viewer_->ZoomTimer()->isActive());
  ASSERT_TRUE(WaitFor([&] { return !viewer_->ZoomTimer()->isActive(); }));
  // The delayed store writes position 2 as 2 / 4 = 0.5, the factor already stored, so the command
  // does not count twice.
  EXPECT_DOUBLE_EQ(Scale(big), 0.5);
  Settle();
  EXPECT_EQ(status_, "big.png: " + SizeText(big) + ", 3000x2000, 50%");
}

TEST_F(PictureViewerTest, WithBestFitDownAPreviewOverwritesTheStoredScale) {
  WriteSettingDWord(kAdjustPicturesSetting, 1);
  // The smaller ratio wins: 600 / 500 is 1.2 but 400 / 1000 is 0.4. On the slider 0.4 is 1.6
  // quarters, which rounds to 2.
  const std::string tall = Picture("tall.png", 500, 1000, 3.0);
  // Both ratios are above 1 (600 / 200 = 3, 400 / 100 = 4), so this picture meets the upper limit
  // of 1.0 for fitting.
  const std::string small = Picture("small.png", 200, 100, 3.0);
  Nodes({tall, small});
  Build();
  ASSERT_TRUE(viewer_->BestFit()->isChecked());
  viewer_->Host().SelectNode(1);
  EXPECT_DOUBLE_EQ(Scale(tall), 0.4);  // the height decides
  EXPECT_EQ(Shown(), QSize(200, 400));
  EXPECT_EQ(viewer_->ZoomBar()->value(), 2);
  viewer_->Host().SelectNode(2);
  EXPECT_DOUBLE_EQ(Scale(small), 1.0);  // never enlarged
  EXPECT_EQ(Shown(), QSize(200, 100));
  EXPECT_EQ(viewer_->ZoomBar()->value(), 4);

  // Released, the stored factor is shown as it is.
  viewer_->BestFit()->trigger();
  ASSERT_FALSE(viewer_->BestFit()->isChecked());
  // Written straight to the table, past the zoom commands. Had best fit still been down, the next
  // preview would replace it with 1.0.
  tables_->SetFileMapScale(small, 3.0);
  viewer_->Host().SelectNode(2);
  EXPECT_DOUBLE_EQ(Scale(small), 3.0);
  EXPECT_EQ(Shown(), QSize(600, 300));

  // Far too many pixels at 400 % (12000 x 6000): shown as large as allowed,
  // in the picture's proportions, rather than not at all.
  const std::string wide = Picture("wide.png", 3000, 1500, 4.0);
  nodes_.push_back({"wide.png", wide, false});
  viewer_->Host().SelectNode(3);
  // The limit applies to the shown bitmap only; the row keeps the factor the user chose.
  EXPECT_DOUBLE_EQ(Scale(wide), 4.0);
  EXPECT_GT(Shown().width(), 3000);
  // 2^25 is 33,554,432 pixels, while 12000 x 6000 would need 72,000,000. At 2:1 the largest
  // picture allowed is 8192 x 4096, which meets the limit exactly.
  EXPECT_LE(int64_t{Shown().width()} * Shown().height(), int64_t{1} << 25);
  EXPECT_NEAR(double(Shown().width()) / Shown().height(), 2.0, 0.01);
}

TEST_F(PictureViewerTest, HandCursorsOnlyForAPictureLargerThanTheViewer) {
  Nodes({});
  Build();
  // The sizes sit on the edge of the 600 x 400 viewport: an exact fit needs no hands, and one
  // pixel too many in either direction is enough for them.
  struct TCase {
    QSize picture;
    bool hands;
  };
  for (const TCase& c : std::initializer_list<TCase>{
           {{600, 400}, false}, {{100, 100}, false}, {{601, 400}, true}, {{300, 401}, true}, {{0, 0}, false}}) {
    QImage image;
    // For the 0 x 0 case the image stays null, which empties the viewer and must bring back the
    // arrow left over from the larger picture before it.
    if (!c.picture.isEmpty()) {
      image = QImage(c.picture, QImage::Format_RGB32);
      image.fill(Qt::red);
    }
    viewer_->ShowBitmap(image);
    EXPECT_EQ(viewer_->ImageBox()->Cursor(), c.hands ? Qt::OpenHandCursor : Qt::ArrowCursor) << c.picture.width();
    // The viewport is the widget the mouse is over, so the cursor has to be set there and not just
    // remembered by the image box.
    EXPECT_EQ(viewer_->ImageBox()->viewport()->cursor().shape(), viewer_->ImageBox()->Cursor());
    EXPECT_EQ(viewer_->ImageBox()->DragCursor(), c.hands ? Qt::ClosedHandCursor : Qt::ArrowCursor);
  }

  // A larger picture is dragged with the closed hand.
  QImage large(1200, 800, QImage::Format_RGB32);
  large.fill(Qt::blue);
  viewer_->ShowBitmap(large);
  QWidget* viewport = viewer_->ImageBox()->viewport();
  QScrollBar* across = viewer_->ImageBox()->horizontalScrollBar();
  QScrollBar* down = viewer_->ImageBox()->verticalScrollBar();
  // Starting from 0, the scroll bar values read after the drag equal the distance dragged.
  across->setValue(0);
  down->setValue(0);
  // Follows Qt's rules for mouse events: a move has no button of its own and reports the held ones
  // in `buttons`, and a release lists the buttons still held afterwards, here none. sendEvent
  // delivers at once, so each effect can be checked on the next line.
  const auto mouse = [viewport](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  mouse(QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton);
  EXPECT_EQ(viewport->cursor().shape(), Qt::ClosedHandCursor);
  mouse(QEvent::MouseMove, {200, 120}, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {200, 120}, Qt::NoButton);
  // The picture follows the hand: dragging left by 300 - 200 and up by 200 - 120 scrolls right by
  // 100 and down by 80.
  EXPECT_EQ(across->value(), 100);
  EXPECT_EQ(down->value(), 80);
  EXPECT_EQ(viewport->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(PictureViewerTest, ZoomAndRotationStayInRangeAndSkipMissingFiles) {
  WriteSettingDWord(kAdjustPicturesSetting, 0);
  // The first two rows start at the ends of the zoom range, 4.0 and 0.25, so one step outwards
  // must leave each unchanged.
  const std::string a = Picture("a.png", 40, 30, 4.0);
  const std::string b = Picture("b.png", 40, 30, 0.25);
  const std::string gone = Picture("gone.png", 40, 30, 1.0);
  // Only the file is deleted; its row stays, which lets the test read afterwards that no command
  // changed it.
  fs::remove(gone);
  Nodes({a, b, gone});
  Build();

  // A file node selected: the command acts on it.
  selected_ = 1;
  viewer_->ZoominClick();
  EXPECT_DOUBLE_EQ(Scale(a), 4.0);
  EXPECT_EQ(viewer_->ZoomBar()->value(), 16);
  selected_ = 2;
  viewer_->ZoomoutClick();
  EXPECT_DOUBLE_EQ(Scale(b), 0.25);
  EXPECT_EQ(viewer_->ZoomBar()->value(), 1);

  std::vector<double> angles;
  for (int i = 0; i < 4; ++i) {
    viewer_->RotateLeftClick();
    angles.push_back(tables_->GetFileMapRotateAngle(b));
  }
  // Four left turns come back to 0 instead of reaching 360.
  EXPECT_EQ(angles, (std::vector<double>{90, 180, 270, 0}));
  viewer_->RotateRightClick();
  // A right turn from 0 is stored as -90, not as 270, so angles of either sign occur in the file
  // map.
  EXPECT_EQ(tables_->GetFileMapRotateAngle(b), -90);
  EXPECT_EQ(Shown(), QSize(7, 10));  // the preview follows: 10 x 7.5 at 0.25, turned

  // A folder selected: the list's selected items, a missing file skipped.
  nodes_[0].HasChildren = true;
  selected_ = 0;
  // One usable path, one missing on disk and one empty: the last two must be skipped without
  // keeping the first from being handled.
  listSelection_ = {a, gone, ""};
  const int showsBefore = shows_;
  viewer_->ZoomoutClick();
  // One step down is a quarter: 4.0 - 0.25.
  EXPECT_DOUBLE_EQ(Scale(a), 3.75);
  EXPECT_DOUBLE_EQ(Scale(gone), 1.0);
  EXPECT_EQ(shows_, showsBefore);  // a folder is not previewed again
  viewer_->RotateRightClick();
  EXPECT_EQ(tables_->GetFileMapRotateAngle(a), -90);
  EXPECT_EQ(tables_->GetFileMapRotateAngle(gone), 0);
  EXPECT_EQ(listUpdates_, 0);

  // The keys: numeric-pad plus and minus zoom, Ctrl+L and Ctrl+K rotate.
  QApplication::setActiveWindow(window_.get());
  // The rows build on each other, starting from 3.75 and -90: each key changes one value and must
  // leave the other as the row before left it. Reordering them breaks the expected numbers.
  struct TKey {
    int key;
    Qt::KeyboardModifiers modifiers;
    double scale, angle;
  };
  for (const TKey& k : std::initializer_list<TKey>{{Qt::Key_Plus, Qt::KeypadModifier, 4.0, -90},
                                                   {Qt::Key_Minus, Qt::KeypadModifier, 3.75, -90},
                                                   {Qt::Key_L, Qt::ControlModifier, 3.75, 0},
                                                   {Qt::Key_K, Qt::ControlModifier, 3.75, -90}}) {
    // The key goes to the image box, although the actions sit in the tool bar, so it has to reach
    // them as a shortcut.
    QTest::keyClick(viewer_->ImageBox(), static_cast<Qt::Key>(k.key), k.modifiers);
    EXPECT_DOUBLE_EQ(Scale(a), k.scale) << k.key;
    EXPECT_EQ(tables_->GetFileMapRotateAngle(a), k.angle) << k.key;
  }
}

TEST_F(PictureViewerTest, WheelOverTheViewerMovesTheSliderAndTheDelayStoresTheFactor) {
  WriteSettingDWord(kAdjustPicturesSetting, 1);
  const std::string pic = Picture("pic.png", 100, 50, 1.0);
  Nodes({pic});
  Build();
  viewer_->Host().SelectNode(1);
  ASSERT_EQ(viewer_->ZoomBar()->value(), 4);
  // A delta of 120 is one notch of a common wheel, positive when it turns away from the user. The
  // return value tells whether the viewer consumed the event.
  const auto wheel = [this](int delta) {
    QWidget* target = viewer_->ImageBox()->viewport();
    QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
  };
  EXPECT_TRUE(wheel(120));
  EXPECT_TRUE(wheel(120));
  // Two notches up from position 4; the factor that belongs to it is 6 / 4 = 1.5.
  EXPECT_EQ(viewer_->ZoomBar()->value(), 6);
  EXPECT_DOUBLE_EQ(Scale(pic), 1.0);  // not before the delay
  ASSERT_TRUE(viewer_->ZoomTimer()->isActive());
  const int showsBefore = shows_;
  ASSERT_TRUE(WaitFor([&] { return !viewer_->ZoomTimer()->isActive(); }));
  EXPECT_DOUBLE_EQ(Scale(pic), 1.5);
  // Best fit has to be released before the new preview; still down, it would fit the 100 x 50
  // picture again and put 1.0 back in place of 1.5.
  EXPECT_FALSE(viewer_->BestFit()->isChecked());
  // Both notches lead to a single preview, since the delay counts from the last move of the
  // slider.
  EXPECT_EQ(shows_, showsBefore + 1);
  EXPECT_EQ(Shown(), QSize(150, 75));

  // Down, and never below the slider's minimum.
  for (int i = 0; i < 8; ++i) wheel(-120);
  // Eight notches down from position 6 would end at -2; the slider stops at 1, which is 0.25.
  EXPECT_EQ(viewer_->ZoomBar()->value(), 1);
  ASSERT_TRUE(WaitFor([&] { return !viewer_->ZoomTimer()->isActive(); }));
  EXPECT_DOUBLE_EQ(Scale(pic), 0.25);
}

TEST_F(PictureViewerTest, StatusLineOfSavedFilesAndProjectArchives) {
  Nodes({});
  Build();
  // A JPEG whose row has no dimensions yet: read from the file and stored.
  const std::string photo = Path("files/x.jpg");
  QImage image(800, 600, QImage::Format_RGB32);
  image.fill(Qt::green);
  ASSERT_TRUE(image.save(QString::fromStdString(photo), "JPG"));
  TFileMapEntry entry;
  entry.Path = photo;
  entry.Size = static_cast<int64_t>(fs::file_size(photo));
  entry.Scale = 0.5;
  tables_->StoreFileMapEntry(entry);
  // Zero dimensions mark the size as not known yet, which makes the status line read it from the
  // file and store it.
  tables_->SetFileMapDimensions(photo, 0, 0);

  WriteFile("files/a.zip", "zip bytes");
  // Clears the fields set for the photo, so its factor of 0.5 does not carry over into this row.
  entry = {};
  entry.Path = Path("files/a.zip");
  entry.Size = 9;
  tables_->StoreFileMapEntry(entry);

  // No ".vtp" file is written at all: the status line of an archive takes its numbers from the XML
  // file of the same base name beside it.
  WriteFile("p/Cats.xml", "<?xml version=\"1.0\"?><project><psize>3.20 MByte(s)</psize><nfiles>12</nfiles></project>");
  WriteFile("p/Dogs.xml", "<?xml version=\"1.0\"?><project><nfiles>7</nfiles></project>");

  // Besides the normal cases, unknown.png has neither row nor file and falls back to 0 bytes, 0x0
  // and 100%. The Dogs project lacks a size and Birds has no XML, so their texts break off after
  // the part that is known.
  struct TCase {
    std::string path;
    std::string text;
  };
  for (const TCase& c : std::vector<TCase>{
           {photo, "x.jpg: " + SizeText(photo) + ", 800x600, 50%"},
           {Path("files/a.zip"), "a.zip: 9 Byte(s)"},
           {Path("files/unknown.png"), "unknown.png: 0 Byte(s), 0x0, 100%"},
           {Path("p/Cats.vtp"), "Project Cats.vtp: Saved files: 12, Project size: 3.20 MByte(s)"},
           {Path("p/Dogs.vtp"), "Project Dogs.vtp: Saved files: 7, "},
           {Path("p/Birds.vtp"), "Project Birds.vtp: "},
       }) {
    // Emptied before each case, so text from the case before cannot pass for a line shown too
    // early.
    status_.clear();
    viewer_->PostStatusLine(c.path);
    EXPECT_EQ(status_, "");  // posted: shown after the current event
    Settle();
    EXPECT_EQ(status_, c.text);
  }
  int32_t width = 0, height = 0;
  tables_->GetFileMapDimensions(photo, width, height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
}

TEST_F(PictureViewerTest, ContextMenuShowsFullImageItemsForWebSearchThumbnails) {
  const std::string pic = Picture("pic.png", 10, 10);
  // The "big:" prefix in the stored URL is what brings up the full-image items 9 and 10; plain.png
  // keeps an ordinary URL for comparison.
  tables_->SetFileMapURL(pic, "big:http://example.org/full.jpg");
  const std::string plain = Picture("plain.png", 10, 10);
  Nodes({pic, plain});
  Build();
  std::vector<QAction*> items;
  // With the separators left out, items[i] is "item i", and so is the i-th digit of the visibility
  // string.
  for (QAction* action : popup_->actions()) {
    if (!action->isSeparator()) items.push_back(action);
  }
  ASSERT_EQ(items.size(), 13u);
  const auto visible = [&] {
    std::string flags;
    for (QAction* item : items) flags += item->isVisible() ? '1' : '0';
    return flags;
  };

  // Nothing without a selected node.
  items[11]->setVisible(true);
  viewer_->ImageBoxContextPopup(QPoint(5, 5));
  EXPECT_FALSE(popup_->isVisible());
  EXPECT_EQ(mapTargetIndex_, 99);

  for (QAction* item : items) item->setVisible(false);
  selected_ = 1;
  running_ = true;
  viewer_->ImageBoxContextPopup(QPoint(5, 5));
  EXPECT_TRUE(popup_->isVisible());
  // Opening the popup does not block, so it is hidden by hand before the next check.
  popup_->hide();
  EXPECT_EQ(visible(), "0000111111101");  // positions 0 to 3 are left as they were
  // While a project runs, the two full-image items stay visible but cannot be chosen.
  EXPECT_FALSE(items[9]->isEnabled());
  EXPECT_FALSE(items[10]->isEnabled());
  EXPECT_EQ(popup_->property("Tag").toInt(), 1);
  EXPECT_EQ(mapTargetIndex_, -1);

  running_ = false;
  viewer_->ImageBoxContextPopup(QPoint(5, 5));
  popup_->hide();
  EXPECT_TRUE(items[9]->isEnabled());
  EXPECT_TRUE(items[10]->isEnabled());

  selected_ = 2;
  viewer_->ImageBoxContextPopup(QPoint(5, 5));
  popup_->hide();
  // For an ordinary URL items 9 and 10 are hidden again, although the previous opening had shown
  // them.
  EXPECT_EQ(visible(), "0000111110001");

  // A right click in the viewer reaches the menu.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), viewer_->ImageBox()->mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(viewer_->ImageBox()->viewport(), &event);
  EXPECT_TRUE(popup_->isVisible());
  popup_->hide();
}

TEST_F(PictureViewerTest, GoBackSelectsTheRootOnlyWhenItsTagIsSet) {
  const std::string pic = Picture("pic.png", 10, 10);
  Nodes({pic});
  Build();
  selected_ = 1;
  viewer_->GoBackButton()->trigger();
  EXPECT_EQ(selected_, 1);
  viewer_->SetGoBackTag(1);
  viewer_->GoBackButton()->trigger();
  EXPECT_EQ(selected_, 0);
}

// The slide show runs on the same small tree.
class SlideShowTest : public PictureViewerTest {
 protected:
  TSlideShow& Show() { return viewer_->SlideShow(); }
  // True only with all five controls enabled; a false result proves no more than that at least one
  // is disabled.
  bool ZoomControlsEnabled() const {
    return viewer_->ZoomInButton()->isEnabled() && viewer_->ZoomOutButton()->isEnabled() &&
           viewer_->ZoomBar()->isEnabled() && viewer_->RotateLeftButton()->isEnabled() &&
           viewer_->RotateRightButton()->isEnabled();
  }
  // One digit per delay, in the order of kSlideShowDelays: the first stands for 30 seconds, the
  // fourth for 15 and the last for 5.
  std::string CheckedDelays() const {
    std::string checked;
    for (const int seconds : kSlideShowDelays)
      checked += viewer_->SlideShow().DelayItem(seconds)->isChecked() ? '1' : '0';
    return checked;
  }
};

TEST_F(SlideShowTest, DoesNotStartWithoutPicturesAndStopsWhenTheLastOneGoes) {
  WriteFile("files/notes.txt", "notes");
  Nodes({Path("files/notes.txt"), Path("files/readme.txt")});
  nodes_[0].HasChildren = true;
  Build();
  selected_ = 1;
  // Without a picture the search for the first slide has no end: the show
  // does not start.
  Show().Button()->trigger();
  EXPECT_FALSE(Show().Running());
  EXPECT_FALSE(Show().Timer()->isActive());
  EXPECT_EQ(status_, kNoPicturesText);
  EXPECT_TRUE(ZoomControlsEnabled());
  EXPECT_EQ(thumbnailClicks_, 0);

  // With pictures it starts on the first picture from the selected node on,
  // wrapping, and steps on to the next one.
  const std::string a = Picture("a.png", 20, 10);
  const std::string b = Picture("b.png", 20, 10);
  // The list is swapped under the existing viewer: a.png is node 1, notes.txt node 2 and b.png
  // node 3.
  Nodes({a, Path("files/notes.txt"), b});
  nodes_[0].HasChildren = true;
  selected_ = 2;
  Show().Button()->trigger();
  ASSERT_TRUE(Show().Running());
  // The search begins at the selected node 2, which is no picture, and goes forward to 3 rather
  // than back to 1.
  EXPECT_EQ(selected_, 3);
  EXPECT_TRUE(Show().Timer()->isActive());
  EXPECT_EQ(Show().Timer()->interval(), 30000);
  EXPECT_FALSE(ZoomControlsEnabled());
  EXPECT_FALSE(viewModeEnabled_);
  EXPECT_EQ(thumbnailClicks_, 1);
  EXPECT_EQ(Show().Button()->text(), "Stop");
  Show().SlideShowTimerOnTimer();
  // The step from node 3 runs off the end, passes the root, which is no picture, and stops at node
  // 1.
  EXPECT_EQ(selected_, 1);  // past the end, back from the root
  Show().SlideShowTimerOnTimer();
  EXPECT_EQ(selected_, 3);  // notes.txt is skipped
  EXPECT_EQ(Shown(), QSize(20, 10));

  // The timer itself steps the show (a short delay, so the test need not wait).
  const int selectionsBefore = selections_;
  Show().Timer()->setInterval(10);
  Show().Timer()->start();
  ASSERT_TRUE(WaitFor([&] { return selections_ > selectionsBefore; }));

  // Every picture gone (deleted meanwhile): the show stops instead of
  // searching for ever.
  Nodes({Path("files/notes.txt")});
  // selected_ still comes from the longer list and may lie past the end of the new one, so the
  // step must not assume a valid selection.
  Show().SlideShowTimerOnTimer();
  EXPECT_FALSE(Show().Running());
  EXPECT_FALSE(Show().Timer()->isActive());
  EXPECT_EQ(status_, kNoPicturesText);
  EXPECT_TRUE(ZoomControlsEnabled());
  EXPECT_TRUE(viewModeEnabled_);
  EXPECT_EQ(Show().Button()->text(), "SlideShow");
}

TEST_F(SlideShowTest, ADelayRestartsTheShowAndIsKept) {
  const std::string a = Picture("a.png", 20, 10);
  const std::string b = Picture("b.png", 20, 10);
  Nodes({a, b});
  Build();
  selected_ = 1;
  Show().Button()->trigger();
  ASSERT_TRUE(Show().Running());
  Show().SlideShowTimerOnTimer();
  ASSERT_EQ(selected_, 2);

  // The tool bar's button opens the delays from its arrow.
  auto* button = qobject_cast<QToolButton*>(viewer_->ToolBar()->widgetForAction(Show().Button()));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(button->defaultAction(), Show().Button());
  EXPECT_EQ(Show().Button()->menu(), Show().PopupMenu());

  // "Delay: 5 seconds" while running: checked alone, kept, and the show runs
  // on in 5-second steps from the selected picture.
  QAction* five = Show().DelayItem(5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->text(), "Delay: 5 seconds");
  EXPECT_EQ(Show().DelayItem(30)->text(), "Delay 30 seconds");
  five->trigger();
  // The setting holds seconds, while the timer's interval below is in milliseconds.
  EXPECT_EQ(ReadSettingDWord(kSlideShowPauseSetting, 0), 5);
  EXPECT_TRUE(Show().Running());
  EXPECT_TRUE(Show().Timer()->isActive());
  EXPECT_EQ(Show().Timer()->interval(), 5000);
  // A restart begins its search at the selected node itself, so b.png stays and is not skipped.
  EXPECT_EQ(selected_, 2);
  EXPECT_EQ(CheckedDelays(), "000001");
  EXPECT_FALSE(ZoomControlsEnabled());

  // A delay chosen while stopped starts the show.
  Show().Button()->trigger();
  ASSERT_FALSE(Show().Running());
  Show().DelayItem(20)->trigger();
  EXPECT_TRUE(Show().Running());
  EXPECT_EQ(ReadSettingDWord(kSlideShowPauseSetting, 0), 20);

  // The menu checks the item of the interval in use, and none for another.
  struct TCase {
    int intervalMs;
    std::string checked;
  };
  for (const TCase& c : std::initializer_list<TCase>{{15000, "000100"}, {30000, "100000"}, {7000, "000000"}}) {
    // All items are checked first, so the expected digits appear only if opening the menu clears
    // the wrong ones as well.
    for (const int seconds : kSlideShowDelays) Show().DelayItem(seconds)->setChecked(true);
    Show().Timer()->setInterval(c.intervalMs);
    // Opening the menu is what brings the checks up to date; changing the interval alone does not.
    Show().PopupMenu()->popup(QPoint(0, 0));
    Show().PopupMenu()->hide();
    EXPECT_EQ(CheckedDelays(), c.checked) << c.intervalMs;
  }
}

TEST_F(SlideShowTest, AClickOnANodeStopsIt) {
  const std::string a = Picture("a.png", 20, 10);
  Nodes({a});
  Build();
  selected_ = 1;
  Show().Button()->trigger();
  ASSERT_TRUE(Show().Running());
  Show().MapClick(false);  // no item under the mouse
  EXPECT_TRUE(Show().Running());
  // While the host reports that a project is being selected, a click on a node does not count as
  // the user's wish to stop.
  selecting_ = true;
  Show().MapClick(true);
  EXPECT_TRUE(Show().Running());
  selecting_ = false;
  Show().MapClick(true);
  EXPECT_FALSE(Show().Running());
  EXPECT_FALSE(Show().Timer()->isActive());
  EXPECT_TRUE(ZoomControlsEnabled());

  // Through a watched tree: a click beside the nodes leaves the show running,
  // a click on a node stops it.
  auto* tree = new QTreeWidget(window_.get());
  tree->setHeaderHidden(true);
  tree->addTopLevelItem(new QTreeWidgetItem(QStringList{"a.png"}));
  // The tree must be much taller than its single row, so that y = 180 below falls on empty space.
  tree->resize(200, 200);
  tree->show();
  Show().WatchClicks(tree);
  Show().Button()->trigger();
  ASSERT_TRUE(Show().Running());
  const QRect node = tree->visualItemRect(tree->topLevelItem(0));
  // The same x as the node but far below it, so only the missing item under the mouse differs from
  // the click that stops the show.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(node.center().x(), 180));
  EXPECT_TRUE(Show().Running());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, node.center());
  EXPECT_FALSE(Show().Running());
}

}  // namespace
}  // namespace vt::ui
