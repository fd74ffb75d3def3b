// TDesktopApplication: the program's QApplication.
//
// It carries what the program body sets up once: the title (`ProductTitle`,
// the caption of every message box), the help file, the hook that receives
// exceptions thrown by event handlers and slots, the hook that sees every
// event before its receiver (the application's message handler), and the
// main form. It also owns the loop bridge (loop_bridge.h), so the platform
// message loop runs under Qt's loop from the moment the application exists.
//
// An exception escaping a handler reaches notify(), which hands it to the
// exception hook and carries on with the next event: one failing command
// never ends the program.
//
// Main thread only.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace vt::ui {

class TDesktopForm;
class TLoopBridge;

inline constexpr char kProductTitle[] = "Quorvane Vistrel";

class TDesktopApplication : public QApplication {
  Q_OBJECT

 public:
  using TExceptionHook = std::function<void(std::exception_ptr error)>;
  // Sees every event before its receiver; true consumes it.
  using TEventHook = std::function<bool(QObject* receiver, QEvent* event)>;

  // `argc` must outlive the application (QApplication's rule).
  TDesktopApplication(int& argc, char** argv);
  ~TDesktopApplication() override;

  // The running application, or null.
  static TDesktopApplication* Instance();

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);
  const std::string& HelpFile() const { return helpFile_; }
  void SetHelpFile(const std::string& path) { helpFile_ = path; }

  // Without a hook, an exception is logged (desktop_log.h) with its text.
  void SetExceptionHook(TExceptionHook hook) { exceptionHook_ = std::move(hook); }
  void SetEventHook(TEventHook hook) { eventHook_ = std::move(hook); }

  // The main form: the first form created through CreateMainForm. It is set
  // before the form's own constructor body runs, so code reached from there
  // (OnCreate included) already finds it. Null before and after its life.
  TDesktopForm* MainForm() const { return mainForm_; }

  // Creates the main form: `TForm` constructed with `args`, then its OnCreate.
  // The application keeps it and frees it when it is destroyed itself.
  template <typename TForm, typename... TArgs>
  TForm* CreateMainForm(TArgs&&... args);

  TLoopBridge& Bridge() { return *bridge_; }

  bool notify(QObject* receiver, QEvent* event) override;

  // True while an event is being delivered (inside notify()): an object
  // freed now may still be on the call stack, so it is freed later.
  bool InsideEvent() const { return notifyDepth_ > 0; }

  // Passes an exception to the hook. Used by notify() and by the layer's
  // own entry points that run outside Qt's event delivery.
  void ReportException(std::exception_ptr error);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TDesktopForm;
  // Called by the base constructor of the form being created as main form.
  void AdoptMainForm(TDesktopForm* form);
  void ForgetForm(TDesktopForm* form);
  void FinishCreate(TDesktopForm* form);

  std::string title_ = kProductTitle;
  std::string helpFile_;
  TExceptionHook exceptionHook_;
  TEventHook eventHook_;
  TDesktopForm* mainForm_ = nullptr;
  bool creatingMainForm_ = false;
  int notifyDepth_ = 0;
  std::unique_ptr<TLoopBridge> bridge_;
};

// The application's title, or kProductTitle without an application.
std::string ProductTitle();

// Hands an exception to the running application's hook; without an
// application it is logged. Never throws.
void HandleException(std::exception_ptr error);

// The text of an exception for a log line: its what(), or "unknown exception".
std::string ExceptionText(std::exception_ptr error);

// `body` as a slot that hands its exceptions to the hook itself. Qt is not
// exception-safe: an exception that unwinds through Qt's own frames (a click
// travels through mouse handling before its slot runs) leaves that event's
// state behind. notify() catches what escapes slots without this wrapper,
// as a last resort; command slots are connected through it.
template <typename F>
auto Shielded(F body) {
  // Takes whatever the signal gives; `body` gets the arguments only when it
  // wants them.
  return [body = std::move(body)](auto&&... args) -> void {
    try {
      if constexpr (std::is_invocable_v<F&, decltype(args)...>) {
        body(std::forward<decltype(args)>(args)...);
      } else {
        body();
      }
    } catch (...) {
      HandleException(std::current_exception());
    }
  };
}

template <typename TForm, typename... TArgs>
TForm* TDesktopApplication::CreateMainForm(TArgs&&... args) {
  creatingMainForm_ = true;
  TForm* form = nullptr;
  try {
    form = new TForm(std::forward<TArgs>(args)...);
  } catch (...) {
    creatingMainForm_ = false;
    mainForm_ = nullptr;
    throw;
  }
  creatingMainForm_ = false;
  FinishCreate(form);
  return form;
}

}  // namespace vt::ui
