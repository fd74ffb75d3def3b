// Page thumbnails: the box arithmetic through a stub grab, and a real page
// grabbed from a web view.
#include "ui/main/browser/page_thumbnail.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QUrl>
#include <QWebEngineView>
#include <filesystem>

#include "platform/whole_file_writer.h"
#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui {
namespace {

class PageThumbnailTest : public vt::testing::TDesktopTest {};

bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

TEST_F(PageThumbnailTest, PagesAreFittedToTheBoxWidthAndTallOnesKeepTheirTopSquare) {
  struct TCase {
    const char* What;
    QSize Page;
    QSize Thumbnail;
  };
  const TCase cases[] = {
      {"square", {400, 400}, {150, 150}},
      {"twice as wide", {800, 400}, {150, 75}},
      {"three times as high", {300, 900}, {150, 150}},
      {"a thin strip", {3000, 1}, {150, 1}},
      {"narrow and short", {50, 60}, {150, 150}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The page's top third red, the rest blue; a green left half over the
    // whole height would show any sideways cut.
    QImage page(c.Page, QImage::Format_RGB32);
    page.fill(Qt::blue);
    {
      QPainter painter(&page);
      painter.fillRect(0, 0, c.Page.width(), c.Page.height() / 3, Qt::red);
      painter.fillRect(0, 0, c.Page.width() / 2, c.Page.height(), Qt::green);
    }
    const std::string file = Path("thumb.jpg");
    std::filesystem::remove(file);
    QWidget view;
    platform::TWholeFileWriter writer;
    ASSERT_TRUE(CaptureBrowserThumbnail(view, file, writer, [&](QWidget&) { return page; }));
    writer.Settle();
    const QImage written(QString::fromStdString(file), "JPEG");
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), c.Thumbnail);
    if (c.Page.height() >= 3 * c.Page.width()) {
      // Only the top third is kept: red (and green) all the way down.
      EXPECT_TRUE(Near(written.pixelColor(120, 145), Qt::red));
      EXPECT_TRUE(Near(written.pixelColor(20, 145), Qt::green));
    }
    if (c.Page == QSize(800, 400)) {
      EXPECT_TRUE(Near(written.pixelColor(20, 37), Qt::green));
      EXPECT_TRUE(Near(written.pixelColor(130, 10), Qt::red));
      EXPECT_TRUE(Near(written.pixelColor(130, 70), Qt::blue));
    }
  }
  // A view with nothing to show writes nothing.
  QWidget view;
  platform::TWholeFileWriter writer;
  EXPECT_FALSE(CaptureBrowserThumbnail(view, Path("none.jpg"), writer, [](QWidget&) { return QImage(); }));
  EXPECT_FALSE(writer.Pending(Path("none.jpg")));
  writer.Settle();
  EXPECT_FALSE(std::filesystem::exists(Path("none.jpg")));
}

TEST_F(PageThumbnailTest, ThePageIsTakenAtTheCaptureAndTheLatestCaptureIsKept) {
  // Each capture grabs at once: the page the view shows changes right after
  // each one, and the file holds the last page captured.
  QColor shown = Qt::red;
  const auto grab = [&](QWidget&) {
    QImage page(300, 200, QImage::Format_RGB32);
    page.fill(shown);
    return page;
  };
  QWidget view;
  const std::string file = Path("project.jpg");
  {
    platform::TWholeFileWriter writer;
    for (const QColor next : {QColor(Qt::green), QColor(Qt::blue), QColor(Qt::yellow)}) {
      ASSERT_TRUE(CaptureBrowserThumbnail(view, file, writer, grab));
      shown = next;
    }
  }  // the writer ends after writing what it was handed
  const QImage written(QString::fromStdString(file), "JPEG");
  ASSERT_EQ(written.size(), QSize(150, 100));
  EXPECT_TRUE(Near(written.pixelColor(75, 50), Qt::blue)) << written.pixelColor(75, 50).name().toStdString();
}

TEST_F(PageThumbnailTest, ARealPageIsCapturedAsShown) {
  WriteFile("page.html",
            "<html><body style='margin:0'><div style='height:300px;background:#c02020'></div>"
            "<div style='height:300px;background:#2040c0'></div></body></html>");
  QWebEngineView view;
  view.resize(600, 400);
  view.show();
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
  view.load(QUrl::fromLocalFile(QString::fromStdString(Path("page.html"))));
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  // The view shows the page once a frame is drawn.
  ASSERT_TRUE(WaitFor([&] {
    const QImage shown = view.grab().toImage();
    return !shown.isNull() && Near(shown.pixelColor(10, 10), QColor(0xc0, 0x20, 0x20));
  }));
  const std::string file = Path("real.jpg");
  platform::TWholeFileWriter writer;
  ASSERT_TRUE(CaptureBrowserThumbnail(view, file, writer));
  writer.Settle();
  EXPECT_EQ(ReadFile(file).substr(0, 3), "\xFF\xD8\xFF");
  const QImage written(QString::fromStdString(file), "JPEG");
  EXPECT_EQ(written.size(), QSize(150, 100));
  EXPECT_TRUE(Near(written.pixelColor(75, 10), QColor(0xc0, 0x20, 0x20)));
  EXPECT_TRUE(Near(written.pixelColor(75, 95), QColor(0x20, 0x40, 0xc0)));
}

}  // namespace
}  // namespace vt::ui
