// The decoding pool and the thumbnails it makes. Built also alone under
// ThreadSanitizer (no application object there).
#include "ui/main/results/thumbnail_worker.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "tests/support/temp_folder.h"

namespace vt::ui {
namespace {

using foundation::TMediaSize;

// A picture whose left half is red and right half blue.
QImage Halves(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::red);
  QPainter painter(&image);
  painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
  painter.end();
  return image;
}

// `jpeg` with an APP1 segment right after its start marker that carries
// `embedded` (a small JPEG, end marker included), as cameras store a preview.
QByteArray WithEmbeddedPicture(const QByteArray& jpeg, const QByteArray& embedded) {
  const QByteArray payload = QByteArray("Exif\0\0", 6) + embedded;
  const qsizetype length = payload.size() + 2;
  QByteArray segment("\xFF\xE1");
  segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xFF)).append(payload);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

// `jpeg` with a quantisation table segment (table 3, used by no component)
// before its last scan whose values hold the end marker's bytes, as
// encoders may write tables between the scans of a progressive picture.
QByteArray WithTableBeforeLastScan(const QByteArray& jpeg) {
  QByteArray table("\xFF\xDB\x00\x43\x03", 5);
  for (int i = 0; i < 64; ++i) table.append(static_cast<char>(i == 20 ? 0xFF : i == 21 ? 0xD9 : 0x10));
  const qsizetype lastScan = jpeg.lastIndexOf("\xFF\xDA");
  EXPECT_GT(lastScan, 0);
  return jpeg.left(lastScan) + table + jpeg.mid(lastScan);
}

QByteArray ProgressiveJpegBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(true);
  EXPECT_TRUE(writer.write(image));
  return bytes;
}

QByteArray JpegBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "JPEG"));
  return bytes;
}

bool NearColour(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

class ThumbnailWorkerTest : public vt::testing::TempFolderTest {
 protected:
  std::string SavePicture(const QImage& image, const char* name, const char* format) {
    const std::string path = Path(name);
    EXPECT_TRUE(image.save(QString::fromStdString(path), format));
    return path;
  }
};

TEST_F(ThumbnailWorkerTest, PictureFileMakesATurnedStoredThumbnailAndAListOne) {
  TThumbnailJob job;
  job.Path = SavePicture(Halves(400, 200), "halves.png", "PNG");
  job.Angle = 90;
  job.CellBounds = {50, 50};
  job.Generation = 3;
  job.ItemIndex = 7;
  const TThumbnailResult result = MakeThumbnail(job);
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_TRUE(result.FromFile);
  EXPECT_EQ(result.Generation, 3u);
  EXPECT_EQ(result.ItemIndex, 7);
  EXPECT_EQ(result.MimeType, "image/png");
  EXPECT_EQ(result.FileSize, QFile(QString::fromStdString(job.Path)).size());
  // The file's own size is stored, the thumbnails are turned.
  EXPECT_EQ(result.Dimensions, (TMediaSize{400, 200}));
  QImage stored;
  ASSERT_TRUE(stored.loadFromData(result.StoredBmp, "BMP"));
  EXPECT_EQ(stored.size(), QSize(75, 150));
  // A quarter turn counter-clockwise puts the right (blue) half on top.
  EXPECT_TRUE(NearColour(stored.pixelColor(37, 10), Qt::blue));
  EXPECT_TRUE(NearColour(stored.pixelColor(37, 140), Qt::red));
  EXPECT_EQ(result.ListThumbnail.size(), QSize(25, 50));
  EXPECT_TRUE(NearColour(result.ListThumbnail.pixelColor(12, 3), Qt::blue));
}

TEST_F(ThumbnailWorkerTest, StoredThumbnailIsUsedWithoutTheFile) {
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(Halves(150, 100).save(&buffer, "BMP"));
  TThumbnailJob job;
  job.Path = Path("gone.jpg");  // no such file: only the stored thumbnail can serve
  job.Stored = bmp;
  job.CellBounds = {100, 100};
  const TThumbnailResult result = MakeThumbnail(job);
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_FALSE(result.FromFile);
  EXPECT_TRUE(result.StoredBmp.isEmpty());
  EXPECT_EQ(result.ListThumbnail.size(), QSize(100, 67));
  EXPECT_TRUE(NearColour(result.ListThumbnail.pixelColor(5, 30), Qt::red));
}

TEST_F(ThumbnailWorkerTest, UndecodablePicturesFailWithAReason) {
  const std::string jpeg = SavePicture(Halves(600, 400), "whole.jpg", "JPEG");
  QFile whole(QString::fromStdString(jpeg));
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray bytes = whole.readAll();
  WriteFile("cut.jpg", bytes.left(200).toStdString());
  // Cut in its scan data: the reader would fill the rest with grey.
  WriteFile("half.jpg", bytes.left(bytes.size() * 6 / 10).toStdString());
  const std::string bmp = SavePicture(Halves(300, 200), "whole.bmp", "BMP");
  WriteFile("half.bmp", ReadFile(bmp).substr(0, 300 * 200 * 3 / 2));
  WriteFile("text.jpg", "this is no picture");
  WriteFile("empty.png", "");
  // An embedded preview's end marker is no end of the picture: neither when
  // the file stops right after it, nor when the file stops in its scan data
  // and the preview stands near its end.
  const QByteArray preview = JpegBytes(Halves(40, 30));
  const QByteArray withPreview = WithEmbeddedPicture(bytes, preview);
  WriteFile("cut_after_preview.jpg", withPreview.left(4 + 2 + 6 + preview.size()).toStdString());
  WriteFile("half_with_preview.jpg", withPreview.left(withPreview.size() * 8 / 10).toStdString());
  // A progressive picture cut in its last scan, after a table segment whose
  // bytes hold an end marker: the table is no end.
  const QByteArray progressive = WithTableBeforeLastScan(ProgressiveJpegBytes(Halves(600, 400)));
  const qsizetype lastScan = progressive.lastIndexOf("\xFF\xDA");
  WriteFile("progressive_cut.jpg", progressive.left((lastScan + progressive.size()) / 2).toStdString());
  for (const char* name : {"cut.jpg", "half.jpg", "half.bmp", "text.jpg", "empty.png", "missing.gif",
                           "cut_after_preview.jpg", "half_with_preview.jpg", "progressive_cut.jpg"}) {
    TThumbnailJob job;
    job.Path = Path(name);
    // A stored thumbnail that is not a bitmap is made again from the file.
    job.Stored = "not a bitmap";
    const TThumbnailResult result = MakeThumbnail(job);
    EXPECT_FALSE(result.Ok) << name;
    EXPECT_TRUE(result.FromFile) << name;
    EXPECT_FALSE(result.Error.empty()) << name;
    EXPECT_TRUE(result.ListThumbnail.isNull()) << name;
  }
}

TEST_F(ThumbnailWorkerTest, CompletePicturesWithExtraBytesAreNotTakenForCutOnes) {
  const std::string jpeg = SavePicture(Halves(600, 400), "whole.jpg", "JPEG");
  // Bytes after the end marker, as some cameras write them; a trailer
  // longer than the end the check searches first.
  WriteFile("tail.jpg", ReadFile(jpeg) + std::string(64, '\0') + "trailer");
  WriteFile("long_tail.jpg", ReadFile(jpeg) + std::string(200 * 1024, '\x11'));
  const QByteArray whole = QByteArray::fromStdString(ReadFile(jpeg));
  WriteFile("preview.jpg", WithEmbeddedPicture(whole, JpegBytes(Halves(40, 30))).toStdString());
  const std::string progressive = Path("progressive.jpg");
  QImageWriter writer(QString::fromStdString(progressive), "jpeg");
  writer.setProgressiveScanWrite(true);
  ASSERT_TRUE(writer.write(Halves(600, 400)));
  WriteFile("progressive_table.jpg", WithTableBeforeLastScan(ProgressiveJpegBytes(Halves(600, 400))).toStdString());
  SavePicture(Halves(301, 201), "odd.bmp", "BMP");
  for (const char* name : {"whole.jpg", "tail.jpg", "long_tail.jpg", "preview.jpg", "progressive.jpg",
                           "progressive_table.jpg", "odd.bmp"}) {
    TThumbnailJob job;
    job.Path = Path(name);
    const TThumbnailResult result = MakeThumbnail(job);
    EXPECT_TRUE(result.Ok) << name << ": " << result.Error;
  }
}

TEST(ThumbnailPoolTest, RunsEveryJobOnceFromManyThreads) {
  std::mutex mutex;
  std::multiset<int32_t> seen;
  std::condition_variable allDone;
  constexpr int kJobs = 60;
  {
    TThumbnailWorker pool(3, [&](TThumbnailResult result) {
      const std::lock_guard lock(mutex);
      seen.insert(result.ItemIndex);
      if (seen.size() == kJobs) allDone.notify_one();
    });
    std::vector<std::thread> submitters;
    for (int t = 0; t < 3; ++t) {
      submitters.emplace_back([&pool, t] {
        for (int i = 0; i < kJobs / 3; ++i) {
          TThumbnailJob job;
          job.Path = "/no/such/picture.png";
          job.ItemIndex = t * 100 + i;
          pool.Submit(std::move(job));
        }
      });
    }
    for (std::thread& thread : submitters) thread.join();
    std::unique_lock lock(mutex);
    allDone.wait(lock, [&] { return seen.size() == kJobs; });
  }
  std::set<int32_t> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kJobs));
}

TEST(ThumbnailPoolTest, CancelDropsWaitingJobsOfOlderGenerationsAndTheEndJoins) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> firstStarted;
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<uint64_t> generations;
  auto pool = std::make_unique<TThumbnailWorker>(1, [&](TThumbnailResult result) {
    if (calls.fetch_add(1) == 0) {
      firstStarted.set_value();
      released.wait();
    }
    const std::lock_guard lock(mutex);
    generations.push_back(result.Generation);
  });
  const auto submit = [&](uint64_t generation) {
    TThumbnailJob job;
    job.Generation = generation;
    job.Path = "/no/such/picture.png";
    pool->Submit(std::move(job));
  };
  submit(1);
  firstStarted.get_future().wait();  // the one worker is busy with the first job
  for (int i = 0; i < 4; ++i) submit(1);
  submit(2);
  submit(2);
  EXPECT_EQ(pool->Waiting(), 6u);
  pool->Cancel(2);
  EXPECT_EQ(pool->Waiting(), 2u);
  // More waiting jobs: the end drops them and joins the worker.
  for (int i = 0; i < 5; ++i) submit(3);
  release.set_value();
  pool.reset();
  const std::lock_guard lock(mutex);
  ASSERT_FALSE(generations.empty());
  EXPECT_EQ(generations.front(), 1u);
  EXPECT_EQ(std::count(generations.begin(), generations.end(), 1u), 1);
}

}  // namespace
}  // namespace vt::ui
