// The thumbnail list against a plain Qt grid over one folder of generated
// JPEG pictures (1 to 4 megapixels) that the file map lists.
//
// Ours: the results list as the window uses it (placeholders, requests from
// the visible cells, decoding on its pool, thumbnails stored in the file
// map). The peer: a QListView in icon mode over a QStandardItemModel whose
// icons a QThreadPool makes with QImageReader at the scaled size, in item
// order, as many threads as our pool. Both lists are 1200 x 800 offscreen.
//
// Measured for each, each in a child process of its own, in alternating
// rounds: the time from the folder being selected (the items added) to the
// first screen of thumbnails; the time until every picture has its thumbnail
// (ours: stored in the file map; the list is scrolled a page on whenever
// the shown page is complete); the process's peak resident memory; and a
// second opening of the folder (the first screen again, and all of it). The
// program prints the figures and the ratios ours over the peer of the first
// screen and of the peak memory (1.5 or less is the goal).
//
// The work done up to the first screen is shown beside its time, as it
// depends less than the time on what else the machine runs: the CPU time of
// the whole process and of its main thread, and how many thumbnails were
// made by then. First, one thread makes the thumbnails of the same hundred
// pictures both ways and the CPU time a picture of each is printed.
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/thumbnail_grid_bench
// Before the measures each side decodes one picture and draws a text, as a
// running window has done before it opens a folder.
//
//   VT_BENCH_PICTURES=2000 (default 10000), VT_BENCH_ROUNDS (default 1),
//   VT_BENCH_DIR: where the pictures are made once and kept
//   (default $TMPDIR/vt-thumbnail-bench-<count>).
// For a profile of one side's first screen (perf record on the program):
//   VT_BENCH_SIDE=ours or peer runs that side alone (none: only makes the
//   pictures and the file map); VT_BENCH_FIRST_ONLY=1 ends each side at its
//   first screen (no ratios are printed).
// Before each side runs, every picture is read once (the page cache).
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QListView>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_figures.h"
#include "foundation/media/thumbnail.h"
#include "ui/main/results/thumbnail_list.h"
#include "ui/main/results/thumbnail_worker.h"
#include "ui/main/store/results_tables.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr char kProject[] = "Pictures";
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kPollMs = 2;

int EnvOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

int Workers() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
}

std::string Folder(int count) {
  if (const char* dir = std::getenv("VT_BENCH_DIR")) return dir;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/vt-thumbnail-bench-" + std::to_string(count);
}

std::string PictureName(int i) {
  std::string name = "p";
  name += std::to_string(i);
  name += ".jpg";
  return name;
}

std::string PicturePath(const std::string& folder, int i) {
  return folder + "/pictures/" + PictureName(i);
}

// Picture i: 1 to 4 megapixels, landscape or portrait, a hue with shapes.
void MakePicture(const std::string& path, int i) {
  QRandomGenerator random(static_cast<quint32>(i) * 7919u + 1u);
  const double megapixels = 1.0 + random.bounded(3.0);
  const double aspect = i % 3 == 0 ? 3.0 / 4.0 : i % 3 == 1 ? 3.0 / 2.0 : 4.0 / 3.0;
  const int width = static_cast<int>(std::sqrt(megapixels * 1e6 * aspect));
  const int height = static_cast<int>(megapixels * 1e6 / width);
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(static_cast<int>(random.bounded(360)), 200, 220));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  for (int shape = 0; shape < 40; ++shape) {
    painter.setBrush(QColor::fromHsv(static_cast<int>(random.bounded(360)), 150 + static_cast<int>(random.bounded(100)),
                                     100 + static_cast<int>(random.bounded(155))));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(random.bounded(width), random.bounded(height)), random.bounded(width / 4.0) + 10,
                        random.bounded(height / 4.0) + 10);
  }
  painter.end();
  QImageWriter writer(QString::fromStdString(path), "jpeg");
  writer.setQuality(85);
  if (!writer.write(image)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Makes the pictures that are missing, on every core.
void MakePictures(const std::string& folder, int count) {
  fs::create_directories(folder + "/pictures");
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        const std::string path = PicturePath(folder, i);
        if (!fs::exists(path)) MakePicture(path, i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Reads every picture once, so that each side finds them in the page
// cache as far as memory allows (the side that ran first would otherwise
// pay the disk for both).
void ReadPictures(const std::string& folder, int count) {
  std::vector<char> buffer(1 << 20);
  for (int i = 0; i < count; ++i) {
    std::ifstream file(PicturePath(folder, i), std::ios::binary);
    while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

// Rows for every picture, as the saved-file handling writes them (no
// thumbnail yet), in a new file map.
void MakeFileMap(const std::string& folder, int count) {
  fs::remove_all(folder + "/map");
  fs::create_directories(folder + "/map");
  fs::create_directories(folder + "/temp");
  vt::ui::TResultsTables tables(folder + "/temp/");
  if (!tables.ActivateDB(folder + "/map", kProject, 0)) {
    std::fprintf(stderr, "file map: %s\n", tables.LastError().c_str());
    std::exit(1);
  }
  for (int i = 0; i < count; ++i) {
    vt::ui::TFileMapEntry entry;
    entry.Path = PicturePath(folder, i);
    entry.URL = "http://pictures.example/" + PictureName(i);
    entry.MIME = "image/jpeg";
    entry.Size = static_cast<int64_t>(fs::file_size(entry.Path));
    entry.Scale = 1.0;
    tables.StoreFileMapEntry(entry);
  }
  tables.DeactivateDB();
}

// Starts a new peak of resident memory / reads it (MB).
void ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}
double PeakMemoryMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// What a running program has done before a folder is opened, on both
// sides alike: a picture decoded (the readers loaded) and text drawn (the
// fonts found).
void WarmUp(const std::string& folder) {
  QImageReader reader(QString::fromStdString(PicturePath(folder, 0)));
  reader.setScaledSize(QSize(40, 30));
  QImage canvas = reader.read();
  QImage text(200, 50, QImage::Format_RGB32);
  QPainter painter(&text);
  painter.drawText(5, 30, QStringLiteral("p0.jpg"));
  painter.drawImage(0, 0, canvas);
}

double Since(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

struct TFigures {
  double FirstScreen = 0;
  double FirstScreenCpu = 0;      // CPU seconds of every thread
  double FirstScreenMainCpu = 0;  // of the main thread
  int FirstScreenMade = 0;        // thumbnails made by then
  double All = 0;
  double SecondFirstScreen = 0;
  double SecondAll = 0;
  double PeakMb = 0;
};

// What a side offers the measuring loop.
struct TSide {
  QAbstractItemView* View = nullptr;
  std::function<void()> Open;               // selects the folder: fills the list
  std::function<bool(int row)> HasPicture;  // the row's cell shows its thumbnail
  std::function<int()> Made;                // thumbnails made so far
};

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Where the first screen was complete: its time and the work done by then.
struct TFirstScreen {
  double Seconds = 0, Cpu = 0, MainCpu = 0;
  int Made = 0;
};

// The rows whose cells are on screen now, looked for from row `from` on
// (the list only scrolls down).
std::pair<int, int> VisibleRows(QAbstractItemView& view, int from) {
  const int count = view.model()->rowCount();
  const QRect shown = view.viewport()->rect();
  int firstRow = -1;
  for (int row = from; row < count && firstRow < 0; ++row) {
    if (view.visualRect(view.model()->index(row, 0)).intersects(shown)) firstRow = row;
  }
  if (firstRow < 0) return {0, -1};
  int last = firstRow;
  const int bottom = view.viewport()->height();
  while (last + 1 < count && view.visualRect(view.model()->index(last + 1, 0)).top() < bottom) ++last;
  return {firstRow, last};
}

// Opens the folder and runs the loop until the first screen is complete and
// then, scrolling a page on at each complete page, until every row is.
void MeasureOpening(TSide& side, TFirstScreen& firstScreen, double& all) {
  const TClock::time_point start = TClock::now();
  const double cpuStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double mainCpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const int madeStart = side.Made();
  side.Open();
  side.View->verticalScrollBar()->setValue(0);
  bool first = false;
  QEventLoop loop;
  QTimer poll;
  int checkedUpTo = 0;  // rows before this one are known to be complete
  const int count = side.View->model()->rowCount();
  TClock::time_point progress = TClock::now();
  int shownFrom = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const auto [top, bottom] = VisibleRows(*side.View, shownFrom);
    if (Since(progress) > 120) {
      std::fprintf(stderr, "no progress for two minutes: rows %d to %d shown, %d of %d complete\n", top, bottom,
                   checkedUpTo, count);
      std::exit(1);
    }
    if (bottom < top) return;
    shownFrom = top;
    for (int row = top; row <= bottom; ++row) {
      if (!side.HasPicture(row)) return;
    }
    progress = TClock::now();
    if (!first) {
      first = true;
      firstScreen.Seconds = Since(start);
      firstScreen.Cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
      firstScreen.MainCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainCpuStart;
      firstScreen.Made = side.Made() - madeStart;
      if (std::getenv("VT_BENCH_FIRST_ONLY") != nullptr) {
        loop.quit();
        return;
      }
    }
    checkedUpTo = std::max(checkedUpTo, bottom + 1);
    while (checkedUpTo < count && side.HasPicture(checkedUpTo)) ++checkedUpTo;
    if (checkedUpTo >= count) {
      all = Since(start);
      loop.quit();
      return;
    }
    QScrollBar* bar = side.View->verticalScrollBar();
    bar->setValue(bar->value() + bar->pageStep());
  });
  poll.start(kPollMs);
  loop.exec();
}

// Both openings of a side and its peak memory.
TFigures Measure(TSide& side) {
  TFigures figures;
  TFirstScreen first, second;
  MeasureOpening(side, first, figures.All);
  if (std::getenv("VT_BENCH_FIRST_ONLY") == nullptr) MeasureOpening(side, second, figures.SecondAll);
  figures.PeakMb = PeakMemoryMb();
  figures.FirstScreen = first.Seconds;
  figures.FirstScreenCpu = first.Cpu;
  figures.FirstScreenMainCpu = first.MainCpu;
  figures.FirstScreenMade = first.Made;
  figures.SecondFirstScreen = second.Seconds;
  return figures;
}

TFigures RunOurs(const std::string& folder, int count) {
  vt::ui::TResultsTables tables(folder + "/temp/");
  if (!tables.ActivateDB(folder + "/map", kProject, 1)) std::exit(1);
  struct TNode {
    std::string Caption, Path;
  };
  std::vector<TNode> nodes;
  for (int i = 0; i < count; ++i) nodes.push_back({PictureName(i), PicturePath(folder, i)});
  vt::ui::TThumbnailListHost host;
  host.NodePath = [](vt::ui::TMapNodeRef node) { return static_cast<TNode*>(node)->Path; };
  host.SelectedHasChildren = [] { return true; };
  host.IsPicture = [](const std::string&) { return true; };
  vt::ui::TThumbnailList list(host, std::getenv("VT_BENCH_NO_MAP") ? nullptr : &tables, nullptr, Workers());
  list.resize(kWidth, kHeight);
  list.show();
  TSide side;
  side.View = list.ThumbnailView();
  side.Open = [&] {
    list.BeginUpdate();
    list.Clear();
    for (TNode& node : nodes) {
      vt::ui::TListItem item;
      item.Caption = node.Caption;
      item.Node = &node;
      list.AddItem(item);
    }
    list.EndUpdate();
  };
  side.HasPicture = [&](int row) {
    return list.Cache().Find(static_cast<TNode*>(list.Item(row).Node)->Path) != nullptr;
  };
  side.Made = [&] { return static_cast<int>(list.FileDecodes() + list.StoredDecodes()); };
  QCoreApplication::processEvents();
  WarmUp(folder);
  ResetPeakMemory();
  const TFigures figures = Measure(side);
  if (list.FailedCount() != 0) std::fprintf(stderr, "ours: %d pictures failed\n", list.FailedCount());
  return figures;
}

// The plain grid's thumbnail of a picture: the reader at the scaled size.
QImage PeerThumbnail(const QString& path) {
  QImageReader reader(path);
  QSize size = reader.size();
  size.scale(QSize(150, 150).boundedTo(size), Qt::KeepAspectRatio);
  reader.setScaledSize(size);
  return reader.read();
}

// The plain grid: icons made on a thread pool in item order.
class TPeerGrid : public QObject {
 public:
  explicit TPeerGrid(const std::vector<std::string>& paths) : paths_(paths) {
    view_.setViewMode(QListView::IconMode);
    view_.setMovement(QListView::Static);
    view_.setResizeMode(QListView::Adjust);
    view_.setUniformItemSizes(true);
    view_.setIconSize(QSize(150, 150));
    view_.setGridSize(QSize(160, 185));
    view_.setModel(&model_);
    view_.resize(kWidth, kHeight);
    view_.show();
    pool_.setMaxThreadCount(Workers());
  }
  ~TPeerGrid() override {
    pool_.clear();
    pool_.waitForDone();
  }

  QListView& View() { return view_; }
  bool HasPicture(int row) const { return row < static_cast<int>(done_.size()) && done_[row]; }
  int Made() const { return made_; }

  void Open() {
    pool_.clear();
    pool_.waitForDone();
    ++generation_;
    model_.clear();
    done_.assign(paths_.size(), false);
    for (const std::string& path : paths_) {
      auto* item = new QStandardItem(QString::fromStdString(fs::path(path).filename().string()));
      item->setEditable(false);
      model_.appendRow(item);
    }
    for (size_t row = 0; row < paths_.size(); ++row) {
      const int generation = generation_;
      const QString path = QString::fromStdString(paths_[row]);
      pool_.start([this, row, path, generation] {
        QImage image = PeerThumbnail(path);
        QMetaObject::invokeMethod(
            this,
            [this, row, generation, image = std::move(image)] {
              if (generation != generation_) return;
              model_.item(static_cast<int>(row))->setIcon(QIcon(QPixmap::fromImage(image)));
              done_[row] = true;
              ++made_;
            },
            Qt::QueuedConnection);
      });
    }
  }

 private:
  const std::vector<std::string>& paths_;
  QListView view_;
  QStandardItemModel model_;
  QThreadPool pool_;
  std::vector<bool> done_;
  int made_ = 0;
  int generation_ = 0;
};

TFigures RunPeer(const std::string& folder, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(PicturePath(folder, i));
  TPeerGrid grid(paths);
  TSide side;
  side.View = &grid.View();
  side.Open = [&] { grid.Open(); };
  side.HasPicture = [&](int row) { return grid.HasPicture(row); };
  side.Made = [&] { return grid.Made(); };
  QCoreApplication::processEvents();
  WarmUp(folder);
  ResetPeakMemory();
  return Measure(side);
}

// The CPU time one thread spends a picture making its thumbnails, ours
// (the worker's job: the list's thumbnail and the stored one) and the
// peer's, over the same pictures (each side's second pass, the files in
// the page cache).
struct TPerPicture {
  double Ours = 0, Peer = 0;
};
TPerPicture MeasurePerPicture(const std::string& folder, int count) {
  const int pictures = std::min(count, 100);
  const auto perPicture = [&](const std::function<void(int)>& make) {
    double seconds = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      for (int i = 0; i < pictures; ++i) make(i);
      seconds = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }
    return seconds / pictures;
  };
  WarmUp(folder);
  TPerPicture figures;
  figures.Ours = perPicture([&](int i) {
    vt::ui::TThumbnailJob job;
    job.Path = PicturePath(folder, i);
    if (!vt::ui::MakeThumbnail(job).Ok) std::fprintf(stderr, "ours: %s failed\n", job.Path.c_str());
  });
  figures.Peer = perPicture([&](int i) { PeerThumbnail(QString::fromStdString(PicturePath(folder, i))); });
  return figures;
}

// Runs `work` in a child process with its own application.
TFigures InChild(const std::function<TFigures()>& work) {
  return vt::bench::FiguresInChild<TFigures>("thumbnail_grid_bench", work);
}

void Print(const char* name, const TFigures& f) {
  std::printf(
      "%-6s first screen %7.3f s (CPU %6.3f s, main thread %6.3f s, %3d made)  all %8.2f s  peak %7.1f MB  "
      "second opening: first screen %7.3f s  all %8.2f s\n",
      name, f.FirstScreen, f.FirstScreenCpu, f.FirstScreenMainCpu, f.FirstScreenMade, f.All, f.PeakMb,
      f.SecondFirstScreen, f.SecondAll);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int count = EnvOr("VT_BENCH_PICTURES", 10000);
  const int rounds = EnvOr("VT_BENCH_ROUNDS", 1);
  const std::string folder = Folder(count);
  const std::string side = std::getenv("VT_BENCH_SIDE") != nullptr ? std::getenv("VT_BENCH_SIDE") : "";
  std::printf("%d pictures in %s, %d decoding threads a side\n", count, folder.c_str(), Workers());
  InChild([&] {
    MakePictures(folder, count);
    return TFigures{};
  });
  if (side.empty()) {
    const TPerPicture work = vt::bench::FiguresInChild<TPerPicture>("thumbnail_grid_bench",
                                                                    [&] { return MeasurePerPicture(folder, count); });
    std::printf("one thread, CPU a picture: ours %.2f ms, peer %.2f ms (ratio %.2f)\n", work.Ours * 1e3,
                work.Peer * 1e3, work.Ours / work.Peer);
  }
  std::vector<TFigures> ours, peer;
  for (int round = 0; round < rounds; ++round) {
    // Each round of ours starts from rows without thumbnails.
    InChild([&] {
      MakeFileMap(folder, count);
      return TFigures{};
    });
    if (side.empty() || side == "ours") {
      ReadPictures(folder, count);
      ours.push_back(InChild([&] { return RunOurs(folder, count); }));
      Print("ours", ours.back());
    }
    if (side.empty() || side == "peer") {
      ReadPictures(folder, count);
      peer.push_back(InChild([&] { return RunPeer(folder, count); }));
      Print("peer", peer.back());
    }
  }
  if (ours.empty() || peer.empty() || std::getenv("VT_BENCH_FIRST_ONLY") != nullptr) return 0;
  const auto median = [](std::vector<TFigures>& runs, double TFigures::*field) {
    std::vector<double> values;
    for (const TFigures& f : runs) values.push_back(f.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double firstRatio = median(ours, &TFigures::FirstScreen) / median(peer, &TFigures::FirstScreen);
  const double memoryRatio = median(ours, &TFigures::PeakMb) / median(peer, &TFigures::PeakMb);
  const double allRatio = median(ours, &TFigures::All) / median(peer, &TFigures::All);
  const double secondRatio = median(ours, &TFigures::SecondFirstScreen) / median(peer, &TFigures::SecondFirstScreen);
  const double cpuRatio = median(ours, &TFigures::FirstScreenCpu) / median(peer, &TFigures::FirstScreenCpu);
  const double mainCpuRatio = median(ours, &TFigures::FirstScreenMainCpu) / median(peer, &TFigures::FirstScreenMainCpu);
  std::printf(
      "ratio ours/peer: first screen %.2f, peak memory %.2f (goal 1.5 or less each); all %.2f, second "
      "opening's first screen %.2f; CPU to the first screen %.2f, of the main thread %.2f\n",
      firstRatio, memoryRatio, allRatio, secondRatio, cpuRatio, mainCpuRatio);
  return 0;
}
