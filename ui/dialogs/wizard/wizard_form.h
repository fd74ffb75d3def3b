// TWizardForm: the New Project Wizard. Seven pages, their tabs on the left,
// collect what a project needs: start address and name, how far to follow
// links, the kinds of files to take, size and picture-dimension limits, the
// destination folder and the file-name mask.
//
// Two modes:
// - New project: the caller fills edtFolder, edtURL and edtName and shows the
//   form; the controls take the "Default*" values of the settings key; the
//   user walks the pages with Back and Next, and Next on the last page
//   ("Start") closes the form with Cancelled false.
// - Properties: the caller sets PropertiesMode, fills the controls from a
//   project, shows OK and Apply (Apply disabled), hides Back, Next and
//   Label1; the finish page's tab is hidden and the user moves by the tabs.
//   OK closes with Cancelled false; Apply clears Cancelled and stays open.
//
// The form writes nothing and starts nothing: the caller reads Cancelled and
// the controls (SaveProjectSettings, ui/main/store/settings_writer.h). The
// controls keep the names the language file's [TWizardForm] section and the
// settings writer know them by.
//
// Entries are checked as they are typed. Next, OK and Apply stay disabled,
// with a hint saying why, while the start address lacks "http://",
// "https://" or "ftp://" and a server, or while the project name could not
// name a file in the projects folder (ProjectNameProblem). Apply comes on
// with the first change the user makes.
//
// Main thread only.
#pragma once

#include <QString>
#include <string>

#include "ui/desktop/desktop_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace vt::ui {

class TUpDown;

// The pages, in order.
enum TWizardPage : int {
  kPageAddress = 0,
  kPageLocation = 1,
  kPageTypes = 2,
  kPageSizeFilters = 3,
  kPageDimFilters = 4,
  kPageFolder = 5,
  kPageFinish = 6,
};

// What a destination folder becomes under the mask rule: `folder` with a
// separator, the trailing "<oldName>.images/" taken off, and
// "<name>.images/" appended; unchanged when it already holds
// "<name>.images/". An empty folder stays empty.
QString MaskFolder(const QString& folder, const QString& name, const QString& oldName);
// What it becomes under the structure rule: a trailing "<name>.images/" or
// "<oldName>.images/" taken off.
QString StructureFolder(const QString& folder, const QString& name, const QString& oldName);
// True when `url` (any letter case) begins with "http://", "https://" or
// "ftp://" and has at least one character after it.
bool StartAddressAcceptable(const QString& url);

class TWizardForm : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TWizardForm(QWidget* parent = nullptr);
  ~TWizardForm() override;

  // --- state read and set by the callers -------------------------------------
  // True from creation; cleared by OK, by Apply and by Next on the last page.
  bool Cancelled = true;
  // The project name as it stood when the name box last took the focus.
  QString OldName;
  // False when the form is made; the properties command sets it before the
  // form is shown.
  bool PropertiesMode = false;

  // --- the pages and their controls --------------------------------------------
  QTabWidget* WizardPages() const { return wizardPages_; }
  QWidget* tsWelcome() const { return pages_[kPageAddress]; }
  QWidget* tsLocation() const { return pages_[kPageLocation]; }
  QWidget* tsTypes() const { return pages_[kPageTypes]; }
  QWidget* tsSizeFilters() const { return pages_[kPageSizeFilters]; }
  QWidget* tsDimFilters() const { return pages_[kPageDimFilters]; }
  QWidget* tsFolder() const { return pages_[kPageFolder]; }
  QWidget* tsFinish() const { return pages_[kPageFinish]; }
  // Address.
  QLabel* lblCaption() const { return lblCaption_; }
  QLabel* lblPCaption() const { return lblPCaption_; }
  QLineEdit* edtURL() const { return edtURL_; }
  QLabel* sttURLHelp() const { return sttURLHelp_; }
  QLineEdit* edtName() const { return edtName_; }
  QLabel* sttNameHelp() const { return sttNameHelp_; }
  // Why the address or the name is refused; hidden while both are fine.
  QLabel* lblURLHint() const { return lblURLHint_; }
  QLabel* lblNameHint() const { return lblNameHint_; }
  // Location and level.
  QRadioButton* rbtStartURL() const { return rbtStartURL_; }
  QRadioButton* rbtStartServer() const { return rbtStartServer_; }
  QLabel* lblStartURL() const { return lblStartURL_; }
  QLabel* lblStartServer() const { return lblStartServer_; }
  QCheckBox* cbxFollowLinks() const { return cbxFollowLinks_; }
  QLineEdit* edtDepth() const { return edtDepth_; }
  TUpDown* udDepth() const { return udDepth_; }
  QCheckBox* cbxSubDir() const { return cbxSubDir_; }
  QLabel* sttSubDirHelp() const { return sttSubDirHelp_; }
  // Target types.
  QCheckBox* cbxGraphics() const { return cbxGraphics_; }
  QCheckBox* cbxVideo() const { return cbxVideo_; }
  QCheckBox* cbxAudio() const { return cbxAudio_; }
  QCheckBox* cbxOther() const { return cbxOther_; }
  QLineEdit* edtTypes() const { return edtTypes_; }
  QLabel* sttTypesHelp() const { return sttTypesHelp_; }
  // Size filters.
  QCheckBox* cbxSmallFiles() const { return cbxSmallFiles_; }
  QLineEdit* edtSmallSize() const { return edtSmallSize_; }
  TUpDown* udSmallSize() const { return udSmallSize_; }
  QCheckBox* cbxLargeFiles() const { return cbxLargeFiles_; }
  QLineEdit* edtLargeSize() const { return edtLargeSize_; }
  TUpDown* udLargeSize() const { return udLargeSize_; }
  // Dimension filters.
  QCheckBox* cbxMinHeight() const { return cbxMinHeight_; }
  QLineEdit* edtMinHeight() const { return edtMinHeight_; }
  QCheckBox* cbxMaxHeight() const { return cbxMaxHeight_; }
  QLineEdit* edtMaxHeight() const { return edtMaxHeight_; }
  QCheckBox* cbxMinWidth() const { return cbxMinWidth_; }
  QLineEdit* edtMinWidth() const { return edtMinWidth_; }
  QCheckBox* cbxMaxWidth() const { return cbxMaxWidth_; }
  QLineEdit* edtMaxWidth() const { return edtMaxWidth_; }
  QCheckBox* cbxBanners() const { return cbxBanners_; }
  // Destination folder.
  QLineEdit* edtFolder() const { return edtFolder_; }
  QPushButton* btnBrowse() const { return btnBrowse_; }
  QRadioButton* rbtMask() const { return rbtMask_; }
  QLineEdit* edtMask() const { return edtMask_; }
  QLabel* sttMaskHelp() const { return sttMaskHelp_; }
  QRadioButton* rbtStructure() const { return rbtStructure_; }
  // Finish.
  QLabel* lblCaption4() const { return lblCaption4_; }
  QLabel* lblCongrat() const { return lblCongrat_; }
  QLabel* Label1() const { return label1_; }
  QRadioButton* rbtStartNow() const { return rbtStartNow_; }
  QRadioButton* rbtStartLater() const { return rbtStartLater_; }
  QLabel* lblToDonext() const { return lblToDonext_; }
  // Buttons along the bottom.
  QPushButton* btnHelp() const { return btnHelp_; }
  QPushButton* btnBack() const { return btnBack_; }
  QPushButton* btnNext() const { return btnNext_; }
  QPushButton* btnCancel() const { return btnCancel_; }
  QPushButton* btnOk() const { return btnOk_; }
  QPushButton* btnApply() const { return btnApply_; }

  // --- the handlers (also what the buttons, boxes and pages run) ----------------
  void WizardFormShow();
  // The start address and the name, checked as they change.
  void edtURLChange();
  void edtNameChange();
  void edtNameEnter();
  void btnNextClick();
  void btnBackClick();
  void WizardPagesChange();
  void btnOkClick();
  void btnApplyClick();
  void rbtMaskClick();
  void rbtStructureClick();
  // Asks for the destination folder (BrowseDirectory); the box takes the
  // answer, and after a cancel the folder it had with a separator.
  void btnBrowseClick();
  // A depth that is not an integer in its plain decimal form becomes "1",
  // and the focus goes back to the box.
  void edtDepthExit();
  void btnHelpClick();

  // Whether the address and the name are fine (what Next, OK and Apply
  // wait for).
  bool EntriesAcceptable() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPages();
  void BuildButtons();
  void ConnectHandlers();
  void ApplyDefaultValues();
  void LayoutLocationPage();
  // Edits follow their check boxes.
  void SyncEnabledEdits();
  // Next, OK and Apply after a check, and the hints.
  void UpdateButtons();
  // A change the user made (Apply comes on).
  void Changed();
  // Back's state, Next's caption and the focus for the page now shown.
  void PageShown();
  // The next (+1) or previous (-1) page with a visible tab; -1 when none.
  int NeighbourPage(int from, int step) const;

  QTabWidget* wizardPages_ = nullptr;
  QWidget* pages_[7] = {};
  QLabel *lblCaption_ = nullptr, *lblPCaption_ = nullptr, *sttURLHelp_ = nullptr, *sttNameHelp_ = nullptr;
  QLabel *lblURLHint_ = nullptr, *lblNameHint_ = nullptr;
  QLineEdit *edtURL_ = nullptr, *edtName_ = nullptr;
  QRadioButton *rbtStartURL_ = nullptr, *rbtStartServer_ = nullptr;
  QLabel *lblStartURL_ = nullptr, *lblStartServer_ = nullptr, *sttSubDirHelp_ = nullptr;
  QCheckBox *cbxFollowLinks_ = nullptr, *cbxSubDir_ = nullptr;
  QLineEdit* edtDepth_ = nullptr;
  TUpDown* udDepth_ = nullptr;
  QCheckBox *cbxGraphics_ = nullptr, *cbxVideo_ = nullptr, *cbxAudio_ = nullptr, *cbxOther_ = nullptr;
  QLineEdit* edtTypes_ = nullptr;
  QLabel* sttTypesHelp_ = nullptr;
  QCheckBox *cbxSmallFiles_ = nullptr, *cbxLargeFiles_ = nullptr;
  QLineEdit *edtSmallSize_ = nullptr, *edtLargeSize_ = nullptr;
  TUpDown *udSmallSize_ = nullptr, *udLargeSize_ = nullptr;
  QCheckBox *cbxMinHeight_ = nullptr, *cbxMaxHeight_ = nullptr, *cbxMinWidth_ = nullptr, *cbxMaxWidth_ = nullptr;
  QLineEdit *edtMinHeight_ = nullptr, *edtMaxHeight_ = nullptr, *edtMinWidth_ = nullptr, *edtMaxWidth_ = nullptr;
  QCheckBox* cbxBanners_ = nullptr;
  QLineEdit *edtFolder_ = nullptr, *edtMask_ = nullptr;
  QPushButton* btnBrowse_ = nullptr;
  QRadioButton *rbtMask_ = nullptr, *rbtStructure_ = nullptr;
  QLabel* sttMaskHelp_ = nullptr;
  QLabel *lblCaption4_ = nullptr, *lblCongrat_ = nullptr, *label1_ = nullptr, *lblToDonext_ = nullptr;
  QRadioButton *rbtStartNow_ = nullptr, *rbtStartLater_ = nullptr;
  QPushButton *btnHelp_ = nullptr, *btnBack_ = nullptr, *btnNext_ = nullptr, *btnCancel_ = nullptr;
  QPushButton *btnOk_ = nullptr, *btnApply_ = nullptr;
  // The folder box's text when a properties form was shown.
  QString rememberedFolder_;
  bool changed_ = false;
};

}  // namespace vt::ui
