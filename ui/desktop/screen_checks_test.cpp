// The picture checks of tests/support/ui, offscreen and on a real X display.
#include "tests/support/ui/screen_checks.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/desktop_form.h"

namespace vt::ui {
namespace {

// A form with a red panel at a known place on a white ground.
TFormPtr<TDesktopForm> PanelForm() {
  auto form = MakeForm<TDesktopForm>(QStringLiteral("PanelForm"));
  form->setFixedSize(400, 300);
  form->setAutoFillBackground(true);
  QPalette ground = form->palette();
  ground.setColor(QPalette::Window, Qt::white);
  form->setPalette(ground);
  auto* panel = new QWidget(form.get());
  panel->setObjectName(QStringLiteral("pnlMarker"));
  panel->setAutoFillBackground(true);
  QPalette red = panel->palette();
  red.setColor(QPalette::Window, QColor(220, 30, 30));
  panel->setPalette(red);
  panel->setGeometry(250, 60, 120, 80);
  return form;
}

class ScreenChecksTest : public vt::testing::TDesktopTest {};

TEST_F(ScreenChecksTest, AGrabbedFormShowsItsPanelWhereItIs) {
  auto form = PanelForm();
  form->show();
  const QImage image = vt::testing::GrabPng(*form, "panel");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(vt::testing::DominantColour(image), QColor(Qt::white));
  EXPECT_EQ(vt::testing::DominantColour(image, QRect(250, 60, 120, 80)), QColor(224, 32, 32));
  const std::optional<QRect> blob = vt::testing::FindBlob(image, QColor(220, 30, 30));
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(*blob, QRect(250, 60, 120, 80));
  EXPECT_DOUBLE_EQ(vt::testing::Similarity(image, image), 1.0);
  QImage moved = image.copy();
  moved.fill(Qt::white);
  EXPECT_LT(vt::testing::Similarity(image, moved), 0.99);
  EXPECT_FALSE(vt::testing::FindBlob(moved, QColor(220, 30, 30)).has_value());
}

class ScreenChecksXvfbTest : public vt::testing::TXvfbTest {};

TEST_F(ScreenChecksXvfbTest, TheScreenShowsTheColouredPanelOfAShownForm) {
  auto form = PanelForm();
  form->move(100, 100);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect panel(form->mapToGlobal(QPoint(250, 60)), QSize(120, 80));
  // The X server draws what Qt flushed; a frame or two may still be on its way.
  QImage screen;
  std::optional<QRect> blob;
  WaitFor([&] {
    screen = vt::testing::ScreenShot("screen");
    if (screen.isNull()) return true;
    blob = vt::testing::FindBlob(screen, QColor(220, 30, 30));
    return blob == panel;
  });
  ASSERT_FALSE(screen.isNull());
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(*blob, panel);
  EXPECT_EQ(vt::testing::DominantColour(screen, panel), QColor(224, 32, 32));
  // What the screen shows is what the form draws.
  const QImage grabbed = vt::testing::GrabPng(*form, "form");
  const QRect inScreen(form->mapToGlobal(QPoint(0, 0)), form->size());
  EXPECT_GT(vt::testing::Similarity(grabbed, screen.copy(inScreen)), 0.95);
}

}  // namespace
}  // namespace vt::ui
