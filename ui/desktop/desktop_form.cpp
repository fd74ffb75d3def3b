/*
 * Gives a QDialog the life of a form, with handlers fired at creation, show, close, hide and
 * destruction. In a modal run, accept, reject, done and the modal-result buttons all go through
 * SetModalResult to close(), so closeEvent can ask OnCloseQuery and OnClose before the loop ends.
 * The flags inModalLoop_ and closing_ tell these methods what is already on the stack, and so
 * whether to close again and whether Free may delete at once.
 */
#include "ui/desktop/desktop_form.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include "ui/desktop/desktop_log.h"
#include "ui/desktop/form_translator.h"

namespace vt::ui {

TDesktopForm::TDesktopForm(const QString& name, QWidget* parent)
    : QDialog(parent), window_([this](platform::TMessage& message) { DispatchMessage(message); }) {
  RequireMainThread("TDesktopForm");
  setObjectName(name);
  // A form is a window of its own with the usual title-bar buttons, not a
  // transient dialog box.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(false);
  if (TDesktopApplication* app = TDesktopApplication::Instance()) app->AdoptMainForm(this);
}

TDesktopForm::~TDesktopForm() {
  FireDestroy();
  if (TDesktopApplication* app = TDesktopApplication::Instance()) {
    app->ForgetForm(this);
    app->removeEventFilter(this);
  }
}

void TDesktopForm::FireCreate() {
  if (created_) return;
  // Set before firing, so a handler that leads back here does not run twice.
  created_ = true;
  Fire(OnCreate);
}

void TDesktopForm::FireDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  Fire(OnDestroy);
}

void TDesktopForm::Free() {
  // Fired here while the derived parts of the form still exist; in the destructor they are already
  // gone. The destroyed_ flag keeps the destructor from firing it again.
  FireDestroy();
  TDesktopApplication* app = TDesktopApplication::Instance();
  if (inModalLoop_ || closing_ || (app != nullptr && app->InsideEvent())) {
    // An event of this form, or of one of its controls, may be on the stack.
    hide();
    deleteLater();
  } else {
    delete this;
  }
}

int TDesktopForm::ShowModal() {
  modalResult_ = mrNone;
  inModalLoop_ = true;
  QPointer<TDesktopForm> self(this);
  const int result = QDialog::exec();
  if (!self) return result;  // freed inside its own loop
  inModalLoop_ = false;
  // The form's own result is returned, not that of exec().
  return modalResult_;
}

void TDesktopForm::SetModalResult(int result) {
  modalResult_ = result;
  // Outside a modal loop the value is only stored. During closing it must not start a second
  // close.
  if (inModalLoop_ && result != mrNone && !closing_) close();
}

void TDesktopForm::SetButtonModalResult(QAbstractButton* button, int result) {
  button->setProperty("modalResult", result);
  connect(button, &QAbstractButton::clicked, this, [this, result] { SetModalResult(result); });
}

void TDesktopForm::Translate() {
  TranslateDesktopForm(*this);
}

void TDesktopForm::done(int result) {
  // SetModalResult does not close on mrNone, so a done() with that value is turned into a cancel
  // to end the loop.
  SetModalResult(result == mrNone ? mrCancel : result);
}

void TDesktopForm::reject() {
  // Escape, or a request to dismiss: only a modal form ends on it.
  if (inModalLoop_) SetModalResult(mrCancel);
}

void TDesktopForm::accept() {
  if (inModalLoop_) SetModalResult(mrOk);
}

void TDesktopForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  if (KeyPreview) {
    // KeyPreview is looked at here, so turning it on while the form is visible takes effect at the
    // next show. Turning it off works at once, because eventFilter checks it again.
    if (TDesktopApplication* app = TDesktopApplication::Instance()) app->installEventFilter(this);
  }
  if (TranslateOnShow) Translate();
  Fire(OnShow);
}

void TDesktopForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (event->spontaneous()) return;
  if (TDesktopApplication* app = TDesktopApplication::Instance()) app->removeEventFilter(this);
  Fire(OnHide);
}

void TDesktopForm::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  bool canClose = true;
  Fire(OnCloseQuery, canClose);
  if (!canClose) {
    event->ignore();
    // The refused result is dropped. Otherwise, after an mrOk that OnCloseQuery turned down,
    // closing by the title bar later would return mrOk instead of mrCancel.
    if (inModalLoop_) modalResult_ = mrNone;
    return;
  }
  TCloseAction action = TCloseAction::caHide;
  Fire(OnClose, action);
  if (action == TCloseAction::caNone) {
    event->ignore();
    if (inModalLoop_) modalResult_ = mrNone;
    return;
  }
  if (action == TCloseAction::caMinimize) {
    event->ignore();
    showMinimized();
    return;
  }
  event->accept();
  // While this is set, a close event raised from within is accepted without asking the handlers
  // again, and Free puts the deletion off.
  closing_ = true;
  QPointer<TDesktopForm> self(this);
  if (inModalLoop_) {
    // No result was chosen, as when the title-bar button is used, so the run counts as cancelled.
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    // The base version is named on purpose: the override would only go back to SetModalResult and
    // never end the loop.
    QDialog::done(modalResult_);  // hides the form and ends its loop
  }
  if (!self) return;
  closing_ = false;
  TDesktopApplication* app = TDesktopApplication::Instance();
  // Closing the main form ends the application's event loop, even if other forms are open.
  if (app != nullptr && app->MainForm() == this) QCoreApplication::exit(0);
  // closing_ is already cleared, but close() delivers its event through notify(), so InsideEvent
  // makes Free wait until this call has returned.
  if (action == TCloseAction::caFree) Free();
}

void TDesktopForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Sizes set while the form is being constructed do not reach the handler before OnCreate has
  // fired.
  if (created_) Fire(OnResize);
}

void TDesktopForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  if (isActiveWindow()) {
    Fire(OnActivate);
  } else {
    Fire(OnDeactivate);
  }
}

bool TDesktopForm::eventFilter(QObject* watched, QEvent* event) {
  // The application filter also sees objects that are not widgets, such as the native window's
  // QWindow, so the type is checked before the cast.
  if (event->type() == QEvent::KeyPress && KeyPreview && OnKeyDown && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // The application filter sees each key once per receiver it travels
    // through; only its first receiver, the focused control, counts.
    if (widget->window() == this && (widget == QApplication::focusWidget() || widget == this)) {
      return PreviewKey(static_cast<QKeyEvent*>(event));
    }
  }
  return QDialog::eventFilter(watched, event);
}

bool TDesktopForm::PreviewKey(QKeyEvent* event) {
  int key = event->key();
  Fire(OnKeyDown, key, event->modifiers());
  // A handler swallows a key by setting it to 0; returning true then keeps it from the focused
  // control. Any other value lets the original event through unchanged.
  if (key != 0) return false;
  event->accept();
  return true;
}

void TDesktopForm::DispatchMessage(platform::TMessage& message) {
  Fire(OnMessage, message);
}

}  // namespace vt::ui
