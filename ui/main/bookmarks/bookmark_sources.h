// Where each browser keeps its bookmarks, and the whole menu tree built from
// them. The places are values of the registry store: the current user's
// "Favorites", "AppData" and "Windows" shell folders (AppData falls back to the
// XDG data folder when the store has none) and the keys other browsers write.
// Every source stands alone: a missing key, value, folder or file makes it
// add nothing. Not thread-safe; called by the menu on the window's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/main/bookmarks/bookmark_tree.h"

namespace vt::ui {

// Members of the source set, in bit order.
enum TBrowserBookmark : uint32_t {
  tbMSIE = 1u << 0,
  tbNavigator = 1u << 1,
  tbCommunicator = 1u << 2,
  tbNetscape6 = 1u << 3,
  tbOpera = 1u << 4,
  tbOpera5 = 1u << 5,
  tbOpera6 = 1u << 6,
  tbOpera7 = 1u << 7,
  tbFireFox = 1u << 8,
  tbOpera8 = 1u << 9,
  tbOpera9 = 1u << 10,  // selects nothing
  tbMSN = 1u << 11,
  tbNetscape8 = 1u << 12,
};
inline constexpr uint32_t kAllBrowserBookmarks = 8191;
inline constexpr uint32_t kDefaultBrowserBookmarks = kAllBrowserBookmarks & ~tbOpera9;

inline constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

struct TBookmarkSourceOptions {
  uint32_t Browsers = kDefaultBrowserBookmarks;
  TMenuShape Shape;
  int ProfileImageIndex = -1;
  // Folder and bookmark images of the families, as the main window sets them.
  int NetscapeFolderImage = 22, NetscapeBookmarkImage = 24;
  int ExplorerFolderImage = 25, ExplorerBookmarkImage = 27;
  int OperaFolderImage = 25, OperaBookmarkImage = 63;
  int FirefoxFolderImage = 25, FirefoxBookmarkImage = 28;
  int MsnFolderImage = 25, MsnBookmarkImage = 92;
};

// The menu of every selected source, in the order Internet Explorer,
// Navigator, the Netscape family, Opera, Firefox, MSN.
std::unique_ptr<TBookmarkNode> BuildBookmarkTree(const TBookmarkSourceOptions& options);

// A profile folder's name as a caption: the first letter upper case, every
// "_" a blank with the letter after it upper case ("john_doe" -> "John Doe").
std::string ProfileCaption(std::string_view folderName);

}  // namespace vt::ui
