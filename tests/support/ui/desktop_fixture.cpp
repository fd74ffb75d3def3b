#include "tests/support/ui/desktop_fixture.h"

#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>
#include <filesystem>

#include "ui/desktop/desktop_form.h"
#include "ui/desktop/prompt.h"

namespace vt::testing {

namespace {

constexpr const char* kHomeVariables[][2] = {
    {"HOME", "home"},
    {"XDG_CONFIG_HOME", "home/.config"},
    {"XDG_DATA_HOME", "home/.local/share"},
};

}  // namespace

void TDesktopTest::SetUp() {
  TempFolderTest::SetUp();
  for (const auto& [name, relative] : kHomeVariables) {
    const char* value = getenv(name);
    saved_.push_back(TSavedVariable{name, value != nullptr ? value : "", value != nullptr});
    const std::string folder = Path(relative);
    std::filesystem::create_directories(folder);
    setenv(name, folder.c_str(), 1);
  }
  previousPrompt_ = vt::ui::SetPrompt(&script_);
  previousSink_ = vt::ui::SetDesktopLogSink([this](const std::string& line) { logLines_.push_back(line); });
}

void TDesktopTest::TearDown() {
  script_.Verify();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Qt's own helper windows (tool tips, the desktop) are not the test's.
    if (widget->isVisible() || qobject_cast<vt::ui::TDesktopForm*>(widget) != nullptr) widget->close();
  }
  // Forms freed from inside their own events go now, not in a later test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  vt::ui::SetPrompt(previousPrompt_);
  vt::ui::SetDesktopLogSink(std::move(previousSink_));
  for (const TSavedVariable& variable : saved_) {
    if (variable.Set) {
      setenv(variable.Name.c_str(), variable.Value.c_str(), 1);
    } else {
      unsetenv(variable.Name.c_str());
    }
  }
  TempFolderTest::TearDown();
}

void TDesktopTest::UseOwnTempFolder() {
  const char* value = getenv("TMPDIR");
  saved_.push_back(TSavedVariable{"TMPDIR", value != nullptr ? value : "", value != nullptr});
  const std::string folder = Path("tmp");
  std::filesystem::create_directories(folder);
  setenv("TMPDIR", folder.c_str(), 1);
}

bool TDesktopTest::Logged(const std::string& text) const {
  for (const std::string& line : logLines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool TDesktopTest::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  // The condition has no signal of its own; looking again every few
  // milliseconds costs nothing while the loop blocks in between.
  // A condition seen once counts: a passing state (every connection busy at
  // one moment) may be gone again by the time the loop has ended.
  bool seen = false;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (!seen && done()) {
      seen = true;
      loop.quit();
    }
  });
  check.start(5);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return seen || done();
}

bool TDesktopTest::LoadPage(QWebEngineView* view, const std::string& url, int timeoutMs) {
  bool finished = false;
  const QMetaObject::Connection connection =
      QObject::connect(view, &QWebEngineView::loadFinished, [&finished](bool) { finished = true; });
  view->load(QUrl(QString::fromStdString(url)));
  const bool loaded = WaitFor([&finished] { return finished; }, timeoutMs);
  QObject::disconnect(connection);
  return loaded;
}

void TXvfbTest::SetUp() {
  TDesktopTest::SetUp();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
      << "this test needs an X display: run it under xvfb-run (ctest -L xvfb)";
}

}  // namespace vt::testing
