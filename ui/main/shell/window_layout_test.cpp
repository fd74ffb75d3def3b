// The window's look: the width formulas, and the View menu's schemes, text
// labels and status bar in a real main window.
#include "ui/main/shell/window_layout.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <set>

#include "foundation/system/registry_routines.h"
#include "foundation/ui/ui_strings.h"
#include "platform/registry.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/main_form.h"
#include "ui/main/results/picture_viewer.h"
#include "ui/main/results/results_page.h"
#include "ui/main/settings.h"

namespace vt::ui {
namespace {

// The expected minimums follow height * 60 / 11 cut to a whole number, with the sign dropped: 13
// gives 70.9, so 70, and -11 gives the same 60 as 11.
TEST(BarButtonWidthTest, TheMinimumFollowsTheFontAndWideCaptionsGetAMargin) {
  const std::pair<int, int> minimums[] = {{11, 60}, {-11, 60}, {13, 70}, {22, 120}, {0, 0}};
  for (const auto& [height, minimum] : minimums) EXPECT_EQ(MinimumButtonWidth(height), minimum) << height;
  struct TCase {
    int Caption;
    bool LabelsOn;
    int Width;
  };
  // With a minimum of 60 the width jumps at the minimum itself: a caption of 59 gets 60, but one
  // of 60 already gets the margin of 10 and so 70. With labels off the result is 0 whatever the
  // caption.
  const TCase cases[] = {{30, true, 60}, {70, true, 80}, {59, true, 60}, {60, true, 70},
                         {0, true, 60},  {70, false, 0}, {30, false, 0}};
  for (const TCase& c : cases) EXPECT_EQ(BarButtonWidth(c.Caption, 60, c.LabelsOn), c.Width) << c.Caption;
}

// Channel columns divide what remains after 20 pixels are set aside into tenths, a fifth and a
// half, each rounded down: 645 leaves 625, hence 62, 125 and 312. The lost fractions are not
// handed to another column, so the sum may fall short of the room.
TEST(PanelWidthsTest, ChannelsColumnsAndStatusPanelsShareTheWidth) {
  EXPECT_EQ(ChannelColumnWidths(1020), (std::array<int, 5>{100, 100, 100, 200, 500}));
  EXPECT_EQ(ChannelColumnWidths(645), (std::array<int, 5>{62, 62, 62, 125, 312}));
  EXPECT_EQ(ChannelColumnWidths(25), (std::array<int, 5>{0, 0, 0, 1, 2}));
  EXPECT_EQ(StatusPanelWidths(800), (std::array<int, 3>{500, 150, 150}));
}

class WindowLayoutTest : public vt::testing::TMainFormTest {
 protected:
  TMainForm& Start() { return Show(QuietSeams(), QRect(40, 40, 800, 600)); }
  // Checks that the value exists before reading its text, because the text read alone falls back
  // to a default and could not tell a missing value from a stored one.
  std::optional<std::string> StoredScheme() const {
    platform::TRegValue value;
    if (!platform::RegQueryValue(platform::TRegRoot::kCurrentUser, foundation::kSettingsKey, "ColorScheme", &value)) {
      return std::nullopt;
    }
    return ReadSettingText("ColorScheme", "");
  }
};

TEST_F(WindowLayoutTest, EachSchemeDrawsTheToolbarInItsOwnColourAndTheCheckedOneWritesNothing) {
  TMainForm& form = Start();
  // The stored default is checked at the start.
  EXPECT_TRUE(Action("Blue1")->isChecked());
  std::set<QRgb> colours;
  // Blue1 is checked at the start, so it comes last here: each trigger is then a real change of
  // scheme, and the loop ends with blue as the stored one.
  for (const char* scheme : {"Black1", "Silver1", "Blue1"}) {
    Action(scheme)->trigger();
    EXPECT_TRUE(Action(scheme)->isChecked()) << scheme;
    int checked = 0;
    for (const char* other : {"Black1", "Blue1", "Silver1"}) checked += Action(other)->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1) << scheme;
    const QImage window = vt::testing::GrabPng(form, scheme);
    // The grabbed picture covers the whole window, so the bar's rectangle is mapped into window
    // coordinates before its colour is sampled.
    const QRect bar(form.ToolBar()->mapTo(&form, QPoint(0, 0)), form.ToolBar()->size());
    colours.insert(vt::testing::DominantColour(window, bar).rgb());
  }
  // A set drops duplicates, so three entries mean that no two schemes gave the bar the same
  // colour.
  EXPECT_EQ(colours.size(), 3u);
  EXPECT_EQ(StoredScheme(), "Office2007Blue");
  // The scheme in use again: still checked, nothing written.
  platform::RegDeleteValue(platform::TRegRoot::kCurrentUser, foundation::kSettingsKey, "ColorScheme");
  Action("Blue1")->trigger();
  EXPECT_TRUE(Action("Blue1")->isChecked());
  // The value was deleted before the trigger, so any write by it would have brought the value
  // back.
  EXPECT_EQ(StoredScheme(), std::nullopt);
  Action("Black1")->trigger();
  EXPECT_EQ(StoredScheme(), "Office2007Black");
  // The next start draws the stored scheme.
  form_.reset();
  Start();
  EXPECT_TRUE(Action("Black1")->isChecked());
  // Goes through form_ because the reference taken at the start belongs to the window that the
  // reset destroyed.
  EXPECT_EQ(form_->palette().color(QPalette::Window), SchemePalette(0).color(QPalette::Window));
}

TEST_F(WindowLayoutTest, TextLabelsOffRemovesCaptionsAndOnGivesEachButtonItsWidth) {
  TMainForm& form = Start();
  QToolBar* viewer = form.ResultsPage()->Viewer().ToolBar();
  const Qt::ToolButtonStyle viewerStyle = viewer->toolButtonStyle();
  // QFontInfo reports the pixel size actually used, even for a font set in points, where
  // QFont::pixelSize() would return -1.
  const int minimum = MinimumButtonWidth(QFontInfo(form.font()).pixelSize());
  // Pairs each tool button with its caption. Separators and other widgets fail the cast and are
  // left out, and the "&" mnemonic mark is removed because it would add to the measured width
  // without being drawn.
  auto buttons = [](QToolBar* bar) {
    std::vector<std::pair<QToolButton*, QString>> found;
    for (QAction* action : bar->actions()) {
      if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action))) {
        found.emplace_back(button, action->text().remove(QLatin1Char('&')));
      }
    }
    return found;
  };
  ASSERT_TRUE(Action("TextLabels1")->isChecked());
  for (QToolBar* bar : {form.ToolBar(), viewer}) {
    for (const auto& [button, caption] : buttons(bar)) {
      const int captionWidth = QFontMetrics(bar->font()).horizontalAdvance(caption);
      // The same rule as BarButtonWidth, checked on real buttons: at a minimum of 60, a caption of
      // 59 gives 60 and one of 60 gives 70.
      EXPECT_EQ(button->width(), captionWidth < minimum ? minimum : captionWidth + 10) << caption.toStdString();
    }
  }
  // Taken before the labels go off, as the size that the bar must later fall below.
  const QImage on = vt::testing::GrabPng(*form.ToolBar(), "labels-on");

  Action("TextLabels1")->trigger();
  EXPECT_FALSE(Action("TextLabels1")->isChecked());
  EXPECT_EQ(form.ToolBar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
  // The viewer's bar keeps its button style; what changes there is the width limits, checked
  // below.
  EXPECT_EQ(viewer->toolButtonStyle(), viewerStyle);
  for (QToolBar* bar : {form.ToolBar(), viewer}) {
    for (const auto& [button, caption] : buttons(bar)) {
      // 0 and QWIDGETSIZE_MAX are Qt's values for a widget without width limits, so the widths set
      // for captions must be fully undone, not just replaced by smaller ones.
      EXPECT_EQ(button->minimumWidth(), 0) << caption.toStdString();
      EXPECT_EQ(button->maximumWidth(), QWIDGETSIZE_MAX) << caption.toStdString();
    }
  }
  // The bar takes its new size at its next layout pass.
  QToolBar* bar = form.ToolBar();
  EXPECT_TRUE(WaitFor([&] { return bar->width() * bar->height() < on.width() * on.height(); }));
  const QImage off = vt::testing::GrabPng(*bar, "labels-off");
  EXPECT_LT(off.width() * off.height(), on.width() * on.height());
  form_.reset();
  // The default of 9 is neither on nor off, so a setting that was never written cannot pass for a
  // stored 0.
  EXPECT_EQ(ReadSettingDWord("TextLabels", 9), 0);
}

TEST_F(WindowLayoutTest, StatusBarItemStatisticsCaptionsAndChannelColumns) {
  TMainForm& form = Start();
  ASSERT_TRUE(Action("Statusbar1")->isChecked());
  Action("Statusbar1")->trigger();
  EXPECT_FALSE(form.StatusBar()->isVisible());
  // Calls the handler directly instead of triggering the action, so the check mark tested next
  // must have been set by the handler itself.
  form.Layout()->Statusbar1Click();
  EXPECT_TRUE(form.StatusBar()->isVisible());
  EXPECT_TRUE(Action("Statusbar1")->isChecked());
  // Leaves the bar off, which is the state the stored setting must show at the end of the test.
  form.Layout()->Statusbar1Click();
  EXPECT_FALSE(Action("Statusbar1")->isChecked());

  // 193 entries make 192, the highest index used here, valid. The filler "x" would show up if a
  // label took its text from a wrong index.
  std::vector<std::u16string> texts(193, u"x");
  texts[18] = u"Geladene Dateien:";
  texts[192] = u"Geladene Gr\u00F6\u00DFe:";
  foundation::FillUIStrings(texts);
  form.Layout()->TranslateStatLabels();
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("lblDownloadedFiles"))->text(), QStringLiteral("Geladene Dateien:"));
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("lblDownloadedSize"))->text(),
            QString::fromUtf16(u"Geladene Größe:"));
  // Puts the built-in strings back, so that the filler texts do not stay in use after this check.
  foundation::LoadBuiltinUIStrings();

  form.resize(900, 600);
  // The columns follow the resize through events, so the test polls until the last column has half
  // of the new room before it reads the others.
  EXPECT_TRUE(
      WaitFor([&] { return form.ProjectLog()->columnWidth(4) == (form.ProjectLog()->width() - 20) / 2; }, 5000));
  const int room = form.ProjectLog()->width() - 20;
  EXPECT_EQ(form.ProjectLog()->columnWidth(0), room / 10);
  EXPECT_EQ(form.ProjectLog()->columnWidth(3), room / 5);
  form_.reset();
  EXPECT_EQ(ReadSettingDWord("ShowStatusBar", 9), 0);
}

}  // namespace
}  // namespace vt::ui
