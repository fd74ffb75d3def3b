// The busy animation: its picture is a real animated GIF that Qt's own
// reader plays (frames, size, transparency, loop), and the box starts and
// stops it as it is shown and closed.
#include "ui/dialogs/progress_form.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <set>

#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui {
namespace {

using ProgressFormTest = vt::testing::TDesktopTest;

TEST_F(ProgressFormTest, TheAnimationIsALoopingGifWithTransparentWhiteAndMovingDots) {
  QByteArray gif = BusyAnimationGif();
  QBuffer buffer(&gif);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "gif");
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  EXPECT_EQ(reader.size(), QSize(100, 100));
  EXPECT_EQ(reader.imageCount(), 8);
  EXPECT_EQ(reader.loopCount(), -1);  // for ever
  std::set<QRgb> leadingDots;
  QImage first;
  for (int frame = 0; frame < 8; ++frame) {
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull()) << frame << ": " << reader.errorString().toStdString();
    if (frame == 0) first = image;
    // The corners and the centre are transparent, the ring's top is a dot.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(50, 50)), 0);
    EXPECT_EQ(qAlpha(image.pixel(50, 18)), 255);
    leadingDots.insert(image.pixel(50, 18));
  }
  // The top dot changes shade as the ring turns.
  EXPECT_GT(leadingDots.size(), 4u);

  // Larger pictures (more than one clear code per line) read back alike.
  QByteArray big = BusyAnimationGif(300, 3);
  QBuffer bigBuffer(&big);
  bigBuffer.open(QIODevice::ReadOnly);
  QImageReader bigReader(&bigBuffer, "gif");
  EXPECT_EQ(bigReader.imageCount(), 3);
  const QImage bigFrame = bigReader.read().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(bigFrame.isNull());
  EXPECT_EQ(qAlpha(bigFrame.pixel(150, 54)), 255);
  EXPECT_EQ(qAlpha(bigFrame.pixel(299, 299)), 0);
}

TEST_F(ProgressFormTest, ShowingStartsTheAnimationAndClosingStopsIt) {
  QWidget panel;
  panel.resize(500, 300);
  panel.show();
  auto* form = new TfrmProgress(&panel);
  EXPECT_EQ(form->size(), QSize(100, 100));
  EXPECT_EQ(form->Animator()->size(), QSize(100, 100));
  EXPECT_EQ(form->Movie()->state(), QMovie::NotRunning);
  form->ShowCentred();
  EXPECT_EQ(form->pos(), QPoint(200, 100));
  EXPECT_EQ(form->Movie()->state(), QMovie::Running);
  const int start = form->Movie()->currentFrameNumber();
  ASSERT_TRUE(WaitFor([&] { return form->Movie()->currentFrameNumber() != start; }));
  form->close();
  EXPECT_EQ(form->Movie()->state(), QMovie::NotRunning);
  delete form;
}

}  // namespace
}  // namespace vt::ui
