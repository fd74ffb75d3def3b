/*
 * Wraps event delivery so that an exception from a handler ends up in one hook or in the log, and
 * offers events to an event hook before their receivers. Forms and the free functions below reach
 * the application through the instance pointer, which is set in the constructor and cleared last
 * in the destructor.
 */
#include "ui/desktop/desktop_application.h"

#include "ui/desktop/desktop_form.h"
#include "ui/desktop/desktop_log.h"
#include "ui/desktop/loop_bridge.h"

namespace vt::ui {

namespace {

TDesktopApplication* gInstance = nullptr;

}  // namespace

TDesktopApplication::TDesktopApplication(int& argc, char** argv) : QApplication(argc, argv) {
  RequireMainThread("TDesktopApplication");
  gInstance = this;
  setApplicationDisplayName(QString::fromStdString(title_));
  // A filter installed on the application object is asked before a receiver's own filters, which
  // is what lets the event hook come first.
  installEventFilter(this);
  bridge_ = std::make_unique<TLoopBridge>();
}

TDesktopApplication::~TDesktopApplication() {
  // The instance pointer must still be set here, because the form's destructor looks the
  // application up to call ForgetForm.
  delete mainForm_;  // forgets itself through ForgetForm
  bridge_.reset();
  if (gInstance == this) gInstance = nullptr;
}

TDesktopApplication* TDesktopApplication::Instance() {
  return gInstance;
}

void TDesktopApplication::SetTitle(const std::string& title) {
  title_ = title;
  setApplicationDisplayName(QString::fromStdString(title_));
}

bool TDesktopApplication::notify(QObject* receiver, QEvent* event) {
  // A count rather than a flag, since deliveries nest: a handler running a modal loop is at depth
  // 1 and its inner events at 2, and InsideEvent must stay true when those return.
  ++notifyDepth_;
  bool result = false;
  try {
    result = QApplication::notify(receiver, event);
  } catch (...) {
    ReportException(std::current_exception());
  }
  --notifyDepth_;
  return result;
}

bool TDesktopApplication::eventFilter(QObject* watched, QEvent* event) {
  if (eventHook_ && watched != nullptr && eventHook_(watched, event)) return true;
  return QApplication::eventFilter(watched, event);
}

void TDesktopApplication::ReportException(std::exception_ptr error) {
  if (!exceptionHook_) {
    DesktopLog("Unhandled exception: " + ExceptionText(error));
    return;
  }
  try {
    exceptionHook_(error);
  } catch (...) {
    // ReportException is called from catch blocks, so a throwing hook must not let anything out.
    // The text logged is that of the first error.
    DesktopLog("The exception hook failed on: " + ExceptionText(error));
  }
}

void TDesktopApplication::AdoptMainForm(TDesktopForm* form) {
  // Forms built inside the main form's constructor arrive here too, but find the place already
  // taken.
  if (creatingMainForm_ && mainForm_ == nullptr) mainForm_ = form;
}

void TDesktopApplication::ForgetForm(TDesktopForm* form) {
  if (mainForm_ == form) mainForm_ = nullptr;
}

void TDesktopApplication::FinishCreate(TDesktopForm* form) {
  form->FireCreate();
}

std::string ProductTitle() {
  TDesktopApplication* app = TDesktopApplication::Instance();
  return app != nullptr ? app->Title() : std::string(kProductTitle);
}

void HandleException(std::exception_ptr error) {
  if (TDesktopApplication* app = TDesktopApplication::Instance()) {
    app->ReportException(error);
  } else {
    DesktopLog("Unhandled exception: " + ExceptionText(error));
  }
}

std::string ExceptionText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

}  // namespace vt::ui
