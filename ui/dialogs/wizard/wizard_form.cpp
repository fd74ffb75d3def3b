/*
 * Edits a project's settings on tabbed pages, as a step-by-step wizard for a new project or, with
 * PropertiesMode set, as a settings dialog. The constructor builds pages, buttons and connections
 * in that order; showing the form then fills in texts, defaults and folder. UpdateButtons lets the
 * address and name decide which buttons work, and SyncEnabledEdits lets the boxes decide which
 * edits are live. MaskFolder and StructureFolder add and remove the project's image folder, using
 * OldName to recognise an earlier one. Cancelled stays true until Start, OK or Apply clears it.
 */
#include "ui/dialogs/wizard/wizard_form.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/text/text_helpers.h"
#include "foundation/ui/ui_strings.h"
#include "ui/dialogs/default_project_controls.h"
#include "ui/dialogs/dialog_controls.h"
#include "ui/dialogs/wizard/browse_directory.h"
#include "ui/dialogs/wizard/up_down.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_names.h"

namespace vt::ui {

namespace {

constexpr int kClientWidth = 632;
constexpr int kClientHeight = 372;
constexpr int kTitlePixels = 15;
constexpr char kTitleFont[] = "Verdana";
// Joined to a project name it makes the image folder, "Cats" giving "Cats.images/". The slash is
// part of it, so a folder is recognised only when it ends with a separator.
constexpr char kImagesSuffix[] = ".images/";
// One past the top of a signed 32-bit int, so it needs the 64-bit type that TUpDown's range also
// uses.
constexpr int64_t kMaxSizeKilobytes = 2147483648LL;

// UI texts.
constexpr int kTextDestinationFolder = 15;
constexpr int kTextSelectDestination = 16;
constexpr int kTextProjectSettings = 32;
constexpr int kTextURLHelp = 55;
constexpr int kTextNameHelp = 56;
constexpr int kTextSubDirHelp = 57;
constexpr int kTextTypesHelp = 58;
constexpr int kTextMaskHelp = 59;
constexpr int kTextModified = 89;
constexpr int kTextStart = 99;
constexpr int kTextNext = 100;

constexpr char kURLHintText[] = "The address begins with http://, https:// or ftp:// and names a server.";
constexpr char kBrowseTrace[] = "WizardForm.btnBrowseClick:Creating browse-window";

QString Text(int number, const char* fallback) {
  return QString::fromStdString(foundation::UITextOr(number, fallback));
}

QString ProjectName(const QLineEdit* box) {
  return box->text();
}

QLabel* MakeTitle(const char* name, const QString& text, QWidget* parent) {
  QLabel* title = MakeLabel(name, text, parent);
  QFont font(QString::fromLatin1(kTitleFont));
  font.setPixelSize(kTitlePixels);
  font.setBold(true);
  title->setFont(font);
  title->setAlignment(Qt::AlignHCenter);
  return title;
}

// A help text: wrapped, in the palette's dimmer colour.
QLabel* MakeHelp(const char* name, QWidget* parent) {
  QLabel* help = MakeLabel(name, QString(), parent, true);
  help->setForegroundRole(QPalette::PlaceholderText);
  return help;
}

// A hint starts hidden; UpdateButtons gives it its text and shows it while the entry above it is
// refused.
QLabel* MakeHint(const char* name, QWidget* parent) {
  QLabel* hint = MakeLabel(name, QString(), parent, true);
  QPalette palette = hint->palette();
  palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
  hint->setPalette(palette);
  hint->hide();
  return hint;
}

// Tabs down the left whose captions read across: each tab as high as the
// page control's tabs are designed (42 pixels) and as wide as its caption.
class TSideTabBar : public QTabBar {
 public:
  using QTabBar::QTabBar;

 protected:
  // The base class measures a west tab for a caption that runs upwards, so width and height are
  // swapped. A hint of 30 x 120 becomes 120 x 30 and is then raised to 120 x 42; the 0 in the
  // minimum leaves the width alone.
  QSize tabSizeHint(int index) const override {
    QSize size = QTabBar::tabSizeHint(index);
    size.transpose();
    return size.expandedTo(QSize(0, kTabHeight));
  }
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionTab option;
    for (int i = 0; i < count(); ++i) {
      // In PropertiesMode the finish tab is hidden but still counted, so it has to be passed over
      // here.
      if (!isTabVisible(i)) continue;
      initStyleOption(&option, i);
      painter.drawControl(QStyle::CE_TabBarTabShape, option);
      // The style turns the label of a west tab a quarter; turned back, it
      // reads across.
      painter.save();
      // The label is drawn in a turned coordinate system, so its rectangle needs its sides swapped
      // about the same centre: a tab of 120 x 42 gets a label of 42 x 120, which covers the tab
      // again after the quarter turn.
      QSize size = option.rect.size();
      size.transpose();
      QRect label(QPoint(), size);
      label.moveCenter(option.rect.center());
      option.rect = label;
      // The two translations make the turn happen about the tab's own centre; rotate alone would
      // turn about the origin of the whole bar. The save and restore around them keep the turn
      // from reaching the next tab.
      const QPoint centre = tabRect(i).center();
      painter.translate(centre);
      painter.rotate(90);
      painter.translate(-centre);
      painter.drawControl(QStyle::CE_TabBarTabLabel, option);
      painter.restore();
    }
  }

 private:
  static constexpr int kTabHeight = 42;
};

class TSideTabWidget : public QTabWidget {
 public:
  explicit TSideTabWidget(QWidget* parent) : QTabWidget(parent) {
    // QTabWidget wants its tab bar replaced before any page is added, which is why this is done in
    // the constructor.
    setTabBar(new TSideTabBar(this));
    setTabPosition(QTabWidget::West);
  }
};

// An empty tail counts as no match, where QString::endsWith would report one.
bool EndsWith(const QString& text, const QString& tail) {
  return !tail.isEmpty() && text.endsWith(tail);
}

}  // namespace

// ----------------------------------------------------------------------------
// The rules, alone.

QString MaskFolder(const QString& folder, const QString& name, const QString& oldName) {
  // With the name "Cats", "/home/Down" becomes "/home/Down/Cats.images/". If the project was
  // called "Dogs" before, "/home/Down/Dogs.images/" loses its last component first and gives the
  // same result.
  const QString images = name + QLatin1String(kImagesSuffix);
  // A folder that already holds the project's image folder comes back unchanged. Next calls this
  // on page after page, and without the test each press would add another component. An empty
  // folder stays empty.
  if (folder.isEmpty() || folder.contains(images)) return folder;
  QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  // Only the project's own last component goes: the old name may well occur
  // elsewhere in the folder ("/home/cats/Down/" for a project "cats").
  const QString oldImages = oldName + QLatin1String(kImagesSuffix);
  // The old folder must be a whole component, so the character before it has to be a slash or the
  // start of the text. With the old name "Cats", "/home/MyCats.images/" is not cut; the new folder
  // is added behind it.
  if (!oldName.isEmpty() && EndsWith(base, oldImages) &&
      (base.size() == oldImages.size() || base.at(base.size() - oldImages.size() - 1) == QLatin1Char('/'))) {
    base.chop(oldImages.size());
  }
  return base + images;
}

QString StructureFolder(const QString& folder, const QString& name, const QString& oldName) {
  // The reverse of MaskFolder: "/home/Down/Cats.images/" becomes "/home/Down/", keeping the slash.
  // The present name is tried first and then the old one, so a folder made before a rename is
  // still recognised. The first match returns, so at most one component goes.
  for (const QString& own : {name, oldName}) {
    if (own.isEmpty()) continue;
    const QString images = own + QLatin1String(kImagesSuffix);
    if (EndsWith(folder, images) &&
        (folder.size() == images.size() || folder.at(folder.size() - images.size() - 1) == QLatin1Char('/'))) {
      return folder.left(folder.size() - images.size());
    }
  }
  return folder;
}

bool StartAddressAcceptable(const QString& url) {
  const QString lower = url.toLower();
  for (const char* scheme : {"http://", "https://", "ftp://"}) {
    const QLatin1String prefix(scheme);
    if (lower.startsWith(prefix) && lower.size() > prefix.size()) return true;
  }
  return false;
}

// ----------------------------------------------------------------------------
// The form.

TWizardForm::TWizardForm(QWidget* parent) : TDesktopForm(QStringLiteral("TWizardForm"), parent) {
  setWindowTitle(tr("New Project Wizard"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(kClientWidth, kClientHeight);
  auto* layout = new QVBoxLayout(this);
  wizardPages_ = new TSideTabWidget(this);
  wizardPages_->setObjectName(QStringLiteral("WizardPages"));
  layout->addWidget(wizardPages_, 1);
  // The order matters. ConnectHandlers uses widgets made by the two calls before it, and adding
  // the first tab changes the current page, which must not reach PageShown while the buttons do
  // not exist yet.
  BuildPages();
  BuildButtons();
  ConnectHandlers();
  OnCreate = [this] {
    // The form is a wizard unless told otherwise; a caller who wants the settings dialog sets this
    // after OnCreate and before showing, since WizardFormShow reads it.
    PropertiesMode = false;
    wizardPages_->setCurrentIndex(kPageAddress);
    edtFolder_->setText(QString::fromStdString(PersonalFolder()) + QStringLiteral("My Projects/"));
    // Starts as cancelled, so closing the form in any way that does not go through Start, OK or
    // Apply counts as a cancel.
    Cancelled = true;
  };
  OnShow = [this] { WizardFormShow(); };
}

TWizardForm::~TWizardForm() = default;

void TWizardForm::BuildPages() {
  const char* pageNames[] = {"tsWelcome",    "tsLocation", "tsTypes", "tsSizeFilters",
                             "tsDimFilters", "tsFolder",   "tsFinish"};
  const QString tabTexts[] = {tr("Address"),           tr("Location and level"), tr("Target types"), tr("Size filters"),
                              tr("Dimension filters"), tr("Destination folder"), tr("Finish page")};
  // The names, the captions and the kPage constants share one order: pages_[i] is also tab i. A
  // page that is moved or added has to change in all of them, and the count 7 with it.
  for (int i = 0; i < 7; ++i) {
    pages_[i] = new QWidget(wizardPages_);
    pages_[i]->setObjectName(QString::fromLatin1(pageNames[i]));
    wizardPages_->addTab(pages_[i], tabTexts[i]);
  }

  // Address.
  {
    QWidget* page = pages_[kPageAddress];
    auto* v = new QVBoxLayout(page);
    lblCaption_ = MakeTitle("lblCaption", tr("Welcome to the New Project Wizard"), page);
    lblPCaption_ = MakeTitle("lblPCaption", tr("Starting Project Address"), page);
    // The page has two captions in the same place; WizardFormShow shows one of them according to
    // PropertiesMode.
    lblPCaption_->hide();
    QLabel* lblURL = MakeLabel("lblURL", tr("Starting &address:"), page);
    edtURL_ = MakeEdit("edtURL", QString(), page);
    lblURL->setBuddy(edtURL_);
    lblURLHint_ = MakeHint("lblURLHint", page);
    sttURLHelp_ = MakeHelp("sttURLHelp", page);
    QLabel* lblName = MakeLabel("lblName", tr("Project &name:"), page);
    edtName_ = MakeEdit("edtName", QString(), page);
    lblName->setBuddy(edtName_);
    lblNameHint_ = MakeHint("lblNameHint", page);
    sttNameHelp_ = MakeHelp("sttNameHelp", page);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{lblCaption_, lblPCaption_, lblURL, edtURL_, lblURLHint_, sttURLHelp_, lblName,
                                         edtName_, lblNameHint_, sttNameHelp_}) {
      v->addWidget(widget);
    }
    v->addStretch(1);
  }

  // Location and level.
  {
    QWidget* page = pages_[kPageLocation];
    auto* v = new QVBoxLayout(page);
    v->addWidget(MakeTitle("lblLocationTitle", tr("Location and level"), page));
    rbtStartURL_ = MakeRadio("rbtStartURL", tr("Load only within starting &URL:"), true, page);
    lblStartURL_ = MakeLabel("lblStartURL", QString(), page);
    rbtStartServer_ = MakeRadio("rbtStartServer", tr("Load only from starting &server:"), false, page);
    lblStartServer_ = MakeLabel("lblStartServer", QString(), page);
    auto* grid = new QGridLayout;
    grid->addWidget(rbtStartURL_, 0, 0);
    grid->addWidget(lblStartURL_, 0, 1);
    grid->addWidget(rbtStartServer_, 1, 0);
    grid->addWidget(lblStartServer_, 1, 1);
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
    cbxFollowLinks_ = MakeCheck("cbxFollowLinks", tr("&Limit following links from pages by level:"), true, page);
    edtDepth_ = MakeEdit("edtDepth", QStringLiteral("1"), page);
    edtDepth_->setMaximumWidth(60);
    // The spin button's range is 0 to 100, and its starting position 1 matches the text given to
    // the edit.
    udDepth_ = MakeUpDown("udDepth", edtDepth_, 0, 100, 1, page);
    v->addLayout(Row({cbxFollowLinks_, edtDepth_, udDepth_}));
    v->addWidget(MakeLabel("lblLevelHelp",
                           tr("Level allows you to set how many Web pages deep from the starting page should be "
                              "scanned for media"),
                           page, true));
    cbxSubDir_ = MakeCheck("cbxSubDir", tr("&Try to explore all possible subdirectories"), false, page);
    v->addWidget(cbxSubDir_);
    sttSubDirHelp_ = MakeHelp("sttSubDirHelp", page);
    v->addWidget(sttSubDirHelp_);
    v->addStretch(1);
  }

  // Target types.
  {
    QWidget* page = pages_[kPageTypes];
    auto* v = new QVBoxLayout(page);
    v->addWidget(MakeTitle("lblTypesTitle", tr("File types"), page));
    cbxGraphics_ = MakeCheck("cbxGraphics", tr("&Graphics (*.jpg, *.gif, *.bmp ...)"), true, page);
    cbxVideo_ = MakeCheck("cbxVideo", tr("&Video (*.avi, *.mpg, *.mpeg ...) "), false, page);
    cbxAudio_ = MakeCheck("cbxAudio", tr("&Audio (*.mp3, *.wav, *.wma ...)"), false, page);
    cbxOther_ = MakeCheck("cbxOther", tr("&Other files"), false, page);
    edtTypes_ = MakeEdit("edtTypes", QString(), page);
    // Matches the unchecked box beside it; from then on SyncEnabledEdits keeps the two together.
    edtTypes_->setEnabled(false);
    for (QWidget* box : {cbxGraphics_, cbxVideo_, cbxAudio_}) v->addWidget(box);
    auto* other = new QHBoxLayout;
    other->addWidget(cbxOther_);
    other->addWidget(edtTypes_, 1);
    v->addLayout(other);
    sttTypesHelp_ = MakeHelp("sttTypesHelp", page);
    v->addWidget(sttTypesHelp_);
    v->addStretch(1);
  }

  // Size filters.
  {
    QWidget* page = pages_[kPageSizeFilters];
    auto* v = new QVBoxLayout(page);
    v->addWidget(MakeTitle("lblSizeTitle", tr("Set filters by size"), page));
    cbxSmallFiles_ = MakeCheck("cbxSmallFiles", tr("Do not download files, whose size is &smaller, than "), true, page);
    edtSmallSize_ = MakeEdit("edtSmallSize", QStringLiteral("20"), page);
    udSmallSize_ = MakeUpDown("udSmallSize", edtSmallSize_, 0, kMaxSizeKilobytes, 20, page);
    cbxLargeFiles_ = MakeCheck("cbxLargeFiles", tr("Do not download files, whose size is &larger, than "), true, page);
    edtLargeSize_ = MakeEdit("edtLargeSize", QStringLiteral("500"), page);
    udLargeSize_ = MakeUpDown("udLargeSize", edtLargeSize_, 0, kMaxSizeKilobytes, 500, page);
    for (QLineEdit* edit : {edtSmallSize_, edtLargeSize_}) edit->setMaximumWidth(90);
    // One grid, so that both edits stand in one column whatever the two
    // captions' widths.
    auto* grid = new QGridLayout;
    QWidget* const rows[2][4] = {
        {cbxSmallFiles_, edtSmallSize_, udSmallSize_, MakeLabel("lblSmallUnit", tr("KiloBytes"), page)},
        {cbxLargeFiles_, edtLargeSize_, udLargeSize_, MakeLabel("lblLargeUnit", tr("KiloBytes"), page)},
    };
    for (int line = 0; line < 2; ++line) {
      for (int column = 0; column < 4; ++column) grid->addWidget(rows[line][column], line, column);
    }
    // Column 4 holds nothing and takes all the spare width, so the four filled columns stay
    // together at the left.
    grid->setColumnStretch(4, 1);
    v->addLayout(grid);
    v->addStretch(1);
  }

  // Dimension filters.
  {
    QWidget* page = pages_[kPageDimFilters];
    auto* v = new QVBoxLayout(page);
    v->addWidget(MakeTitle("lblDimTitle", tr("Set filters by dimensions"), page));
    auto* grid = new QGridLayout;
    // Box and Edit are references to the form's own pointers, so the loop below fills in members
    // such as cbxMinHeight_ and edtMinHeight_. As plain pointers they would receive the new
    // widgets while the members stayed unset.
    struct TDimRow {
      QCheckBox*& Box;
      QLineEdit*& Edit;
      const char* BoxName;
      const char* EditName;
      const char* UnitName;
      QString Caption;
      const char* Value;
    };
    const TDimRow rows[] = {
        {cbxMinHeight_, edtMinHeight_, "cbxMinHeight", "edtMinHeight", "lblMinHeightUnit",
         tr("Set minimum h&eight to:"), "100"},
        {cbxMaxHeight_, edtMaxHeight_, "cbxMaxHeight", "edtMaxHeight", "lblMaxHeightUnit",
         tr("Set ma&ximum height to:"), "1024"},
        {cbxMinWidth_, edtMinWidth_, "cbxMinWidth", "edtMinWidth", "lblMinWidthUnit", tr("Set minimum &width to:"),
         "100"},
        {cbxMaxWidth_, edtMaxWidth_, "cbxMaxWidth", "edtMaxWidth", "lblMaxWidthUnit", tr("Set maximum wi&dth to:"),
         "1280"},
    };
    int line = 0;
    for (const TDimRow& row : rows) {
      row.Box = MakeCheck(row.BoxName, row.Caption, false, page);
      row.Edit = MakeEdit(row.EditName, QString::fromLatin1(row.Value), page);
      // The boxes in this loop start unchecked, so their edits start disabled.
      row.Edit->setEnabled(false);
      row.Edit->setMaximumWidth(90);
      grid->addWidget(row.Box, line, 0);
      grid->addWidget(row.Edit, line, 1);
      grid->addWidget(MakeLabel(row.UnitName, tr("pixels"), page), line, 2);
      ++line;
    }
    grid->setColumnStretch(3, 1);
    v->addLayout(grid);
    cbxBanners_ = MakeCheck(
        "cbxBanners", tr("Do n&ot download pictures with size like banners, advertisements (100x70,120x60,120x90...)"),
        true, page);
    v->addWidget(cbxBanners_);
    v->addStretch(1);
  }

  // Destination folder.
  {
    QWidget* page = pages_[kPageFolder];
    auto* v = new QVBoxLayout(page);
    v->addWidget(MakeTitle("lblFolderTitle", tr("Select destination folder"), page));
    QLabel* lblFolder = MakeLabel("lblFolder", tr("Save &files from current Project to:"), page);
    edtFolder_ = MakeEdit("edtFolder", QString(), page);
    lblFolder->setBuddy(edtFolder_);
    btnBrowse_ = MakeButton("btnBrowse", tr("Bro&wse"), page);
    v->addWidget(lblFolder);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(edtFolder_, 1);
    folderRow->addWidget(btnBrowse_);
    v->addLayout(folderRow);
    rbtMask_ = MakeRadio(
        "rbtMask", tr("Do not keep the structure of site, use &mask to rename files with the same name:"), true, page);
    edtMask_ = MakeEdit("edtMask", QString::fromLatin1(kDefaultProjectMask), page);
    sttMaskHelp_ = MakeHelp("sttMaskHelp", page);
    rbtStructure_ = MakeRadio("rbtStructure", tr("&Keep structure of site when saving files"), false, page);
    for (QWidget* widget : std::initializer_list<QWidget*>{rbtMask_, edtMask_, sttMaskHelp_, rbtStructure_}) {
      v->addWidget(widget);
    }
    v->addStretch(1);
  }

  // Finish.
  {
    QWidget* page = pages_[kPageFinish];
    auto* v = new QVBoxLayout(page);
    lblCaption4_ = MakeTitle("lblCaption4", tr("Congratulations !"), page);
    lblCongrat_ = MakeLabel("lblCongrat", tr("You have just created new Vistrel Project."), page, true);
    label1_ = MakeLabel("Label1", tr("When you press \"Next\" button the downloading will starts"), page, true);
    lblToDonext_ = MakeLabel("lblToDonext", tr("What would you like to do next:"), page);
    rbtStartNow_ = MakeRadio("rbtStartNow", tr("Start downloading now"), true, page);
    rbtStartLater_ = MakeRadio("rbtStartLater", tr("Download later"), false, page);
    for (QWidget* widget : std::initializer_list<QWidget*>{lblCaption4_, lblCongrat_, label1_, lblToDonext_,
                                                           rbtStartNow_, rbtStartLater_}) {
      v->addWidget(widget);
    }
    // The project always starts: the choice is not offered.
    for (QWidget* widget : std::initializer_list<QWidget*>{lblToDonext_, rbtStartNow_, rbtStartLater_}) {
      widget->hide();
    }
    v->addStretch(1);
  }
}

void TWizardForm::BuildButtons() {
  auto* row = new QHBoxLayout;
  btnHelp_ = MakeButton("btnHelp", tr("&Help"), this);
  btnBack_ = MakeButton("btnBack", tr("< &Back"), this);
  btnOk_ = MakeButton("btnOk", tr("OK"), this);
  btnNext_ = MakeButton("btnNext", Text(kTextNext, "Next >"), this);
  btnApply_ = MakeButton("btnApply", tr("A&pply"), this);
  btnCancel_ = MakeButton("btnCancel", tr("Cancel"), this);
  // Back and Next start disabled; PageShown turns Back on after the first page and UpdateButtons
  // turns Next on once the address and the name are acceptable.
  btnBack_->setEnabled(false);
  btnNext_->setEnabled(false);
  btnNext_->setDefault(true);
  btnOk_->hide();
  btnApply_->hide();
  btnApply_->setEnabled(false);
  row->addWidget(btnHelp_);
  row->addStretch(1);
  for (QPushButton* button : {btnBack_, btnOk_, btnNext_, btnApply_, btnCancel_}) row->addWidget(button);
  // The cast relies on the constructor having given the form a QVBoxLayout before this method
  // runs; another kind of layout there would break it.
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  SetButtonModalResult(btnCancel_, mrCancel);
}

void TWizardForm::ConnectHandlers() {
  // textChanged also fires when code sets the text, so hints and buttons follow the boxes in every
  // case. textEdited below fires only for the user's typing, so filling the form in does not count
  // as a change for Apply.
  connect(edtURL_, &QLineEdit::textChanged, this, Shielded([this] { edtURLChange(); }));
  connect(edtName_, &QLineEdit::textChanged, this, Shielded([this] { edtNameChange(); }));
  connect(edtURL_, &QLineEdit::textEdited, this, [this] { Changed(); });
  connect(edtName_, &QLineEdit::textEdited, this, [this] { Changed(); });
  // The name box is watched for gaining the focus and the depth box for losing it; eventFilter
  // tells them apart.
  edtName_->installEventFilter(this);
  edtDepth_->installEventFilter(this);
  connect(btnNext_, &QPushButton::clicked, this, Shielded([this] { btnNextClick(); }));
  connect(btnBack_, &QPushButton::clicked, this, Shielded([this] { btnBackClick(); }));
  connect(btnOk_, &QPushButton::clicked, this, Shielded([this] { btnOkClick(); }));
  connect(btnApply_, &QPushButton::clicked, this, Shielded([this] { btnApplyClick(); }));
  connect(btnHelp_, &QPushButton::clicked, this, Shielded([this] { btnHelpClick(); }));
  connect(btnBrowse_, &QPushButton::clicked, this, Shielded([this] { btnBrowseClick(); }));
  connect(wizardPages_, &QTabWidget::currentChanged, this, Shielded([this] { WizardPagesChange(); }));
  connect(rbtMask_, &QRadioButton::clicked, this, Shielded([this] { rbtMaskClick(); }));
  connect(rbtStructure_, &QRadioButton::clicked, this, Shielded([this] { rbtStructureClick(); }));
  // Edits follow their boxes whoever sets them; a user's click or typing is
  // a change for Apply.
  for (QCheckBox* box : {cbxFollowLinks_, cbxOther_, cbxSmallFiles_, cbxLargeFiles_, cbxMinHeight_, cbxMaxHeight_,
                         cbxMinWidth_, cbxMaxWidth_}) {
    connect(box, &QCheckBox::toggled, this, [this] { SyncEnabledEdits(); });
  }
  connect(rbtMask_, &QRadioButton::toggled, this, [this] { SyncEnabledEdits(); });
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           cbxFollowLinks_, cbxOther_, cbxSmallFiles_, cbxLargeFiles_, cbxMinHeight_, cbxMaxHeight_, cbxMinWidth_,
           cbxMaxWidth_, rbtStartURL_, rbtStartServer_, cbxSubDir_, cbxGraphics_, cbxVideo_, cbxAudio_, cbxBanners_,
           rbtMask_, rbtStructure_}) {
    connect(button, &QAbstractButton::clicked, this, [this] { Changed(); });
  }
  for (QLineEdit* edit : {edtDepth_, edtTypes_, edtSmallSize_, edtLargeSize_, edtMinHeight_, edtMaxHeight_,
                          edtMinWidth_, edtMaxWidth_, edtFolder_, edtMask_}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { Changed(); });
  }
  for (TUpDown* upDown : {udDepth_, udSmallSize_, udLargeSize_}) {
    // A step writes the edit with setText, which does not emit textEdited, so the spin buttons
    // need their own connection to count as a change.
    connect(upDown, &TUpDown::Changed, this, [this] { Changed(); });
  }
}

bool TWizardForm::eventFilter(QObject* watched, QEvent* event) {
  // The filter only watches: after acting on the event it still hands it on, so the boxes get
  // their normal focus handling.
  if (watched == edtName_ && event->type() == QEvent::FocusIn) edtNameEnter();
  if (watched == edtDepth_ && event->type() == QEvent::FocusOut) {
    // Leaving the window (another program, a dialog of our own) is no exit
    // from the box.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // The form must still be visible, or closing it from the depth box could run the correction
    // and ask for the focus back on a hidden window.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && isVisible()) edtDepthExit();
  }
  return TDesktopForm::eventFilter(watched, event);
}

// ----------------------------------------------------------------------------
// Showing.

void TWizardForm::WizardFormShow() {
  // In PropertiesMode the folder put in before showing belongs to the project, so it is kept here
  // and put back below rather than replaced by the default one.
  if (PropertiesMode) rememberedFolder_ = edtFolder_->text();
  // (The language file's section was applied just before.)
  if (edtURL_->text().isEmpty() || edtURL_->text().toLower() == QLatin1String("about:blank")) {
    edtURL_->setText(QStringLiteral("http://"));
  }
  sttMaskHelp_->setText(Text(kTextMaskHelp, ""));
  sttNameHelp_->setText(Text(kTextNameHelp, ""));
  sttSubDirHelp_->setText(Text(kTextSubDirHelp, ""));
  sttTypesHelp_->setText(Text(kTextTypesHelp, ""));
  sttURLHelp_->setText(Text(kTextURLHelp, ""));
  if (PropertiesMode) {
    setWindowTitle(Text(kTextProjectSettings, "Project settings"));
    lblPCaption_->show();
    lblCaption_->hide();
    lblCongrat_->setText(Text(kTextModified, "You have just modified Project settings"));
    edtFolder_->setText(rememberedFolder_);
    // The tab is hidden, not removed, so the page numbers stay valid; NeighbourPage steps over it.
    wizardPages_->setTabVisible(kPageFinish, false);
    // Next is hidden here: Enter means OK.
    btnOk_->setDefault(true);
  } else {
    // For a new project the folder comes from the "DDir" setting or, failing that, from "My
    // Downloads/" in the personal folder. Either way it replaces the text that OnCreate put in.
    edtFolder_->setText(QString::fromStdString(ReadSettingText("DDir", PersonalFolder() + "My Downloads/")));
    wizardPages_->setTabVisible(kPageFinish, true);
    lblCaption_->show();
    lblPCaption_->hide();
    // Done for a new project only; in PropertiesMode the defaults would overwrite the values
    // already in the controls.
    ApplyDefaultValues();
  }
  LayoutLocationPage();
  // The defaults above may leave a box as it was, and toggled does not fire then, so the edits are
  // matched to the boxes once more by hand.
  SyncEnabledEdits();
  UpdateButtons();
  PageShown();
  if (wizardPages_->currentIndex() == kPageAddress) edtURL_->setFocus(Qt::OtherFocusReason);
}

void TWizardForm::ApplyDefaultValues() {
  // Only tells the shared reader which control plays which part; the values come from
  // ReadDefaultProjectValues. The four dimension filters have no spin button, hence their nullptr.
  TDefaultProjectControls c;
  c.Mask = rbtMask_;
  c.MaskEdit = edtMask_;
  c.Structure = rbtStructure_;
  c.StartURL = rbtStartURL_;
  c.StartServer = rbtStartServer_;
  c.Depth = cbxFollowLinks_;
  c.DepthEdit = edtDepth_;
  c.DepthUpDown = udDepth_;
  c.SubDir = cbxSubDir_;
  c.Graphics = cbxGraphics_;
  c.Video = cbxVideo_;
  c.Audio = cbxAudio_;
  c.Other = cbxOther_;
  c.OtherEdit = edtTypes_;
  c.Banners = cbxBanners_;
  c.MinSize = {cbxSmallFiles_, edtSmallSize_, udSmallSize_};
  c.MaxSize = {cbxLargeFiles_, edtLargeSize_, udLargeSize_};
  c.MinHeight = {cbxMinHeight_, edtMinHeight_, nullptr};
  c.MaxHeight = {cbxMaxHeight_, edtMaxHeight_, nullptr};
  c.MinWidth = {cbxMinWidth_, edtMinWidth_, nullptr};
  c.MaxWidth = {cbxMaxWidth_, edtMaxWidth_, nullptr};
  ReadDefaultProjectValues(c);
}

void TWizardForm::LayoutLocationPage() {
  const QString url = edtURL_->text();
  const QString server = QString::fromStdU16String(foundation::WideExtractHost(url.toStdU16String()));
  for (auto [label, text] : {std::pair{lblStartURL_, url}, std::pair{lblStartServer_, server}}) {
    // The room is the page width less the label's left edge and a margin of 16: a 600-pixel page
    // with the label at 200 leaves 384. Before the page has been laid out there may be none, and
    // 300 is used instead.
    const int room = std::max(0, pages_[kPageLocation]->width() - label->x() - 16);
    // Cutting in the middle keeps both the start and the end of an address readable. The label may
    // therefore hold a shortened text, so read the address from edtURL_, not from here; the tool
    // tip has it whole.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, room > 0 ? room : 300));
    label->setToolTip(text);
  }
}

// Works from the present state of the boxes alone, so it can be called at any time and more than
// once. A new box with an edit needs a line here and a place in the toggled loop of
// ConnectHandlers.
void TWizardForm::SyncEnabledEdits() {
  edtDepth_->setEnabled(cbxFollowLinks_->isChecked());
  udDepth_->setEnabled(cbxFollowLinks_->isChecked());
  edtTypes_->setEnabled(cbxOther_->isChecked());
  edtSmallSize_->setEnabled(cbxSmallFiles_->isChecked());
  udSmallSize_->setEnabled(cbxSmallFiles_->isChecked());
  edtLargeSize_->setEnabled(cbxLargeFiles_->isChecked());
  udLargeSize_->setEnabled(cbxLargeFiles_->isChecked());
  edtMinHeight_->setEnabled(cbxMinHeight_->isChecked());
  edtMaxHeight_->setEnabled(cbxMaxHeight_->isChecked());
  edtMinWidth_->setEnabled(cbxMinWidth_->isChecked());
  edtMaxWidth_->setEnabled(cbxMaxWidth_->isChecked());
  edtMask_->setEnabled(rbtMask_->isChecked());
}

// ----------------------------------------------------------------------------
// Checks.

bool TWizardForm::EntriesAcceptable() const {
  // Makes the same two checks as UpdateButtons, asked again at the moment of OK or Apply.
  // ProjectNameProblem gives the reason as text, so an empty answer means the name is good.
  return StartAddressAcceptable(edtURL_->text()) && ProjectNameProblem(edtName_->text().toStdString()).empty();
}

void TWizardForm::UpdateButtons() {
  const bool urlOk = StartAddressAcceptable(edtURL_->text());
  const std::string nameProblem = ProjectNameProblem(edtName_->text().toStdString());
  lblURLHint_->setText(QString::fromLatin1(kURLHintText));
  lblURLHint_->setVisible(!urlOk);
  // The reason doubles as the hint, so the text beside the box and the state of the buttons come
  // from one check and cannot disagree.
  lblNameHint_->setText(QString::fromStdString(nameProblem));
  lblNameHint_->setVisible(!nameProblem.empty());
  const bool acceptable = urlOk && nameProblem.empty();
  btnNext_->setEnabled(acceptable);
  btnOk_->setEnabled(acceptable);
  // Apply needs a change by the user as well as good entries. After btnApplyClick has cleared
  // changed_, it stays off until the next edit.
  btnApply_->setEnabled(acceptable && changed_);
}

void TWizardForm::Changed() {
  changed_ = true;
  UpdateButtons();
}

void TWizardForm::edtURLChange() {
  // The location page repeats the address and its server, so both labels are made again with each
  // change.
  LayoutLocationPage();
  UpdateButtons();
}

void TWizardForm::edtNameChange() {
  UpdateButtons();
}

void TWizardForm::edtNameEnter() {
  // Taken whenever the box gains the focus, before any typing, so it holds the name the folder may
  // already carry. If "Cats" is then changed to "Dogs", MaskFolder can replace "Cats.images/"
  // instead of adding a second component.
  OldName = edtName_->text();
}

void TWizardForm::edtDepthExit() {
  const QString text = edtDepth_->text();
  bool number = false;
  const int value = text.toInt(&number);
  // The text must be exactly how the number is written: "5" stays, while "05", an empty box and
  // "abc" are all set to 1.
  if (number && QString::number(value) == text) return;
  edtDepth_->setText(QStringLiteral("1"));
  // After the focus change that brought us here has finished.
  QTimer::singleShot(0, edtDepth_, [box = edtDepth_] { box->setFocus(Qt::OtherFocusReason); });
}

// ----------------------------------------------------------------------------
// Pages and buttons.

int TWizardForm::NeighbourPage(int from, int step) const {
  // Walks in the direction of step, +1 or -1, past hidden tabs. From the folder page with the
  // finish tab hidden, +1 finds nothing more and gives -1, which the callers take as staying where
  // they are.
  for (int i = from + step; i >= 0 && i < wizardPages_->count(); i += step) {
    if (wizardPages_->isTabVisible(i)) return i;
  }
  return -1;
}

void TWizardForm::PageShown() {
  // Runs when the tab changes and again after Next and Back, and depends only on the current page,
  // so the repeated call does no harm.
  const int index = wizardPages_->currentIndex();
  btnBack_->setEnabled(index > 0);
  btnNext_->setText(index == kPageFinish ? Text(kTextStart, "Start") : Text(kTextNext, "Next >"));
}

void TWizardForm::WizardPagesChange() {
  PageShown();
}

void TWizardForm::btnNextClick() {
  if (!btnNext_->isEnabled()) return;
  // On the finish page this same button reads "Start": it accepts the wizard and closes it instead
  // of turning the page.
  if (wizardPages_->currentIndex() == kPageFinish) {
    Cancelled = false;
    SetModalResult(mrOk);
    return;
  }
  const int next = NeighbourPage(wizardPages_->currentIndex(), +1);
  if (next >= 0) wizardPages_->setCurrentIndex(next);
  // A new project's folder is brought up to date at each Next, so it already carries the project's
  // name when the folder page appears. In PropertiesMode the stored folder is left alone.
  if (!PropertiesMode) {
    QString folder = edtFolder_->text();
    // Drops one slash when the first "//" is at the very end: "/home/Down//" becomes
    // "/home/Down/". The size test is needed because for a one-character folder such as "/"
    // indexOf gives -1 and size − 2 is -1 too, so the slash would be cut off.
    if (folder.indexOf(QLatin1String("//")) == folder.size() - 2 && folder.size() >= 2) folder.chop(1);
    if (rbtMask_->isChecked()) folder = MaskFolder(folder, ProjectName(edtName_), OldName);
    if (folder != edtFolder_->text()) edtFolder_->setText(folder);
  }
  PageShown();
  // The keyboard goes on with the new page's first control.
  if (QWidget* page = wizardPages_->currentWidget()) {
    // The focus chain is a ring through the whole window, so the walk ends at the latest when it
    // comes back to the page. Labels, hidden controls and disabled edits are passed over.
    QWidget* first = page->nextInFocusChain();
    while (first != nullptr && first != page &&
           (!first->isVisibleTo(page) || !first->isEnabled() || (first->focusPolicy() & Qt::TabFocus) == 0)) {
      first = first->nextInFocusChain();
    }
    // The control found may lie outside the page. That can happen on the finish page, whose radio
    // buttons are hidden; the keyboard then goes to Next, so Enter can start the project.
    if (first != nullptr && first != page && page->isAncestorOf(first)) {
      first->setFocus(Qt::TabFocusReason);
    } else {
      btnNext_->setFocus(Qt::TabFocusReason);
    }
  }
}

void TWizardForm::btnBackClick() {
  // Going back only turns the page; the folder that Next adjusted keeps its text.
  const int previous = NeighbourPage(wizardPages_->currentIndex(), -1);
  if (previous >= 0) wizardPages_->setCurrentIndex(previous);
  PageShown();
}

void TWizardForm::btnOkClick() {
  if (!EntriesAcceptable()) return;
  Cancelled = false;
  SetModalResult(mrOk);
}

void TWizardForm::btnApplyClick() {
  if (!EntriesAcceptable()) return;
  // Apply accepts the settings but leaves the form open, so the caller sees Cancelled as false
  // even if the form is closed with Cancel afterwards.
  Cancelled = false;
  changed_ = false;
  btnApply_->setEnabled(false);
}

void TWizardForm::rbtMaskClick() {
  edtMask_->setEnabled(rbtMask_->isChecked());
  // Connected to clicked, so the folder is rewritten only when the user chooses the button;
  // setting it from code changes the enabled edits and nothing else. rbtStructureClick takes the
  // same component off again.
  const QString folder = MaskFolder(edtFolder_->text(), ProjectName(edtName_), OldName);
  if (folder != edtFolder_->text()) edtFolder_->setText(folder);
}

void TWizardForm::rbtStructureClick() {
  edtMask_->setEnabled(!rbtStructure_->isChecked());
  // Both names are passed on, so the image folder is found whether it was made before or after a
  // rename. A folder without one comes back as it is.
  const QString folder = StructureFolder(edtFolder_->text(), ProjectName(edtName_), OldName);
  if (folder != edtFolder_->text()) edtFolder_->setText(folder);
}

void TWizardForm::btnBrowseClick() {
  Trace(kBrowseTrace);
  std::string path;
  // The returned bool is not needed. After a cancel `path` is the folder passed in with a closing
  // separator, so a box that already ended in one stays untouched by the comparison below.
  BrowseDirectory(this, Text(kTextDestinationFolder, "Destination folder").toStdString(),
                  Text(kTextSelectDestination, "Select destination folder").toStdString(), path, kBrowseRootDrives,
                  edtFolder_->text().toStdString());
  const QString chosen = QString::fromStdString(path);
  if (chosen != edtFolder_->text()) {
    edtFolder_->setText(chosen);
    // setText does not emit textEdited, so a browsed folder has to be reported as a change by
    // hand, or Apply would stay off.
    Changed();
  }
}

void TWizardForm::btnHelpClick() {
  bool callHelp = true;
  ShowHelpTopic(this, kHelpWizard, callHelp);
}

}  // namespace vt::ui
