// Readers of the bookmark stores other browsers leave on disk, each filling
// one menu level (bookmark_tree.h):
//
//   favourites folder  sub-folders and ".url" shortcut files, each a text
//                      with a line "URL=<address>"
//   bookmark file      lines of HTML; "<H3 ...>name</H3>" opens a folder
//                      that the next "</DL" closes, "<A HREF="url" ...>title</A>"
//                      is a bookmark, "<HR>" a separator
//   hot list           blocks of "key=value" lines, each opened by "#FOLDER"
//                      or "#URL" (any case); a line "-" closes a folder
//   favorites.xml      <favfolder title="name"> ... </favfolder> around
//                      <favorite><title>t</title><href>url</href></favorite>
//
// A file that cannot be read adds nothing; a malformed one adds what it can
// and one log line says how much it left out. A favourites folder that is a
// link back to itself or to a folder above it is left out. Folders nested deeper than kMaxBookmarkDepth are skipped
// with their contents, and one line per file says so in the log. Not
// thread-safe (the levels are not); the files are read and released at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/main/bookmarks/bookmark_tree.h"

namespace vt::ui {

struct TBookmarkImages {
  int Folder = -1;
  int Bookmark = -1;
};

// The folder's sub-folders (sorted, names equal but for case once) and then
// its shortcuts (likewise), recursively. Nothing for a missing folder.
void AddFavoritesFolder(const std::string& folder, TBookmarkLevel& level, const TBookmarkImages& images);

// The address of a shortcut file's text: what follows the first line break
// and "url=" (any case) up to CR, LF or NUL; empty when there is none.
std::string ShortcutUrl(std::string_view text);

// The bookmark file at `path` into `level`. False when it could not be read
// or is empty.
bool ParseBookmarkFile(const std::string& path, TBookmarkLevel& level, const TBookmarkImages& images);

// The hot list at `path` into `level`. False when it could not be read.
bool ParseOperaHotList(const std::string& path, TBookmarkLevel& level, const TBookmarkImages& images);

// The favorites.xml file at `path` into `level`. False when it could not be read.
bool ParseMsnFavorites(const std::string& path, TBookmarkLevel& level, const TBookmarkImages& images);

// The lines of a text file: CR, LF or CR LF end a line; text after the last
// break is a line too. Views into `text`.
std::vector<std::string_view> TextLines(std::string_view text);

// Stores larger than this are not read (and logged).
inline constexpr uintmax_t kMaxBookmarkStoreSize = 64u << 20;

// The whole file, or false when it cannot be read or is larger than
// kMaxBookmarkStoreSize.
bool ReadBookmarkStore(const std::string& path, std::string* text);

}  // namespace vt::ui
