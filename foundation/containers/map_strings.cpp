// Map file (".map"), one entry per line ended by CR LF, in index order:
//
//   C:\Photos\a.jpg<TAB>descriptor    a path below the top level with a value
//   C:\Photos\b.jpg<TAB>              ... whose value is empty
//   C:\Photos\c.jpg                   ... without a value
//   top                               a leaf of the top level: its name alone,
//                                     never its value
//
// Readers accept CR, LF or CR LF; see LoadFromFile for the lines they skip.
#include "foundation/containers/map_strings.h"

#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "platform/files.h"

namespace vt::foundation {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The form that orders and finds names and values without regard to case,
// written into `key` (its room kept from one call to the next).
void SortKeyInto(std::string_view text, std::string& key) {
  // Two plain passes over the bytes (the compiler does each a block at a
  // time): any byte past ASCII, then the lower-cased copy.
  unsigned char high = 0;
  for (char c : text) high |= static_cast<unsigned char>(c);
  if (high >= 0x80) {
    key = WideToUtf8(WideLowerCase(Utf8ToWide(text)));
    return;
  }
  key.resize(text.size());
  char* out = key.data();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

std::string SortKey(std::string_view text) {
  std::string key;
  SortKeyInto(text, key);
  return key;
}

// A line's path and value, cut at the first TAB.
std::pair<std::string_view, std::string_view> SplitLine(std::string_view line) {
  const size_t tab = line.find(TMapStringsA::kValueSeparator);
  if (tab == std::string_view::npos) return {line, {}};
  return {line.substr(0, tab), line.substr(tab + 1)};
}

// The components of a path: every piece before a "\" is one (so "\\" at the
// start gives two empty-named folders); the text after the last "\" is the
// last one unless it is empty.
void SplitComponents(std::string_view path, std::vector<std::string_view>& components) {
  components.clear();
  size_t start = 0;
  for (size_t sep = path.find(TMapStringsA::kComponentSeparator); sep != std::string_view::npos;
       sep = path.find(TMapStringsA::kComponentSeparator, start)) {
    components.push_back(path.substr(start, sep - start));
    start = sep + 1;
  }
  if (start < path.size()) components.push_back(path.substr(start));
}

std::vector<std::string_view> SplitComponents(std::string_view path) {
  std::vector<std::string_view> components;
  SplitComponents(path, components);
  return components;
}

// Stored paths below an item: 1 for a leaf, the folder's leaf count otherwise.
int32_t Weight(const TMapItem& item) {
  return item.IsFolder() ? item.folder->LeafCount() : 1;
}

void DropOnePathUpwards(TAStringList* level) {
  for (; level != nullptr; level = level->Parent()) level->AddLeafCount(-1);
}

void Describe(TMapSearchRec& rec) {
  const TMapItem& item = rec.item->second;
  rec.attributes = item.IsFolder() ? TMapSearchRec::kFolderAttribute : 0;
  rec.name = item.name;
  if (item.value != nullptr) {
    rec.name += TMapStringsA::kValueSeparator;
    rec.name += item.value->value;
  }
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

TAStringList::TItems::iterator TAStringList::Find(std::string_view name) {
  return items_.find(SortKey(name));
}

TAStringList::TItems::const_iterator TAStringList::Find(std::string_view name) const {
  return items_.find(SortKey(name));
}

TMapStringsA::TMapStringsA() : root_(std::make_unique<TAStringList>(nullptr, 0)) {}

TMapStringsA::~TMapStringsA() {
  onChange_ = nullptr;  // destruction fires no event
  Clear();
}

void TMapStringsA::Changed() {
  if (onChange_) onChange_(*this);
}

TMIMEElement* TMapStringsA::PoolElement(std::string_view value) {
  SortKeyInto(value, key_);
  auto it = pool_.lower_bound(key_);
  if (it == pool_.end() || it->first != key_) {
    it = pool_.emplace_hint(it, key_, std::make_unique<TMIMEElement>(TMIMEElement{std::string(value)}));
  }
  return it->second.get();
}

int TMapStringsA::GetCount() const {
  return root_->LeafCount();
}

void TMapStringsA::Add(std::string_view line) {
  const auto [path, value] = SplitLine(line);
  if (path.empty()) return;
  std::vector<std::string_view>& components = components_;
  SplitComponents(path, components);
  if (components.empty()) return;

  root_->AddLeafCount(1);
  TAStringList* level = root_.get();
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    SortKeyInto(components[i], key_);
    TAStringList::TItems& items = level->Items();
    const auto at = items.lower_bound(key_);
    if (at == items.end() || at->first != key_) {
      ++changes_;
      TMapItem& item = items.emplace_hint(at, key_, TMapItem{})->second;
      item.name = std::string(components[i]);
      if (!last) {
        item.folder = std::make_unique<TAStringList>(level, 1);
        level = item.folder.get();
        continue;
      }
      if (!value.empty()) item.value = PoolElement(value);
      Changed();
      return;
    }

    TMapItem& item = at->second;
    if (!last && item.IsFolder()) {
      item.folder->AddLeafCount(1);
      level = item.folder.get();
      continue;
    }
    // The path is stored already, names a folder, or runs through a leaf:
    // nothing is added, but a stored leaf takes a changed value.
    if (last && !item.IsFolder()) {
      if (item.value == nullptr ? !value.empty() : item.value->value != value) item.value = PoolElement(value);
    }
    DropOnePathUpwards(level);
    return;
  }
}

int TMapStringsA::IndexOf(std::string_view path) const {
  path = SplitLine(path).first;
  if (path.empty()) return -1;
  const std::vector<std::string_view> components = SplitComponents(path);
  if (components.empty()) return -1;
  int index = 0;
  const TAStringList* level = root_.get();
  for (size_t i = 0; i < components.size(); ++i) {
    const auto found = level->Find(components[i]);
    if (found == level->Items().end()) return -1;
    for (auto before = level->Items().begin(); before != found; ++before) index += Weight(before->second);
    const TMapItem& item = found->second;
    const bool last = i + 1 == components.size();
    if (item.IsFolder() == last) return -1;
    if (last) return index;
    level = item.folder.get();
  }
  return -1;
}

const TMapItem* TMapStringsA::LeafAt(int index, std::string* path, TAStringList** leafLevel,
                                     TAStringList::TItems::iterator* position) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  int counter = 0;
  TAStringList* level = root_.get();
  auto j = level->Items().begin();
  while (j != level->Items().end()) {
    const TMapItem& item = j->second;
    if (item.IsFolder()) {
      if (counter + item.folder->LeafCount() <= index) {
        counter += item.folder->LeafCount();
        ++j;
        continue;
      }
      if (path != nullptr) {
        *path += item.name;
        *path += kComponentSeparator;
      }
      level = item.folder.get();
      j = level->Items().begin();
      continue;
    }
    if (counter == index) {
      if (leafLevel != nullptr) *leafLevel = level;
      if (position != nullptr) *position = j;
      return &item;
    }
    ++counter;
    ++j;
  }
  return nullptr;
}

bool TMapStringsA::StepCursor() const {
  auto& levels = cursor_.levels;
  while (!levels.empty()) {
    if (++levels.back().second == levels.back().first->Items().end()) {
      levels.pop_back();
      continue;
    }
    // Down to the first leaf below; a folder always holds one.
    while (levels.back().second->second.IsFolder() && !levels.back().second->second.folder->Items().empty()) {
      const TAStringList* folder = levels.back().second->second.folder.get();
      levels.emplace_back(folder, folder->Items().begin());
    }
    if (levels.back().second->second.IsFolder()) continue;
    ++cursor_.index;
    return true;
  }
  cursor_.index = -1;
  return false;
}

void TMapStringsA::GetItem(int index, std::string& text) const {
  if (index < 0 || index >= GetCount()) return;
  if (cursor_.changes != changes_ || cursor_.index < 0 || index != cursor_.index + 1 || !StepCursor()) {
    // A walk down from the root, remembering the item taken at each level.
    cursor_ = TLeafCursor{};
    cursor_.changes = changes_;
    int counter = 0;
    const TAStringList* level = root_.get();
    auto j = level->Items().begin();
    while (j != level->Items().end()) {
      const TMapItem& item = j->second;
      if (item.IsFolder() && counter + item.folder->LeafCount() <= index) {
        counter += item.folder->LeafCount();
        ++j;
      } else if (item.IsFolder()) {
        cursor_.levels.emplace_back(level, j);
        level = item.folder.get();
        j = level->Items().begin();
      } else if (counter == index) {
        cursor_.levels.emplace_back(level, j);
        cursor_.index = index;
        break;
      } else {
        ++counter;
        ++j;
      }
    }
    if (cursor_.index != index) return;
  }
  std::string path;
  for (size_t i = 0; i + 1 < cursor_.levels.size(); ++i) {
    path += cursor_.levels[i].second->second.name;
    path += kComponentSeparator;
  }
  const TMapItem* leaf = &cursor_.levels.back().second->second;
  path += leaf->name;
  if (leaf->value != nullptr && !leaf->value->value.empty()) {
    path += kValueSeparator;
    path += leaf->value->value;
  }
  text = std::move(path);
}

void TMapStringsA::DeleteIndex(int index) {
  TAStringList* level = nullptr;
  TAStringList::TItems::iterator position;
  if (LeafAt(index, nullptr, &level, &position) == nullptr) return;
  ++changes_;
  // The value element stays in the pool; only the leaf goes.
  level->Items().erase(position);
  while (level != nullptr) {
    level->AddLeafCount(-1);
    TAStringList* parent = level->Parent();
    if (parent != nullptr && level->Items().empty()) {
      auto& siblings = parent->Items();
      for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->second.folder.get() == level) {
          siblings.erase(it);  // frees `level`
          break;
        }
      }
    }
    level = parent;
  }
}

void TMapStringsA::Delete(std::string_view path) {
  const int index = IndexOf(path);
  if (index >= 0) DeleteIndex(index);
}

bool TMapStringsA::FindFirst(std::string_view folderPath, TMapSearchRec& rec) const {
  rec = TMapSearchRec{};
  if (folderPath.empty()) return false;
  if (folderPath.back() == '/' || folderPath.back() == kComponentSeparator) folderPath.remove_suffix(1);
  const std::vector<std::string_view> components = SplitComponents(folderPath);
  if (components.empty()) return false;
  const TAStringList* level = root_.get();
  for (std::string_view component : components) {
    const auto found = level->Find(component);
    if (found == level->Items().end() || !found->second.IsFolder()) return false;
    level = found->second.folder.get();
  }
  rec.level = level;
  rec.item = level->Items().begin();
  if (level->Items().empty()) return false;
  Describe(rec);
  return true;
}

bool TMapStringsA::FindNext(TMapSearchRec& rec) const {
  rec.attributes = 0;
  rec.name.clear();
  if (rec.level == nullptr || rec.item == rec.level->Items().end()) return false;
  if (++rec.item == rec.level->Items().end()) return false;
  Describe(rec);
  return true;
}

void TMapStringsA::Clear() {
  const bool hadPaths = root_->LeafCount() > 0;
  ++changes_;
  root_->Items().clear();
  pool_.clear();
  if (hadPaths) Changed();
  root_->SetLeafCount(0);
}

void TMapStringsA::LoadFromFile(const std::string& fileName) {
  auto file = platform::TFile::Open(fileName, platform::kGenericRead, platform::kFileShareRead,
                                    platform::TCreation::kOpenExisting);
  if (file == nullptr) return;
  std::string content;
  char buffer[65536];
  for (int64_t got; (got = file->Read(buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(got));
  file.reset();

  bool hadLine = false;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find_first_of("\r\n", start);
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + start, end - start);
    hadLine = true;
    // Drive paths begin with a letter and network paths with "\\"; anything
    // else is not a saved file.
    if (line.size() > 3 && (IsAsciiLetter(line[0]) || line.substr(0, 2) == "\\\\")) Add(line);
    start = end;
    if (start < content.size() && content[start] == '\r') ++start;
    if (start < content.size() && content[start] == '\n') ++start;
  }
  if (hadLine) Changed();
}

bool TMapStringsA::SaveToFile(const std::string& fileName) const {
  std::string text;
  // Depth-first in sorted order, which is index order.
  struct TFrame {
    const TAStringList* level;
    TAStringList::TItems::const_iterator next;
    size_t pathLength;
  };
  std::string path;
  std::vector<TFrame> stack = {{root_.get(), root_->Items().begin(), 0}};
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.next == frame.level->Items().end()) {
      stack.pop_back();
      continue;
    }
    const TMapItem& item = (frame.next++)->second;
    path.resize(frame.pathLength);
    if (item.IsFolder()) {
      path += item.name;
      path += kComponentSeparator;
      stack.push_back({item.folder.get(), item.folder->Items().begin(), path.size()});
      continue;
    }
    text += path;
    text += item.name;
    if (stack.size() > 1 && item.value != nullptr) {
      text += kValueSeparator;
      text += item.value->value;
    }
    text += kLineEnd;
  }

  auto file = platform::TFile::Open(fileName, platform::kGenericWrite, 0, platform::TCreation::kCreateAlways);
  if (file == nullptr) return false;
  return file->Write(text.data(), text.size()) == static_cast<int64_t>(text.size());
}

}  // namespace vt::foundation
