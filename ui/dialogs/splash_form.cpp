/*
 * Shows the start-up picture and takes it away again. The constructor lays the version label over
 * a full-size picture and wires the ways out: a click, a key and the timeout all end in close().
 * Showing the form starts the timer, and closing stops it and, with FreeOnClose set, asks for the
 * form to be freed.
 */
#include "ui/dialogs/splash_form.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include "ui/dialogs/product_pictures.h"

namespace vt::ui {

namespace {

constexpr int kVersionPixelSize = 13;
constexpr QRgb kVersionColour = 0x00C000;
// The version's place on the picture.
constexpr QRect kVersionPlace{20, 190, 322, 24};

}  // namespace

// On a 1920 x 1080 screen this gives left (1920 − 362) / 2 = 779 and top (1080 − 227) / 4 = 213,
// the division dropping the remainder.
QPoint SplashPlace(QSize screen) {
  return {(screen.width() - kSplashSize.width()) / 2, (screen.height() - kSplashSize.height()) / 4};
}

TdlgSplash::TdlgSplash(QWidget* parent) : TDesktopForm(QStringLiteral("dlgSplash"), parent) {
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(kSplashSize);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  image_ = new QLabel(this);
  image_->setObjectName(QStringLiteral("Image1"));
  image_->setGeometry(QRect(QPoint(0, 0), kSplashSize));
  image_->setPixmap(ProductPicture(TProductPicture::kSplash, kSplashSize));
  version_ = new QLabel(this);
  version_->setObjectName(QStringLiteral("Label3"));
  version_->setGeometry(kVersionPlace);
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(kVersionPixelSize);
  font.setBold(true);
  version_->setFont(font);
  QPalette green = version_->palette();
  green.setColor(QPalette::WindowText, QColor(kVersionColour));
  version_->setPalette(green);
  // The picture takes the clicks of the whole form.
  image_->setAttribute(Qt::WA_TransparentForMouseEvents);
  version_->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) move(SplashPlace(screen->geometry().size()));
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("Timer1"));
  timer_->setSingleShot(true);
  timer_->setInterval(kSplashTimeoutMs);
  connect(timer_, &QTimer::timeout, this, [this] { close(); });
  KeyPreview = true;
  OnKeyDown = [this](int& key, Qt::KeyboardModifiers) {
    key = 0;
    close();
  };
  // The five seconds count from showing, not from construction.
  OnShow = [this] { timer_->start(); };
  OnClose = [this](TCloseAction& action) {
    // A timeout still pending would otherwise call close() on a form that is already closed.
    timer_->stop();
    if (FreeOnClose) action = TCloseAction::caFree;
  };
}

void TdlgSplash::mousePressEvent(QMouseEvent* event) {
  event->accept();
  close();
}

void ShowSplashForm(const std::string& label) {
  auto* splash = CreateForm<TdlgSplash>();
  splash->FreeOnClose = true;
  splash->Label3()->setText(QString::fromStdString(label));
  splash->show();
  // Paints now rather than at the next turn of the event loop, which may be far off while the main
  // window is being made.
  splash->repaint();
}

}  // namespace vt::ui
