// vistrel: the desktop program. Starts the application, lets only one copy
// of itself run per user, creates the main window and runs until it closes.
// Around it the setup support runs first and last (ui/setup/setup_support.h:
// the installer's switches, a pending restart, the setup mutex and log); the
// exit code it sets wins over the window's.
//
//   vistrel [project.vtp | backup.vtb] [setup switches] ...
//
// With VT_TEST_COMMANDS=1 in the environment, "--test-error=KIND" runs the
// test command that throws an error of that kind once the window is up
// (see ThrowTestError), and "--test-quit" closes the window right after.
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "platform/version_record.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/main_form.h"
#include "ui/main/program_body.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/setup/setup_support.h"

VT_VERSION_RECORD("1.8.717");

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds (the tests start this program): the toolkit's libraries
// keep caches for the life of the process that leak checking would report.
// Only outside libraries are named, so a leak of ours is never hidden.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpulse.so\n"
         "leak:libavutil.so\n"
         "leak:libQt6WebEngineCore.so\n";
}
#endif

namespace {

// The help's contents page, beside the program (its topics are the pages
// next to it).
constexpr char kHelpFile[] = "help/index.html";
constexpr char kTestErrorOption[] = "--test-error=";
constexpr char kTestQuitOption[] = "--test-quit";

bool TestCommandsAllowed() {
  const char* value = std::getenv("VT_TEST_COMMANDS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The program body: one copy per user, the main window until it closes.
int RunProgramBody(vt::ui::TDesktopApplication& app, int argc, char** argv) {
  vt::ui::TOneCopyCheck check = vt::ui::CheckOneCopy();
  if (!check.First) {
    vt::ui::BringOwnWindowForward(check.Windows);
    return 0;
  }
  std::vector<std::string> arguments;
  std::vector<std::string> testErrors;
  bool testQuit = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (TestCommandsAllowed() && argument.rfind(kTestErrorOption, 0) == 0) {
      testErrors.push_back(argument.substr(std::strlen(kTestErrorOption)));
    } else if (TestCommandsAllowed() && argument == kTestQuitOption) {
      testQuit = true;
    } else {
      arguments.push_back(argument);
    }
  }
  vt::ui::TMainForm* form = &vt::ui::StartMainWindow(app, arguments);
  for (const std::string& kind : testErrors) {
    QTimer::singleShot(0, form, vt::ui::Shielded([form, kind] { form->RunTestCommand(kind); }));
  }
  if (testQuit) QTimer::singleShot(0, form, [form] { form->Exit1Click(); });
  const int code = app.exec();
  if (vt::ui::TDesktopForm* main = app.MainForm()) main->Free();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Until the main window chooses its log folder, a crash is noted in the
  // default one.
  vt::ui::InstallFatalSignalHandler(vt::foundation::WideToUtf8(vt::foundation::DefaultLogFolder()) +
                                    vt::ui::kTraceLogFile);
  vt::ui::TDesktopApplication app(argc, argv);
  app.SetTitle(vt::ui::kProductTitle);
  app.SetExceptionHook([](std::exception_ptr error) { vt::ui::AppException(error); });
  app.SetEventHook([](QObject* receiver, QEvent* event) { return vt::ui::AppMessage(receiver, event); });
  app.SetHelpFile(kHelpFile);
  // The program ends when its main window closes (or an Exit command ends
  // it), not when its last visible window goes: a dialog closed while the
  // main window hides in the tray must not end the program.
  app.setQuitOnLastWindowClosed(false);

  vt::ui::SetupInit(std::vector<std::string>(argv + 1, argv + argc));
  const int bodyCode = RunProgramBody(app, argc, argv);
  vt::ui::SetupDone();
  const int setupCode = vt::ui::SetupSupport().ExitCode();
  return setupCode != 0 ? setupCode : bodyCode;
}
