// TOptionDlg: the Options dialog. A tree of categories on the left picks
// one page of a notebook on the right; each page edits a group of values of
// the settings key (connection, speed, proxy, appearance and new versions,
// folders, confirmations, view, and the defaults of new projects).
//
// Showing reads every value into its controls (a missing or unusable value
// takes the control's default). OK writes every value once and closes with
// mrOk; Cancel, Escape and the close button write nothing. The caller reads
// the chosen controls afterwards (the Options command applies what takes
// effect at once, options_command.h).
//
// Numeric boxes are checked as they are typed (CheckIntegerEdit): a text
// that is not an integer in its plain decimal form goes back to the box's
// default; an empty box may stand while typing and stores its fallback.
//
// Controls carry the names the language file's [TOptionDlg] section knows;
// tests reach them through Component<T>(name).
//
// Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/desktop/desktop_form.h"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QTreeWidget;

namespace vt::ui {

struct TDefaultProjectControls;

// The notebook's pages, in order.
enum TOptionPage : int {
  kOptionsEmpty = 0,
  kOptionsConnection,
  kOptionsSpeed,
  kOptionsProxy,
  kOptionsAdvanced,
  kOptionsFileLocations,
  kOptionsConfirmations,
  kOptionsView,
  kOptionsDefaultSettings,
  kOptionsTargetTypes,
  kOptionsFilters,
  kOptionsPageCount,
};

// The numeric-box rule: when `edit`'s text is not the plain decimal form of
// an integer (empty text excepted), it becomes `defaultValue`. True when the
// text was replaced.
bool CheckIntegerEdit(QLineEdit* edit, int64_t defaultValue);

// The text as an integer when it is one in plain decimal form.
std::optional<int64_t> PlainInteger(const QString& text);

// Days between new-version checks by the track bar's position 0 to 10.
int32_t CheckIntervalDays(int position);

class TOptionDlg : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TOptionDlg(QWidget* parent = nullptr);
  ~TOptionDlg() override;

  // What the dialog reads when a folder value is missing: the main window's
  // folders (set before the dialog is shown).
  std::string DefaultDownloadFolder;
  std::string DefaultProjectsFolder;
  // "Check now": the owner's new-version check. Empty: the button does
  // nothing.
  std::function<void()> OnCheckNow;

  QTreeWidget* OptionsTree() const { return optionsTree_; }
  QStackedWidget* Notebook() const { return notebook_; }
  // The caption bar above the notebook.
  QLabel* CaptionBar() const { return captionBar_; }

  // --- the handlers ------------------------------------------------------
  // Reads the settings into the controls and selects "Connection".
  void FormShow();
  // Shows the page of the selected node and names it in the caption bar.
  void OptionsTreeChange();
  // Writes every value and closes with mrOk.
  void btnOKClick();
  void btnHelpClick();
  void btnCheckNowClick();
  // Writes every value the controls hold (OK does this, once).
  void StoreValues();

  // --- what the Options command applies ---------------------------------
  // 0 Large, 1 Medium, 2 Small (Large when none is checked).
  int32_t ChosenThumbSizeIndex() const;
  // Seconds between slides: the track bar's position times 5.
  int32_t ChosenSlideShowSeconds() const;
  bool ChosenRunSysTray() const;
  bool ChosenShowPictures() const;
  // The connection count OK stores (1 to 500).
  int32_t ChosenChannels() const;
  QString ChosenTempDir() const;
  QString ChosenDownloadDir() const;
  QString ChosenProjectsDir() const;

 private:
  void BuildTree();
  void BuildPages();
  void ConnectHandlers();
  void ReadValues();
  // The enable rules, from the controls' states.
  void SyncEnabled();
  void RefreshIntervalLabel();
  void RefreshSlideShowLabel();
  void RefreshFreeSpace();
  void BrowseFolder(const char* editName, int labelText, const char* labelFallback, int titleText,
                    const char* titleFallback);
  template <typename T = QWidget>
  T* Control(const char* name) const;
  // The controls of the Default settings, Target types and Filters pages.
  TDefaultProjectControls DefaultProjectControls() const;

  QTreeWidget* optionsTree_ = nullptr;
  QStackedWidget* notebook_ = nullptr;
  QLabel* captionBar_ = nullptr;
};

}  // namespace vt::ui
