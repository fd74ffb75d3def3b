// The main window crawling a large site against the crawl program and
// against a plain application running the same crawl.
//
// A site of 5,000 pages sharing 20,000 pictures (the crawl tests' generator)
// is served by nginx on 127.0.0.1. One project is made of it as the window
// keeps projects (its XML file), and crawled three ways, each in a child
// process of its own with a fresh home and download folder:
//   window:  the main window, the project opened and started with the
//            Download button, until the window shows the run's end;
//   plain:   a plain desktop application (no window) building the same
//            project from the same XML and starting it on the same engine;
//   crawler: vistrel-crawl with the project's settings text.
// In the window and plain runs a probe measures the event loop meanwhile:
// how late a 10 ms precise timer fires, and the delay of a Qt event posted
// from a thread every 2 ms. Printed: wall times, the window over the crawler
// (goal 1.2 or less), and the 99th percentiles of both probes, window over
// plain (goal 2 or less). The three run in alternating rounds; each figure
// is its best round, as the machine's other load comes and goes.
//
//   ui_crawl_bench [--pages=N] [--pictures=M]
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/crawl_run.h"
#include "bench/event_loop_probe.h"
#include "engine/model/folders.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/engine_context.h"
#include "engine/project/settings_text.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/text/encoding.h"
#include "platform/xml_document.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"
#include "tests/support/ui/picture_project.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/download/download_control.h"
#include "ui/main/main_form.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/project_settings.h"
#include "ui/main/store/project_xml.h"

namespace {

namespace fs = std::filesystem;
using vt::bench::FileCount;
using vt::bench::TClock;
using vt::bench::TLoopProbe;
using vt::bench::UseHome;
constexpr char kConnections[] = "10";
constexpr int kLimitMs = 30 * 60 * 1000;
constexpr int kRounds = 2;

int pageCount = 5000;
int pictureCount = 20000;

struct TResult {
  double Wall = 0;
  double TimerP50 = 0, TimerP99 = 0;
  double EventP50 = 0, EventP99 = 0;
  double Files = 0;
};

void Summarise(const TLoopProbe& probe, TResult& result) {
  const vt::bench::TLoopLatency latency = probe.Latency();
  result.TimerP50 = latency.TimerP50;
  result.TimerP99 = latency.TimerP99;
  result.EventP50 = latency.EventP50;
  result.EventP99 = latency.EventP99;
}

// The project XML of the site: pictures, links followed to depth 10 within
// the start URL, no size or dimension limits, files into `downloads`.
std::string ProjectXml(const std::string& url, const std::string& downloads) {
  vt::platform::TXmlDocument document;
  document.LoadFromMemory(vt::ui::ProjectTemplateText());
  vt::ui::SetProjectElementText(document, "projectname", "Bench");
  vt::ui::SetProjectElementText(document, "projecturl", vt::foundation::Base64Encode(url));
  vt::ui::SetProjectElementText(document, "folder", downloads);
  for (const auto& [element, text] : vt::testing::PictureProjectElements()) {
    vt::ui::SetProjectElementText(document, element, text);
  }
  return document.SaveToMemory();
}

std::string site;

TResult RunWindow(const std::string& work) {
  UseHome(work);
  int argc = 1;
  char name[] = "ui_crawl_bench";
  char* argv[] = {name, nullptr};
  vt::ui::TDesktopApplication app(argc, argv);
  vt::ui::WriteSettingDWord("ConfirmHideDPanel", 0);
  vt::ui::TMainFormSeams seams;
  seams.ProgramFolder = work + "/prog";
  auto form = vt::ui::MakeForm<vt::ui::TMainForm>(std::move(seams));
  const std::string xml = work + "/home/Bench.xml";
  vt::testing::WriteTextFile(xml, ProjectXml(site, work + "/dl"));
  if (form->ProjectBinding()->CreateNewProject(xml) == nullptr) std::abort();
  form->ProjectOpener()->OpenAndShow();
  vt::ui::TDownloadControl& control = *form->DownloadControl();
  TLoopProbe probe;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&control] {
    if (!control.IsDownloading() && control.StatusLabel()->text().endsWith(QStringLiteral("Download complete"))) {
      QCoreApplication::quit();
    }
  });
  QTimer::singleShot(kLimitMs, [] { QCoreApplication::quit(); });
  const TClock::time_point started = TClock::now();
  probe.Start();
  control.btnStartDClick();
  watch.start(20);
  app.exec();
  TResult result;
  result.Wall = std::chrono::duration<double>(TClock::now() - started).count();
  probe.Stop();
  Summarise(probe, result);
  result.Files = static_cast<double>(FileCount(work + "/dl"));
  form.reset();
  return result;
}

TResult RunPlain(const std::string& work) {
  UseHome(work);
  int argc = 1;
  char name[] = "ui_crawl_bench";
  char* argv[] = {name, nullptr};
  vt::ui::TDesktopApplication app(argc, argv);
  // The engine settings the window would apply: the first-run defaults.
  vt::engine::InitParams();
  vt::ui::TDefaultInputs inputs;
  inputs.ProgramFolder = work + "/prog/";
  inputs.TempFolder = work + "/tmp/";
  inputs.ProgramPath = work + "/prog/vistrel";
  vt::ui::WriteDefaultSettings(inputs);
  vt::ui::ApplyEngineSettings(vt::ui::ReadStartupSettings(work + "/dl/").Engine, work + "/tmp/");
  vt::engine::InitEngine();
  auto manager = std::make_unique<vt::engine::TQueueManager>(vt::engine::Params().Channels);
  vt::engine::QueueManager = manager.get();
  vt::engine::ApplyParams(false);
  auto root = std::make_unique<vt::engine::TDContainer>();
  vt::engine::FolderList().push_back(root.get());
  vt::platform::TXmlDocument document;
  document.LoadFromMemory(ProjectXml(site, work + "/dl"));
  auto created = std::make_unique<vt::engine::TDClass>();
  vt::engine::TDClass& project = *created;
  project.Caption = "Bench";
  project.ResetDefaults();
  vt::ui::CopyProjectSettings(document, project);
  project.IID = vt::engine::NextIID++;
  root->AddChild(std::move(created));
  vt::engine::Params().DDir = work + "/dl/";
  project.OnStateChange = [](vt::engine::TDClass&, int32_t kind, int32_t) {
    if (kind == 2) QCoreApplication::quit();
  };
  TLoopProbe probe;
  QTimer::singleShot(kLimitMs, [] { QCoreApplication::quit(); });
  const TClock::time_point started = TClock::now();
  probe.Start();
  if (!project.StartDownload(false)) std::abort();
  app.exec();
  TResult result;
  result.Wall = std::chrono::duration<double>(TClock::now() - started).count();
  probe.Stop();
  Summarise(probe, result);
  result.Files = static_cast<double>(FileCount(work + "/dl"));
  manager->StopAll();
  manager.reset();
  vt::engine::QueueManager = nullptr;
  vt::engine::TeardownEngine();
  return result;
}

TResult RunCrawler(const std::string& work) {
  UseHome(work);
  vt::platform::TXmlDocument document;
  document.LoadFromMemory(ProjectXml(site, work + "/dl"));
  vt::engine::TDClass project;
  project.Caption = "Bench";
  project.ResetDefaults();
  vt::ui::CopyProjectSettings(document, project);
  vt::testing::WriteTextFile(work + "/project.txt", vt::engine::SaveObjectToText(project));
  const TClock::time_point started = TClock::now();
  vt::testing::RunProgram({vt::testing::BuiltFile("vistrel-crawl"), "-q", "-c", kConnections, "-o", work + "/dl",
                           "--project", work + "/project.txt"});
  TResult result;
  result.Wall = std::chrono::duration<double>(TClock::now() - started).count();
  result.Files = static_cast<double>(FileCount(work + "/dl"));
  return result;
}

// Runs `side` in a child process (a fresh engine and application) and
// returns what it measured.
TResult InChild(TResult (*side)(const std::string&), const std::string& work) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const TResult result = side(work);
    [[maybe_unused]] auto n = write(fds[1], &result, sizeof result);
    _exit(0);
  }
  close(fds[1]);
  TResult result;
  if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
    std::fprintf(stderr, "a measuring child failed\n");
    std::exit(1);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return result;
}

// The smallest of each figure over the rounds (files: the last round's).
TResult Best(const std::vector<TResult>& results) {
  TResult best = results.back();
  for (const TResult& r : results) {
    for (double TResult::*field :
         {&TResult::Wall, &TResult::TimerP50, &TResult::TimerP99, &TResult::EventP50, &TResult::EventP99}) {
      best.*field = std::min(best.*field, r.*field);
    }
  }
  return best;
}

int Option(int argc, char** argv, const char* prefix, int fallback) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return std::atoi(argv[i] + std::strlen(prefix));
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  pageCount = Option(argc, argv, "--pages=", pageCount);
  pictureCount = Option(argc, argv, "--pictures=", pictureCount);
  vt::testing::TTempFolder folder;
  fs::create_directories(folder.Path("site"));
  vt::testing::TNginxServer nginx;
  if (!nginx.Start(folder.Path("site"),
                   "types { text/html html; text/css css; image/gif gif; }\n"
                   "    access_log off;")) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  std::string output;
  if (!vt::testing::RunProgram(
          {vt::testing::RequireProgram("python3"), vt::testing::SourcePath("tests/support/crawl_tree.py"), "bench",
           folder.Path("site"), std::to_string(nginx.Port()), std::to_string(pageCount), std::to_string(pictureCount)},
          "", &output)) {
    std::fprintf(stderr, "the site could not be made\n");
    return 1;
  }
  site = output.substr(0, output.find('\n'));

  // Alternating rounds on a shared machine; the best of each figure counts.
  std::vector<TResult> plains, windows, crawlers;
  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = std::to_string(round);
    plains.push_back(InChild(RunPlain, folder.Path("plain" + suffix)));
    windows.push_back(InChild(RunWindow, folder.Path("window" + suffix)));
    crawlers.push_back(InChild(RunCrawler, folder.Path("crawler" + suffix)));
    for (const char* side : {"plain", "window", "crawler"}) fs::remove_all(folder.Path(std::string(side) + suffix));
  }
  const TResult plain = Best(plains);
  const TResult window = Best(windows);
  const TResult crawler = Best(crawlers);

  std::printf("site: %d pages, %d pictures on nginx; %s connections; %d rounds (best shown)\n", pageCount, pictureCount,
              kConnections, kRounds);
  std::printf("%-28s %12s %12s %12s\n", "", "window", "plain", "crawler");
  std::printf("%-28s %12.2f %12.2f %12.2f\n", "wall time (s)", window.Wall, plain.Wall, crawler.Wall);
  std::printf("%-28s %12.0f %12.0f %12.0f\n", "files saved", window.Files, plain.Files, crawler.Files);
  std::printf("%-28s %12.0f %12.0f\n", "timer lateness p50 (us)", window.TimerP50, plain.TimerP50);
  std::printf("%-28s %12.0f %12.0f\n", "timer lateness p99 (us)", window.TimerP99, plain.TimerP99);
  std::printf("%-28s %12.0f %12.0f\n", "posted event delay p50 (us)", window.EventP50, plain.EventP50);
  std::printf("%-28s %12.0f %12.0f\n", "posted event delay p99 (us)", window.EventP99, plain.EventP99);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("wall time, window / crawler:        %.2f (goal <= 1.2)\n", ratio(window.Wall, crawler.Wall));
  std::printf("timer lateness p99, window / plain: %.2f (goal <= 2)\n", ratio(window.TimerP99, plain.TimerP99));
  std::printf("event delay p99, window / plain:    %.2f (goal <= 2)\n", ratio(window.EventP99, plain.EventP99));
  return 0;
}
