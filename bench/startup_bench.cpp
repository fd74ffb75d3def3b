// Start of the main window to its first paint, against a plain QMainWindow
// with the same menus and bars: the creation sequence (settings, engine,
// queue manager, Channels rows, recent list) on a fresh store, and a later
// start (the store written by an earlier one) with ten recent projects. Each case is one run of a fresh window; the
// resident memory the window added is reported beside the time.
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/startup_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/text/encoding.h"
#include "tests/support/temp_folder.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/main_form.h"
#include "ui/main/settings.h"

namespace {

namespace fs = std::filesystem;

// Resident memory of the process in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs the loop until `widget` has been painted once.
void WaitForFirstPaint(QWidget& widget) {
  struct TPaintWatch : QObject {
    bool Painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) Painted = true;
      return false;
    }
  } watch;
  widget.installEventFilter(&watch);
  widget.show();
  QElapsedTimer limit;
  limit.start();
  while (!watch.Painted && limit.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  widget.removeEventFilter(&watch);
}

void PlainWindow(benchmark::State& state) {
  for (auto _ : state) {
    const long before = ResidentKiB();
    auto window = std::make_unique<QMainWindow>();
    window->resize(652, 448);
    for (const char* title : {"&File", "&View", "&Help"}) window->menuBar()->addMenu(QString::fromLatin1(title));
    QToolBar* bar = window->addToolBar(QStringLiteral("Toolbar"));
    for (const char* text : {"Browser", "Results", "Start", "Suspend", "Stop", "Best fit"}) {
      bar->addAction(QString::fromLatin1(text));
    }
    auto* list = new QTreeWidget(window.get());
    list->setHeaderLabels({"Channel", "Loaded", "Length", "Status", "URL"});
    for (int i = 1; i <= 10; ++i) new QTreeWidgetItem(list, {QStringLiteral("HTTP%1").arg(i), "", "", "Empty", ""});
    window->setCentralWidget(list);
    window->statusBar()->showMessage(QStringLiteral("Ready"));
    WaitForFirstPaint(*window);
    state.counters["rss_kib"] = static_cast<double>(ResidentKiB() - before);
  }
}

void MainWindow(benchmark::State& state, int recentProjects) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string savedTmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
    vt::testing::TTempFolder home;
    setenv("VISTREL_HOME", home.Root().c_str(), 1);
    setenv("HOME", home.Root().c_str(), 1);
    setenv("TMPDIR", home.Root().c_str(), 1);
    std::string list;
    for (int i = 0; i < recentProjects; ++i) {
      const std::string project = home.Path("p" + std::to_string(i) + ".vtp");
      std::ofstream(project) << "x";
      list += (list.empty() ? "" : ";") + project;
    }
    vt::ui::WriteSettingText("RecentList", vt::foundation::Base64Encode(list));
    vt::ui::TMainFormSeams seams;
    seams.ProgramFolder = home.Root();
    // A later start: the store and the folders exist from an earlier one.
    if (recentProjects > 0) vt::ui::MakeForm<vt::ui::TMainForm>(seams).reset();
    vt::ui::WriteSettingText("RecentList", vt::foundation::Base64Encode(list));
    const long before = ResidentKiB();
    state.ResumeTiming();
    auto form = vt::ui::MakeForm<vt::ui::TMainForm>(seams);
    WaitForFirstPaint(*form);
    state.PauseTiming();
    state.counters["rss_kib"] = static_cast<double>(ResidentKiB() - before);
    form.reset();
    // The next case makes its folder where the first one did.
    if (savedTmp.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", savedTmp.c_str(), 1);
    }
    state.ResumeTiming();
  }
}

BENCHMARK(PlainWindow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MainWindow, fresh, 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MainWindow, recent10, 10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QT_QPA_PLATFORM") == nullptr && getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vt::ui::TDesktopApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
