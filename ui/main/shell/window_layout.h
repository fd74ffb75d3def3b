// The main window's look: the View menu's colour schemes, text labels under
// the large toolbar buttons and status bar, the statistics captions, and the
// sizes its resize handlers give the Channels list and the status bar.
//
// The three schemes keep their stored names ("ColorScheme":
// "Office2007Black", "Office2007Blue", "Office2007Silver") and are drawn as
// palettes of the window and its children.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPalette>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QWidget;

namespace vt::ui {

inline constexpr std::array<const char*, 3> kColorSchemeNames = {"Office2007Black", "Office2007Blue",
                                                                 "Office2007Silver"};

// The index of a stored scheme name in kColorSchemeNames; none for another
// text.
std::optional<int> ColorSchemeIndex(const std::string& name);
// The palette scheme `index` is drawn with.
QPalette SchemePalette(int index);

// The least width of a large button with text labels: the window font's
// pixel height × 60 / 11 (60 for the designed 11-pixel font).
int MinimumButtonWidth(int fontPixelHeight);
// A large button's width for a caption `captionWidth` pixels wide: with
// labels on the minimum, or the caption and 10 pixels when it is not
// narrower; with labels off 0 (the button's own size).
int BarButtonWidth(int captionWidth, int minimumWidth, bool labelsOn);

// Channels list columns for a list `width` pixels wide: Channel, Loaded and
// Length (width − 20) / 10 each, Status (width − 20) / 5, URL (width − 20) / 2.
std::array<int, 5> ChannelColumnWidths(int width);

// Status bar panels for a bar `width` pixels wide: the text panel takes what
// the two 150-pixel panels (progress and the second text) leave.
std::array<int, 3> StatusPanelWidths(int width);

// The window parts the layout commands work on.
struct TWindowLayoutParts {
  QWidget* Window = nullptr;
  // The scheme items Black, Blue, Silver of View > Color scheme.
  std::array<QAction*, 3> SchemeItems{};
  QAction* TextLabelsItem = nullptr;
  QAction* StatusBarItem = nullptr;
  QStatusBar* StatusBar = nullptr;
  // Bars whose large buttons show captions with text labels on, and the
  // results viewer's bar, which keeps its captions either way.
  std::vector<QToolBar*> LabelledBars;
  QToolBar* ViewerBar = nullptr;
  QTreeWidget* ProjectLog = nullptr;
  // The status bar's progress panel.
  QWidget* ProgressPanel = nullptr;
};

class TWindowLayout : public QObject {
  Q_OBJECT

 public:
  // Binds the items' clicks to the handlers below.
  explicit TWindowLayout(TWindowLayoutParts parts, QObject* parent = nullptr);

  // A scheme item's click: nothing when it is the scheme in use; otherwise
  // that item alone is checked, the palette is applied and the name stored.
  void SchemeClick(int index);
  // Start-up: the stored scheme applied without storing it again; an
  // unknown name leaves the window's own palette and no item checked.
  void ApplyStoredScheme(const std::string& name);
  std::optional<int> CurrentScheme() const { return current_; }

  // View > Toolbars > Text labels: captions of the large buttons off when
  // the item is checked, on otherwise (the item follows), then the widths.
  void TextLabels1Click();
  // Start-up: labels as stored.
  void SetTextLabels(bool on);
  void AdjustBarButtonWidths();

  // View > Status bar: hides the bar when the item is checked, shows it
  // otherwise; the item follows.
  void Statusbar1Click();

  // The statistics captions from the UI texts in use.
  void TranslateStatLabels();

  // Resize handlers.
  void ProjectLogResize();
  void FormResize();

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;

  TWindowLayoutParts parts_;
  std::optional<int> current_;
};

}  // namespace vt::ui
