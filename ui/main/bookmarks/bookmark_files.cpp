#include "ui/main/bookmarks/bookmark_files.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/text/encoding.h"
#include "platform/ascii.h"
#include "ui/main/session_log.h"

namespace vt::ui {

namespace fs = std::filesystem;
using platform::StartsWithNoCase;

namespace {

// What a file's reader left out: folders nested too deep, entries it could
// not read and folder links back into the tree. Each kind is logged once,
// when the file is done.
class TReadReport {
 public:
  explicit TReadReport(std::string source) : source_(std::move(source)) {}
  ~TReadReport() {
    if (skipped_ > 0) {
      LogFailure("Bookmarks: " + std::to_string(skipped_) + " folder(s) nested deeper than " +
                 std::to_string(kMaxBookmarkDepth) + " levels skipped in " + source_);
    }
    if (malformed_ > 0) {
      LogFailure("Bookmarks: " + std::to_string(malformed_) + " malformed entr" + (malformed_ == 1 ? "y" : "ies") +
                 " left out of " + source_);
    }
    if (linkedBack_ > 0) {
      LogFailure("Bookmarks: " + std::to_string(linkedBack_) + " folder link(s) back into the tree left out of " +
                 source_);
    }
  }
  TReadReport(const TReadReport&) = delete;
  TReadReport& operator=(const TReadReport&) = delete;

  // True when a folder at `depth` may be shown; counts it otherwise.
  bool Allows(int depth) {
    if (depth <= kMaxBookmarkDepth) return true;
    ++skipped_;
    return false;
  }
  // An entry cut short or missing what it needs.
  void Malformed() { ++malformed_; }
  // A folder that is a link back to itself or to a folder above it.
  void LinkedBack() { ++linkedBack_; }

 private:
  std::string source_;
  int skipped_ = 0;
  int malformed_ = 0;
  int linkedBack_ = 0;
};

std::string Converted(std::string_view text) {
  return foundation::Utf8ToAnsiText(text);
}

// Text between CR or LF characters; what follows the last line break is no line.
std::vector<std::string_view> BreakLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' || text[at] == '\n') {
      lines.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return lines;
}

// Cuts `text` at the first of `stops` after `from`; to its end when none.
std::string_view Between(std::string_view text, size_t from, std::string_view stops) {
  if (from > text.size()) return {};
  const size_t end = text.find_first_of(stops, from);
  return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// --- favourites folder

bool LessNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

// Sorted without regard to case; a name equal to the one before it but for case dropped.
void SortUniqueNoCase(std::vector<std::pair<std::string, std::string>>& entries) {
  // Names equal but for case keep the order of their bytes, so the one kept does not hang on the listing's order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return LessNoCase(a.first, b.first) || (!LessNoCase(b.first, a.first) && a.first < b.first);
  });
  auto same = [](const auto& a, const auto& b) {
    return QString::fromStdString(a.first).compare(QString::fromStdString(b.first), Qt::CaseInsensitive) == 0;
  };
  entries.erase(std::unique(entries.begin(), entries.end(), same), entries.end());
}

// `chain` holds the real paths of the folders from the source down to
// `folder`: a link back to one of them is left out, or two such links would
// make the menu grow twice over at every level.
void AddFavorites(const fs::path& folder, TBookmarkLevel& level, const TBookmarkImages& images,
                  std::vector<fs::path>& chain, TReadReport& report) {
  std::vector<std::pair<std::string, std::string>> folders;    // caption, path
  std::vector<std::pair<std::string, std::string>> shortcuts;  // caption, address
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kindError;
    if (it->is_directory(kindError)) {
      if (!name.empty() && name[0] != '.') folders.emplace_back(name, it->path().string());
    } else if (name.size() > 4 && platform::EndsWithNoCase(name, ".url")) {
      std::string text;
      if (!ReadBookmarkStore(it->path().string(), &text)) continue;
      const std::string url = ShortcutUrl(text);
      if (!url.empty()) shortcuts.emplace_back(name.substr(0, name.size() - 4), url);
    }
  }
  SortUniqueNoCase(folders);
  SortUniqueNoCase(shortcuts);
  for (const auto& [caption, path] : folders) {
    std::error_code realError;
    fs::path real = fs::canonical(path, realError);
    if (realError || std::find(chain.begin(), chain.end(), real) != chain.end()) {
      report.LinkedBack();
      continue;
    }
    if (!report.Allows(static_cast<int>(chain.size()))) continue;
    TBookmarkLevel nested = level.Nested(level.AddSubMenu(caption, images.Folder));
    chain.push_back(std::move(real));
    AddFavorites(path, nested, images, chain, report);
    chain.pop_back();
  }
  for (const auto& [caption, url] : shortcuts) level.AddBookmark(caption, url, images.Bookmark);
}

// --- bookmark file

class TBookmarkFileReader {
 public:
  TBookmarkFileReader(std::string_view text, const TBookmarkImages& images, TReadReport& report)
      : lines_(BreakLines(text)), images_(images), report_(report) {}

  // One level: up to its "</DL" or the end of the file.
  void ReadLevel(TBookmarkLevel& level, int depth) {
    while (next_ < lines_.size()) {
      const std::string_view line = lines_[next_++];
      if (const size_t h3 = line.find("<H3"); h3 != std::string_view::npos) {
        const size_t close = line.find('>', h3 + 3);
        const std::string_view name =
            close == std::string_view::npos ? std::string_view() : Between(line, close + 1, "<");
        if (!report_.Allows(depth + 1)) {
          SkipLevel();
          continue;
        }
        TBookmarkLevel nested = level.Nested(level.AddSubMenu(Converted(name), images_.Folder));
        ReadLevel(nested, depth + 1);
      } else if (line.find("</DL") != std::string_view::npos) {
        return;
      } else if (line.find("<HR") != std::string_view::npos) {
        level.CountSeparator();
      } else if (line.find("<A ") != std::string_view::npos && line.find("HREF") != std::string_view::npos) {
        AddAnchor(line, level);
      }
    }
    // The file ended inside a folder: what it held is kept.
    if (depth > 0) report_.Malformed();
  }

 private:
  // Past a folder too deep to show, nested folders included, without recursion.
  void SkipLevel() {
    for (int open = 1; open > 0 && next_ < lines_.size();) {
      const std::string_view line = lines_[next_++];
      if (line.find("<H3") != std::string_view::npos) {
        ++open;
      } else if (line.find("</DL") != std::string_view::npos) {
        --open;
      }
    }
  }

  void AddAnchor(std::string_view line, TBookmarkLevel& level) {
    size_t at = line.find("HREF") + 4;
    char closing = ' ';
    for (; at < line.size(); ++at) {
      const char c = line[at];
      if (c == '"' || c == '\'') {
        closing = c;
      } else if (c != ' ' && c != '=') {
        break;
      }
    }
    const size_t end = line.find_first_of(std::string{closing, '>'}, at);
    std::string_view url = line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && line[end] == '>') url = url.substr(0, url.find(' '));
    const size_t titleStart = end == std::string_view::npos ? std::string_view::npos : line.find('>', end);
    if (titleStart == std::string_view::npos) {
      report_.Malformed();
      return;
    }
    level.AddBookmark(Converted(Between(line, titleStart + 1, "<")), std::string(url), images_.Bookmark);
  }

  std::vector<std::string_view> lines_;
  size_t next_ = 0;
  const TBookmarkImages& images_;
  TReadReport& report_;
};

// --- hot list

class THotListReader {
 public:
  THotListReader(std::string_view text, const TBookmarkImages& images, TReadReport& report)
      : images_(images), report_(report) {
    for (const std::string_view line : TextLines(text)) lines_.push_back(platform::TrimChars(line, " \t\v\f"));
  }

  // One level: up to a line "-" or the end of the file.
  void ReadLevel(TBookmarkLevel& level, int depth) {
    for (;;) {
      while (next_ < lines_.size() && !BlockEdge(lines_[next_])) ++next_;
      if (next_ >= lines_.size()) return;
      const std::string_view line = lines_[next_++];
      if (line[0] == '-') return;
      const bool folder = StartsWithNoCase(line, "#folder");
      if ((folder || StartsWithNoCase(line, "#url")) && !(folder ? ReadFolder(level, depth) : ReadUrl(level))) {
        report_.Malformed();  // the file ended inside the block
        return;
      }
    }
  }

 private:
  static bool BlockEdge(std::string_view line) { return !line.empty() && (line[0] == '#' || line[0] == '-'); }
  // The text after the first "=" of a key line; one blank when no line was found.
  static std::string Value(std::string_view line) {
    const size_t equals = line.find('=');
    if (line.empty() || equals == std::string_view::npos) return " ";
    return std::string(line.substr(equals + 1));
  }

  // How a search for a key line ended.
  enum class TFound { kKey, kOther, kEnd };
  // Reads lines until one starting with `key` or `alternative` (empty: none):
  // a block edge (used up, `closed` set for "-") or an empty line ends the search.
  TFound Find(std::string_view key, std::string_view alternative, std::string_view* found, bool* closed = nullptr) {
    while (next_ < lines_.size()) {
      const std::string_view line = lines_[next_++];
      if (StartsWithNoCase(line, key) || (!alternative.empty() && StartsWithNoCase(line, alternative))) {
        *found = line;
        return TFound::kKey;
      }
      if (line.empty()) return TFound::kOther;
      if (BlockEdge(line)) {
        if (closed != nullptr) *closed = line[0] == '-';
        return TFound::kOther;
      }
    }
    return TFound::kEnd;
  }

  // False when the file ended inside the block.
  bool ReadFolder(TBookmarkLevel& level, int depth) {
    std::string_view nameLine;
    bool closed = false;
    const TFound found = Find("name", "", &nameLine, &closed);
    if (found == TFound::kEnd) return false;
    if (!report_.Allows(depth + 1)) {
      if (!closed) SkipLevel();
      return true;
    }
    TBookmarkNode& folder = level.AddSubMenu(Converted(Value(nameLine)), images_.Folder);
    if (!closed) {
      TBookmarkLevel nested = level.Nested(folder);
      ReadLevel(nested, depth + 1);
    }
    return true;
  }

  bool ReadUrl(TBookmarkLevel& level) {
    std::string_view first;
    const TFound found = Find("name", "url=", &first);
    if (found == TFound::kEnd) return false;
    std::string_view nameLine;
    std::string_view urlLine;
    if (found == TFound::kKey) {
      if (StartsWithNoCase(first, "name")) {
        nameLine = first;
        Find("url", "", &urlLine);
      } else {
        urlLine = first;
      }
    }
    level.AddBookmark(Converted(Value(nameLine)), Value(urlLine), images_.Bookmark);
    return true;
  }

  void SkipLevel() {
    for (int open = 1; open > 0 && next_ < lines_.size();) {
      const std::string_view line = lines_[next_++];
      if (StartsWithNoCase(line, "#folder")) {
        ++open;
      } else if (!line.empty() && line[0] == '-') {
        --open;
      }
    }
  }

  std::vector<std::string_view> lines_;
  size_t next_ = 0;
  const TBookmarkImages& images_;
  TReadReport& report_;
};

// --- favorites.xml

class TFavoritesXmlReader {
 public:
  TFavoritesXmlReader(std::string_view text, const TBookmarkImages& images, TReadReport& report)
      : text_(text), images_(images), report_(report) {}

  void ReadLevel(TBookmarkLevel& level, int depth) {
    for (std::string tag = NextTag(); !tag.empty(); tag = NextTag()) {
      if (tag == "/favfolder") return;
      if (tag == "favfolder") {
        std::string name;
        if (!TitleAttribute(&name)) {
          report_.Malformed();
          return;
        }
        if (!report_.Allows(depth + 1)) {
          SkipLevel();
          continue;
        }
        TBookmarkLevel nested = level.Nested(level.AddSubMenu(Converted(name), images_.Folder));
        ReadLevel(nested, depth + 1);
      } else if (tag == "favorite") {
        std::string title;
        std::string url;
        std::string inner = NextTag();
        for (; !inner.empty() && inner != "/favorite"; inner = NextTag()) {
          if (inner == "title") title = ElementText();
          if (inner == "href") url = ElementText();
        }
        if (inner.empty()) report_.Malformed();  // cut by the end of the file: what it had is kept
        level.AddBookmark(Converted(title), url, images_.Bookmark);
      }
    }
  }

 private:
  // The next tag's name in lower case, the reader just past it; empty at the end.
  std::string NextTag() {
    const size_t open = text_.find('<', at_);
    if (open == std::string_view::npos || open + 1 >= text_.size()) {
      at_ = text_.size();
      return {};
    }
    size_t end = open + 2;
    while (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '/')) ++end;
    at_ = end;
    return platform::LowerAscii(text_.substr(open + 1, end - open - 1));
  }
  // What stands between the next ">" and the following "<".
  std::string ElementText() {
    const size_t close = text_.find('>', at_);
    if (close == std::string_view::npos) return {};
    at_ = close + 1;
    return std::string(Between(text_, at_, "<"));
  }
  bool TitleAttribute(std::string* value) {
    static constexpr std::string_view kTitle = "title=\"";
    const size_t start = text_.find(kTitle, at_);
    if (start == std::string_view::npos) return false;
    const size_t from = start + kTitle.size();
    const size_t quote = text_.find('"', from);
    *value = std::string(text_.substr(from, quote == std::string_view::npos ? std::string_view::npos : quote - from));
    at_ = quote == std::string_view::npos ? text_.size() : quote + 1;
    return true;
  }
  void SkipLevel() {
    for (int open = 1; open > 0;) {
      const std::string tag = NextTag();
      if (tag.empty()) return;
      if (tag == "favfolder") ++open;
      if (tag == "/favfolder") --open;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  const TBookmarkImages& images_;
  TReadReport& report_;
};

}  // namespace

std::vector<std::string_view> TextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text = text.substr(end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
  }
  return lines;
}

bool ReadBookmarkStore(const std::string& path, std::string* text) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  // The menu is rebuilt at each opening: a store of another program grown
  // beyond any real bookmark list is not read into memory each time.
  if (const uintmax_t size = fs::file_size(path, error); !error && size > kMaxBookmarkStoreSize) {
    LogFailure("Bookmarks: " + path + " left out: " + std::to_string(size) + " bytes");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *text = std::move(content).str();
  return !in.bad();
}

std::string ShortcutUrl(std::string_view text) {
  for (size_t at = text.find_first_of("\r\n"); at != std::string_view::npos; at = text.find_first_of("\r\n", at + 1)) {
    if (StartsWithNoCase(text.substr(at + 1), "url="))
      return std::string(Between(text, at + 5, std::string_view("\r\n\0", 3)));
  }
  return {};
}

void AddFavoritesFolder(const std::string& folder, TBookmarkLevel& level, const TBookmarkImages& images) {
  TReadReport report(folder);
  std::error_code error;
  std::vector<fs::path> chain{fs::canonical(folder, error)};
  AddFavorites(folder, level, images, chain, report);
}

bool ParseBookmarkFile(const std::string& path, TBookmarkLevel& level, const TBookmarkImages& images) {
  std::string text;
  if (!ReadBookmarkStore(path, &text) || text.empty()) return false;
  TReadReport report(path);
  TBookmarkFileReader(text, images, report).ReadLevel(level, 0);
  return true;
}

bool ParseOperaHotList(const std::string& path, TBookmarkLevel& level, const TBookmarkImages& images) {
  std::string text;
  if (!ReadBookmarkStore(path, &text)) return false;
  TReadReport report(path);
  THotListReader(text, images, report).ReadLevel(level, 0);
  return true;
}

bool ParseMsnFavorites(const std::string& path, TBookmarkLevel& level, const TBookmarkImages& images) {
  std::string text;
  if (!ReadBookmarkStore(path, &text)) return false;
  TReadReport report(path);
  TFavoritesXmlReader(text, images, report).ReadLevel(level, 0);
  return true;
}

}  // namespace vt::ui
