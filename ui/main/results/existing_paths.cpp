#include "ui/main/results/existing_paths.h"

#include <dirent.h>

#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vt::ui {

namespace {

// The answer every other one must equal.
bool ExistsAlone(const std::string& path) {
  return QFileInfo::exists(QString::fromStdString(path));
}

// Whether the system is asked for exactly these bytes when Qt looks the
// path up: Qt turns the text into UTF-16 and back, which changes bytes that
// are no UTF-8 and cuts nothing at a zero byte.
bool QtKeepsBytes(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
  const QByteArray back = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).toUtf8();
  return std::string_view(back.constData(), static_cast<size_t>(back.size())) == path;
}

struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct TFolder {
  bool Listed = false;
  // Set once a name the listing holds was confirmed by a look-up: the
  // folder can be searched, not only read.
  bool Confirmed = false;
  // Names whose entry is no link (a link's target may be missing).
  std::unordered_set<std::string, TNameHash, std::equal_to<>> Names;
};

TFolder ListFolder(const std::string& folder) {
  TFolder listing;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return listing;
  listing.Listed = true;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) continue;
    listing.Names.emplace(entry->d_name);
  }
  closedir(dir);
  return listing;
}

}  // namespace

void KeepExistingPaths(std::vector<std::string>& paths) {
  std::unordered_map<std::string, TFolder, TNameHash, std::equal_to<>> folders;
  // Paths of one folder mostly stand together.
  std::string_view lastFolder;
  TFolder* last = nullptr;
  std::erase_if(paths, [&](const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !QtKeepsBytes(path)) return !ExistsAlone(path);
    const std::string_view name = std::string_view(path).substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return !ExistsAlone(path);
    const std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
    if (last == nullptr || folder != lastFolder) {
      auto found = folders.find(folder);
      if (found == folders.end()) {
        const std::string key(folder);
        found = folders.emplace(key, ListFolder(key)).first;
      }
      lastFolder = found->first;
      last = &found->second;
    }
    TFolder& listing = *last;
    if (!listing.Listed || !listing.Names.contains(name)) return !ExistsAlone(path);
    if (listing.Confirmed) return false;
    if (!ExistsAlone(path)) {
      // Listed but not searchable: its names cannot be reached.
      listing.Listed = false;
      return true;
    }
    listing.Confirmed = true;
    return false;
  });
}

}  // namespace vt::ui
