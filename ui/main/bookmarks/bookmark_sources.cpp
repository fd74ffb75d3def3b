/*
 * Finds where each selected browser keeps its bookmarks and hangs what the readers of
 * bookmark_files.h make of them under one menu root. BuildBookmarkTree creates the root and runs a
 * TSourceReader over it, which visits the sources one after another, so the order of its calls is
 * the order of the menu. A source gets its paths from the registry store, an ini file or a scan of
 * a profile registry, and tests that a file or folder exists before handing it to a reader. An
 * empty string means "no such place" all along this path, and the helpers pass it on instead of
 * building a name from it.
 */
#include "ui/main/bookmarks/bookmark_sources.h"

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <vector>

#include "foundation/system/registry_routines.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/ascii.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "ui/main/bookmarks/bookmark_files.h"

namespace vt::ui {

namespace fs = std::filesystem;
using platform::TRegRoot;

namespace {

constexpr char kNavigatorKey[] = "Software\\Netscape\\Netscape Navigator\\Bookmark List";
// Read under the local machine root: one sub-key per user, whose "DirRoot" value names the profile
// folder.
constexpr char kNavigatorUsersKey[] = "Software\\Netscape\\Netscape Navigator\\Users";
constexpr char kOperaKey[] = "Software\\Opera Software";
constexpr char kFavoritesWord[] = "Favorites";
// This section name and the key below are compared without regard to case, so "[User Prefs]" and
// "Hot List File Ver2=" match them.
constexpr char kHotListSection[] = "USER PREFS";
constexpr char kHotListKey[] = "HOT LIST FILE VER2";

std::string Favourites() {
  return foundation::UITextOr(107, kFavoritesWord);
}

std::string ShellFolder(const char* name) {
  return foundation::RegReadStringA(TRegRoot::kCurrentUser, kShellFoldersKey, name);
}

// False for an empty string, which keeps back() defined and lets PathComponent stop on a path made
// only of separators.
bool EndsWithSeparator(std::string_view folder) {
  return !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
}

// `folder` and `name` with one separator between them; empty without a
// folder, so that a missing value never names a file of the working folder.
std::string Join(std::string folder, std::string_view name) {
  if (folder.empty()) return {};
  if (!EndsWithSeparator(folder)) folder += '/';
  return folder + std::string(name);
}

// The "AppData" folder with its separator; the XDG data folder when the store has none.
std::string AppData() {
  std::string folder = ShellFolder("AppData");
  if (folder.empty()) folder = platform::AppDataFolder();
  // Callers append to the result directly, as in AppData() + "Mozilla/registry.dat", so it has to
  // end with a separator.
  if (!EndsWithSeparator(folder)) folder += '/';
  return folder;
}

bool FileExists(const std::string& path) {
  // With an error_code a path that cannot be examined gives false instead of an exception; a link
  // counts as what it points to.
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

bool FolderExists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

// The last path component ("\" or "/" separated), `skip` components from the end.
std::string_view PathComponent(std::string_view path, int skip) {
  while (EndsWithSeparator(path)) path.remove_suffix(1);
  // Each round cuts one component off the end: "/p/john_smith/x1y2.slt" with skip 1 first drops
  // "x1y2.slt", then returns "john_smith". A path that runs out of separators before skip reaches
  // 0 gives an empty view.
  for (;; --skip) {
    const size_t cut = path.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (skip == 0 || cut == std::string_view::npos) return skip == 0 ? last : std::string_view();
    path = path.substr(0, cut);
  }
}

// A group sub-menu made when its first profile turns up.
class TLazyGroup {
 public:
  // Keeps a reference to `root`, which must outlive the group; nothing is added to the menu yet.
  TLazyGroup(TBookmarkLevel& root, std::string caption) : root_(root), caption_(std::move(caption)) {}
  TBookmarkLevel& Level() {
    // The first call adds the sub-menu, so it takes its place in the root at that moment; later
    // calls return the same level.
    if (!level_) level_.emplace(root_.Nested(root_.AddSubMenu(caption_, -1)));
    return *level_;
  }

 private:
  TBookmarkLevel& root_;
  std::string caption_;
  std::optional<TBookmarkLevel> level_;
};

// One pass over the sources for one tree. It holds references to the options and builds into the
// given root node, so both must live until ReadAll returns.
class TSourceReader {
 public:
  TSourceReader(TBookmarkNode& root, const TBookmarkSourceOptions& options)
      : options_(options), root_(root, options_.Shape) {}

  void ReadAll() {
    if (Has(tbMSIE)) AddInternetExplorer();
    if (Has(tbNavigator)) AddNavigator();
    if (Has(tbCommunicator)) AddCommunicator();
    if (Has(tbNetscape6)) AddNetscape6();
    if (Has(tbNetscape8)) AddProfiles(AppData() + "Netscape/NSB/", "Netscape 8 ", Netscape());
    // Called without a test of the set, because several members belong to Opera and AddOpera tests
    // each of them itself.
    AddOpera();
    if (Has(tbFireFox)) AddProfiles(AppData() + "Mozilla/FireFox/", "Mozilla FireFox ", Firefox());
    if (Has(tbMSN)) AddMsn();
  }

 private:
  bool Has(uint32_t member) const { return (options_.Browsers & member) != 0; }
  TBookmarkImages Netscape() const { return {options_.NetscapeFolderImage, options_.NetscapeBookmarkImage}; }
  TBookmarkImages Firefox() const { return {options_.FirefoxFolderImage, options_.FirefoxBookmarkImage}; }
  TBookmarkImages Opera() const { return {options_.OperaFolderImage, options_.OperaBookmarkImage}; }

  // A profile sub-menu of `group` filled from a bookmark file.
  void AddProfile(TBookmarkLevel& group, std::string_view caption, const std::string& file,
                  const TBookmarkImages& images) {
    // The sub-menu is added before the file is parsed and the result is not looked at, so a file
    // that exists but gives nothing still shows its profile.
    TBookmarkLevel profile = group.Nested(group.AddSubMenu(caption, options_.ProfileImageIndex));
    ParseBookmarkFile(file, profile, images);
  }

  void AddInternetExplorer() {
    const std::string folder = ShellFolder("Favorites");
    // Tested before AddSubMenu, so that a missing folder leaves no empty caption behind.
    if (!FolderExists(folder)) return;
    TBookmarkLevel level = root_.Nested(root_.AddSubMenu("MS IE " + Favourites(), -1));
    AddFavoritesFolder(folder, level, {options_.ExplorerFolderImage, options_.ExplorerBookmarkImage});
  }

  void AddNavigator() {
    const std::string file = foundation::RegReadStringA(TRegRoot::kCurrentUser, kNavigatorKey, "File Location");
    if (!FileExists(file)) return;
    TBookmarkLevel level = root_.Nested(root_.AddSubMenu("Navigator " + Favourites(), -1));
    ParseBookmarkFile(file, level, Netscape());
  }

  void AddCommunicator() {
    TLazyGroup group(root_, "Communicator Users " + Favourites());
    std::set<std::string> seen;
    std::vector<std::string> users;
    if (platform::RegEnumKeys(TRegRoot::kLocalMachine, kNavigatorUsersKey, &users) && !users.empty()) {
      // Makes the group as soon as the store lists a user, even when none of them turns out to
      // have a bookmark file.
      group.Level();
      for (const std::string& user : users) {
        const std::string root = foundation::RegReadStringA(TRegRoot::kLocalMachine,
                                                            std::string(kNavigatorUsersKey) + "\\" + user, "DirRoot");
        const std::string file = Join(root, "bookmark.htm");
        if (root.empty() || !FileExists(file)) continue;
        AddProfile(group.Level(), user, file, Netscape());
        // Remembers the folder in lower case, so that the profile registry read below does not
        // list the same user twice.
        seen.insert(platform::LowerAscii(root));
      }
    }
    // The profile registry file: "ProfileLocation", zero bytes, the folder, a zero byte.
    const std::string windows = ShellFolder("Windows");
    std::string registry;
    if (windows.empty() || !ReadBookmarkStore(Join(windows, "nsreg.dat"), &registry)) return;
    // Positions found in this copy are used on `registry`, so lower-casing must leave every byte
    // in its place.
    const std::string lower = platform::LowerAscii(registry);
    static constexpr std::string_view kLocation = "profilelocation";
    for (size_t at = lower.find(kLocation); at != std::string::npos; at = lower.find(kLocation, at + 1)) {
      size_t start = at + kLocation.size();
      while (start < registry.size() && registry[start] == '\0') ++start;
      // Without a closing zero byte the folder runs to the end of the file. If `start` is already
      // at the end, substr gives an empty string and the entry is skipped below.
      const size_t end = registry.find('\0', start);
      const std::string folder = registry.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const std::string file = Join(folder, "bookmark.htm");
      if (folder.empty() || seen.count(platform::LowerAscii(folder)) != 0 || !FileExists(file)) continue;
      seen.insert(platform::LowerAscii(folder));
      // No user name is stored beside the folder, so the caption comes from its last component:
      // ".../mary_ann_lee" becomes "Mary Ann Lee".
      AddProfile(group.Level(), ProfileCaption(PathComponent(folder, 0)), file, Netscape());
    }
  }

  void AddNetscape6() {
    std::string registry;
    if (!ReadBookmarkStore(AppData() + "Mozilla/registry.dat", &registry)) return;
    TLazyGroup group(root_, "Netscape 6 - 7 Users " + Favourites());
    // Paths are zero-terminated: a drive letter and ":\", or here an
    // absolute path right after a zero byte.
    for (size_t at = 0; at < registry.size(); ++at) {
      size_t start = std::string::npos;
      // The cast matters: isalpha is undefined for negative char values, which a binary file can
      // contain. Asking for at > 0 keeps at - 1 inside the text.
      if (at > 0 && registry.compare(at, 2, ":\\") == 0 && std::isalpha(static_cast<unsigned char>(registry[at - 1]))) {
        start = at - 1;
      } else if (at > 0 && registry[at] == '/' && registry[at - 1] == '\0') {
        // Only a slash right after a zero byte starts a path; the slashes inside it follow other
        // characters, so one path is not taken up again at each component.
        start = at;
      }
      if (start == std::string::npos) continue;
      const size_t end = registry.find('\0', start);
      const std::string path = registry.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const std::string file = Join(path, "bookmarks.html");
      // The bookmark file lies one folder below the one named after the user, hence skip 1:
      // ".../john_smith/x1y2.slt" gives "John Smith".
      if (FileExists(file)) AddProfile(group.Level(), ProfileCaption(PathComponent(path, 1)), file, Netscape());
    }
  }

  // A profiles.ini list below `base`: sections with "Name=", "Path=" and "IsRelative=1".
  void AddProfiles(const std::string& base, const std::string& word, const TBookmarkImages& images) {
    std::string text;
    if (!ReadBookmarkStore(base + "profiles.ini", &text)) return;
    TLazyGroup group(root_, word + Favourites());
    std::string name;
    std::string path;
    bool relative = false;
    for (const std::string_view line : TextLines(text)) {
      // A new section drops whatever the last one left half told, so a name never pairs with the
      // path of another profile.
      if (!line.empty() && line[0] == '[') {
        name.clear();
        path.clear();
        relative = false;
      } else if (platform::StartsWithNoCase(line, "name=")) {
        name = line.substr(5);
      } else if (platform::StartsWithNoCase(line, "path=")) {
        path = line.substr(5);
      } else if (platform::EqualNoCase(line, "isrelative=1")) {
        relative = true;
      }
      // The entry is used at the line that completes name and path, so "IsRelative=1" counts only
      // when it stands before that line.
      if (name.empty() || path.empty()) continue;
      const std::string file = Join(relative ? base + path : path, "bookmarks.html");
      if (FileExists(file)) AddProfile(group.Level(), foundation::Utf8ToAnsiText(name), file, images);
      // Clearing both keeps the remaining lines of the same section from adding the profile again.
      name.clear();
      path.clear();
      relative = false;
    }
  }

  // --- Opera

  // The hot list an ini file names: the value of its key in its section,
  // both matched whole and without regard to case.
  static std::string HotListOf(const std::string& ini) {
    std::string text;
    if (!ReadBookmarkStore(ini, &text)) return {};
    bool inSection = false;
    for (std::string_view line : TextLines(text)) {
      line = platform::TrimChars(line, " \t");
      if (!line.empty() && line.front() == '[') {
        // The test for "]" comes first: a lone "[" fails it, so size() - 2 is computed only for
        // lines of two or more characters.
        inSection = line.back() == ']' && platform::EqualNoCase(line.substr(1, line.size() - 2), kHotListSection);
        continue;
      }
      // The first "=" divides key from value; further ones stay in the value.
      const size_t equals = line.find('=');
      if (inSection && equals != std::string_view::npos &&
          platform::EqualNoCase(platform::TrimChars(line.substr(0, equals), " \t"), kHotListKey)) {
        return std::string(platform::TrimChars(line.substr(equals + 1), " \t"));
      }
    }
    return {};
  }
  static std::string FirstExisting(std::initializer_list<std::string> paths) {
    for (const std::string& path : paths) {
      // Empty candidates, as Join gives without a folder, fail FileExists and are passed over.
      if (FileExists(path)) return path;
    }
    return {};
  }
  static std::string OperaValue(const char* name) {
    return foundation::RegReadStringA(TRegRoot::kCurrentUser, kOperaKey, name);
  }

  void AddOpera() {
    if (Has(tbOpera)) {
      const std::string windows = ShellFolder("Windows");
      if (!windows.empty() && windows.size() <= 1000) AddHotList(HotListOf(Join(windows, "opera.ini")));
    }
    std::string last = OperaValue("Last Directory");
    // An empty value stays empty; with a separator added it would name a file in the root folder.
    if (!last.empty() && !EndsWithSeparator(last)) last += '/';
    if (Has(tbOpera5) && !last.empty()) AddHotList(HotListOf(last + "opera.ini"));
    if (Has(tbOpera6) && !last.empty()) AddHotList(HotListOf(last + "opera6.ini"));
    const std::string appData = AppData();
    if (Has(tbOpera7)) {
      std::string folder = OperaValue("Last Directory3");
      // Asks whether the value exists, not whether it is empty: a "Last Directory3" that is
      // present but empty still keeps "Last Directory2" from being used.
      if (!foundation::RegValueExistsA(TRegRoot::kCurrentUser, kOperaKey, "Last Directory3")) {
        folder = OperaValue("Last Directory2");
      }
      AddHotList(FirstExisting({appData + "Opera/Opera7/profile/opera6.adr", appData + "Opera/Opera/profile/opera6.adr",
                                Join(folder, "profile/opera6.adr"), Join(folder, "opera6.adr")}));
    }
    if (Has(tbOpera8)) {
      std::string folder = OperaValue("Last Beta Directory");
      // Makes AppData itself the last place searched, as "profile/opera6.adr" and then
      // "opera6.adr" below it.
      if (folder.empty()) folder = appData;
      AddHotList(
          FirstExisting({appData + "Opera/Opera8/profile/opera6.adr", appData + "Opera/Opera 8 Beta/profile/opera6.adr",
                         Join(folder, "profile/opera6.adr"), Join(folder, "opera6.adr")}));
    }
  }

  // The version's sub-menu, kept only when the hot list gave it entries.
  void AddHotList(const std::string& file) {
    if (!FileExists(file)) return;
    // The list is read into a node of its own, so the root stays untouched until it is known to
    // have entries.
    TBookmarkNode list;
    TBookmarkLevel level(list, options_.Shape);
    ParseOperaHotList(file, level, Opera());
    if (list.Children.empty()) return;
    // Each version that finds a list adds its own sub-menu, all under the same caption.
    root_.AddSubMenu("Opera " + Favourites(), -1).Children = std::move(list.Children);
  }

  // --- MSN

  // "First Last" from a user's localsettings.xml; empty when it has neither.
  static std::string MsnUserName(const std::string& settings) {
    // Copies the text between `key` and the next "<", or up to the end when there is none. False,
    // with `value` unchanged, when the key does not occur.
    auto field = [&](std::string_view key, std::string* value) {
      const size_t at = settings.find(key);
      if (at == std::string::npos) return false;
      const size_t from = at + key.size();
      *value = settings.substr(from, settings.find('<', from) - from);
      return true;
    };
    std::string first;
    std::string last;
    field("<k i=\"FirstName\">", &first);
    if (field("<k i=\"LastName\">", &last)) first += " " + last;
    return first;
  }

  void AddMsn() {
    const std::string users = AppData() + "MSN6/UserData";
    if (!FolderExists(users)) return;
    TLazyGroup group(root_, "MSN " + Favourites());
    std::error_code error;
    // Both the constructor and increment report through `error`, so a folder that cannot be listed
    // ends the loop without an exception. The order of the users is the file system's.
    for (fs::directory_iterator it(users, error), end; !error && it != end; it.increment(error)) {
      // Kept apart from `error`, so that one entry whose kind cannot be read is skipped and does
      // not end the whole walk.
      std::error_code kindError;
      if (!it->is_directory(kindError)) continue;
      const std::string folder = it->path().string();
      const std::string favourites = folder + "/favorites.xml";
      if (!FileExists(favourites)) continue;
      // The folder name stands in, unchanged, when the settings file is missing or gives no name.
      std::string caption = it->path().filename().string();
      std::string settings;
      if (ReadBookmarkStore(folder + "/localsettings.xml", &settings)) {
        const std::string name = MsnUserName(settings);
        if (!name.empty()) caption = name;
      }
      TBookmarkLevel profile = group.Level().Nested(group.Level().AddSubMenu(caption, options_.ProfileImageIndex));
      ParseMsnFavorites(favourites, profile, {options_.MsnFolderImage, options_.MsnBookmarkImage});
    }
  }

  // Must be declared before root_, whose initializer reads options_.Shape; members are initialized
  // in the order of declaration.
  const TBookmarkSourceOptions& options_;
  TBookmarkLevel root_;
};

}  // namespace

std::string ProfileCaption(std::string_view folderName) {
  std::string caption;
  bool upper = true;
  for (const char c : folderName) {
    if (c == '_') {
      caption += ' ';
      upper = true;
      continue;
    }
    // Only the first letter of a word is changed; the others keep their case. The cast keeps
    // toupper defined for bytes above 127.
    caption += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return caption;
}

std::unique_ptr<TBookmarkNode> BuildBookmarkTree(const TBookmarkSourceOptions& options) {
  auto root = std::make_unique<TBookmarkNode>();
  root->IsSubMenu = true;
  // The reader is a temporary that is gone after this statement, so its references to *root and
  // `options` do not outlast the call.
  TSourceReader(*root, options).ReadAll();
  return root;
}

}  // namespace vt::ui
