#include "tests/integration/window/scenario_phases.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "tests/support/access_log.h"
#include "tests/support/real_server.h"
#include "tests/support/test_paths.h"

namespace vt::testing {

namespace {

namespace fs = std::filesystem;

// Menus open at once; the limit only ends a wait for one that never comes.
constexpr int kMenuWaitMs = 20000;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Sets a variable for the life of the object, then puts back what was there.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedVariable() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The letter after the '&' of a menu title; 0 when it has none.
QChar AcceleratorOf(const QString& title) {
  const qsizetype amp = title.indexOf(QLatin1Char('&'));
  return amp >= 0 && amp + 1 < title.size() ? title.at(amp + 1).toLower() : QChar();
}

Qt::Key KeyOf(QChar letter) {
  return static_cast<Qt::Key>(Qt::Key_A + (letter.unicode() - u'a'));
}

QMenu* PopupNamed(const char* name) {
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  return popup != nullptr && popup->objectName() == QLatin1String(name) ? popup : nullptr;
}

}  // namespace

std::string ScenarioFolder() {
  return Variable(kScenarioFolderVariable);
}

std::string ScenarioAccessLog() {
  return Variable(kScenarioAccessLogVariable);
}

bool ServeGallerySite(TNginxServer& nginx, const std::string& site, std::string* description) {
  fs::create_directories(site);
  if (!nginx.Start(site,
                   "types { text/html html; text/css css; image/gif gif; image/png png; "
                   "image/jpeg jpg; video/x-flv flv; }\n"
                   "    location /slow/ { limit_rate 128; }\n"
                   // The movie arrives over a few seconds: while the pages and
                   // pictures pass, its channel stays busy beside theirs.
                   "    location /movies/ { limit_rate 64k; }\n"
                   // The pictures of one part of the gallery (about fifteen)
                   // take a second or two each. The rest of the site, served
                   // at once from 127.0.0.1, passes between two writings of
                   // the Channels list (a few a second), where a row shows
                   // its last transfer's end; these stay busy on the screen
                   // together, as transfers over a real network do.
                   "    location /pics/s1/t1/ { limit_rate 256; }\n")) {
    return false;
  }
  const bool written = RunProgram({RequireProgram("python3"), SourcePath("tests/support/crawl_tree.py"), "gallery",
                                   site, std::to_string(nginx.Port())},
                                  "", description);
  EXPECT_TRUE(written) << "crawl_tree.py gallery";
  return written;
}

bool RunPhase(const std::string& test, const std::string& folder, const std::string& accessLog, std::string* output) {
  std::error_code error;
  const std::string self = fs::read_symlink("/proc/self/exe", error).string();
  if (error) {
    ADD_FAILURE() << "cannot find this program: " << error.message();
    return false;
  }
  const TScopedVariable home(kScenarioFolderVariable, folder);
  const TScopedVariable log(kScenarioAccessLogVariable, accessLog);
  return RunProgram({self, "--gtest_filter=" + test}, "", output);
}

std::map<std::string, int> WholeFetches(const std::string& log, const std::string& site, const std::string& prefix) {
  std::map<std::string, int> whole;
  for (const TLogged& request : Requests(log)) {
    if (!request.path.starts_with(prefix) || request.status != "200") continue;
    std::error_code error;
    const auto size = fs::file_size(site + request.path, error);
    if (!error && request.bytes == size) ++whole[request.path];
  }
  return whole;
}

bool ChooseLanguageByKeyboard(const std::string& language) {
  QWidget* window = QApplication::activeWindow();
  if (window == nullptr) return false;
  auto* view = window->findChild<QMenu*>(QStringLiteral("View1"));
  auto* languages = window->findChild<QMenu*>(QStringLiteral("Languages1"));
  if (view == nullptr || languages == nullptr) return false;
  QTest::keyClick(window, KeyOf(AcceleratorOf(view->title())), Qt::AltModifier);
  if (!QTest::qWaitFor([] { return PopupNamed("View1") != nullptr; }, kMenuWaitMs)) return false;
  QTest::keyClick(PopupNamed("View1"), KeyOf(AcceleratorOf(languages->title())));
  if (!QTest::qWaitFor([] { return PopupNamed("Languages1") != nullptr; }, kMenuWaitMs)) return false;
  QMenu* list = PopupNamed("Languages1");
  const QString wanted = QString::fromStdString(language);
  for (int i = 0; i <= list->actions().size(); ++i) {
    if (list->activeAction() != nullptr && list->activeAction()->text() == wanted) {
      QTest::keyClick(list, Qt::Key_Return);
      return QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kMenuWaitMs);
    }
    QTest::keyClick(list, Qt::Key_Down);
  }
  // The menus closed again, the window as it was.
  for (int i = 0; i < 2 && QApplication::activePopupWidget() != nullptr; ++i) {
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  }
  return false;
}

}  // namespace vt::testing
