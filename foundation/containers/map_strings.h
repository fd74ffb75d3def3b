// Path maps: stored file paths, each optionally with a value text, kept as a
// tree of folder levels so that they can be counted, listed in sorted order by
// index, looked up, deleted, and listed folder by folder like a directory.
//
// Components are separated by "\" and a value follows the path after a TAB.
// Names at a level are sorted and compared without regard to letter case (by
// their simple Unicode lower-case form); a path keeps the spelling it was
// first added with. Equal values are stored once, in a pool owned by the map.
//
// Not thread-safe: a map is used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::foundation {

// Value holder: every leaf with a given value points to the one element for it.
struct TMIMEElement {
  std::string value;
};

class TAStringList;

// One item of a level: a folder (with its next level) or a leaf, that is a
// stored path (with its value element, or none).
struct TMapItem {
  std::string name;
  std::unique_ptr<TAStringList> folder;
  TMIMEElement* value = nullptr;

  bool IsFolder() const { return folder != nullptr; }
};

// One folder level: its items ordered by their sort key (the lower-case form
// that orders and finds a name), duplicates ignored. A level of many items
// (every file of a crawl saved into one folder) takes each new one in
// logarithmic time.
class TAStringList {
 public:
  using TItems = std::map<std::string, TMapItem, std::less<>>;

  explicit TAStringList(TAStringList* parent, int32_t leafCount) : parent_(parent), leafCount_(leafCount) {}
  TAStringList(const TAStringList&) = delete;
  TAStringList& operator=(const TAStringList&) = delete;

  // The item named `name` (any letter case), or Items().end().
  TItems::iterator Find(std::string_view name);
  TItems::const_iterator Find(std::string_view name) const;

  TItems& Items() { return items_; }
  const TItems& Items() const { return items_; }
  TAStringList* Parent() const { return parent_; }
  // Number of stored paths below this level.
  int32_t LeafCount() const { return leafCount_; }
  void AddLeafCount(int32_t delta) { leafCount_ += delta; }
  void SetLeafCount(int32_t count) { leafCount_ = count; }

 private:
  TItems items_;
  TAStringList* parent_;
  int32_t leafCount_;
};

// Folder listing state (see FindFirst).
struct TMapSearchRec {
  static constexpr int32_t kFolderAttribute = 16;

  int32_t attributes = 0;  // kFolderAttribute for a folder, 0 for a leaf
  std::string name;        // the item's name, then TAB and value when it has a value element
  const TAStringList* level = nullptr;
  TAStringList::TItems::const_iterator item;  // the item described
};

class TMapStringsBase {
 public:
  virtual ~TMapStringsBase() = default;

  virtual int GetCount() const = 0;
  virtual void GetItem(int index, std::string& text) const = 0;
  virtual bool FindFirst(std::string_view folderPath, TMapSearchRec& rec) const = 0;
  virtual bool FindNext(TMapSearchRec& rec) const = 0;
  virtual void Clear() = 0;
  virtual void Add(std::string_view line) = 0;
  virtual void Delete(std::string_view path) = 0;
  virtual int IndexOf(std::string_view path) const = 0;
};

class TMapStringsA : public TMapStringsBase {
 public:
  using TOnChange = std::function<void(TMapStringsBase& sender)>;

  static constexpr char kComponentSeparator = '\\';
  static constexpr char kValueSeparator = '\t';

  TMapStringsA();
  ~TMapStringsA() override;
  TMapStringsA(const TMapStringsA&) = delete;
  TMapStringsA& operator=(const TMapStringsA&) = delete;

  // The number of stored paths.
  int GetCount() const override;
  // The path with that index (0 to count - 1, depth-first in sorted order),
  // followed by TAB and its value when the value is not empty. An index out
  // of range leaves `text` untouched.
  void GetItem(int index, std::string& text) const override;
  // Starts listing the items of the folder `folderPath` (one trailing "\" or
  // "/" ignored); false for the empty path (the top level cannot be listed),
  // when a component is missing or not a folder, or when the folder is empty.
  bool FindFirst(std::string_view folderPath, TMapSearchRec& rec) const override;
  // The next item of the listing; false after the last.
  bool FindNext(TMapSearchRec& rec) const override;
  // Removes every path and value; calls OnChange when there was a path.
  void Clear() override;
  // Adds "path" or "path TAB value". A path already stored keeps its spelling
  // and takes the new value; a path that runs into or through a stored leaf, or
  // names a stored folder, adds nothing. OnChange is called only when a path
  // was added.
  void Add(std::string_view line) override;
  // Deletes a stored path (any value after a TAB ignored); nothing when absent.
  void Delete(std::string_view path) override;
  // The index of a stored path (a TAB and what follows ignored); -1 when absent.
  int IndexOf(std::string_view path) const override;

  // Deletes the path with that index and every folder left empty by it.
  void DeleteIndex(int index);

  // Adds every line of the file that is longer than 3 bytes and begins with an
  // ASCII letter or with "\\"; other lines are skipped. A missing file loads
  // nothing. Calls OnChange once more afterwards when the file had a line.
  void LoadFromFile(const std::string& fileName);
  // Writes every path in index order (layout in map_strings.cpp). False when
  // the file cannot be created or written; the map is unchanged either way.
  bool SaveToFile(const std::string& fileName) const;

  void SetOnChange(TOnChange onChange) { onChange_ = std::move(onChange); }

 private:
  // The leaf with that index, found by one walk down from the root; null
  // when out of range. `level` receives its level, `position` its place there.
  const TMapItem* LeafAt(int index, std::string* path, TAStringList** level,
                         TAStringList::TItems::iterator* position) const;
  // The pool's element for `value`, created when no element equals it
  // without regard to case.
  TMIMEElement* PoolElement(std::string_view value);
  void Changed();
  // The leaf after the cursor's, in index order; false after the last.
  bool StepCursor() const;

  TOnChange onChange_;
  // Where the last GetItem stood: the item taken at each level down to its
  // leaf. Listing every path by index (the finder does) steps on from it
  // instead of walking down to each index anew. Valid while `changes`
  // equals changes_, which every added or deleted path moves on.
  struct TLeafCursor {
    int index = -1;
    uint64_t changes = 0;
    std::vector<std::pair<const TAStringList*, TAStringList::TItems::const_iterator>> levels;
  };
  mutable TLeafCursor cursor_;
  uint64_t changes_ = 0;
  std::map<std::string, std::unique_ptr<TMIMEElement>, std::less<>> pool_;  // by lower-case value
  // Room kept between adds: the sort key of the name or value at hand, and
  // the components of the path at hand.
  std::string key_;
  std::vector<std::string_view> components_;
  std::unique_ptr<TAStringList> root_;
};

// The class that users create.
class TMapStrings : public TMapStringsA {};

}  // namespace vt::foundation
