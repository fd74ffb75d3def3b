// The main window crawling the picture gallery against the crawl program.
//
// The window scenario's gallery (tests/support/crawl_tree.py "gallery"),
// here at 2,000 pages and 10,000 pictures, is served by nginx on 127.0.0.1.
// One project of it as the scenario's wizard makes it: pictures and video,
// depth 3, the naming mask "<filename>". It is crawled two ways, each in a
// child process of its own with a fresh home and download folder:
//   window:  the program's own start (splash, main form, gallery start page,
//            offscreen), the project made from its XML file, opened and
//            started with the Download button, until the status line says
//            "Download complete"; then the Results page with the project's
//            root selected, until every cell on the screen shows its
//            picture's thumbnail;
//   crawler: vistrel-crawl with the project's settings text.
// Printed: the wall times and the window over the crawler (goal 1.15 or
// less); the window's loop latency during the crawl (a 10 ms timer's
// lateness and the delay of events posted from a thread), its longest stall
// and the stall in which the crawl ended (the window's work at the end,
// counted in its wall time); the time from the crawl's end to the first
// screen of thumbnails; each side's CPU time
// during the crawl (the process's, and the window's main thread's, which
// a loaded machine sways less than the wall time) and peak memory (the
// crawler's are those of its process); the files each side saved
// and their different contents. The crawler keeps the site's folders, where
// the gallery's two "twin-red.png" of equal bytes are two files; the
// window's mask saves into one folder, where the second is a copy of the
// first and is deleted: one file fewer, the same contents. The sides run in
// alternating rounds; each figure is its best round.
//
//   window_crawl_bench [--pages=N] [--pictures=M] [--rounds=R] [--keep=DIR]
//
// --keep=DIR works in the existing folder DIR and leaves the site and each
// round's folders (window0/dl, crawler0/dl, ...) there, to compare the files
// the two sides saved.
#include <sys/resource.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_figures.h"
#include "bench/crawl_run.h"
#include "bench/event_loop_probe.h"
#include "engine/model/project.h"
#include "engine/project/settings_text.h"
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
#include "ui/main/program_body.h"
#include "ui/main/results/results_names.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/results/thumbnail_cache.h"
#include "ui/main/results/thumbnail_list.h"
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
constexpr int kPollMs = 5;

int pageCount = 2000;
int pictureCount = 10000;
std::string site;

double Since(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

struct TFigures {
  double Wall = 0;
  double TimerP50 = 0, TimerP99 = 0, EventP50 = 0, EventP99 = 0;
  double FirstScreen = 0;  // crawl end to the first screen of thumbnails
  // The loop's longest stall during the crawl (the longest time between two
  // turns of the watch), and the one in which the crawl ended: the window's
  // work at the end (the results shown again) lies in the wall time.
  double LongestStall = 0, EndStall = 0;
  double PeakMb = 0;
  // CPU seconds during the crawl: the whole process (for the crawler its
  // process), and the window's main thread, which runs the engine's loop.
  double Cpu = 0, MainCpu = 0;
  double Files = 0;
  double Contents = 0;  // the saved files' different contents
  bool Ended = false;   // the crawl ended (and the screen filled) within the limit
};

// The project XML as the scenario's wizard writes it, files into `downloads`.
std::string ProjectXml(const std::string& url, const std::string& downloads) {
  vt::platform::TXmlDocument document;
  document.LoadFromMemory(vt::ui::ProjectTemplateText());
  vt::ui::SetProjectElementText(document, "projectname", "Gallery");
  vt::ui::SetProjectElementText(document, "projecturl", vt::foundation::Base64Encode(url));
  vt::ui::SetProjectElementText(document, "folder", downloads);
  for (const auto& [element, text] : vt::testing::PictureProjectElements()) {
    vt::ui::SetProjectElementText(document, element, text);
  }
  vt::ui::SetProjectElementText(document, "depth", "3");
  vt::ui::SetProjectElementText(document, "video", "1");
  vt::ui::SetProjectElementText(document, "mask", "<filename>");
  return document.SaveToMemory();
}

// Whether every cell of the thumbnail list that shows on the screen has its
// picture's thumbnail; false while none shows.
bool ScreenOfThumbnails(vt::ui::TThumbnailList& list) {
  QAbstractItemView* view = list.ThumbnailView();
  if (view == nullptr || !view->isVisible() || list.ItemCount() == 0) return false;
  const QRect shown = view->viewport()->rect();
  int cells = 0;
  for (int row = 0; row < list.ItemCount(); ++row) {
    if (!view->visualRect(view->model()->index(row, 0)).intersects(shown)) {
      if (cells > 0) break;
      continue;
    }
    ++cells;
    const auto* node = static_cast<const vt::ui::TMapNode*>(list.Item(row).Node);
    const std::string path = vt::ui::TResultsTree::GetMapNodePath(node);
    if (vt::ui::IsPictureExtension(list.Item(row).Caption) && list.Cache().Find(path) == nullptr) return false;
  }
  return cells > 0;
}

TFigures RunWindow(const std::string& work) {
  TFigures figures;
  auto* app = dynamic_cast<vt::ui::TDesktopApplication*>(QCoreApplication::instance());
  if (app == nullptr) return figures;
  vt::ui::WriteSettingDWord("ConfirmHideDPanel", 0);
  // The news loader asks a closed port on this machine, never the net.
  vt::ui::WriteSettingText("NewsHost", "127.0.0.1:9");
  vt::ui::TMainForm& form = vt::ui::StartMainWindow(*app, {});
  form.resize(1200, 800);
  const std::string xml = work + "/home/Gallery.xml";
  vt::testing::WriteTextFile(xml, ProjectXml(site, work + "/dl/"));
  if (form.ProjectBinding()->CreateNewProject(xml) == nullptr) std::abort();
  form.ProjectOpener()->OpenAndShow();
  vt::ui::TDownloadControl& control = *form.DownloadControl();
  vt::ui::TThumbnailList& list = form.ResultsPage()->ThumbnailList();

  TLoopProbe probe;
  QTimer watch;
  TClock::time_point started, ended;
  double cpuAtStart = 0, mainCpuAtStart = 0;
  bool crawling = true;
  TClock::time_point lastTurn;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (crawling) {
      const TClock::time_point now = TClock::now();
      const double stall = std::chrono::duration<double>(now - lastTurn).count();
      lastTurn = now;
      figures.LongestStall = std::max(figures.LongestStall, stall);
      if (control.IsDownloading() || !control.StatusLabel()->text().endsWith(QStringLiteral("Download complete"))) {
        return;
      }
      figures.EndStall = stall;
      ended = now;
      figures.Cpu = vt::bench::CpuSeconds(RUSAGE_SELF) - cpuAtStart;
      figures.MainCpu = vt::bench::CpuSeconds(RUSAGE_THREAD) - mainCpuAtStart;
      crawling = false;
      probe.Stop();
      // The results as a person opens them: the Results page, the root.
      if (auto* results = form.findChild<QAction*>(QStringLiteral("tbnResults"))) results->trigger();
      auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("ProjectMap"));
      if (tree != nullptr && tree->topLevelItemCount() > 0) tree->setCurrentItem(tree->topLevelItem(0));
      return;
    }
    if (ScreenOfThumbnails(list)) {
      figures.FirstScreen = Since(ended);
      figures.Ended = true;
      QCoreApplication::quit();
    }
  });
  QTimer::singleShot(kLimitMs, [] { QCoreApplication::quit(); });
  started = TClock::now();
  cpuAtStart = vt::bench::CpuSeconds(RUSAGE_SELF);
  mainCpuAtStart = vt::bench::CpuSeconds(RUSAGE_THREAD);
  probe.Start();
  control.btnStartDClick();
  lastTurn = TClock::now();
  watch.start(kPollMs);
  QCoreApplication::exec();
  probe.Stop();
  figures.Wall = std::chrono::duration<double>(ended - started).count();
  const vt::bench::TLoopLatency latency = probe.Latency();
  figures.TimerP50 = latency.TimerP50;
  figures.TimerP99 = latency.TimerP99;
  figures.EventP50 = latency.EventP50;
  figures.EventP99 = latency.EventP99;
  figures.Files = static_cast<double>(FileCount(work + "/dl"));
  figures.PeakMb = vt::bench::PeakMemoryMb(RUSAGE_SELF);
  figures.Contents = static_cast<double>(vt::bench::ContentCount(work + "/dl"));
  return figures;
}

TFigures RunCrawler(const std::string& work) {
  TFigures figures;
  vt::platform::TXmlDocument document;
  document.LoadFromMemory(ProjectXml(site, work + "/dl/"));
  vt::engine::TDClass project;
  project.Caption = "Gallery";
  project.ResetDefaults();
  vt::ui::CopyProjectSettings(document, project);
  vt::testing::WriteTextFile(work + "/project.txt", vt::engine::SaveObjectToText(project));
  const TClock::time_point started = TClock::now();
  // The crawler counts the answers it was refused in its exit status.
  vt::testing::RunProgram({vt::testing::BuiltFile("vistrel-crawl"), "-q", "-c", kConnections, "-o", work + "/dl",
                           "--project", work + "/project.txt"});
  figures.Wall = Since(started);
  figures.Cpu = vt::bench::CpuSeconds(RUSAGE_CHILDREN);
  figures.Ended = true;
  figures.Files = static_cast<double>(FileCount(work + "/dl"));
  figures.PeakMb = vt::bench::PeakMemoryMb(RUSAGE_CHILDREN);
  figures.Contents = static_cast<double>(vt::bench::ContentCount(work + "/dl"));
  return figures;
}

// The smallest of each figure over the rounds (files: the last round's).
TFigures Best(const std::vector<TFigures>& rounds) {
  TFigures best = rounds.back();
  for (const TFigures& r : rounds) {
    for (double TFigures::*field : {&TFigures::Wall, &TFigures::TimerP50, &TFigures::TimerP99, &TFigures::EventP50,
                                    &TFigures::EventP99, &TFigures::FirstScreen, &TFigures::LongestStall,
                                    &TFigures::EndStall, &TFigures::PeakMb, &TFigures::Cpu, &TFigures::MainCpu}) {
      best.*field = std::min(best.*field, r.*field);
    }
    best.Ended = best.Ended && r.Ended;
  }
  return best;
}

std::string TextOption(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return argv[i] + std::strlen(prefix);
  }
  return {};
}

int Option(int argc, char** argv, const char* prefix, int fallback) {
  const std::string text = TextOption(argc, argv, prefix);
  return text.empty() ? fallback : std::atoi(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The start page's browser runs without its sandbox where the machine
  // has none for it (as the window tests run).
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  pageCount = Option(argc, argv, "--pages=", pageCount);
  pictureCount = Option(argc, argv, "--pictures=", pictureCount);
  const int rounds = std::max(1, Option(argc, argv, "--rounds=", 2));
  const std::string keep = TextOption(argc, argv, "--keep=");
  vt::testing::TTempFolder folder(keep);
  fs::create_directories(folder.Path("site"));
  vt::testing::TNginxServer nginx;
  if (!nginx.Start(folder.Path("site"),
                   "types { text/html html; text/css css; image/gif gif; image/png png; "
                   "image/jpeg jpg; video/x-flv flv; }\n"
                   "    access_log off;")) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  std::string output;
  if (!vt::testing::RunProgram(
          {vt::testing::RequireProgram("python3"), vt::testing::SourcePath("tests/support/crawl_tree.py"), "gallery",
           folder.Path("site"), std::to_string(nginx.Port()), std::to_string(pageCount), std::to_string(pictureCount)},
          "", &output)) {
    std::fprintf(stderr, "the gallery could not be made\n");
    return 1;
  }
  site = output.substr(0, output.find('\n'));

  std::vector<TFigures> windows, crawlers;
  for (int round = 0; round < rounds; ++round) {
    const std::string suffix = std::to_string(round);
    for (const bool window : {true, false}) {
      const std::string work = folder.Path((window ? "window" : "crawler") + suffix);
      // The side's folders before its application is made (which reads them).
      UseHome(work);
      const auto side = [&work, window] { return window ? RunWindow(work) : RunCrawler(work); };
      (window ? windows : crawlers)
          .push_back(vt::bench::FiguresInChild<TFigures, vt::ui::TDesktopApplication>("window_crawl_bench", side));
      if (keep.empty()) fs::remove_all(work);
    }
  }
  const TFigures window = Best(windows);
  const TFigures crawler = Best(crawlers);
  if (!window.Ended) std::printf("the window's crawl did not end, or its screen did not fill, within the limit\n");

  std::printf("gallery: %d pages, %d pictures on nginx; %s connections; %d rounds (best shown)\n", pageCount,
              pictureCount, kConnections, rounds);
  std::printf("%-34s %12s %12s\n", "", "window", "crawler");
  std::printf("%-34s %12.2f %12.2f\n", "wall time (s)", window.Wall, crawler.Wall);
  std::printf("%-34s %12.2f %12.2f\n", "CPU during the crawl (s)", window.Cpu, crawler.Cpu);
  std::printf("%-34s %12.2f\n", "CPU of the window's main thread (s)", window.MainCpu);
  std::printf("%-34s %12.0f %12.0f\n", "files saved", window.Files, crawler.Files);
  std::printf("%-34s %12.0f %12.0f\n", "different contents", window.Contents, crawler.Contents);
  std::printf("%-34s %12.0f %12.0f\n", "peak memory (MB)", window.PeakMb, crawler.PeakMb);
  std::printf("%-34s %12.0f\n", "loop: timer lateness p50 (us)", window.TimerP50);
  std::printf("%-34s %12.0f\n", "loop: timer lateness p99 (us)", window.TimerP99);
  std::printf("%-34s %12.0f\n", "loop: posted event delay p50 (us)", window.EventP50);
  std::printf("%-34s %12.0f\n", "loop: posted event delay p99 (us)", window.EventP99);
  std::printf("%-34s %12.0f\n", "loop: longest stall (ms)", window.LongestStall * 1000);
  std::printf("%-34s %12.0f\n", "loop: stall at the crawl's end (ms)", window.EndStall * 1000);
  std::printf("%-34s %12.2f\n", "crawl end to thumbnail screen (s)", window.FirstScreen);
  std::printf("wall time, window / crawler: %.2f (goal <= 1.15)\n",
              crawler.Wall > 0 ? window.Wall / crawler.Wall : 0.0);
  return 0;
}
