// The embedded browser against a plain web view: loading a page of 50
// pictures from nginx on 127.0.0.1.
//
// Ours: TWebBrowser as the main window has it (its own profile, pictures
// on through DownloadControl 112, the request interceptor, the web channel
// and the program's scripts in every page, the events wired). The peer: a
// QWebEngineView with a persistent profile of its own and nothing else.
// Both views are 1200 x 800 offscreen.
//
// Each side runs in a child process of its own, in alternating rounds after
// one uncounted run that brings the engine's files into memory: one
// load to warm up (engine, caches), then VT_BENCH_LOADS timed loads of the
// page (each under a new query, so each is a new document whose pictures
// come from the cache), from Navigate to the load's end. Printed: the median
// load time, the peak resident memory of the browser process, and the
// resident memory of its helper processes (renderer and others) after the
// loads; then the ratios ours over the peer (goal: load time 1.2 or less).
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/browser_page_bench
//   VT_BENCH_LOADS (default 20), VT_BENCH_ROUNDS (default 3).
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QWebEngineProfile>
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
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "ui/main/browser/web_browser.h"

// In a sanitizer build: the web engine frees memory with a mismatched
// delete inside its own library.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:intercept_tls_get_addr=0:detect_leaks=0";
}

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kPictures = 50;
constexpr int kWidth = 1200;
constexpr int kHeight = 800;

struct TFigures {
  double LoadMs = 0;    // median of the timed loads
  double PeakMb = 0;    // the browser process
  double HelperMb = 0;  // its helper processes, after the loads
  bool Ok = false;
};

int EnvOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

double StatusMb(const std::string& file, const char* field) {
  std::ifstream status(file);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0;
}

// Resident memory of every process below `pid`.
double DescendantsMb(pid_t pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      total += StatusMb("/proc/" + std::to_string(child) + "/status", "VmRSS:") + DescendantsMb(child);
    }
  }
  return total;
}

void MakeSite(const std::string& root) {
  std::string body;
  for (int i = 0; i < kPictures; ++i) {
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv((i * 7) % 360, 180, 200));
    for (int y = 0; y < 240; y += 8) {
      for (int x = (y / 8) % 2 * 8; x < 320; x += 16) picture.setPixel(x, y, qRgb(i, x % 256, y));
    }
    const std::string name = "pic" + std::to_string(i) + ".jpg";
    picture.save(QString::fromStdString(root + "/" + name), "JPEG", 85);
    body += "<img src=\"" + name + "\" width=\"160\" height=\"120\">\n";
  }
  std::ofstream(root + "/page.html") << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>50 pictures"
                                     << "</title></head><body>" << body << "</body></html>\n";
}

// Runs the loads on `view` (its page's loadFinished ends each), navigating
// with `navigate`.
TFigures Measure(QWebEngineView& view, const std::function<void(const QString&)>& navigate, const std::string& base,
                 int loads) {
  TFigures figures;
  view.resize(kWidth, kHeight);
  view.show();
  bool finished = false;
  bool ok = true;
  QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool success) {
    finished = true;
    ok = ok && success;
  });
  const auto load = [&](const QString& url) {
    finished = false;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (finished) loop.quit();
    });
    poll.start(1);
    const TClock::time_point start = TClock::now();
    navigate(url);
    loop.exec();
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  };
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  load(QString::fromStdString(base + "?warm"));
  std::vector<double> times;
  for (int i = 0; i < loads; ++i) times.push_back(load(QString::fromStdString(base + "?n=" + std::to_string(i))));
  std::sort(times.begin(), times.end());
  figures.LoadMs = times[times.size() / 2];
  figures.PeakMb = StatusMb("/proc/self/status", "VmHWM:");
  figures.HelperMb = DescendantsMb(getpid());
  figures.Ok = ok;
  return figures;
}

TFigures RunOurs(const std::string& base, int loads) {
  vt::testing::TTempFolder storage;
  vt::ui::TWebBrowser browser(nullptr, storage.Root());
  browser.SetDownloadControl(vt::ui::kDownloadControlImages);
  browser.NotifyDownloadControlChanged();
  // The events wired as the browser page wires them.
  std::string last;
  browser.OnBeforeNavigate2 = [&](const std::string& url, bool, bool&) { last = url; };
  browser.OnTitleChange = [&](const std::string& title) { last = title; };
  browser.OnProgressChange = [&](int progress, int) { last = std::to_string(progress); };
  browser.OnStatusTextChange = [&](const std::string& text) { last = text; };
  browser.OnNavigateComplete2 = [&](const std::string& url) { last = url; };
  browser.OnDocumentComplete = [&](const std::string& url) { last = url; };
  return Measure(
      browser, [&](const QString& url) { browser.Navigate(url.toStdString()); }, base, loads);
}

TFigures RunPeer(const std::string& base, int loads) {
  vt::testing::TTempFolder storage;
  QWebEngineProfile profile(QStringLiteral("peer"));
  profile.setPersistentStoragePath(QString::fromStdString(storage.Root()));
  profile.setCachePath(QString::fromStdString(storage.Root() + "/cache"));
  QWebEngineView view;
  auto* page = new QWebEnginePage(&profile, &view);
  view.setPage(page);
  TFigures figures = Measure(
      view, [&](const QString& url) { view.load(QUrl(url)); }, base, loads);
  view.setPage(nullptr);
  delete page;
  return figures;
}

// Runs `work` in a child process with its own application.
TFigures InChild(const std::function<TFigures()>& work) {
  return vt::bench::FiguresInChild<TFigures>("browser_page_bench", work);
}

void Print(const char* name, const TFigures& f) {
  std::printf("%-5s load %8.1f ms  peak %7.1f MB  helpers %7.1f MB%s\n", name, f.LoadMs, f.PeakMb, f.HelperMb,
              f.Ok ? "" : "  (a load failed)");
}

double Median(std::vector<TFigures>& runs, double TFigures::*field) {
  std::vector<double> values;
  for (const TFigures& f : runs) values.push_back(f.*field);
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  const int loads = EnvOr("VT_BENCH_LOADS", 20);
  const int rounds = EnvOr("VT_BENCH_ROUNDS", 3);
  vt::testing::TTempFolder site;
  MakeSite(site.Root());
  vt::testing::TNginxServer nginx;
  if (!nginx.Start(site.Root(), "    types { text/html html; image/jpeg jpg; }\n")) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  const std::string base = nginx.Url("/page.html");
  std::printf("%s: %d pictures, %d timed loads a run, %d rounds\n", base.c_str(), kPictures, loads, rounds);
  // A run that is not counted: the first process to start the engine on
  // this machine reads its files from disk.
  InChild([&] { return RunPeer(base, 1); });
  std::vector<TFigures> ours, peer;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(InChild([&] { return RunOurs(base, loads); }));
    Print("ours", ours.back());
    peer.push_back(InChild([&] { return RunPeer(base, loads); }));
    Print("peer", peer.back());
  }
  std::printf("ratio ours/peer: load %.2f (goal 1.2 or less), peak memory %.2f, helpers' memory %.2f\n",
              Median(ours, &TFigures::LoadMs) / Median(peer, &TFigures::LoadMs),
              Median(ours, &TFigures::PeakMb) / Median(peer, &TFigures::PeakMb),
              Median(ours, &TFigures::HelperMb) / Median(peer, &TFigures::HelperMb));
  return 0;
}
