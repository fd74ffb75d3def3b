// Test support: the saved files of a picture project as a crawl would leave
// them, without a crawl. Pictures are solid hues with a black marker in
// their top-left corner, in four formats (JPEG, PNG, BMP, TIFF; some JPEGs
// with the extension in capitals), spread over host-name folders and
// nested subfolders; beside them files of other kinds and files without an
// extension. The file map gets one row per file, as the saved-file check
// writes it.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QSize>
#include <QStackedWidget>
#include <QTreeWidget>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/text/text_helpers.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/store/results_tables.h"

namespace vt::testing {

struct TFixturePicture {
  std::string Path;
  QColor Hue;
  QSize Size;
};

struct TFixtureFiles {
  std::string DownloadFolder;  // with its separator
  std::vector<TFixturePicture> Pictures;
  std::vector<std::string> OtherFiles;  // zip, exe, txt, bin and extensionless files
  std::vector<std::string> AllPaths() const {
    std::vector<std::string> paths;
    for (const TFixturePicture& picture : Pictures) paths.push_back(picture.Path);
    paths.insert(paths.end(), OtherFiles.begin(), OtherFiles.end());
    return paths;
  }
};

// The hue of picture `index` of `count`: evenly spread round the colour
// wheel, fully saturated.
inline QColor FixtureHue(int index, int count) {
  return QColor::fromHsv((index * 360 / count) % 360, 255, 230);
}

// Writes a `size` picture of `hue` with a 4-pixel black corner marker.
inline void WriteFixturePicture(const std::string& path, const QColor& hue, const QSize& size, const char* format) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(hue);
  for (int y = 0; y < 4 && y < size.height(); ++y) {
    for (int x = 0; x < 4 && x < size.width(); ++x) image.setPixelColor(x, y, Qt::black);
  }
  const size_t slash = path.rfind('/');
  QDir().mkpath(QString::fromStdString(path.substr(0, slash)));
  if (!image.save(QString::fromStdString(path), format)) throw std::runtime_error("cannot write " + path);
}

inline void WriteFixtureFile(const std::string& path, const std::string& bytes) {
  QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

// `pictures` pictures and a handful of other files under `downloadFolder`
// (created). Captions repeat across folders, so the plain list holds fewer
// items than there are files.
inline TFixtureFiles WriteFixtureFiles(std::string downloadFolder, int pictures = 200) {
  if (downloadFolder.empty() || downloadFolder.back() != '/') downloadFolder += '/';
  TFixtureFiles files;
  files.DownloadFolder = downloadFolder;
  const char* hosts[] = {"www.alpha.com", "img.beta.co.UK", "gamma.org", "gallery"};
  const char* folders[] = {"", "a/", "a/b/", "photos/", "photos/2024/summer/"};
  struct TFormat {
    const char* Extension;
    const char* Writer;
  };
  const TFormat formats[] = {{".jpg", "JPEG"}, {".png", "PNG"}, {".bmp", "BMP"}, {".tif", "TIFF"}, {".JPG", "JPEG"}};
  std::set<std::string> seen;
  for (int i = 0; i < pictures; ++i) {
    const TFormat& format = formats[i % 5];
    const std::string folder = downloadFolder + hosts[i % 4] + "/" + folders[(i / 4 + i / 60) % 5];
    // i and i + 60 share a caption in different folders.
    const std::string path = folder + "pic" + std::to_string(i % 60) + format.Extension;
    if (!seen.insert(foundation::LowerAscii(path)).second) {
      throw std::logic_error("the fixture's layout repeats " + path);
    }
    const QSize size(40 + (i % 7) * 8, 30 + (i % 5) * 6);
    files.Pictures.push_back({path, FixtureHue(i, pictures), size});
    WriteFixturePicture(path, files.Pictures.back().Hue, size, format.Writer);
  }
  for (const char* relative :
       {"www.alpha.com/index", "www.alpha.com/a/index", "gamma.org/docs/readme.txt", "gamma.org/docs/setup.exe",
        "gamma.org/docs/pack.zip", "gamma.org/docs/data.bin", "top.JPG.bin"}) {
    files.OtherFiles.push_back(downloadFolder + relative);
    WriteFixtureFile(files.OtherFiles.back(), std::string(100, 'x'));
  }
  return files;
}

// One file map row per file in the table `tableName` of `folder`, made when
// missing.
inline void StoreFixtureRows(const std::string& tempFolder, const std::string& folder, const std::string& tableName,
                             const TFixtureFiles& files) {
  vt::ui::TResultsTables tables(tempFolder);
  if (!tables.ActivateDB(folder, tableName, 1))
    throw std::runtime_error("cannot open the file map: " + tables.LastError());
  for (const TFixturePicture& picture : files.Pictures) {
    const std::string name = picture.Path.substr(picture.Path.rfind('/') + 1);
    const std::string lower = foundation::LowerAscii(name);
    const std::string mime = lower.ends_with(".png")   ? "image/png"
                             : lower.ends_with(".bmp") ? "image/bmp"
                             : lower.ends_with(".tif") ? "image/tiff"
                                                       : "image/jpeg";
    tables.StoreFileMapEntry({"http://127.0.0.1/" + name, picture.Path, mime,
                              QFileInfo(QString::fromStdString(picture.Path)).size(), picture.Size.width(),
                              picture.Size.height(), nullptr, 1, 0});
  }
  for (const std::string& path : files.OtherFiles) {
    tables.StoreFileMapEntry({"http://127.0.0.1/" + path.substr(path.rfind('/') + 1), path, "application/octet-stream",
                              100, 0, 0, nullptr, 1, 0});
  }
  tables.DeactivateDB();
}

// Every node of a results tree as "indent caption|folder", in absolute order.
// The widgets a results tree works on, outside a window: the notebook holds
// the plain list and the tree view.
struct TTreeWidgets {
  QStackedWidget Notebook;
  QListWidget List;
  QTreeWidget Tree;
  QCheckBox SimpleList;
  TTreeWidgets() {
    Notebook.addWidget(&List);
    Notebook.addWidget(&Tree);
  }
};

inline std::vector<std::string> MapNodeLines(const QTreeWidget& tree) {
  std::vector<std::string> lines;
  std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item, int depth) {
    const auto* node = static_cast<const vt::ui::TMapNode*>(item);
    lines.push_back(std::string(depth * 2, ' ') + node->Caption() + "|" + node->Folder());
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
  };
  for (int i = 0; i < tree.topLevelItemCount(); ++i) walk(tree.topLevelItem(i), 0);
  return lines;
}

}  // namespace vt::testing
