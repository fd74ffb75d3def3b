/*
 * Turns a run of entries into a menu tree whose long levels spill into continuation sub-menus.
 * Adding an entry counts it first, which may move the level into a fresh continuation, and only
 * then appends the node there. Captions are shortened and escaped on the way in, so the tree holds
 * them ready to show.
 */
#include "ui/main/bookmarks/bookmark_tree.h"

#include "foundation/text/encoding.h"

namespace vt::ui {

TBookmarkNode* TBookmarkNode::AddChild(std::unique_ptr<TBookmarkNode> node) {
  Children.push_back(std::move(node));
  // Stays valid while more children are added: a growing vector moves the unique_ptrs, not the
  // nodes they own.
  return Children.back().get();
}

int ComputeMaxItemsPerMenu(int menuBarHeight, int screenHeight) {
  const int itemHeight = menuBarHeight * 120 / 100;
  if (itemHeight <= 0 || screenHeight <= 0) return 0;
  const int items = screenHeight / itemHeight - 4;
  // A menu bar 20 high gives items of 24, so a screen of 1080 yields 45 - 4 = 41. Zero turns
  // splitting off in Count().
  return items < 3 ? 0 : items;
}

std::string FitCaption(std::string_view text, int maxLength) {
  std::string fitted(text);
  // Characters, not bytes: a title in another script is cut between letters.
  const std::u16string wide = foundation::Utf8ToWide(text);
  if (maxLength > 3 && static_cast<int>(wide.size()) > maxLength) {
    const size_t head = static_cast<size_t>(maxLength - 3) / 2;
    const size_t tail = static_cast<size_t>(maxLength) - head - 2;
    fitted =
        foundation::WideToUtf8(wide.substr(0, head)) + "..." + foundation::WideToUtf8(wide.substr(wide.size() - tail));
  }
  static constexpr std::string_view kEscapedAmpersand = "&amp;";
  std::string out;
  out.reserve(fitted.size());
  for (size_t at = 0; at < fitted.size();) {
    // Runs after the cut, so an escaped ampersand counts as five characters towards maxLength.
    if (fitted.compare(at, kEscapedAmpersand.size(), kEscapedAmpersand) == 0) {
      out += "&&";
      at += kEscapedAmpersand.size();
    } else {
      out += fitted[at++];
    }
  }
  return out;
}

void TBookmarkLevel::Count(bool separator) {
  ++count_;
  if (!shape_->SplitLongMenus || shape_->MaxItemsPerMenu <= 0 || count_ < shape_->MaxItemsPerMenu) return;
  auto more = std::make_unique<TBookmarkNode>();
  more->Caption = kMoreCaption;
  more->IsSubMenu = true;
  more->SeparatorBefore = separator;
  // From here on the level fills the continuation. The count restarts at 1, not 0, because the
  // entry being counted lands there: with a limit of 3, the third entry is the first one under
  // ">>".
  node_ = node_->AddChild(std::move(more));
  count_ = 1;
}

TBookmarkNode& TBookmarkLevel::AddSubMenu(std::string_view caption, int imageIndex) {
  Count(false);
  auto node = std::make_unique<TBookmarkNode>();
  node->Caption = FitCaption(caption, shape_->MaxCaptionLength);
  node->IsSubMenu = true;
  node->ImageIndex = imageIndex;
  return *node_->AddChild(std::move(node));
}

void TBookmarkLevel::AddBookmark(std::string_view caption, const std::string& url, int imageIndex) {
  Count(false);
  auto node = std::make_unique<TBookmarkNode>();
  node->Caption = FitCaption(caption, shape_->MaxCaptionLength);
  node->Url = url;
  node->ImageIndex = imageIndex;
  node_->AddChild(std::move(node));
}

void TBookmarkLevel::CountSeparator() {
  Count(true);
}

namespace {

void Dump(const TBookmarkNode& node, int indent, std::string& out) {
  for (const auto& child : node.Children) {
    const std::string pad(static_cast<size_t>(indent) * 2, ' ');
    if (child->SeparatorBefore) out += pad + "---\n";
    if (child->IsSubMenu) {
      out += pad + "[" + child->Caption + "]\n";
      Dump(*child, indent + 1, out);
    } else {
      out += pad + child->Caption + " <" + child->Url + ">\n";
    }
  }
}

}  // namespace

std::string DumpBookmarkTree(const TBookmarkNode& root) {
  std::string out;
  Dump(root, 0, out);
  return out;
}

}  // namespace vt::ui
