/*
 * Gives the main window its look: colour schemes as palettes, toolbar captions and button widths,
 * the status bar, the statistics captions and the list's column widths. Free functions do the
 * arithmetic and look-ups from plain numbers and names, and TWindowLayout applies their results to
 * the widgets it is given. Menu items reach it through their triggered signal, resizes through an
 * event filter. The check marks are part of the state: the text labels item decides which button
 * widths are set.
 */
#include "ui/main/shell/window_layout.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>

#include "foundation/ui/ui_strings.h"
#include "ui/main/settings.h"

namespace vt::ui {

namespace {

constexpr char kColorSchemeSetting[] = "ColorScheme";
constexpr int kDesignedFontHeight = 11;
constexpr int kDesignedMinimumWidth = 60;
constexpr int kCaptionMargin = 10;
constexpr int kColumnMargin = 20;
constexpr int kStatusPanelWidth = 150;

// The colours of a scheme: frames and bars, buttons, their text, lists and
// the selection.
struct TSchemeColours {
  QRgb Window, Button, WindowText, Base, Text, Highlight, HighlightedText;
};
// In the order of kColorSchemeNames, as one index serves both; a change of order in one has to be
// made in the other.
constexpr TSchemeColours kSchemeColours[] = {
    // Black: dark bars with light text.
    {0x3C3C3C, 0x505050, 0xFFFFFF, 0xF4F4F4, 0x000000, 0xF2A93B, 0x000000},
    // Blue: light blue bars, dark blue text.
    {0xBFDBFF, 0xD6E8FF, 0x15428B, 0xFFFFFF, 0x000000, 0xFFD86B, 0x000000},
    // Silver: grey-blue bars, charcoal text.
    {0xD0D4DD, 0xE4E7ED, 0x3B3B3B, 0xFFFFFF, 0x000000, 0xFFCF5A, 0x000000},
};

// The statistics captions and their UI texts.
struct TStatCaption {
  const char* Label;
  int Text;
  const char* Fallback;
};
constexpr TStatCaption kStatCaptions[] = {
    {"lblDownloadedFiles", 18, "Downloaded files:"},
    {"lblSavedFiles", 19, "Saved files:"},
    {"lblQueueLen", 20, "Files in queue:"},
    {"lblErrors", 22, "Errors:"},
    {"lblSavedSize", 23, "Saved size:"},
    {"lblDownloadedSize", 192, "Downloaded Size:"},
};

// Drops the & marks, which are not drawn as characters, so that they add no width: "S&top" is
// measured as "Stop".
QString CaptionOf(const QAction& action) {
  QString text = action.text();
  text.remove(QLatin1Char('&'));
  return text;
}

}  // namespace

std::optional<int> ColorSchemeIndex(const std::string& name) {
  for (size_t i = 0; i < kColorSchemeNames.size(); ++i) {
    if (name == kColorSchemeNames[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

QPalette SchemePalette(int index) {
  // index is not checked and has to be 0 to 2; ApplyStoredScheme takes it from ColorSchemeIndex.
  const TSchemeColours& c = kSchemeColours[index];
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(c.Window));
  palette.setColor(QPalette::Button, QColor(c.Button));
  palette.setColor(QPalette::WindowText, QColor(c.WindowText));
  palette.setColor(QPalette::ButtonText, QColor(c.WindowText));
  palette.setColor(QPalette::Base, QColor(c.Base));
  palette.setColor(QPalette::AlternateBase, QColor(c.Base).darker(105));
  palette.setColor(QPalette::Text, QColor(c.Text));
  palette.setColor(QPalette::Highlight, QColor(c.Highlight));
  palette.setColor(QPalette::HighlightedText, QColor(c.HighlightedText));
  return palette;
}

int MinimumButtonWidth(int fontPixelHeight) {
  // Multiplies before dividing, as dividing whole numbers first would lose the scale: 13 pixels
  // give 780 / 11 = 70, while 13 / 11 * 60 would give 60. A negative height counts by its size.
  return std::abs(fontPixelHeight) * kDesignedMinimumWidth / kDesignedFontHeight;
}

int BarButtonWidth(int captionWidth, int minimumWidth, bool labelsOn) {
  if (!labelsOn) return 0;
  // The margin comes in at the minimum itself: with a minimum of 60, a caption of 59 gives 60 and
  // one of 60 gives 70.
  return captionWidth < minimumWidth ? minimumWidth : captionWidth + kCaptionMargin;
}

std::array<int, 5> ChannelColumnWidths(int width) {
  const int room = width - kColumnMargin;
  // A width of 420 leaves 400: 40, 40, 40, 80 and 200. Division drops remainders, so a width of
  // 425 hands out 403 of its 405 pixels.
  return {room / 10, room / 10, room / 10, room / 5, room / 2};
}

std::array<int, 3> StatusPanelWidths(int width) {
  return {width - 2 * kStatusPanelWidth, kStatusPanelWidth, kStatusPanelWidth};
}

TWindowLayout::TWindowLayout(TWindowLayoutParts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
  auto* group = new QActionGroup(this);
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
  for (size_t i = 0; i < parts_.SchemeItems.size(); ++i) {
    QAction* item = parts_.SchemeItems[i];
    if (item == nullptr) continue;
    item->setCheckable(true);
    group->addAction(item);
    // Listens to triggered, which a click sends and setChecked does not, so the setChecked calls
    // in the handlers cannot start them again.
    connect(item, &QAction::triggered, this, [this, i] { SchemeClick(static_cast<int>(i)); });
  }
  if (parts_.TextLabelsItem != nullptr) {
    parts_.TextLabelsItem->setCheckable(true);
    // A click has already flipped the item, so checked is the new state. TextLabels1Click flips
    // the state itself and would undo the click if it were connected here.
    connect(parts_.TextLabelsItem, &QAction::triggered, this, [this](bool checked) { SetTextLabels(checked); });
  }
  if (parts_.StatusBarItem != nullptr && parts_.StatusBar != nullptr) {
    parts_.StatusBarItem->setCheckable(true);
    connect(parts_.StatusBarItem, &QAction::triggered, this,
            [this](bool checked) { parts_.StatusBar->setVisible(checked); });
  }
  if (parts_.ProjectLog != nullptr) parts_.ProjectLog->installEventFilter(this);
  if (parts_.StatusBar != nullptr) parts_.StatusBar->installEventFilter(this);
}

bool TWindowLayout::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == parts_.ProjectLog) ProjectLogResize();
    if (watched == parts_.StatusBar) FormResize();
  }
  return QObject::eventFilter(watched, event);
}

void TWindowLayout::SchemeClick(int index) {
  if (index < 0 || index >= static_cast<int>(kColorSchemeNames.size())) return;
  if (current_ == index) {
    // The group keeps the item checked; nothing else changes.
    parts_.SchemeItems[index]->setChecked(true);
    return;
  }
  ApplyStoredScheme(kColorSchemeNames[index]);
  WriteSettingText(kColorSchemeSetting, kColorSchemeNames[index]);
}

void TWindowLayout::ApplyStoredScheme(const std::string& name) {
  const std::optional<int> index = ColorSchemeIndex(name);
  if (!index) return;
  current_ = index;
  for (size_t i = 0; i < parts_.SchemeItems.size(); ++i) {
    if (parts_.SchemeItems[i] != nullptr) parts_.SchemeItems[i]->setChecked(static_cast<int>(i) == *index);
  }
  if (parts_.Window == nullptr) return;
  parts_.Window->setPalette(SchemePalette(*index));
  // Bars fill their background with the scheme's colour.
  std::vector<QToolBar*> bars = parts_.LabelledBars;
  // bars is a copy, so the viewer's bar joins it without entering LabelledBars, where
  // SetTextLabels would switch its captions off.
  if (parts_.ViewerBar != nullptr) bars.push_back(parts_.ViewerBar);
  for (QToolBar* bar : bars) bar->setAutoFillBackground(true);
  if (parts_.StatusBar != nullptr) parts_.StatusBar->setAutoFillBackground(true);
}

void TWindowLayout::TextLabels1Click() {
  SetTextLabels(parts_.TextLabelsItem == nullptr || !parts_.TextLabelsItem->isChecked());
}

void TWindowLayout::SetTextLabels(bool on) {
  // Has to come before AdjustBarButtonWidths, which reads the item's check mark. Without an item
  // the widths are set free even when on is true.
  if (parts_.TextLabelsItem != nullptr) parts_.TextLabelsItem->setChecked(on);
  for (QToolBar* bar : parts_.LabelledBars) {
    bar->setToolButtonStyle(on ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  }
  AdjustBarButtonWidths();
}

void TWindowLayout::AdjustBarButtonWidths() {
  const bool on = parts_.TextLabelsItem != nullptr && parts_.TextLabelsItem->isChecked();
  // QFontInfo gives the pixel height of the font in use; QFont::pixelSize would be -1 for a font
  // set in points.
  const int minimum =
      MinimumButtonWidth(parts_.Window != nullptr ? QFontInfo(parts_.Window->font()).pixelSize() : kDesignedFontHeight);
  std::vector<QToolBar*> bars = parts_.LabelledBars;
  if (parts_.ViewerBar != nullptr) bars.push_back(parts_.ViewerBar);
  for (QToolBar* bar : bars) {
    const QFontMetrics metrics(bar->font());
    for (QAction* action : bar->actions()) {
      auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
      if (button == nullptr) continue;
      const int width = BarButtonWidth(metrics.horizontalAdvance(CaptionOf(*action)), minimum, on);
      if (width > 0) {
        button->setFixedWidth(width);
      } else {
        // setFixedWidth sets both limits, so both have to be reset before the button can take its
        // own size again.
        button->setMinimumWidth(0);
        button->setMaximumWidth(QWIDGETSIZE_MAX);
      }
    }
  }
}

void TWindowLayout::Statusbar1Click() {
  if (parts_.StatusBar == nullptr || parts_.StatusBarItem == nullptr) return;
  // Goes by the item, as isVisible is also false for a bar whose window is hidden.
  const bool show = !parts_.StatusBarItem->isChecked();
  parts_.StatusBar->setVisible(show);
  parts_.StatusBarItem->setChecked(show);
}

void TWindowLayout::TranslateStatLabels() {
  if (parts_.Window == nullptr) return;
  for (const TStatCaption& caption : kStatCaptions) {
    if (auto* label = parts_.Window->findChild<QLabel*>(QString::fromLatin1(caption.Label))) {
      label->setText(QString::fromStdString(foundation::UITextOr(caption.Text, caption.Fallback)));
    }
  }
}

void TWindowLayout::ProjectLogResize() {
  QTreeWidget* list = parts_.ProjectLog;
  if (list == nullptr || list->columnCount() < 5) return;
  // The columns share the width by the formula alone.
  list->header()->setStretchLastSection(false);
  const std::array<int, 5> widths = ChannelColumnWidths(list->width());
  for (int column = 0; column < 5; ++column) {
    // Columns that come out at zero or less keep the width they had: a list 25 pixels wide leaves
    // 5, which gives 0, 0, 0, 1 and 2.
    if (widths[column] > 0) list->setColumnWidth(column, widths[column]);
  }
}

void TWindowLayout::FormResize() {
  if (parts_.StatusBar == nullptr || parts_.ProgressPanel == nullptr) return;
  // Entry 1 is 150 for every bar width; entry 0, the text panel's share, is not applied here.
  parts_.ProgressPanel->setFixedWidth(StatusPanelWidths(parts_.StatusBar->width())[1]);
}

}  // namespace vt::ui
