/*
 * Builds the options dialog, in which a tree on the left picks a page of the stacked widget on the
 * right, and moves values between the settings and the controls. The constructor makes the tree,
 * the pages and the connections; showing the form loads the settings, and OK writes them back in
 * one batch before the dialog closes. Controls are found by object name, so the same name string
 * links the code that builds, loads, enables and stores a control. Two tables drive loading and
 * storing of the plain check boxes and the coded radio groups, while other values have their own
 * conversions in ReadValues and StoreValues.
 */
#include "ui/dialogs/options/option_dlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "foundation/files/file_naming.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "ui/dialogs/default_project_controls.h"
#include "ui/dialogs/dialog_controls.h"
#include "ui/dialogs/wizard/browse_directory.h"
#include "ui/dialogs/wizard/up_down.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/settings.h"

namespace vt::ui {

namespace {

constexpr int kClientWidth = 630;
constexpr int kClientHeight = 414;
constexpr int kTreeWidth = 150;

// UI texts.
constexpr int kTextDownloadDirectory = 9;
constexpr int kTextSelectDownloadDirectory = 10;
constexpr int kTextTempDirectory = 11;
constexpr int kTextSelectTempDirectory = 12;
constexpr int kTextProjectsDirectory = 13;
constexpr int kTextSelectProjectsDirectory = 14;
constexpr int kTextDays = 45;
constexpr int kTextSeconds = 46;
constexpr int kTextInternet = 47;
constexpr int kTextEvery = 139;

// Days by position of the "tbrNVCheck" slider. The setting "NVCheck" holds the position, not the
// days, so changing the order would change what a stored number means. The eleven entries match
// the slider's range of 0 to 10.
constexpr std::array<int32_t, 11> kIntervalDays{2, 4, 7, 10, 14, 20, 30, 45, 60, 75, 90};
constexpr char kUAgentEditText[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";
// An agent text that contains this is shown in the free edit, any other in the combo box. The list
// entry "Microsoft Internet Explorer" does not contain it and so stays with the combo box.
constexpr char kAgentMark[] = "MSIE";

// The notebook's page captions, which the tree's nodes are matched by.
const char* const kPageCaptions[kOptionsPageCount] = {
    "Empty", "Connection",       "Speed",        "Proxy Server", "Advanced", "File Locations", "Confirmations",
    "View",  "Default settings", "Target types", "Filters",
};

// The fallback is the English text used when the numbered one is not available.
QString Text(int number, const char* fallback) {
  return QString::fromStdString(foundation::UITextOr(number, fallback));
}

// Adds the delimiter only where it is missing, so applying this twice changes nothing. An empty
// folder stays empty instead of turning into a lone delimiter, which would name a root.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != platform::kPathDelim) folder += platform::kPathDelim;
  return folder;
}

// The edit's integer, else `fallback`; then within min..max.
int32_t StoredInteger(const QLineEdit* edit, int32_t fallback, int64_t min = std::numeric_limits<int32_t>::min(),
                      int64_t max = std::numeric_limits<int32_t>::max()) {
  // The clamp works on 64 bits before the narrowing cast, so a huge number ends at the limit
  // instead of wrapping. It applies to the fallback as well. With fallback 10 and limits 1 to 500,
  // "9999" gives 500, while "abc" and an empty box give 10.
  const std::optional<int64_t> value = PlainInteger(edit->text());
  return static_cast<int32_t>(std::clamp<int64_t>(value.value_or(fallback), min, max));
}

// A section title with a line through the rest of the page's width.
void AddSection(QVBoxLayout* page, const char* name, const QString& title, QWidget* parent) {
  auto* row = new QHBoxLayout;
  QLabel* label = MakeLabel(name, title, parent);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  auto* line = new QFrame(parent);
  // The line is named after its label, so "lblSpeedSection" is followed by "lblSpeedSectionLine".
  line->setObjectName(QString::fromLatin1(name) + QStringLiteral("Line"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  row->addWidget(label);
  row->addWidget(line, 1);
  page->addLayout(row);
}

// Puts the buttons under a widget of their own. Besides the indent, this matters for radio
// buttons: Qt makes those with the same parent exclude each other, so two independent sets on one
// page need separate groups.
QWidget* Group(QWidget* parent, std::initializer_list<QWidget*> buttons, bool across = false) {
  auto* group = new QWidget(parent);
  // One branch needs the cast because the two layout classes are siblings, and the conditional
  // operator finds no common pointer type for them on its own.
  QBoxLayout* layout = across ? static_cast<QBoxLayout*>(new QHBoxLayout(group)) : new QVBoxLayout(group);
  layout->setContentsMargins(16, 0, 0, 0);
  for (QWidget* button : buttons) {
    button->setParent(group);
    layout->addWidget(button);
  }
  if (across) layout->addStretch(1);
  return group;
}

// A slider with ticks below it, within min..max at `position`, and beside it
// the label that names its value; the caller may add more to the row.
QHBoxLayout* SliderRow(const char* sliderName, const char* labelName, int min, int max, int position, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(QString::fromLatin1(sliderName));
  // The range comes before the value, since a slider clamps its value to the range it has at that
  // moment.
  slider->setRange(min, max);
  slider->setPageStep(1);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setValue(position);
  // The label stays empty until RefreshIntervalLabel or RefreshSlideShowLabel writes it. Its
  // minimum width keeps the slider from changing length as short texts replace one another.
  QLabel* label = MakeLabel(labelName, QString(), parent);
  label->setMinimumWidth(110);
  auto* row = new QHBoxLayout;
  row->addWidget(slider, 1);
  row->addWidget(label);
  return row;
}

// A folder's edit across the row and its Browse button.
QHBoxLayout* FolderRow(const char* editName, const char* buttonName, const QString& browse, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->addWidget(MakeEdit(editName, QString(), parent), 1);
  row->addWidget(MakeButton(buttonName, browse, parent));
  return row;
}

// Check boxes stored as 1 or 0, with the value a missing one reads as.
struct TCheckValue {
  const char* Control;
  const char* Value;
  // Used when the setting is missing. A stored number other than 1 shows the box unchecked,
  // whatever this default is.
  int32_t Default;
};
// ReadValues and StoreValues both walk this table, so a new row is loaded and saved without
// further code, provided BuildPages makes a check box of that name. "cbxRetries" is not here
// because its state is part of the "Retries" number.
constexpr TCheckValue kCheckValues[] = {
    {"cbxCookies", "Cookies", 1},
    {"cbxUseGZIPEnc", "UseGZIPEnc", 0},
    {"cbxUseProxy", "UseProxy", 0},
    {"cbxNTLM", "UseNTLM", 0},
    {"cbxRunSysTray", "RunSysTray", 0},
    {"cbxSplashScreen", "SplashScreen", 1},
    {"cbxXMinButton", "XMinButton", 0},
    {"cbxEvery", "NVCheckEnabled", 1},
    {"cbxConfirmDel", "ConfirmDel", 1},
    {"cbxConfirmDelPFiles", "ConfirmDelPFiles", 1},
    {"cbxConfirmExit", "ConfirmExit", 1},
    {"cbxConfirmActD", "ConfirmActD", 1},
    {"cbxConfirmHideDPanel", "ConfirmHideDPanel", 1},
    {"cbxConfirmImageEdit", "ConfChangeImg", 1},
    {"cbxShowPictures", "ShowPictures", 1},
};

// Radio groups stored as a code: the buttons by code, and the button any
// other stored code shows.
struct TRadioValue {
  const char* Value;
  // The code assumed when the setting is missing. It can select a different button than Otherwise
  // does: a missing "ConfirmURLMoved" reads as 1 and shows "rbtURLMovedStart", while a stored 7
  // shows "rbtURLMovedAsk".
  int32_t Default;
  std::vector<std::pair<const char*, int32_t>> Buttons;
  const char* Otherwise;
};
// The codes are what the settings hold, so they must stay with their buttons even if the buttons
// are shown in another order. BuildPages makes one exclusive button group per row, and loading and
// storing rely on that.
const TRadioValue kRadioValues[] = {
    {"Speed", 3, {{"rbtHigh", 3}, {"rbtMedium", 2}, {"rbtSlow", 1}, {"rbtBackground", 0}}, "rbtHigh"},
    {"ProxyType",
     0,
     {{"rbtHTTP", 0}, {"rbtSOCKS4", 1}, {"rbtSOCKS5", 2}, {"rbtUserSite", 3}, {"rbtRTSP", 4}},
     "rbtHTTP"},
    {"ConfirmURLMoved", 1, {{"rbtURLMovedAsk", 2}, {"rbtURLMovedStart", 1}, {"rbtURLMovedStop", 0}}, "rbtURLMovedAsk"},
    {"ThumbSize", 0, {{"rbtThumbLarge", 0}, {"rbtThumbMedium", 1}, {"rbtThumbSmall", 2}}, "rbtThumbLarge"},
};

}  // namespace

// Accepts only the form in which Qt itself would write the number, by converting the value back
// and comparing. "-5" passes, while "007", "+5" and " 5" come back as "7", "5" and "5" and are
// refused. Empty text and numbers beyond 64 bits fail in the conversion itself.
std::optional<int64_t> PlainInteger(const QString& text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok || QString::number(value) != text) return std::nullopt;
  return value;
}

// Returns true when the text was replaced. Only the form of the number is checked, not its range;
// limits are applied when the value is stored.
bool CheckIntegerEdit(QLineEdit* edit, int64_t defaultValue) {
  // An empty box is where the user types a new number from.
  if (edit->text().isEmpty() || PlainInteger(edit->text()).has_value()) return false;
  // When this runs from textChanged, the new text raises the signal again. The nested call finds a
  // plain integer and returns at once, so the recursion ends there.
  edit->setText(QString::number(defaultValue));
  return true;
}

int32_t CheckIntervalDays(int position) {
  // Positions outside the table take the nearest end: -3 gives 2 days, 6 gives 30 and 50 gives 90.
  // The clamp also keeps the cast to size_t from turning a negative position into a huge index.
  return kIntervalDays[static_cast<size_t>(std::clamp(position, 0, static_cast<int>(kIntervalDays.size()) - 1))];
}

// Looks a control up by object name and type. Callers use the result without a null check, so the
// name must belong to a control that BuildPages or the constructor has already made. The assert
// reports a wrong name or type in builds that keep Qt's asserts.
template <typename T>
T* TOptionDlg::Control(const char* name) const {
  T* control = Component<T>(QString::fromLatin1(name));
  Q_ASSERT(control != nullptr);
  return control;
}

// Collects the controls of the last three pages into the structure that ReadDefaultProjectValues
// and StoreDefaultProjectValues take. It is filled afresh on each call, so no second set of
// pointers has to be kept in step with the pages.
TDefaultProjectControls TOptionDlg::DefaultProjectControls() const {
  TDefaultProjectControls c;
  c.Mask = Control<QRadioButton>("rbMask");
  c.MaskEdit = Control<QLineEdit>("edtMask");
  c.Structure = Control<QRadioButton>("rbStructure");
  c.StartURL = Control<QRadioButton>("rbStartingURL");
  c.StartServer = Control<QRadioButton>("rbStartingServer");
  c.Depth = Control<QCheckBox>("cbDepth");
  c.DepthEdit = Control<QLineEdit>("edtDepth");
  c.DepthUpDown = Control<TUpDown>("udDepth");
  c.SubDir = Control<QCheckBox>("cbSubDir");
  c.Graphics = Control<QCheckBox>("cbGraphics");
  c.Video = Control<QCheckBox>("cbVideo");
  c.Audio = Control<QCheckBox>("cbAudio");
  c.Other = Control<QCheckBox>("cbOther");
  c.OtherEdit = Control<QLineEdit>("edtOther");
  c.Banners = Control<QCheckBox>("cbBanners");
  c.MinSize = {Control<QCheckBox>("cbMinSize"), Control<QLineEdit>("edtMinSize"), Control<TUpDown>("udMinSize")};
  c.MaxSize = {Control<QCheckBox>("cbMaxSize"), Control<QLineEdit>("edtMaxSize"), Control<TUpDown>("udMaxSize")};
  // The four dimension filters have no up-down on their page, hence the null third member; the two
  // size filters above have one.
  c.MinHeight = {Control<QCheckBox>("cbMinHeight"), Control<QLineEdit>("edtMinHeight"), nullptr};
  c.MaxHeight = {Control<QCheckBox>("cbMaxHeight"), Control<QLineEdit>("edtMaxHeight"), nullptr};
  c.MinWidth = {Control<QCheckBox>("cbMinWidth"), Control<QLineEdit>("edtMinWidth"), nullptr};
  c.MaxWidth = {Control<QCheckBox>("cbMaxWidth"), Control<QLineEdit>("edtMaxWidth"), nullptr};
  return c;
}

// The order matters here: the tree and the notebook must exist before BuildTree and BuildPages
// fill them, and the buttons at the bottom must exist before ConnectHandlers looks them up by
// name.
TOptionDlg::TOptionDlg(QWidget* parent) : TDesktopForm(QStringLiteral("TOptionDlg"), parent) {
  setWindowTitle(tr("Options"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(kClientWidth, kClientHeight);
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(MakeLabel("lblCategory", tr("Category:"), this));
  optionsTree_ = new QTreeWidget(this);
  optionsTree_->setObjectName(QStringLiteral("OptionsTree"));
  optionsTree_->setHeaderHidden(true);
  optionsTree_->setFixedWidth(kTreeWidth);
  optionsTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  left->addWidget(optionsTree_, 1);
  body->addLayout(left);
  auto* right = new QVBoxLayout;
  captionBar_ = MakeLabel("CaptionBar", QString(), this);
  QFont bold = captionBar_->font();
  bold.setBold(true);
  captionBar_->setFont(bold);
  captionBar_->setFrameShape(QFrame::StyledPanel);
  captionBar_->setAutoFillBackground(true);
  captionBar_->setBackgroundRole(QPalette::Mid);
  captionBar_->setMargin(3);
  right->addWidget(captionBar_);
  notebook_ = new QStackedWidget(this);
  notebook_->setObjectName(QStringLiteral("Notebook"));
  right->addWidget(notebook_, 1);
  body->addLayout(right, 1);
  layout->addLayout(body, 1);
  BuildTree();
  BuildPages();

  auto* buttons = new QHBoxLayout;
  QPushButton* help = MakeButton("btnHelp", tr("Help"), this);
  QPushButton* ok = MakeButton("btnOK", tr("OK"), this);
  QPushButton* cancel = MakeButton("btnCancel", tr("Cancel"), this);
  // MakeButton makes these buttons auto-default, so Enter presses whichever of them has the focus.
  // OK is the one pressed while the focus is elsewhere, such as in an edit.
  ok->setDefault(true);
  buttons->addWidget(help);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // Cancel needs nothing but a result. OK gets none here because btnOKClick has to store the
  // values before it sets one.
  SetButtonModalResult(cancel, mrCancel);
  ConnectHandlers();
  // The settings are loaded when the form is shown and not here, so the texts set while building
  // the pages are only starting values.
  OnShow = [this] { FormShow(); };
}

TOptionDlg::~TOptionDlg() = default;

void TOptionDlg::BuildTree() {
  struct TNode {
    const char* Text;
    int Page;
    std::vector<std::pair<const char*, int>> Children;
  };
  // The order of the nodes counts: FormShow selects the first child of the first node, which is
  // "Connection".
  const TNode nodes[] = {
      {"Internet",
       kOptionsEmpty,
       {{"Connection", kOptionsConnection}, {"Speed", kOptionsSpeed}, {"Proxy Server", kOptionsProxy}}},
      {"Advanced",
       kOptionsAdvanced,
       {{"File Locations", kOptionsFileLocations}, {"Confirmations", kOptionsConfirmations}, {"View", kOptionsView}}},
      {"Default settings",
       kOptionsDefaultSettings,
       {{"Target types", kOptionsTargetTypes}, {"Filters", kOptionsFilters}}},
  };
  // Each node knows its page too, for a language file that renames nodes
  // and pages differently.
  for (const TNode& node : nodes) {
    auto* parent = new QTreeWidgetItem(optionsTree_, {tr(node.Text)});
    // The page number rides along in the item's user data. OptionsTreeChange uses it when no page
    // caption equals the node's text.
    parent->setData(0, Qt::UserRole, node.Page);
    for (const auto& [text, page] : node.Children) {
      auto* child = new QTreeWidgetItem(parent, {tr(text)});
      child->setData(0, Qt::UserRole, page);
    }
  }
}

void TOptionDlg::BuildPages() {
  // Layouts by page number, needed only while the pages are being filled; each layout belongs to
  // its page widget.
  QVBoxLayout* pages[kOptionsPageCount] = {};
  for (int i = 0; i < kOptionsPageCount; ++i) {
    // The notebook is empty before this loop, so page i ends up at index i. The captions must
    // therefore stand in the same order as the kOptions page numbers, which are used as indexes
    // below and in OptionsTreeChange.
    auto* page = new QWidget(notebook_);
    // The blanks are taken out for the object name: "Proxy Server" gives "pgProxyServer".
    page->setObjectName(QStringLiteral("pg") + QString::fromLatin1(kPageCaptions[i]).remove(QLatin1Char(' ')));
    // The caption the tree's nodes are matched by (a language file may
    // rename it together with the nodes).
    page->setWindowTitle(tr(kPageCaptions[i]));
    notebook_->addWidget(page);
    pages[i] = new QVBoxLayout(page);
  }
  // A page's widget and layout.
  auto page = [this, &pages](int index) { return std::pair{notebook_->widget(index), pages[index]}; };

  // Empty.
  pages[kOptionsEmpty]->addWidget(
      MakeLabel("lblSelect", tr("Select a subcategory to display"), notebook_->widget(kOptionsEmpty)));

  // Connection.
  {
    const auto [p, v] = page(kOptionsConnection);
    AddSection(v, "lblInternetSettings", tr("Internet connection settings"), p);
    auto* grid = new QGridLayout;
    // The numbers in these edits are starting values that ReadValues replaces. One can remain:
    // "edtRetries" keeps its "10" when the stored setting means no limit.
    QLineEdit* channels = MakeEdit("edtChannels", QStringLiteral("10"), p);
    QLineEdit* timeout = MakeEdit("edtTimeout", QStringLiteral("30"), p);
    QLineEdit* pause = MakeEdit("edtPause", QStringLiteral("0"), p);
    QLineEdit* retries = MakeEdit("edtRetries", QStringLiteral("10"), p);
    for (QLineEdit* edit : {channels, timeout, pause, retries}) edit->setMaximumWidth(70);
    grid->addWidget(MakeLabel("lblChannels", tr("Number of connections"), p), 0, 0);
    // The limits of an up-down here are repeated where the edit is stored, 1 to 500 for this one
    // in ChosenChannels. Change both together, or the box will offer numbers that are altered on
    // OK.
    grid->addLayout(Row({channels, MakeUpDown("udChannels", channels, 1, 500, 10, p)}), 0, 1);
    grid->addWidget(MakeLabel("lblTimeout", tr("Timeout (seconds):"), p), 1, 0);
    grid->addLayout(Row({timeout, MakeUpDown("udTimeout", timeout, 10, 30000, 30, p)}), 1, 1);
    grid->addWidget(MakeLabel("lblPause", tr("Delay between downloads:"), p), 2, 0);
    grid->addLayout(Row({pause}), 2, 1);
    grid->addWidget(MakeCheck("cbxRetries", tr("Limit number of retries to:"), true, p), 3, 0);
    grid->addLayout(Row({retries, MakeUpDown("udRetries", retries, 1, 30000, 10, p)}), 3, 1);
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
    v->addWidget(MakeCheck("cbxCookies", tr("Use Microsoft Internet Explorer Cookies"), true, p));
    AddSection(v, "lblAgentSection", tr("Agent identification"), p);
    auto* agents = new QComboBox(p);
    agents->setObjectName(QStringLiteral("cbUAgents"));
    // Editable, so that a stored agent that is not in the list can still be shown and kept.
    agents->setEditable(true);
    // These are literals and not translated, because the chosen text itself is stored as "UAgent"
    // and searched for in this list when the dialog is next shown.
    agents->addItems({QStringLiteral("Vistrel 1.0"), QStringLiteral("Quillon 3.0"), QStringLiteral("Tollimer 3.0"),
                      QStringLiteral("Netscape Navigator 3.0"), QStringLiteral("Netscape Communicator 4.7"),
                      QStringLiteral("Netscape 6.0"), QStringLiteral("Microsoft Internet Explorer"),
                      QStringLiteral("Anonymous")});
    // This pair is not in kRadioValues and gets no button group. The two exclude each other
    // because they share the page as parent, so another loose radio button on this page would join
    // them.
    QRadioButton* ua1 = MakeRadio("rbtUA1", tr("Identify as:"), true, p);
    QRadioButton* ua2 = MakeRadio("rbtUA2", tr("Use this identification:"), false, p);
    QLineEdit* agent = MakeEdit("edtUAgent", QString::fromLatin1(kUAgentEditText), p);
    auto* agentGrid = new QGridLayout;
    agentGrid->addWidget(ua1, 0, 0);
    agentGrid->addWidget(agents, 0, 1);
    agentGrid->addWidget(ua2, 1, 0);
    agentGrid->addWidget(agent, 1, 1);
    agentGrid->setColumnStretch(1, 1);
    v->addLayout(agentGrid);
  }

  // Speed.
  {
    const auto [p, v] = page(kOptionsSpeed);
    AddSection(v, "lblSpeedSection", tr("Speed control"), p);
    v->addWidget(
        Group(p, {MakeRadio("rbtHigh", tr("High"), true, p), MakeRadio("rbtMedium", tr("Medium"), false, p),
                  MakeRadio("rbtSlow", tr("Slow"), false, p), MakeRadio("rbtBackground", tr("Background"), false, p)}));
    AddSection(v, "lblCompressionSection", tr("Compression"), p);
    v->addWidget(MakeCheck("cbxUseGZIPEnc", tr("Increase speed using GZIP encoding"), false, p));
    v->addWidget(MakeLabel("lblGZIPNote", tr("*(Not all sites supports GZip encoding)"), p));
  }

  // Proxy Server.
  {
    const auto [p, v] = page(kOptionsProxy);
    AddSection(v, "lblAllowProxy", tr("Allow Proxy server"), p);
    v->addWidget(MakeCheck("cbxUseProxy", tr("Use Proxy server"), false, p));
    v->addWidget(MakeCheck("cbxNTLM", tr("Use NTLM authentication"), false, p));
    AddSection(v, "lblServerType", tr("Server type"), p);
    v->addWidget(
        Group(p,
              {MakeRadio("rbtHTTP", tr("HTTP proxy"), true, p), MakeRadio("rbtSOCKS4", tr("SOCKS4"), false, p),
               MakeRadio("rbtSOCKS5", tr("SOCKS5"), false, p), MakeRadio("rbtUserSite", tr("User@Site"), false, p),
               MakeRadio("rbtRTSP", tr("RTSP proxy"), false, p)},
              true));
    AddSection(v, "lblProxySettings", tr("Proxy server settings"), p);
    QLineEdit* port = MakeEdit("edtPort", QStringLiteral("8080"), p);
    port->setMaximumWidth(70);
    v->addLayout(
        Row({MakeLabel("lblAddress", tr("Address:"), p), MakeEdit("edtAddress", QStringLiteral("192.168.1.1"), p),
             MakeLabel("lblPort", tr("Port:"), p), port}));
    AddSection(v, "lblProxyAuth", tr("Proxy server authentication (leave blank if not required)"), p);
    QLineEdit* password = MakeEdit("edtPassword", QString(), p);
    password->setEchoMode(QLineEdit::Password);
    v->addLayout(Row({MakeLabel("lblUsername", tr("Username:"), p), MakeEdit("edtUsername", QString(), p),
                      MakeLabel("lblPassword", tr("Password:"), p), password}));
  }

  // Advanced.
  {
    const auto [p, v] = page(kOptionsAdvanced);
    AddSection(v, "lblAppearance", tr("Appearance"), p);
    v->addWidget(MakeCheck("cbxRunSysTray", tr("Run in system tray"), false, p));
    v->addWidget(MakeCheck("cbxSplashScreen", tr("Display splash screen on startup"), true, p));
    v->addWidget(MakeCheck("cbxXMinButton", tr("\"X\" button minimizes main window"), false, p));
    AddSection(v, "lblNewVersions", tr("New versions"), p);
    v->addWidget(MakeCheck("cbxEvery", tr("Check for new versions automatically"), true, p));
    // The range 0 to 10 covers exactly the indexes of kIntervalDays, and the starting position 6
    // stands for 30 days.
    QHBoxLayout* row = SliderRow("tbrNVCheck", "lblNVInterval", 0, 10, 6, p);
    row->addWidget(MakeButton("btnCheckNow", tr("Check now"), p));
    v->addLayout(row);
  }

  // File Locations.
  {
    const auto [p, v] = page(kOptionsFileLocations);
    AddSection(v, "lblDownloadDirectory", tr("Download directory"), p);
    v->addLayout(FolderRow("edtDDir", "btnBrowseDDir", tr("Browse..."), p));
    QLineEdit* freeSpace = MakeEdit("edtFreeSpace", QString(), p);
    // RefreshFreeSpace fills this edit; it shows a figure and is not stored.
    freeSpace->setReadOnly(true);
    freeSpace->setMaximumWidth(110);
    v->addLayout(Row(
        {MakeLabel("lblFreeSpace", tr("Disk free space:"), p), freeSpace, MakeLabel("lblFreeSpaceUnit", tr("MB"), p)}));
    QLineEdit* limit = MakeEdit("edtDSpaceLimit", QStringLiteral("5"), p);
    limit->setMaximumWidth(70);
    QLabel* limitLabel = MakeLabel("lblDSpaceLimit", tr("Disk free space limit:"), p);
    TUpDown* limitUpDown = MakeUpDown("udDSpaceLimit", limit, 0, std::numeric_limits<int32_t>::max(), 5, p);
    QLabel* limitUnit = MakeLabel("lblDSpaceLimitUnit", tr("MB"), p);
    v->addLayout(Row({limitLabel, limit, limitUpDown, limitUnit}));
    // Hidden, yet still loaded and stored by name, so the "DSpaceLimit" setting goes through the
    // dialog. Removing the edit or the up-down would break the lookups in ReadValues and
    // StoreValues.
    for (QWidget* hidden : std::initializer_list<QWidget*>{limitLabel, limit, limitUpDown, limitUnit}) hidden->hide();
    QLineEdit* temp = MakeEdit("edtTempDir", QString(), p);
    temp->setReadOnly(true);
    // The temporary directory is shown but can't be typed into. StoreValues still writes the text
    // of this edit back, and ConnectHandlers looks up the hidden button, so both must exist.
    temp->setEnabled(false);
    QPushButton* tempBrowse = MakeButton("btnBrowseTempDir", tr("Browse..."), p);
    tempBrowse->hide();
    auto* tempRow = new QHBoxLayout;
    tempRow->addWidget(MakeLabel("lblTempDir", tr("Temporary directory:"), p));
    tempRow->addWidget(temp, 1);
    tempRow->addWidget(tempBrowse);
    v->addLayout(tempRow);
    AddSection(v, "lblProjectsDirectory", tr("Projects directory"), p);
    v->addLayout(FolderRow("edtPDir", "btnBrowsePDir", tr("Browse..."), p));
  }

  // Confirmations.
  {
    const auto [p, v] = page(kOptionsConfirmations);
    AddSection(v, "lblAskConfirmation", tr("Ask for confirmation"), p);
    v->addWidget(MakeCheck("cbxConfirmDel", tr("When deleting files"), true, p));
    v->addWidget(MakeCheck("cbxConfirmDelPFiles", tr("When deleting project files"), true, p));
    v->addWidget(MakeCheck("cbxConfirmExit", tr("When exiting program"), true, p));
    QCheckBox* active = MakeCheck("cbxConfirmActD", tr("Only when there are active downloads"), true, p);
    v->addLayout(Row({active}));
    active->setContentsMargins(16, 0, 0, 0);
    v->addWidget(MakeCheck("cbxConfirmHideDPanel", tr("When hiding download progress panel at first time"), true, p));
    v->addWidget(MakeCheck("cbxConfirmImageEdit", tr("When rotating or zooming images"), true, p));
    // What a moved project address does: kept in the settings, not offered.
    auto* moved = new QWidget(p);
    // The radio buttons in this panel belong to the "ConfirmURLMoved" row of kRadioValues. They
    // have to be built even though they are not seen, because the lookups for that row run when
    // the group is made, loaded and stored.
    moved->setObjectName(QStringLiteral("pnlURLMoved"));
    auto* movedLayout = new QVBoxLayout(moved);
    AddSection(movedLayout, "lblURLMoved", tr("When the Project URL is moved"), moved);
    movedLayout->addWidget(
        Group(moved, {MakeRadio("rbtURLMovedAsk", tr("Ask for confirmation"), true, moved),
                      MakeRadio("rbtURLMovedStart", tr("Start downloading with new URL"), false, moved),
                      MakeRadio("rbtURLMovedStop", tr("Stop downloading"), false, moved)}));
    // An explicit hide stays in force when the page itself is shown; without it the panel would
    // appear along with the page.
    moved->hide();
    v->addWidget(moved);
  }

  // View.
  {
    const auto [p, v] = page(kOptionsView);
    AddSection(v, "lblBrowserSettings", tr("Internal Browser settings"), p);
    v->addWidget(MakeCheck("cbxShowPictures", tr("Show pictures"), true, p));
    AddSection(v, "lblThumbSize", tr("Size of thumbnails"), p);
    v->addWidget(
        Group(p,
              {MakeRadio("rbtThumbLarge", tr("Large"), true, p), MakeRadio("rbtThumbMedium", tr("Medium"), false, p),
               MakeRadio("rbtThumbSmall", tr("Small"), false, p)},
              true));
    AddSection(v, "lblSlideshowSection", tr("Slideshow pause"), p);
    // One slider step is five seconds, so 1 to 6 means 5 to 30 seconds. Starting at 1 rules out a
    // pause of zero.
    v->addLayout(SliderRow("tbrSlideshowPause", "lblSlideshowPause", 1, 6, 6, p));
  }

  // Default settings.
  {
    const auto [p, v] = page(kOptionsDefaultSettings);
    AddSection(v, "lblSavingFiles", tr("When saving downloaded files"), p);
    QRadioButton* mask = MakeRadio(
        "rbMask", tr("Do not keep the structure of site, use mask to rename files with the same name:"), true, p);
    QLineEdit* maskEdit = MakeEdit("edtMask", QString::fromLatin1(kDefaultProjectMask), p);
    QRadioButton* structure = MakeRadio("rbStructure", tr("Keep structure of site when saving files"), false, p);
    // Grouping keeps this pair of radio buttons apart from the starting URL pair below. Neither
    // pair is in kRadioValues, so if all four had the page as parent, choosing a start option
    // would clear the choice of mask or structure.
    auto* masks = Group(p, {mask, maskEdit, structure});
    // Takes back the indent that Group sets, since this set stands flush with the page.
    masks->layout()->setContentsMargins(0, 0, 0, 0);
    v->addWidget(masks);
    AddSection(v, "lblLocationLevel", tr("Location and level of media files"), p);
    v->addWidget(Group(p, {MakeRadio("rbStartingURL", tr("Load only within starting URL"), true, p),
                           MakeRadio("rbStartingServer", tr("Load only from starting server"), false, p)}));
    QLineEdit* depth = MakeEdit("edtDepth", QStringLiteral("0"), p);
    depth->setMaximumWidth(70);
    v->addLayout(Row({MakeCheck("cbDepth", tr("Limit following links from pages by level:"), true, p), depth,
                      MakeUpDown("udDepth", depth, 0, 100, 0, p)}));
    v->addWidget(MakeCheck("cbSubDir", tr("Try to explore all possible subdirectories"), true, p));
  }

  // Target types.
  {
    const auto [p, v] = page(kOptionsTargetTypes);
    AddSection(v, "lblTargetTypes", tr("Target types of media files"), p);
    v->addWidget(MakeCheck("cbGraphics", tr("Graphics (*.jpg, *.gif, *.bmp ...)"), true, p));
    v->addWidget(MakeCheck("cbVideo", tr("Video (*.avi, *.mpg, *.mpeg ...) "), false, p));
    v->addWidget(MakeCheck("cbAudio", tr("Audio (*.mp3, *.wav, *.wma ...)"), false, p));
    auto* other = new QHBoxLayout;
    other->addWidget(MakeCheck("cbOther", tr("Other files"), false, p));
    other->addWidget(MakeEdit("edtOther", QString(), p), 1);
    v->addLayout(other);
  }

  // Filters.
  {
    const auto [p, v] = page(kOptionsFilters);
    AddSection(v, "lblSizeFilters", tr("Size filters"), p);
    auto* sizes = new QGridLayout;
    int line = 0;
    // The tuple turns the string literals into plain char pointers, so both entries have the same
    // type although their names differ in length. The braced list needs that to compile, and so
    // does a row added later.
    for (auto [box, edit, upDown, caption, value] :
         {std::tuple{"cbMinSize", "edtMinSize", "udMinSize", tr("Do not download files with size smaller"), 20},
          std::tuple{"cbMaxSize", "edtMaxSize", "udMaxSize", tr("Do not download files with size larger"), 500}}) {
      QLineEdit* e = MakeEdit(edit, QString::number(value), p);
      e->setMaximumWidth(90);
      sizes->addWidget(MakeCheck(box, caption, false, p), line, 0);
      sizes->addWidget(e, line, 1);
      sizes->addWidget(MakeUpDown(upDown, e, 0, std::numeric_limits<int32_t>::max(), value, p), line, 2);
      sizes->addWidget(MakeLabel("", tr("KB"), p), line, 3);
      ++line;
    }
    // Column 4 holds nothing and takes the spare width, so the four used columns stay together on
    // the left.
    sizes->setColumnStretch(4, 1);
    v->addLayout(sizes);
    AddSection(v, "lblDimensionFilters", tr("Dimension filters"), p);
    auto* dims = new QGridLayout;
    // The counter starts again because the dimension filters have a grid of their own.
    line = 0;
    for (auto [box, edit, caption, value] :
         {std::tuple{"cbMinHeight", "edtMinHeight", tr("Set minimum height to:"), "100"},
          std::tuple{"cbMaxHeight", "edtMaxHeight", tr("Set maximum height to:"), "1024"},
          std::tuple{"cbMinWidth", "edtMinWidth", tr("Set minimum width to:"), "100"},
          std::tuple{"cbMaxWidth", "edtMaxWidth", tr("Set maximum width to:"), "1280"}}) {
      QLineEdit* e = MakeEdit(edit, QString::fromLatin1(value), p);
      e->setMaximumWidth(90);
      dims->addWidget(MakeCheck(box, caption, false, p), line, 0);
      dims->addWidget(e, line, 1);
      dims->addWidget(MakeLabel("", tr("Pixels"), p), line, 2);
      ++line;
    }
    dims->setColumnStretch(3, 1);
    v->addLayout(dims);
    v->addWidget(
        MakeCheck("cbBanners", tr("Do not download pictures with size like banners, advertisements"), false, p));
  }
  // The controls of every page but the empty one stand at its top.
  for (int i = 0; i < kOptionsPageCount; ++i) {
    // The empty page gets no stretch, so its single label may use the whole height.
    if (i != kOptionsEmpty) pages[i]->addStretch(1);
  }

  // Each radio group is exclusive on its own, whatever its parent.
  for (const TRadioValue& radio : kRadioValues) {
    // The radio's code serves as the button's id in the group. The group also makes sure that
    // checking one button clears the others, which ReadValues relies on when it checks a single
    // button per row.
    auto* group = new QButtonGroup(this);
    for (const auto& [name, code] : radio.Buttons) group->addButton(Control<QRadioButton>(name), code);
  }
}

// Connects the signals once, at the end of construction. Controls are looked up by name here, so
// the pages and the bottom buttons must already be built.
void TOptionDlg::ConnectHandlers() {
  connect(optionsTree_, &QTreeWidget::currentItemChanged, this, Shielded([this] { OptionsTreeChange(); }));
  connect(Control<QPushButton>("btnOK"), &QPushButton::clicked, this, Shielded([this] { btnOKClick(); }));
  connect(Control<QPushButton>("btnHelp"), &QPushButton::clicked, this, Shielded([this] { btnHelpClick(); }));
  connect(Control<QPushButton>("btnCheckNow"), &QPushButton::clicked, this, Shielded([this] { btnCheckNowClick(); }));
  // The numeric boxes, checked as they change.
  for (auto [edit, upDown] : {std::pair{"edtChannels", "udChannels"}, std::pair{"edtTimeout", "udTimeout"},
                              std::pair{"edtRetries", "udRetries"}}) {
    QLineEdit* box = Control<QLineEdit>(edit);
    TUpDown* spin = Control<TUpDown>(upDown);
    // Text that is no plain integer is replaced by the up-down's position at that moment. An empty
    // box is left alone while the user types.
    connect(box, &QLineEdit::textChanged, this, [box, spin] { CheckIntegerEdit(box, spin->Position()); });
  }
  QLineEdit* pause = Control<QLineEdit>("edtPause");
  // The pause has no up-down to take a number from, so bad text becomes 0.
  connect(pause, &QLineEdit::textChanged, this, [pause] { CheckIntegerEdit(pause, 0); });
  // Enabled controls follow the boxes and buttons they depend on.
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
    // The search also returns the push buttons, which have no lasting state to follow. New check
    // boxes and radio buttons are picked up here by themselves; only their rule in SyncEnabled has
    // to be written.
    if (qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr) {
      connect(button, &QAbstractButton::toggled, this, [this] { SyncEnabled(); });
    }
  }
  QCheckBox* tray = Control<QCheckBox>("cbxRunSysTray");
  // Uses clicked and not toggled: clicked answers the user, while setChecked in ReadValues does
  // not raise it. Turning the tray off by hand thus clears the "X" button option, and loading the
  // settings leaves it as stored.
  connect(tray, &QCheckBox::clicked, this, [this, tray] {
    if (!tray->isChecked()) Control<QCheckBox>("cbxXMinButton")->setChecked(false);
  });
  connect(Control<QSlider>("tbrNVCheck"), &QSlider::valueChanged, this, [this] { RefreshIntervalLabel(); });
  connect(Control<QSlider>("tbrSlideshowPause"), &QSlider::valueChanged, this, [this] { RefreshSlideShowLabel(); });
  connect(Control<QPushButton>("btnBrowseDDir"), &QPushButton::clicked, this, Shielded([this] {
            BrowseFolder("edtDDir", kTextDownloadDirectory, "Download directory", kTextSelectDownloadDirectory,
                         "Select download directory");
            // Setting the text from code does not raise editingFinished, so the free space has to
            // be refreshed here.
            RefreshFreeSpace();
          }));
  connect(Control<QPushButton>("btnBrowseTempDir"), &QPushButton::clicked, this, Shielded([this] {
            BrowseFolder("edtTempDir", kTextTempDirectory, "Temporary directory", kTextSelectTempDirectory,
                         "Select temporary directory");
          }));
  connect(Control<QPushButton>("btnBrowsePDir"), &QPushButton::clicked, this, Shielded([this] {
            BrowseFolder("edtPDir", kTextProjectsDirectory, "Projects directory", kTextSelectProjectsDirectory,
                         "Select projects directory");
          }));
  QLineEdit* ddir = Control<QLineEdit>("edtDDir");
  // Raised when Enter is pressed or the focus leaves the box, so the disk is not queried at each
  // typed character.
  connect(ddir, &QLineEdit::editingFinished, this, [this] { RefreshFreeSpace(); });
}

// ----------------------------------------------------------------------------
// Showing.

void TOptionDlg::FormShow() {
  // (The language file's section was applied just before.)
  ReadValues();
  // Needed although toggled is connected to it: loading a value equal to the control's present
  // state raises no signal. The slider labels below are refreshed for the same reason.
  SyncEnabled();
  RefreshSlideShowLabel();
  RefreshIntervalLabel();
  RefreshFreeSpace();
  for (TUpDown* upDown : findChildren<TUpDown*>()) {
    // Gives each up-down the natural height of its edit, so the two line up in a row.
    if (upDown->Associate() != nullptr) upDown->setFixedHeight(upDown->Associate()->sizeHint().height());
  }
  optionsTree_->expandAll();
  // The first child of the first node is "Connection". Changing the current item runs
  // OptionsTreeChange, which brings up the page and sets the caption.
  optionsTree_->setCurrentItem(optionsTree_->topLevelItem(0)->child(0));
  optionsTree_->setFocus(Qt::OtherFocusReason);
}

// Fills the controls from the settings, using a default for each missing value. StoreValues is the
// counterpart: names, units and codes have to agree between the two.
void TOptionDlg::ReadValues() {
  // Connection.
  const int32_t channels = ReadSettingDWord("Channels", 10);
  // StoreValues takes the number from the edit and not from the up-down, so the text has to be set
  // along with the position.
  Control<TUpDown>("udChannels")->SetPosition(channels);
  Control<QLineEdit>("edtChannels")->setText(QString::number(channels));
  // Stored in milliseconds, shown in whole seconds. 30000 shows as 30; 12500 shows as 12, and OK
  // then stores 12000.
  const int32_t timeout = ReadSettingDWord("Timeout", 30000) / 1000;
  Control<TUpDown>("udTimeout")->SetPosition(timeout);
  Control<QLineEdit>("edtTimeout")->setText(QString::number(timeout));
  Control<QLineEdit>("edtPause")->setText(QString::number(ReadSettingDWord("Pause", 0)));
  const int32_t retries = ReadSettingDWord("Retries", 1);
  // A number outside 1 to 30000 means that retries are not limited; StoreValues writes -10 for
  // that. The edit is then left as it was, so a usable number is there if the user checks the box.
  const bool limited = retries >= 1 && retries <= 30000;
  Control<QCheckBox>("cbxRetries")->setChecked(limited);
  if (limited) {
    Control<TUpDown>("udRetries")->SetPosition(retries);
    Control<QLineEdit>("edtRetries")->setText(QString::number(retries));
  }
  const QString agent = QString::fromStdString(ReadSettingText("UAgent", "Microsoft Internet Explorer"));
  // The setting holds just the text, not which radio button was chosen, so the choice is worked
  // out from the text. Something typed into the free edit without "MSIE" comes back in the combo
  // box.
  if (agent.contains(QLatin1String(kAgentMark))) {
    Control<QRadioButton>("rbtUA2")->setChecked(true);
    Control<QLineEdit>("edtUAgent")->setText(agent);
  } else {
    Control<QRadioButton>("rbtUA1")->setChecked(true);
    auto* agents = Control<QComboBox>("cbUAgents");
    const int index = agents->findText(agent);
    // findText gives -1 for an agent that is not in the list; it is then shown as typed text, so
    // OK stores it again unchanged.
    if (index >= 0) {
      agents->setCurrentIndex(index);
    } else {
      agents->setEditText(agent);
    }
  }

  for (const TCheckValue& check : kCheckValues) {
    // The comparison is with 1 exactly, so a stored 2 counts as unchecked and OK turns it into 0.
    Control<QCheckBox>(check.Control)->setChecked(ReadSettingDWord(check.Value, check.Default) == 1);
  }
  for (const TRadioValue& radio : kRadioValues) {
    const int32_t code = ReadSettingDWord(radio.Value, radio.Default);
    // Starts with the button for unknown codes and is overwritten when a code matches, so one
    // button is checked in either case.
    const char* shown = radio.Otherwise;
    for (const auto& [name, value] : radio.Buttons) {
      if (value == code) shown = name;
    }
    Control<QRadioButton>(shown)->setChecked(true);
  }

  // Proxy Server.
  Control<QLineEdit>("edtAddress")->setText(QString::fromStdString(ReadSettingText("ProxyAddress", "")));
  Control<QLineEdit>("edtPort")->setText(QString::number(ReadSettingDWord("ProxyPort", 0)));
  Control<QLineEdit>("edtUsername")->setText(QString::fromStdString(ReadSettingText("ProxyUsername", "")));
  // The setting holds the password as Base64 text, which StoreValues produces; both ends must use
  // the same form.
  Control<QLineEdit>("edtPassword")
      ->setText(QString::fromStdString(foundation::Base64Decode(ReadSettingText("ProxyPassword", ""))));

  // Advanced.
  Control<QSlider>("tbrNVCheck")->setValue(ReadSettingDWord("NVCheck", 6));

  // File Locations.
  Control<QLineEdit>("edtDDir")->setText(QString::fromStdString(ReadSettingText("DDir", DefaultDownloadFolder)));
  // The system's temporary folder, expanded and ended with a delimiter, is the value shown when
  // "TempDir" has not been stored.
  const std::string temp =
      WithSeparator(foundation::WideToUtf8(foundation::ExpandActualPathName(foundation::WideGetTempFolder())));
  Control<QLineEdit>("edtTempDir")->setText(QString::fromStdString(ReadSettingText("TempDir", temp)));
  Control<QLineEdit>("edtPDir")->setText(QString::fromStdString(ReadSettingText("PDir", DefaultProjectsFolder)));
  const int32_t spaceLimit = ReadSettingDWord("DSpaceLimit", 5);
  Control<TUpDown>("udDSpaceLimit")->SetPosition(spaceLimit);
  Control<QLineEdit>("edtDSpaceLimit")->setText(QString::number(spaceLimit));

  // View.
  Control<QSlider>("tbrSlideshowPause")->setValue(ReadSettingDWord("SlideShowPause", 30) / 5);

  // Default settings, Target types, Filters.
  ReadDefaultProjectValues(DefaultProjectControls());
}

// Works out each dependent control from the present state of the boxes and buttons, so it can run
// at any time and as often as needed. Disabling does not clear a control, and StoreValues saves
// disabled values as well, so switching the proxy off keeps its address.
void TOptionDlg::SyncEnabled() {
  // Reads through the common base class, so the same helper serves check boxes and radio buttons.
  const auto checked = [this](const char* name) { return Control<QAbstractButton>(name)->isChecked(); };
  const auto enable = [this](std::initializer_list<const char*> names, bool on) {
    for (const char* name : names) Control<QWidget>(name)->setEnabled(on);
  };
  enable({"edtRetries", "udRetries"}, checked("cbxRetries"));
  enable({"cbUAgents"}, checked("rbtUA1"));
  enable({"edtUAgent"}, checked("rbtUA2"));
  // Kept in a variable because it also takes part in the rule for the user name and password,
  // which asks for a proxy that is neither SOCKS4 nor User@Site.
  const bool proxy = checked("cbxUseProxy");
  enable({"cbxNTLM", "rbtHTTP", "rbtSOCKS4", "rbtSOCKS5", "rbtUserSite", "rbtRTSP", "lblAddress", "edtAddress",
          "lblPort", "edtPort"},
         proxy);
  // SOCKS4 and User@Site carry no password.
  enable({"lblUsername", "edtUsername", "lblPassword", "edtPassword"},
         proxy && !checked("rbtSOCKS4") && !checked("rbtUserSite"));
  enable({"cbxXMinButton"}, checked("cbxRunSysTray"));
  enable({"tbrNVCheck"}, checked("cbxEvery"));
  enable({"cbxConfirmActD"}, checked("cbxConfirmExit"));
  enable({"edtMask"}, checked("rbMask"));
  enable({"edtDepth", "udDepth"}, checked("cbDepth"));
  enable({"edtOther"}, checked("cbOther"));
  enable({"edtMinSize", "udMinSize"}, checked("cbMinSize"));
  enable({"edtMaxSize", "udMaxSize"}, checked("cbMaxSize"));
  enable({"edtMinHeight"}, checked("cbMinHeight"));
  enable({"edtMaxHeight"}, checked("cbMaxHeight"));
  enable({"edtMinWidth"}, checked("cbMinWidth"));
  enable({"edtMaxWidth"}, checked("cbMaxWidth"));
}

void TOptionDlg::RefreshIntervalLabel() {
  // Position 6 gives "Every 30 Day(s)" when the fallback texts are used.
  Control<QLabel>("lblNVInterval")
      ->setText(Text(kTextEvery, "Every") + QLatin1Char(' ') +
                QString::number(CheckIntervalDays(Control<QSlider>("tbrNVCheck")->value())) + QLatin1Char(' ') +
                Text(kTextDays, "Day(s)"));
}

void TOptionDlg::RefreshSlideShowLabel() {
  Control<QLabel>("lblSlideshowPause")
      ->setText(QString::number(ChosenSlideShowSeconds()) + QLatin1Char(' ') + Text(kTextSeconds, "Second(s)"));
}

void TOptionDlg::RefreshFreeSpace() {
  const std::string folder = Control<QLineEdit>("edtDDir")->text().toStdString();
  // A folder that does not exist keeps the previous figure.
  if (folder.empty() || !foundation::WideDirectoryExists(foundation::Utf8ToWide(folder))) return;
  const int64_t free = platform::DiskFreeSpace(folder);
  // A negative result means the space could not be determined; the last figure stays, as it does
  // for a missing folder.
  if (free < 0) return;
  // Bytes to units of 1024 x 1024, rounded down: 5000000000 bytes show as 4768.
  Control<QLineEdit>("edtFreeSpace")->setText(QString::number(free / 1048576));
}

void TOptionDlg::BrowseFolder(const char* editName, int labelText, const char* labelFallback, int titleText,
                              const char* titleFallback) {
  QLineEdit* edit = Control<QLineEdit>(editName);
  std::string path;
  // The edit's present text goes in as the last argument, and the edit changes only if the call
  // returns true, so cancelling leaves the folder as it was.
  if (BrowseDirectory(this, Text(labelText, labelFallback).toStdString(), Text(titleText, titleFallback).toStdString(),
                      path, kBrowseRootDrivesToo, edit->text().toStdString())) {
    edit->setText(QString::fromStdString(path));
  }
}

// ----------------------------------------------------------------------------
// Pages.

void TOptionDlg::OptionsTreeChange() {
  QTreeWidgetItem* node = optionsTree_->currentItem();
  // There can be no current item, for instance when a tree is cleared; the page shown then stays.
  if (node == nullptr) return;
  const QString text = node->text(0);
  // Checked before the captions are searched, because no page bears this caption. The comparison
  // ignores case and uses the numbered text, so the node's translation and that text have to
  // agree.
  if (text.toLower() == Text(kTextInternet, "Internet").toLower()) {
    captionBar_->setText(text);
    notebook_->setCurrentIndex(kOptionsEmpty);
    return;
  }
  int page = -1;
  for (int i = 0; i < notebook_->count() && page < 0; ++i) {
    // The comparison is exact, and the first page with this caption wins. Captions therefore need
    // to differ from one another in each language.
    if (notebook_->widget(i)->windowTitle() == text) page = i;
  }
  // Reached when the node's text is no page caption, as when a translation names the two
  // differently; the number from BuildTree then decides.
  if (page < 0) page = node->data(0, Qt::UserRole).toInt();
  // The empty page and numbers outside the notebook leave both the page and the caption bar as
  // they are. User data that holds no number reads as 0.
  if (page <= kOptionsEmpty || page >= notebook_->count()) return;
  notebook_->setCurrentIndex(page);
  // A child node shows its parent too, as in "Internet - Speed", while a top node such as
  // "Advanced" shows its own text alone.
  const bool leaf = node->childCount() == 0 && node->parent() != nullptr;
  captionBar_->setText(leaf ? node->parent()->text(0) + QStringLiteral(" - ") + text : text);
}

// ----------------------------------------------------------------------------
// Storing.

void TOptionDlg::btnOKClick() {
  // The values are stored before the result is set, so they are in the settings by the time the
  // dialog reports mrOk.
  StoreValues();
  SetModalResult(mrOk);
}

void TOptionDlg::btnHelpClick() {
  bool callHelp = true;
  ShowHelpTopic(this, kHelpOptions, callHelp);
}

void TOptionDlg::btnCheckNowClick() {
  // The handler is optional, and without one the button does nothing.
  if (OnCheckNow) OnCheckNow();
}

// Collects the values of the whole dialog, whichever page is showing, and writes them together.
// Numbers are brought into their limits here without a message to the user.
void TOptionDlg::StoreValues() {
  // One change of the store for all of them.
  TSettingsBatch batch;
  // Connection.
  batch.DWord("Channels", static_cast<uint32_t>(ChosenChannels()));
  // Seconds back to milliseconds. The limit of 30000 gives 30000000, which still fits 32 bits; a
  // higher limit has to keep the product within that.
  batch.DWord("Timeout", static_cast<uint32_t>(StoredInteger(Control<QLineEdit>("edtTimeout"), 30, 10, 30000) * 1000));
  batch.DWord("Pause", static_cast<uint32_t>(StoredInteger(Control<QLineEdit>("edtPause"), 0, 0)));
  // An unchecked box is stored as -10, which ReadValues takes as no limit because it lies outside
  // 1 to 30000. The number in the edit is not kept in that case.
  const int32_t retries = Control<QCheckBox>("cbxRetries")->isChecked()
                              ? StoredInteger(Control<QLineEdit>("edtRetries"), 10, 1, 30000)
                              : -10;
  batch.DWord("Retries", static_cast<uint32_t>(retries));
  // The combo box is editable, so its current text may be something typed and not a list entry.
  batch.Text("UAgent", (Control<QRadioButton>("rbtUA1")->isChecked() ? Control<QComboBox>("cbUAgents")->currentText()
                                                                     : Control<QLineEdit>("edtUAgent")->text())
                           .toStdString());

  for (const TCheckValue& check : kCheckValues) {
    batch.DWord(check.Value, Control<QCheckBox>(check.Control)->isChecked() ? 1 : 0);
  }
  for (const TRadioValue& radio : kRadioValues) {
    for (const auto& [name, value] : radio.Buttons) {
      // The group is exclusive, so at most one button of a row writes its code. If none were
      // checked, the stored code would stay as it is.
      if (Control<QRadioButton>(name)->isChecked()) batch.DWord(radio.Value, static_cast<uint32_t>(value));
    }
  }

  // Proxy Server: a port that is no port stores the usual proxy port.
  batch.Text("ProxyAddress", Control<QLineEdit>("edtAddress")->text().toStdString());
  const std::optional<int64_t> port = PlainInteger(Control<QLineEdit>("edtPort")->text());
  // "70000", "08080" and an empty box all give 808, the second because PlainInteger refuses
  // leading zeros. Port 0 is accepted, which is also what ReadValues shows when nothing is stored.
  batch.DWord("ProxyPort", static_cast<uint32_t>(port && *port >= 0 && *port <= 65535 ? *port : 808));
  batch.Text("ProxyUsername", Control<QLineEdit>("edtUsername")->text().toStdString());
  batch.Text("ProxyPassword", foundation::Base64Encode(Control<QLineEdit>("edtPassword")->text().toStdString()));

  // Advanced.
  batch.DWord("NVCheck", static_cast<uint32_t>(Control<QSlider>("tbrNVCheck")->value()));

  // File Locations: an empty box keeps the folder stored before.
  for (auto [edit, value] :
       {std::pair{"edtDDir", "DDir"}, std::pair{"edtTempDir", "TempDir"}, std::pair{"edtPDir", "PDir"}}) {
    // Blanks at both ends are removed first, so a box holding nothing but blanks counts as empty.
    const std::string folder = Control<QLineEdit>(edit)->text().trimmed().toStdString();
    // Folders are stored with the delimiter at the end, so "D:\Media" is stored as "D:\Media\"
    // where the backslash is the path delimiter.
    if (!folder.empty()) batch.Text(value, WithSeparator(folder));
  }
  batch.DWord("DSpaceLimit", static_cast<uint32_t>(StoredInteger(Control<QLineEdit>("edtDSpaceLimit"), 5, 0)));

  // View.
  batch.DWord("SlideShowPause", static_cast<uint32_t>(ChosenSlideShowSeconds()));

  // Default settings, Target types, Filters.
  StoreDefaultProjectValues(DefaultProjectControls(), batch);
  // Comes last, after StoreDefaultProjectValues has added its values to the same batch.
  batch.Write();
}

// ----------------------------------------------------------------------------
// What the Options command applies.

int32_t TOptionDlg::ChosenThumbSizeIndex() const {
  // Returns the codes that the "ThumbSize" row of kRadioValues stores, with large as 0. The two
  // have to be changed together.
  if (Control<QRadioButton>("rbtThumbSmall")->isChecked()) return 2;
  if (Control<QRadioButton>("rbtThumbMedium")->isChecked()) return 1;
  return 0;
}

int32_t TOptionDlg::ChosenSlideShowSeconds() const {
  // The slider counts steps of five seconds, so 6 gives 30. ReadValues divides by 5 and drops the
  // rest: a stored 12 puts the slider at 2, and OK then stores 10.
  return Control<QSlider>("tbrSlideshowPause")->value() * 5;
}

bool TOptionDlg::ChosenRunSysTray() const {
  return Control<QCheckBox>("cbxRunSysTray")->isChecked();
}

bool TOptionDlg::ChosenShowPictures() const {
  return Control<QCheckBox>("cbxShowPictures")->isChecked();
}

int32_t TOptionDlg::ChosenChannels() const {
  // StoreValues uses this too, so the number applied after the dialog is the one that was stored,
  // even if the box held something outside 1 to 500.
  return StoredInteger(Control<QLineEdit>("edtChannels"), 10, 1, 500);
}

// This and the two folder getters below return the text as it stands in the box. Unlike the stored
// folder it is not trimmed, gets no delimiter added and may be empty.
QString TOptionDlg::ChosenTempDir() const {
  return Control<QLineEdit>("edtTempDir")->text();
}

QString TOptionDlg::ChosenDownloadDir() const {
  return Control<QLineEdit>("edtDDir")->text();
}

QString TOptionDlg::ChosenProjectsDir() const {
  return Control<QLineEdit>("edtPDir")->text();
}

}  // namespace vt::ui
