/*
 * Draws the quick-download panel's background, lays its controls over it and decides when and
 * where it is seen. Construction has a fixed order: the background is drawn first, then the
 * controls are built, and the mask is cut from the finished background. Calls from the window and
 * load events of the web view meet in panelVisible_, which says whether the panel is wanted;
 * whether the widget is really visible also depends on the browser page being shown. The ticks
 * live in the check boxes and are read anew through Kinds. The rest comes from the callbacks in
 * parts_, and an empty callback has a fallback wherever it is used.
 */
#include "ui/main/browser/browser_panel.h"

#include <unistd.h>

#include <QBitmap>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "foundation/ui/ui_strings.h"
#include "ui/main/browser/travel_log.h"

namespace vt::ui {

namespace {

// Captions: UI text numbers and their built-in English.
struct TCaption {
  int Text;
  const char* Fallback;
};
constexpr TCaption kReady{119, "You are ready to download media files!"};
constexpr TCaption kNavigate{120, "Please navigate to the page that contains them."};
constexpr TCaption kCheck{121, "Check the file types you want to save and click Quick Download."};
constexpr TCaption kMoreSettings{122, "For more settings, click Wizard."};
// The trailing blank is part of the built-in caption, so compare this text trimmed.
constexpr TCaption kImages{123, "Images "};
constexpr TCaption kAudio{124, "Audio"};
constexpr TCaption kVideo{125, "Video"};
constexpr TCaption kFlash{126, "Flash files"};
constexpr TCaption kPrograms{127, "Programs"};
constexpr TCaption kDocuments{128, "Documents"};
constexpr TCaption kQuickDownload{129, "Quick Download"};
constexpr TCaption kWizard{130, "Wizard"};

// The widths of the three pictures at the left and of the one at the right.
constexpr int kImage1Width = 116;
constexpr int kImage2Width = 250;
constexpr int kImage3Width = 84;
constexpr int kImage4Width = 27;
// The corner cut out of the panel through the transparent colour.
constexpr int kCornerRadius = 10;
// The system's edge below the panel, above the status bar.
constexpr int kEdgeHeight = 2;

// Looks the text up at each call and keeps nothing, so a language loaded meanwhile takes effect
// the next time FormShow runs.
QString Caption(const TCaption& caption) {
  return QString::fromStdString(foundation::UITextOr(caption.Text, caption.Fallback));
}

// The size is in pixels and not in points, in step with the fixed pixel geometry of the controls;
// a point size would grow with the screen's resolution and overrun it.
QFont LabelFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  return font;
}

QFont ButtonFont() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  return font;
}

}  // namespace

TBrowserPnl::TBrowserPnl(QWidget& window, TBrowserPanelParts parts)
    : TDesktopForm(QStringLiteral("TBrowserPnl"), &window), window_(window), parts_(std::move(parts)) {
  // A child of the window that floats over the browser, not a window.
  setWindowFlags(Qt::Widget);
  // The same size as the background image, so that the mask and the painted pixmap match the
  // widget pixel for pixel.
  setFixedSize(kBrowserPanelWidth, kBrowserPanelHeight);
  setAttribute(Qt::WA_StyledBackground, false);
  DrawBackground();
  BuildControls();
  // Pixels of exactly this colour are left out of the mask, and the widget neither paints nor
  // takes the mouse there. It needs background_, so DrawBackground must have run.
  setMask(background_.createMaskFromColor(QColor::fromRgb(kPanelTransparentColour), Qt::MaskInColor));
  // FormShow writes to all the captioned controls, so it is hooked up only after BuildControls has
  // made them.
  OnShow = [this] { FormShow(); };
  // Qt does not move a child when its parent is resized, so the panel watches the window's events
  // and places itself.
  window_.installEventFilter(this);
  hide();
}

TBrowserPnl::~TBrowserPnl() {
  window_.removeEventFilter(this);
}

void TBrowserPnl::DrawBackground() {
  QImage image(kBrowserPanelWidth, kBrowserPanelHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  // Smoothed edges would blend the transparent colour with its neighbours. The mask matches one
  // exact colour, so the blended pixels would stay as a pink fringe.
  painter.setRenderHint(QPainter::Antialiasing, false);
  const int h = kBrowserPanelHeight;
  // Image1: the blue field with the download arrow.
  QLinearGradient blue(0, 0, 0, h);
  blue.setColorAt(0, QColor(58, 110, 190));
  blue.setColorAt(1, QColor(24, 60, 130));
  painter.fillRect(0, 0, kImage1Width, h, blue);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  const QPolygon arrow(
      {QPoint(46, 30), QPoint(70, 30), QPoint(70, 60), QPoint(86, 60), QPoint(58, 92), QPoint(30, 60), QPoint(46, 60)});
  painter.drawPolygon(arrow);
  painter.fillRect(30, 98, 56, 6, Qt::white);
  // Image2 and Image3: the text field, from pale blue to white.
  QLinearGradient pale(kImage1Width, 0, kImage1Width + kImage2Width + kImage3Width, 0);
  pale.setColorAt(0, QColor(222, 234, 250));
  pale.setColorAt(1, Qt::white);
  painter.fillRect(kImage1Width, 0, kImage2Width + kImage3Width, h, pale);
  // Image5: the field of the boxes and buttons; Image4: its right edge.
  const int image5Left = kImage1Width + kImage2Width + kImage3Width;
  // The left pictures take 116 + 250 + 84 = 450 pixels and the right edge 27, which leaves 748 -
  // 450 - 27 = 271 for this field.
  painter.fillRect(image5Left, 0, kBrowserPanelWidth - image5Left - kImage4Width, h, Qt::white);
  QLinearGradient edge(kBrowserPanelWidth - kImage4Width, 0, kBrowserPanelWidth, 0);
  edge.setColorAt(0, Qt::white);
  edge.setColorAt(1, QColor(200, 215, 238));
  painter.fillRect(kBrowserPanelWidth - kImage4Width, 0, kImage4Width, h, edge);
  // The frame, and the two upper corners rounded off in the transparent
  // colour.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QColor(24, 60, 130));
  // A one-pixel outline reaches one pixel past the given width and height, hence the - 1: the
  // lines fall on columns 0 and 747 and rows 0 and 126.
  painter.drawRect(0, 0, kBrowserPanelWidth - 1, h - 1);
  const QColor transparent = QColor::fromRgb(kPanelTransparentColour);
  for (const bool left : {true, false}) {
    QPainterPath corner;
    const int x = left ? 0 : kBrowserPanelWidth - kCornerRadius;
    corner.addRect(x, 0, kCornerRadius, kCornerRadius);
    QPainterPath round;
    round.addEllipse(left ? 0 : kBrowserPanelWidth - 2 * kCornerRadius, 0, 2 * kCornerRadius, 2 * kCornerRadius);
    // Fills what lies in the 10-pixel square but outside the circle of 20 pixels across. At the
    // right the square starts at 738 and the circle at 728. This comes after the frame, so the
    // frame's square corners are cut away too.
    painter.fillPath(corner.subtracted(round), transparent);
  }
  painter.end();
  background_ = QPixmap::fromImage(image);
}

void TBrowserPnl::BuildControls() {
  const auto label = [this](const char* name, int left, int top, int width, int height) {
    auto* item = new QLabel(this);
    item->setObjectName(QString::fromLatin1(name));
    item->setFont(LabelFont());
    item->setAttribute(Qt::WA_TranslucentBackground);
    item->setGeometry(left, top, width, height);
    item->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return item;
  };
  label2_ = label("Label2", 120, 14, 270, 18);
  label2_->setStyleSheet(QStringLiteral("font-weight: bold"));
  // Wider than its 237 pixels of old and wrapped: the captions of other
  // languages and other fonts need the room up to the check boxes.
  label3_ = label("Label3", 132, 35, 258, 24);
  label3_->setWordWrap(true);
  label5_ = label("Label5", 132, 58, 229, 33);
  label5_->setWordWrap(true);
  label6_ = label("Label6", 132, 91, 239, 30);
  label6_->setWordWrap(true);
  // The bullets stand beside Label3, Label5 and Label6. Their text is the same in every language,
  // so they get it once here and FormShow leaves them alone.
  for (const auto& [name, top] : {std::pair{"Label1", 36}, std::pair{"Label4", 58}, std::pair{"Label7", 91}}) {
    label(name, 120, top, 10, 16)->setText(QStringLiteral("\u2022"));
  }
  const auto box = [this](const char* name, int left, int top) {
    auto* item = new QCheckBox(this);
    item->setObjectName(QString::fromLatin1(name));
    item->setFont(LabelFont());
    item->setGeometry(left, top, 110, 21);
    // `toggled` also fires when code changes the tick, not just on a click, so the button's state
    // follows either way.
    connect(item, &QCheckBox::toggled, this, [this] { CheckBoxClick(); });
    return item;
  };
  images_ = box("cbxImages", 396, 28);
  flash_ = box("cbxFlash", 504, 28);
  audio_ = box("cbxAudio", 396, 56);
  programs_ = box("cbxPrgs", 504, 56);
  video_ = box("cbxVideo", 396, 84);
  documents_ = box("cbxDocs", 504, 84);
  const auto button = [this](const char* name, int top) {
    auto* item = new QPushButton(this);
    item->setObjectName(QString::fromLatin1(name));
    item->setFont(ButtonFont());
    item->setGeometry(618, top, 99, 23);
    return item;
  };
  quickDownload_ = button("btnQDown", 36);
  quickDownload_->setDefault(true);
  quickDownload_->setEnabled(false);
  wizard_ = button("btnWizard", 72);
  connect(quickDownload_, &QPushButton::clicked, this, Shielded([this] { btnQDownClick(); }));
  connect(wizard_, &QPushButton::clicked, this, Shielded([this] { btnWizardClick(); }));
  // Fills in the captions before the first show. No box is ticked yet, so UpdateQuickDownload
  // stops at its first condition and AddressUsable is not called from the constructor.
  FormShow();
}

void TBrowserPnl::FormShow() {
  label2_->setText(Caption(kReady));
  label3_->setText(Caption(kNavigate));
  label5_->setText(Caption(kCheck));
  label6_->setText(Caption(kMoreSettings));
  images_->setText(Caption(kImages));
  video_->setText(Caption(kVideo));
  audio_->setText(Caption(kAudio));
  flash_->setText(Caption(kFlash));
  programs_->setText(Caption(kPrograms));
  documents_->setText(Caption(kDocuments));
  quickDownload_->setText(Caption(kQuickDownload));
  wizard_->setText(Caption(kWizard));
  UpdateQuickDownload();
  processId_ = static_cast<int32_t>(getpid());
}

void TBrowserPnl::CheckBoxClick() {
  UpdateQuickDownload();
}

void TBrowserPnl::UpdateQuickDownload() {
  // A tick alone is not enough: with Images ticked and AddressUsable returning false the button is
  // disabled. Nothing here watches the address box, so its owner must call this when the address
  // changes.
  quickDownload_->setEnabled(Kinds().Any() && (!parts_.AddressUsable || parts_.AddressUsable()));
}

void TBrowserPnl::btnQDownClick() {
  // Asked again at the click, because the address may have changed since the button was last
  // enabled.
  if (!Kinds().Any() || (parts_.AddressUsable && !parts_.AddressUsable())) return;
  if (parts_.QuickDownload) parts_.QuickDownload();
}

void TBrowserPnl::btnWizardClick() {
  if (parts_.Wizard) parts_.Wizard();
}

TQuickKinds TBrowserPnl::Kinds() const {
  TQuickKinds kinds;
  kinds.Images = images_->isChecked();
  kinds.Flash = flash_->isChecked();
  kinds.Audio = audio_->isChecked();
  kinds.Programs = programs_->isChecked();
  kinds.Video = video_->isChecked();
  kinds.Documents = documents_->isChecked();
  return kinds;
}

void TBrowserPnl::ShowPanel() {
  // Set before the early return below: if the browser page is out of sight, the wish is remembered
  // and BrowserPageChanged(true) shows the panel later.
  panelVisible_ = true;
  Place();
  if (parts_.BrowserPageShown && !parts_.BrowserPageShown()) return;
  // Hidden first, so that the language and the captions are applied again.
  hide();
  show();
  raise();
}

void TBrowserPnl::HidePanel() {
  panelVisible_ = false;
  hide();
}

void TBrowserPnl::BrowserPageChanged(bool browserPageShown) {
  if (!panelVisible_) return;
  if (!browserPageShown) {
    // Plain hide and not HidePanel, which would clear panelVisible_ and keep the panel from
    // returning with the browser page.
    hide();
    return;
  }
  Place();
  show();
  raise();
}

void TBrowserPnl::Place() {
  const int statusBar = parts_.StatusBarHeight ? parts_.StatusBarHeight() : 0;
  // In a window of 1000 x 700 with a status bar of 22, top is 700 - 127 - 22 - 2 - 2 = 547 and
  // left is 252 / 2 = 126. A window narrower than the panel gives a negative left: at 700 it is
  // -24, and both ends are cut off equally.
  const int top = window_.height() - kBrowserPanelHeight - statusBar - kEdgeHeight - 2;
  // Centred; the half of an odd difference rounds toward zero.
  const int left = (window_.width() - kBrowserPanelWidth) / 2;
  move(left, top);
}

bool TBrowserPnl::eventFilter(QObject* watched, QEvent* event) {
  // The window already has its new size when this event arrives, so Place can read it. The event
  // is passed on and not consumed.
  if (watched == &window_ && event->type() == QEvent::Resize) Place();
  return TDesktopForm::eventFilter(watched, event);
}

void TBrowserPnl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, background_);
}

bool TBrowserPnl::IsStartPageAddress(const QUrl& url) const {
  // The qualified name is needed, since the member would otherwise hide the free function of the
  // same name. Without TempFolder no address counts as the start page.
  return parts_.TempFolder && vt::ui::IsStartPageAddress(url.toString().toStdString(), parts_.TempFolder());
}

void TBrowserPnl::FollowBrowser(QWebEngineView* view) {
  view_ = view;
  if (view == nullptr || view->page() == nullptr) return;
  // With `this` as the context the connection ends when the panel is destroyed, even if the page
  // lives on.
  connect(view->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    const bool startPage = IsStartPageAddress(info.url());
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
      // Only the start page acts at the beginning of a load. For other pages the panel stays as it
      // was until the load ends.
      if (startPage) HidePanel();
      return;
    }
    // A stopped load changes nothing. After this line only succeeded and failed loads are left.
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) return;
    // Loaded, or an error page shown in its place.
    if (startPage) {
      HidePanel();
    } else if (!parts_.BrowserPageShown || parts_.BrowserPageShown()) {
      // A load that ends behind the project page does not reach this call and leaves panelVisible_
      // as it was, so a panel that was not wanted before does not appear on the way back.
      ShowPanel();
    }
  });
}

}  // namespace vt::ui
