// The gallery start page against a plain web view loading the same file:
// from a change of the project list to the page's load-finished.
//
// Ours: a project tree of 10 projects (XML files with their stored state
// and 300 x 200 JPEG thumbnails); each timed step moves one project to the
// end of the list, runs CreateProjectsThumbs (read every project, build the
// page, write it whole) and navigates TWebBrowser, as the window has it
// (pictures on), to the page, until the load finishes. The peer: a
// QWebEngineView with nothing of ours loading a saved copy of that page
// (same pictures beside it), from load() to load-finished.
//
// Each side runs in a child process of its own: one uncounted load to warm
// up, then VT_BENCH_LOADS timed loads (each under a new query, so each is a
// new document). Printed: each side's median and the ratio ours over the
// peer (goal 1.5 or less).
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/gallery_bench
//   VT_BENCH_LOADS (default 20).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/child_figures.h"
#include "tests/support/temp_folder.h"
#include "ui/main/browser/gallery_page.h"
#include "ui/main/browser/start_resources.h"
#include "ui/main/browser/web_browser.h"

// In a sanitizer build: the web engine frees memory with a mismatched
// delete inside its own library.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:intercept_tls_get_addr=0:detect_leaks=0";
}

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int kProjects = 10;

struct TFigures {
  double LoadMs = 0;  // median of the timed steps
  bool Ok = false;
};

int EnvOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// A private folder (the start page is written only into one).
std::string PrivateFolder(const std::string& path) {
  fs::create_directories(path);
  ::chmod(path.c_str(), 0700);
  return path + "/";
}

// Ten projects' XML files and thumbnails in `folder`; their paths.
std::vector<std::string> MakeProjects(const std::string& folder) {
  std::vector<std::string> paths;
  for (int i = 0; i < kProjects; ++i) {
    const std::string base = folder + "Project " + std::to_string(i);
    std::ofstream(base + ".xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><project><projectname>Project " << i
                                 << "</projectname><date>01.02.2025 10:0" << i << ":00</date><nfiles>" << i * 17
                                 << "</nfiles><psize>" << i << ".25 MByte(s)</psize></project>\n";
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(i * 36, 170, 210));
    for (int y = 0; y < 200; y += 10) {
      for (int x = (y / 10) % 2 * 10; x < 300; x += 20) picture.setPixel(x, y, qRgb(i * 20, x % 256, y));
    }
    picture.save(QString::fromStdString(base + ".jpg"), "JPEG", 90);
    paths.push_back(base + ".xml");
  }
  return paths;
}

// Runs `step` (which starts a load of `view`) `loads` times after one
// uncounted run; each step's time from its start to the load's end.
TFigures Measure(QWebEngineView& view, const std::function<void(int n)>& step, int loads) {
  TFigures figures;
  view.resize(1200, 800);
  view.show();
  bool finished = false;
  bool ok = true;
  QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool success) {
    finished = true;
    ok = ok && success;
  });
  const auto run = [&](int n) {
    finished = false;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (finished) loop.quit();
    });
    poll.start(1);
    const TClock::time_point start = TClock::now();
    step(n);
    loop.exec();
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  };
  run(-1);
  std::vector<double> times;
  for (int i = 0; i < loads; ++i) times.push_back(run(i));
  std::sort(times.begin(), times.end());
  figures.LoadMs = times[times.size() / 2];
  figures.Ok = ok;
  return figures;
}

QString PageUrl(const std::string& path, int n) {
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  url.setQuery(QStringLiteral("n=%1").arg(n));
  return url.toString();
}

TFigures RunOurs(const std::string& projects, const std::string& temp, int loads) {
  vt::testing::TTempFolder storage;
  QTreeWidget tree;
  auto* root = new QTreeWidgetItem(&tree, {QStringLiteral("Default")});
  for (const std::string& xml : MakeProjects(projects)) new QTreeWidgetItem(root, {QString::fromStdString(xml)});
  vt::ui::TWebBrowser browser(nullptr, storage.Root());
  browser.SetDownloadControl(vt::ui::kDownloadControlImages);
  browser.NotifyDownloadControlChanged();
  vt::ui::TGallerySources sources;
  sources.TempFolder = temp;
  sources.ExtractResources = [&] { vt::ui::ExtractResources(temp); };
  return Measure(
      browser,
      [&](int n) {
        // The list changes: its first project becomes its last.
        QTreeWidgetItem* first = root->takeChild(0);
        root->addChild(first);
        const std::string page = vt::ui::CreateProjectsThumbs(tree, sources);
        browser.Navigate(PageUrl(page, n).toStdString());
      },
      loads);
}

TFigures RunPeer(const std::string& page, int loads) {
  QWebEngineView view;
  return Measure(
      view, [&](int n) { view.load(QUrl(PageUrl(page, n))); }, loads);
}

TFigures InChild(const std::function<TFigures()>& work) {
  return vt::bench::FiguresInChild<TFigures>("gallery_bench", work);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  const int loads = EnvOr("VT_BENCH_LOADS", 20);
  vt::testing::TTempFolder work;
  const std::string projects = PrivateFolder(work.Path("projects"));
  const std::string temp = PrivateFolder(work.Path("temp"));
  const std::string saved = PrivateFolder(work.Path("saved"));
  // The peer's page: the page ours writes, saved once with its pictures.
  InChild([&] {
    QTreeWidget tree;
    auto* root = new QTreeWidgetItem(&tree, {QStringLiteral("Default")});
    for (const std::string& xml : MakeProjects(projects)) new QTreeWidgetItem(root, {QString::fromStdString(xml)});
    vt::ui::ExtractResources(saved);
    vt::ui::TGallerySources sources;
    sources.TempFolder = saved;
    return TFigures{0, !vt::ui::CreateProjectsThumbs(tree, sources).empty()};
  });
  const std::string page = saved + "RecentProjects.htm";
  std::printf("%d projects, %d timed loads a side\n", kProjects, loads);
  const TFigures ours = InChild([&] { return RunOurs(projects, temp, loads); });
  std::printf("ours  change to load-finished %8.2f ms%s\n", ours.LoadMs, ours.Ok ? "" : "  (a load failed)");
  const TFigures peer = InChild([&] { return RunPeer(page, loads); });
  std::printf("peer  load of the saved page   %8.2f ms%s\n", peer.LoadMs, peer.Ok ? "" : "  (a load failed)");
  std::printf("ratio ours/peer: %.2f (goal 1.5 or less)\n", ours.LoadMs / peer.LoadMs);
  return 0;
}
