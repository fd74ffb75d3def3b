// TDesktopForm: a window of the program, with the life and events of a form.
//
// A form is a QDialog, so it can be a main window, a modeless window or a
// modal dialog, and a Designer layout (a .ui file whose form class is a
// QDialog) is set up on it with setupUi(this). Its components are the child
// widgets, actions, menus and dialog components it owns, found by
// objectName: the names the program's forms give them.
//
// Events, in the order a form sees them:
//   OnCreate       once, after construction (CreateForm, CreateMainForm)
//   OnShow         each time it is shown; the loaded language file is
//                  applied to the form just before (TranslateOnShow)
//   OnActivate / OnDeactivate   as it becomes or stops being the active window
//   OnResize       whenever its size changes
//   OnCloseQuery   on a close request; setting `canClose` false keeps it open
//   OnClose        then, with the action to take: hide (default), free,
//                  minimise, or nothing
//   OnHide         when it is hidden
//   OnDestroy      once, before it is freed (Free, caFree, or the owner)
//   OnKeyDown      with KeyPreview set: every key pressed in the form, before
//                  the focused control; setting `key` to 0 consumes it
//   OnMessage      messages to the form's platform window (Handle()),
//                  among them the WM_USER messages the form posts itself
//
// A modal form (ShowModal) ends when ModalResult becomes non-zero: a button
// with a modal result, Escape (mrCancel), or SetModalResult. The close still
// passes OnCloseQuery and OnClose.
//
// An exception escaping an event handler reaches the application's hook.
// Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/window.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/owned_messages.h"

class QAbstractButton;

namespace vt::ui {

// Results of a modal form, numbered as the original system numbers them.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
  mrClose = 11,
};

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TDesktopForm : public QDialog {
  Q_OBJECT

 public:
  // `name` is the form's name: its objectName and its language-file
  // section (a suffix from the first "_" on does not count).
  explicit TDesktopForm(const QString& name, QWidget* parent = nullptr);
  // Fires OnDestroy when Free() did not; by then a derived form is gone, so
  // free forms through Free() or TFormPtr.
  ~TDesktopForm() override;

  std::string Name() const { return objectName().toStdString(); }

  // --- events ------------------------------------------------------------
  std::function<void()> OnCreate, OnShow, OnHide, OnActivate, OnDeactivate, OnResize, OnDestroy;
  std::function<void(bool& canClose)> OnCloseQuery;
  std::function<void(TCloseAction& action)> OnClose;
  std::function<void(int& key, Qt::KeyboardModifiers modifiers)> OnKeyDown;
  std::function<void(platform::TMessage& message)> OnMessage;

  bool KeyPreview = false;
  // Apply the loaded language to the form each time it is shown.
  bool TranslateOnShow = true;

  // --- life ----------------------------------------------------------------
  // Fires OnDestroy and frees the form (later, when it is running a modal
  // loop or an event of its own). The pointer is dead afterwards.
  void Free();
  // Shows the form modally and returns its modal result once it closes.
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  // In a modal loop, a non-zero result closes the form (unless the close is
  // refused); elsewhere it is only stored.
  void SetModalResult(int result);
  // Clicking `button` sets `result` as the modal result.
  void SetButtonModalResult(QAbstractButton* button, int result);
  // Applies the loaded language file to the form now.
  void Translate();

  // --- components ------------------------------------------------------------
  // The component named `name` (any depth), or null when there is none of
  // type T.
  template <typename T = QObject>
  T* Component(const QString& name) const {
    return findChild<T*>(name, Qt::FindChildrenRecursively);
  }

  // --- the platform window -------------------------------------------------
  platform::TWindowHandle Handle() const { return window_.Handle(); }
  // Posts `msg` to the form with a payload the form keeps until OnMessage
  // takes it (owned_messages.h). Any thread.
  template <typename T>
  bool PostOwned(uint32_t msg, std::unique_ptr<T> payload, platform::TLParam lParam = 0) const {
    return window_.PostOwned(msg, std::move(payload), lParam);
  }
  // In OnMessage: the payload of an owned message, now the caller's.
  template <typename T>
  std::unique_ptr<T> TakePayload(const platform::TMessage& message) {
    return window_.TakePayload<T>(message);
  }
  size_t PendingPayloads() const { return window_.PendingPayloads(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  void done(int result) override;
  void reject() override;
  void accept() override;

 private:
  friend class TDesktopApplication;
  template <typename TForm, typename... TArgs>
  friend TForm* CreateForm(TArgs&&... args);

  void FireCreate();
  void FireDestroy();
  // Runs an event handler; an exception goes to the application's hook.
  template <typename F, typename... A>
  void Fire(const F& handler, A&&... args) {
    if (!handler) return;
    try {
      handler(std::forward<A>(args)...);
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
  bool PreviewKey(QKeyEvent* event);
  void DispatchMessage(platform::TMessage& message);

  TPayloadWindow window_;
  int modalResult_ = mrNone;
  bool inModalLoop_ = false;
  bool closing_ = false;
  bool created_ = false;
  bool destroyed_ = false;
};

// Creates a form: `TForm` constructed with `args`, then its OnCreate. The
// caller owns it (TFormPtr frees it through Free()).
template <typename TForm, typename... TArgs>
TForm* CreateForm(TArgs&&... args) {
  TForm* form = new TForm(std::forward<TArgs>(args)...);
  form->FireCreate();
  return form;
}

struct TFormFree {
  void operator()(TDesktopForm* form) const {
    if (form != nullptr) form->Free();
  }
};
template <typename TForm>
using TFormPtr = std::unique_ptr<TForm, TFormFree>;

// CreateForm into an owning pointer.
template <typename TForm, typename... TArgs>
TFormPtr<TForm> MakeForm(TArgs&&... args) {
  return TFormPtr<TForm>(CreateForm<TForm>(std::forward<TArgs>(args)...));
}

}  // namespace vt::ui
