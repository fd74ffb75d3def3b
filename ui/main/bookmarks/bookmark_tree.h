// The bookmarks menu as a tree, built before any widget exists: browsers,
// profiles and folders are sub-menus, bookmarks are entries with a URL.
//
// Every level fills under one rule: when the level has reached
// MaxItemsPerMenu entries, a sub-menu ">>" takes the rest, so a level shows
// at most MaxItemsPerMenu - 1 entries and then ">>". The readers of the
// browsers' files (bookmark_files.h) add to a TBookmarkLevel, never to a node
// directly. Not thread-safe; one tree per rebuild.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::ui {

// The continuation sub-menu's caption.
inline constexpr char kMoreCaption[] = ">>";
// Folders nested deeper than this below one source are skipped with one
// log line: a file or a folder loop can never exhaust the stack.
inline constexpr int kMaxBookmarkDepth = 64;

struct TBookmarkNode {
  std::string Caption;
  std::string Url;               // a bookmark's address (its hint); empty for a sub-menu
  bool IsSubMenu = false;        // browser, profile, folder or ">>"
  bool SeparatorBefore = false;  // a ">>" made on a separator line
  int ImageIndex = -1;
  std::vector<std::unique_ptr<TBookmarkNode>> Children;

  TBookmarkNode* AddChild(std::unique_ptr<TBookmarkNode> node);
};

// How the menu is shaped.
struct TMenuShape {
  int MaxItemsPerMenu = 0;  // 0: no continuation
  bool SplitLongMenus = true;
  int MaxCaptionLength = 75;
};

// MaxItemsPerMenu from the menu bar's height and the screen's usable height:
// s / (h * 120 / 100) - 4, 0 when that is below 3 or either is not positive.
int ComputeMaxItemsPerMenu(int menuBarHeight, int screenHeight);

// A caption longer than `maxLength` characters becomes its first
// (maxLength - 3) / 2 characters, "..." and its last maxLength - 2 - that
// many (36, "...", 37 for 75); then every "&amp;" becomes "&&" (the menu
// shows one "&").
std::string FitCaption(std::string_view text, int maxLength = 75);

// One level being filled: the node entries go to and the level's count.
class TBookmarkLevel {
 public:
  TBookmarkLevel(TBookmarkNode& node, const TMenuShape& shape) : node_(&node), shape_(&shape) {}

  // Adds a sub-menu with the fitted caption; returns it.
  TBookmarkNode& AddSubMenu(std::string_view caption, int imageIndex);
  // Adds a bookmark with the fitted caption.
  void AddBookmark(std::string_view caption, const std::string& url, int imageIndex);
  // A separator line: counts as an entry and shows nothing; when it starts
  // a continuation, a separator is drawn before the ">>".
  void CountSeparator();
  // The level a nested folder of `node` fills.
  TBookmarkLevel Nested(TBookmarkNode& node) const { return TBookmarkLevel(node, *shape_); }
  const TMenuShape& Shape() const { return *shape_; }
  TBookmarkNode& Node() const { return *node_; }

 private:
  // Counts one entry and moves to a new ">>" when the level is full.
  void Count(bool separator);

  TBookmarkNode* node_;
  const TMenuShape* shape_;
  int count_ = 0;
};

// The tree as text, one line per node indented by two blanks a level:
// "[caption]" for a sub-menu, "caption <url>" for a bookmark, "---" before a
// ">>" drawn after a separator. For tests and the trace log.
std::string DumpBookmarkTree(const TBookmarkNode& root);

}  // namespace vt::ui
