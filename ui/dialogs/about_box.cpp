#include "ui/dialogs/about_box.h"

#include <sys/stat.h>

#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/product_pictures.h"

namespace vt::ui {

namespace {

// The pictures at top and bottom leave 351 - 72 - 18 = 261 pixels of height for the about box's
// body and 428 - 76 - 40 = 312 for the viewer's panel.
constexpr QSize kAboutSize{444, 351};
constexpr QSize kOfferSize{450, 428};
constexpr int kAboutTopHeight = 72;
constexpr int kAboutBottomHeight = 18;
constexpr int kViewerTopHeight = 76;
constexpr int kViewerBottomHeight = 40;
constexpr int kTextClose = 186;
// Red 0, green 0, blue 128. QColor's constructor from a QRgb ignores the alpha byte, so the 0
// there still gives an opaque colour.
constexpr QRgb kLinkColour = 0x000080;
constexpr char kMailPrefix[] = "mailto:";
constexpr char kSubjectKey[] = "?Subject=";
// TdlgAbout::FormShow searches the description for this exact word, so kDescription or a
// translation must contain it for the title to be put in.
constexpr char kProductWord[] = "Vistrel";
constexpr char kFirstCopyrightYear[] = "2006";
constexpr char kDescription[] =
    "Vistrel can download media from external sites to your local drive and manage them. "
    "After that you can use this media for other purposes.";

constexpr char kLicence[] = R"(<h3>Licence agreement</h3>
<p>This agreement is between you and Quorvane, the maker of Vistrel. By installing or using Vistrel
you accept it.</p>
<ol>
<li><b>Use.</b> You may install and use Vistrel on any number of computers that you own or control.</li>
<li><b>Your downloads.</b> Vistrel fetches what you point it at. You alone answer for respecting the
rights of the owners of the pages and media you download, and the terms of the sites you visit.</li>
<li><b>Copies.</b> You may give unchanged copies of the installation package to others, free of
charge. You may not sell Vistrel or pass it off as your own work.</li>
<li><b>No warranty.</b> Vistrel is provided "as is", without warranty of any kind. Quorvane is not
liable for any loss of data, profit or time that comes from using it, as far as the law allows.</li>
<li><b>End.</b> This agreement ends when you break it; you then remove every copy of Vistrel.</li>
</ol>
<p>Questions: write to info@quorvane.example or visit http://vistrel.quorvane.example/</p>)";

// The viewer test looks for "Version 1.8, build 717" in this text, so the heading and the test
// change together.
constexpr char kReleaseNotes[] = R"(<h3>Release notes</h3>
<h4>Version 1.8, build 717</h4>
<ul>
<li>Projects keep their settings and statistics in one small file and their results in a project
archive; backups take the saved files with them.</li>
<li>The quick-download panel makes a project from the page shown in one click.</li>
<li>Thumbnails appear as they are made; the picture viewer fits, zooms and plays slide shows.</li>
<li>Languages are switched from the View menu at once, right-to-left languages included.</li>
<li>The window can hide in the notification area and keep downloading.</li>
<li>Three colour schemes and text labels under the toolbar buttons.</li>
</ul>
<p>Known limits: Flash movies are shown as placeholders.</p>)";

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  return label;
}

// Gives a label only the look of a link. It holds no anchor, so a click does nothing until a
// TClickFilter is attached.
QLabel* MakeLink(QWidget* parent, const char* name, const QString& text) {
  QLabel* link = MakeLabel(parent, name, text);
  link->setWordWrap(false);
  QFont font = link->font();
  font.setUnderline(true);
  link->setFont(font);
  QPalette navy = link->palette();
  navy.setColor(QPalette::WindowText, QColor(kLinkColour));
  link->setPalette(navy);
  link->setCursor(Qt::PointingHandCursor);
  return link;
}

QLabel* MakePicture(QWidget* parent, const char* name, TProductPicture kind, QSize size) {
  QLabel* picture = MakeLabel(parent, name);
  picture->setWordWrap(false);
  picture->setFixedSize(size);
  picture->setPixmap(ProductPicture(kind, size));
  return picture;
}

// stat() follows symbolic links, so a link to a regular file counts; a folder or a failed stat()
// gives false.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void SetWhite(QWidget& widget) {
  QPalette white = widget.palette();
  white.setColor(QPalette::Window, Qt::white);
  widget.setPalette(white);
  widget.setAutoFillBackground(true);
}

// Runs `click` when `label` is clicked with the left button.
class TClickFilter : public QObject {
 public:
  // The label becomes the filter's parent and deletes it, so callers can use new and keep no
  // pointer. Whatever the callback captures must live as long as the label.
  TClickFilter(QLabel* label, std::function<void()> click) : QObject(label), click_(std::move(click)) {
    label->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // A click counts on release. Returning false lets the label handle its other events, painting
    // included.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    click_();
    return true;
  }

 private:
  std::function<void()> click_;
};

}  // namespace

const char* LicenceDocument() {
  return kLicence;
}

const char* ReleaseNotesDocument() {
  return kReleaseNotes;
}

// The range is not shortened for the first year: 2006 gives "2006-2006", 2026 gives "2006-2026".
std::string CopyrightText(int year) {
  return std::string("Copyright \u00A9 ") + kFirstCopyrightYear + "-" + std::to_string(year) +
         " Quorvane. All rights reserved.";
}

void OpenMakerWebSite(const std::string& programFolder) {
  // No separator is added here: "/opt/app" without its slash would look for "/opt/appWebSite.url".
  const std::string shortcut = programFolder + kWebSiteShortcut;
  // The file is looked up on each call, so one that appears or goes away while the program runs is
  // noticed at the next click.
  Prompt().ShellOpen(FileExists(shortcut) ? shortcut : kMakerWebAddress);
}

// The label goes in whole, trailing blank included: one ending in "1.8.717 " gives a subject
// ending in "1.8.717%20".
std::string MailLinkTarget(const std::string& versionLabel) {
  return std::string(kMailPrefix) + kMakerInfoAddress + kSubjectKey + foundation::EncodeSpaces(versionLabel);
}

// ----------------------------------------------------------------------------
// TdlgOffer

TdlgOffer::TdlgOffer(QWidget* parent) : TDesktopForm(QStringLiteral("dlgOffer"), parent) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(kOfferSize);
  SetWhite(*this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  image2_ = MakePicture(this, "Image2", TProductPicture::kViewerTop, {kOfferSize.width(), kViewerTopHeight});
  layout->addWidget(image2_);
  panel2_ = new QWidget(this);
  panel2_->setObjectName(QStringLiteral("Panel2"));
  auto* panelLayout = new QVBoxLayout(panel2_);
  panelLayout->setContentsMargins(8, 8, 8, 4);
  reOffer_ = new QTextBrowser(panel2_);
  reOffer_->setObjectName(QStringLiteral("reOffer"));
  reOffer_->setReadOnly(true);
  // Links are shown as such but never followed.
  reOffer_->setOpenLinks(false);
  reOffer_->setOpenExternalLinks(false);
  reOffer_->setFrameShape(QFrame::NoFrame);
  panelLayout->addWidget(reOffer_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK_ = new QPushButton(tr("I &Agree"), panel2_);
  btnOK_->setObjectName(QStringLiteral("btnOK"));
  btnOK_->setDefault(true);
  btnCancel_ = new QPushButton(tr("&Cancel"), panel2_);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnOK_);
  buttons->addWidget(btnCancel_);
  panelLayout->addLayout(buttons);
  layout->addWidget(panel2_, 1);
  image3_ = MakePicture(this, "Image3", TProductPicture::kViewerBottom, {kOfferSize.width(), kViewerBottomHeight});
  layout->addWidget(image3_);
  // ShowDocument hides Cancel and relabels this button, so the viewer's Close button yields mrOk
  // as well.
  SetButtonModalResult(btnOK_, mrOk);
  SetButtonModalResult(btnCancel_, mrCancel);
  // The document can't be loaded in the constructor, because callers set ViewerMode and Document
  // on the finished object.
  OnShow = [this] { FormShow(); };
}

void TdlgOffer::FormShow() {
  if (!ViewerMode) return;
  reOffer_->setHtml(QString::fromStdString(Document));
  reOffer_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  reOffer_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

std::string TdlgOffer::PlainText() const {
  // Returns the text without its tags, "<h3>Release notes</h3>" as "Release notes". Until FormShow
  // has loaded a document there is nothing to return.
  return reOffer_->toPlainText().toStdString();
}

// ----------------------------------------------------------------------------
// TdlgAbout

TdlgAbout::TdlgAbout(const std::string& versionText, const std::string& programFolder, QWidget* parent)
    : TDesktopForm(QStringLiteral("dlgAbout"), parent), programFolder_(programFolder) {
  // Replaces the whole set of flags. CustomizeWindowHint with only a title asks for no close
  // button or system menu, so the box is left through Close or Esc.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(kAboutSize);
  SetWhite(*this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(MakePicture(this, "Image1", TProductPicture::kAboutTop, {kAboutSize.width(), kAboutTopHeight}));

  auto* body = new QVBoxLayout;
  body->setContentsMargins(20, 12, 20, 8);
  body->setSpacing(6);
  // kProductNameText ends in a blank, so the version follows directly. Label5Click reads this
  // label back, so changing its text also changes the mail's subject.
  verLabel_ = MakeLabel(this, "VerLabel", QString::fromStdString(kProductNameText + versionText));
  QFont bold = verLabel_->font();
  bold.setBold(true);
  verLabel_->setFont(bold);
  // Left empty here; FormShow writes the line, so the year is the one at the time of showing.
  copyright_ = MakeLabel(this, "lblVCopyright");
  descr_ = MakeLabel(this, "lblDescr", QString::fromLatin1(kDescription));
  siteInfo_ = MakeLabel(this, "lblSiteInfo", tr("For the latest information, visit our Web site at:"));
  webLink_ = MakeLink(this, "Label2", QString::fromLatin1(kMakerWebAddress));
  auto* mailInfo = MakeLabel(this, "Label4", tr("Please feel free to write us if you have questions:"));
  mailLink_ = MakeLink(this, "Label5", QString::fromLatin1(kMakerInfoAddress));
  // The order of this list is the order on screen, from top to bottom.
  for (QWidget* part :
       std::initializer_list<QWidget*>{verLabel_, copyright_, descr_, siteInfo_, webLink_, mailInfo, mailLink_}) {
    body->addWidget(part);
  }
  body->addStretch();
  auto* buttons = new QHBoxLayout;
  releaseNotes_ = new QPushButton(tr("Release &Notes"), this);
  releaseNotes_->setObjectName(QStringLiteral("btnReleaseNotes"));
  licence_ = new QPushButton(tr("&License"), this);
  licence_->setObjectName(QStringLiteral("btnLicense"));
  close_ = new QPushButton(tr("Close"), this);
  close_->setObjectName(QStringLiteral("btnClose"));
  close_->setDefault(true);
  buttons->addWidget(releaseNotes_);
  buttons->addWidget(licence_);
  buttons->addStretch();
  buttons->addWidget(close_);
  body->addLayout(buttons);
  layout->addLayout(body, 1);
  layout->addWidget(
      MakePicture(this, "Image2", TProductPicture::kAboutBottom, {kAboutSize.width(), kAboutBottomHeight}));

  SetButtonModalResult(close_, mrOk);
  connect(releaseNotes_, &QPushButton::clicked, this, Shielded([this] { btnReleaseNotesClick(); }));
  connect(licence_, &QPushButton::clicked, this, Shielded([this] { btnLicenseClick(); }));
  new TClickFilter(webLink_, Shielded([this] { Label2Click(); }));
  new TClickFilter(mailLink_, Shielded([this] { Label5Click(); }));
  OnShow = [this] { FormShow(); };
}

void TdlgAbout::FormShow() {
  // A translated description names the product as the program calls itself.
  const QString title = QString::fromStdString(ProductTitle()).trimmed();
  QString text = descr_->text();
  // The check keeps a repeated show from replacing again: with the word "App" and the title "Big
  // App", the text would otherwise grow to "Big Big App".
  if (!text.contains(title)) text.replace(QString::fromLatin1(kProductWord), title);
  descr_->setText(text);
  copyright_->setText(QString::fromStdString(CopyrightText(QDate::currentDate().year())));
}

void TdlgAbout::reject() {
  // Qt's dialogs turn Esc into reject(). Setting mrOk in place of the inherited handling gives
  // callers the same result as the Close button.
  SetModalResult(mrOk);
}

void TdlgAbout::Label2Click() {
  OpenMakerWebSite(programFolder_);
}

void TdlgAbout::Label5Click() {
  Prompt().ShellOpen(MailLinkTarget(verLabel_->text().toStdString()));
}

void TdlgAbout::ShowDocument(QPushButton* button, const char* document) {
  auto viewer = MakeForm<TdlgOffer>(this);
  // Both fields must be set before ShowDialog, because FormShow reads them when the viewer is
  // shown. Without ViewerMode it returns at once and the page stays empty.
  viewer->ViewerMode = true;
  viewer->Document = document;
  // The caption follows the button, in whatever language it is: "Release &Notes" loses its
  // shortcut mark and becomes "Release Notes".
  viewer->setWindowTitle(button->text().remove(QLatin1Char('&')));
  // The button was built as "I Agree", which makes no sense for a text that is only read; "Close"
  // is passed as the fallback wording.
  viewer->btnOK()->setText(QString::fromStdString(foundation::UITextOr(kTextClose, "Close")));
  viewer->btnCancel()->hide();
  Prompt().ShowDialog(*viewer);
}

void TdlgAbout::btnLicenseClick() {
  ShowDocument(licence_, kLicence);
}

void TdlgAbout::btnReleaseNotesClick() {
  ShowDocument(releaseNotes_, kReleaseNotes);
}

}  // namespace vt::ui
