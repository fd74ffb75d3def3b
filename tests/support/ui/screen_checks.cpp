/*
 * Takes pictures of widgets or of the X screen, stores them under names built from the running
 * test, and measures what they show. The measuring functions convert their input to 32-bit RGB
 * first, because they read scan lines directly as QRgb values. They work on any QImage, so a
 * picture need not come from the capture functions here.
 */
#include "tests/support/ui/screen_checks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "tests/support/real_server.h"

namespace vt::testing {

namespace {

// An empty variable counts as unset. The folder is created on each call, so callers can write to
// the returned absolute path at once.
std::string ArtefactFolder() {
  const char* given = std::getenv("VT_ARTEFACTS_DIR");
  const std::string folder = given != nullptr && *given != '\0' ? given : "ui-artefacts";
  std::filesystem::create_directories(folder);
  return std::filesystem::absolute(folder).string();
}

// Rounds to the nearest multiple of 16 and caps the result: 7 gives 0, 8 gives 16, 247 gives 240,
// and 248 would give 256, so it becomes 255.
int Channel(int value) {
  return std::min(255, (value + 8) / 16 * 16);
}

bool Near(QRgb pixel, const QColor& colour, int tolerance) {
  return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
         std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

}  // namespace

std::string ArtefactPath(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "picture";
  for (char& c : base) {
    // Parameterized tests have slashes in their names, which would otherwise point into folders
    // that do not exist.
    if (c == '/') c = '_';
  }
  return ArtefactFolder() + "/" + base + "-" + name + ".png";
}

QImage GrabPng(QWidget& widget, const std::string& name) {
  QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(image.save(QString::fromStdString(ArtefactPath(name)), "PNG")) << "cannot save " << ArtefactPath(name);
  return image;
}

QImage ScreenShot(const std::string& name) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    ADD_FAILURE() << "no X display for a screenshot: run under xvfb-run";
    return QImage();
  }
  const std::string program = RequireProgram("import");
  if (program.empty()) return QImage();
  const std::string path = ArtefactPath(name);
  // The program writes the file itself; the picture is then read back from that path.
  if (!RunProgram({program, "-window", "root", path})) {
    ADD_FAILURE() << "import could not take a screenshot into " << path;
    return QImage();
  }
  QImage image(QString::fromStdString(path));
  if (image.isNull()) ADD_FAILURE() << "the screenshot " << path << " cannot be read";
  return image.convertToFormat(QImage::Format_RGB32);
}

QColor DominantColour(const QImage& source, QRect region) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  if (region.isEmpty()) region = image.rect();
  // A region wholly outside the image becomes empty here, so nothing is counted and the result is
  // black.
  region = region.intersected(image.rect());
  std::map<QRgb, int> counts;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = region.left(); x <= region.right(); ++x) {
      ++counts[qRgb(Channel(qRed(line[x])), Channel(qGreen(line[x])), Channel(qBlue(line[x])))];
    }
  }
  QRgb best = 0;
  int bestCount = -1;
  for (const auto& [colour, count] : counts) {
    // The map is ordered by colour value, so on a tie the strict comparison keeps the lowest value
    // and the result is repeatable.
    if (count > bestCount) {
      best = colour;
      bestCount = count;
    }
  }
  return QColor(best);
}

std::optional<QRect> FindBlob(const QImage& source, const QColor& colour, int tolerance) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const int width = image.width();
  const int height = image.height();
  // One flag per pixel, row by row. A pixel is flagged when it is pushed, not when it is popped,
  // so it enters the stack once and is counted once.
  std::vector<char> seen(static_cast<size_t>(width) * height, 0);
  auto matches = [&](int x, int y) {
    return Near(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x], colour, tolerance);
  };
  std::optional<QRect> best;
  long bestArea = 0;
  std::vector<QPoint> stack;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * width + x;
      if (seen[at] || !matches(x, y)) continue;
      long area = 0;
      QRect box(x, y, 1, 1);
      seen[at] = 1;
      stack.push_back(QPoint(x, y));
      // Flood fill with its own stack instead of recursion, so a large area cannot exhaust the
      // call stack.
      while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        ++area;
        box = box.united(QRect(p, QSize(1, 1)));
        const QPoint next[] = {{p.x() + 1, p.y()}, {p.x() - 1, p.y()}, {p.x(), p.y() + 1}, {p.x(), p.y() - 1}};
        for (const QPoint& n : next) {
          // The bounds test has to precede the index and the pixel read, since neighbours of edge
          // pixels lie outside the image.
          if (n.x() < 0 || n.y() < 0 || n.x() >= width || n.y() >= height) continue;
          const size_t index = static_cast<size_t>(n.y()) * width + n.x();
          if (seen[index] || !matches(n.x(), n.y())) continue;
          seen[index] = 1;
          stack.push_back(n);
        }
      }
      // Compares matching pixels, not box sizes: a thin diagonal staircase with a wide box loses
      // to a smaller solid block of more pixels. On a tie the area met first, from the top left,
      // stays.
      if (area > bestArea) {
        bestArea = area;
        best = box;
      }
    }
  }
  return best;
}

double Similarity(const QImage& a, const QImage& b) {
  // Two null images also count as unlike, so a failed capture cannot pass as a match.
  if (a.isNull() || b.isNull()) return 0;
  const QImage left = a.convertToFormat(QImage::Format_RGB32);
  // Scaling ignores the aspect ratio, so both images have equal dimensions and one pair of loops
  // can index both.
  const QImage right = b.convertToFormat(QImage::Format_RGB32).scaled(left.size());
  double total = 0;
  for (int y = 0; y < left.height(); ++y) {
    const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
    const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
    for (int x = 0; x < left.width(); ++x) {
      total += std::abs(qRed(l[x]) - qRed(r[x])) + std::abs(qGreen(l[x]) - qGreen(r[x])) +
               std::abs(qBlue(l[x]) - qBlue(r[x]));
    }
  }
  // The cast comes first so that the product is computed in double and cannot overflow int. If one
  // channel differs by 51 in every pixel, the mean over three channels is 17 and the result is 1 -
  // 17/255, about 0.93.
  const double pixels = static_cast<double>(left.width()) * left.height() * 3;
  return 1.0 - total / pixels / 255.0;
}

}  // namespace vt::testing
