/*
 * Reads the constant pool of a Java class file and turns its names into found links. Run checks
 * the header, then WalkPool passes over the pool once: texts go to Examine, which files likely
 * class and file names at once, while class references and name-and-type pairs are only noted by
 * index. They are resolved after the walk, because an entry may point at a text that comes later
 * in the pool. Class links are added first, then file links, each from a sorted set, so a name
 * found several ways gives its links once.
 */
#include "engine/formats/class_files.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/model/get_rec.h"
#include "foundation/text/string_scan.h"
#include "platform/byte_order.h"

namespace vt::engine {

namespace {

constexpr int32_t kTagParam = 18;
// Utf8 texts longer than this are no names.
constexpr size_t kLongestName = 1023;

// WalkPool keeps the content of kUtf8, kClass and kNameAndType entries alone. The other tags are
// listed because the walk must know their sizes to reach the next entry.
enum TPoolTag : uint8_t {
  kUtf8 = 1,
  kInteger = 3,
  kFloat = 4,
  kLong = 5,
  kDouble = 6,
  kClass = 7,
  kFieldRef = 9,
  kMethodRef = 10,
  kInterfaceMethodRef = 11,
  kNameAndType = 12,
};

// There is no bounds check here, so the caller must have made sure that p + 2 lies within the
// bytes.
uint32_t Be16(std::string_view b, size_t p) {
  return platform::ReadBigEndian16(b.data() + p);
}

class TClassScan {
 public:
  TClassScan(std::string_view bytes, TDocParseState& state) : bytes_(bytes), state_(state) {}

  void Run() {
    // Ten bytes cover the magic number, the version and the two-byte count at offset 8 that
    // WalkPool reads without a further check.
    if (bytes_.size() < 10 || bytes_.substr(0, 4) != "\xCA\xFE\xBA\xBE") return;
    WalkPool();
    state_.TagIndex = kTagApplet;
    for (uint32_t index : classRefs_) {
      std::string text;
      // Indexes in the file count slots, but constants_ is keyed by entry number, so after one
      // Long an index is one too high. With a Long, then "Late", then a class entry pointing at 3,
      // number 3 holds no text and number 2 gives "Late". The test for 0 keeps the unsigned index
      // from wrapping.
      if (!Constant(index, text) && (index == 0 || !Constant(index - 1, text))) continue;
      if (NameOk(text, false)) classNames_.insert(text);
    }
    // A pair with java/awt/Component on one side makes the other side a class name, in whichever
    // order the two stand. Both indexes must resolve as they are.
    for (const auto& [name, type] : nameTypes_) {
      std::string nameText, typeText;
      if (!Constant(name, nameText) || !Constant(type, typeText)) continue;
      if (nameText == "java/awt/Component" && NameOk(typeText, false)) classNames_.insert(typeText);
      if (typeText == "java/awt/Component" && NameOk(nameText, false)) classNames_.insert(nameText);
    }
    AddClassLinks();
    state_.TagIndex = kTagParam;
    AddFileLinks();
  }

 private:
  // Entries are numbered one each (a Long or Double too, as the links of
  // older applets expect), but the walk ends where the pool does: the
  // declared count of slots, in which a Long or Double takes two, or the end
  // of the bytes. An entry that does not fit in the bytes ends the walk.
  void WalkPool() {
    const uint32_t slots = Be16(bytes_, 8);
    size_t p = 10;
    uint32_t number = 1;
    // The declared count is one more than the last slot, so a count of 3 covers slots 1 and 2. The
    // number grows by one per entry, whatever the entry's slots.
    for (uint32_t slot = 1; slot < slots && p < bytes_.size(); ++number) {
      const auto tag = static_cast<uint8_t>(bytes_[p]);
      // Three bytes are a tag and one two-byte index, which fits a class entry. A tag without its
      // own case is stepped over by the same size.
      size_t size = 3;
      switch (tag) {
        case kUtf8:
          if (p + 3 > bytes_.size()) return;
          size = 3 + Be16(bytes_, p + 1);
          break;
        case kInteger:
        case kFloat:
        case kFieldRef:
        case kMethodRef:
        case kInterfaceMethodRef:
        case kNameAndType:
          size = 5;
          break;
        case kLong:
        case kDouble:
          size = 9;
          break;
        default:
          break;
      }
      // From here on the whole entry lies inside the bytes, so the reads at p + 1 and p + 3 and
      // the text copy below need no checks of their own.
      if (p + size > bytes_.size()) return;
      if (tag == kUtf8) {
        std::string text(bytes_.substr(p + 3, size - 3));
        text = text.substr(0, text.find('\0'));
        // The limits apply to the stored length, not to the text cut at its first zero byte. An
        // empty or overlong text is left out but still uses up its number, so later entries keep
        // theirs.
        if (size - 3 >= 1 && size - 3 <= kLongestName) {
          constants_[number] = text;
          Examine(std::move(text));
        }
      } else if (tag == kClass) {
        classRefs_.push_back(Be16(bytes_, p + 1));
      } else if (tag == kNameAndType) {
        nameTypes_.emplace_back(Be16(bytes_, p + 1), Be16(bytes_, p + 3));
      }
      p += size;
      slot += tag == kLong || tag == kDouble ? 2 : 1;
    }
  }

  // On a miss the text stays untouched, which lets Run try a second index with the same string.
  bool Constant(uint32_t index, std::string& text) const {
    const auto it = constants_.find(index);
    if (it == constants_.end()) return false;
    text = it->second;
    return true;
  }

  // A name without "/" that begins with the page folder's own name and "/"
  // loses that folder: the class already lies in it.
  void FolderRule(std::string& text) const {
    const std::string& dir = state_.PageDir;
    if (dir.size() < 2 || dir.back() != '/') return;
    // The search starts before the closing slash: "site.example/dir/" gives the folder "dir/", and
    // "dir/Other" becomes "Other". A text equal to the folder is not cut, so the rule never leaves
    // an empty name.
    const size_t before = dir.find_last_of('/', dir.size() - 2);
    const std::string folder = dir.substr(before == std::string::npos ? 0 : before + 1, std::string::npos);
    if (text.size() > folder.size() && text.compare(0, folder.size(), folder) == 0) text.erase(0, folder.size());
  }

  // May shorten the text by the folder rule even when it then refuses it, so a caller that needs
  // the name as written must pass a copy. The test on "java" is a plain prefix test and so covers
  // "javax/" as well.
  bool NameOk(std::string& text, bool dotsAllowed) const {
    if (std::count(text.begin(), text.end(), '/') == 1) FolderRule(text);
    if (text.empty() || text.starts_with("java")) return false;
    for (char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if ((b >= 1 && b <= 32) || c == '(' || c == ')' || c == ':' || c == ';' || c == '<' || c == '[') return false;
      if (!dotsAllowed && c == '.') return false;
    }
    return true;
  }

  void Examine(std::string text) {
    const bool slash = text.find('/') != std::string::npos;
    if (text.find('L') != std::string::npos || text.find(';') != std::string::npos || !slash) {
      // Descriptors: each "L" name ";" is a class.
      for (;;) {
        // In "(Lapp/Foo;ILapp/Bar;)V" the first round takes app/Foo and leaves "(ILapp/Bar;)V",
        // the second takes app/Bar and leaves "(I)V". Every round removes at least two characters,
        // so the loop ends. What remains goes on to the file-name check.
        const size_t l = text.find('L');
        const size_t semicolon = text.find(';');
        if (l == std::string::npos || semicolon == std::string::npos || l > semicolon) break;
        std::string name = text.substr(l + 1, semicolon - l - 1);
        if (NameOk(name, false)) classNames_.insert(name);
        text.erase(l, semicolon - l + 1);
      }
    } else {
      // The check may strip the folder from this copy, so both forms are kept: "dir/Other" asks
      // for Other and for dir/Other.
      std::string name = text;
      if (NameOk(name, false)) {
        classNames_.insert(name);
        classNames_.insert(text);
      }
    }
    if (NameOk(text, true)) {
      const size_t dot = text.find('.');
      const auto after = dot == std::string::npos ? '\0' : (dot + 1 < text.size() ? text[dot + 1] : '\0');
      // At most five characters may follow the first dot. "images/pic.gif" has its dot at 10 and
      // 14 characters, and 16 >= 14 passes; "long.extension" gives 10 against 14 and fails. A
      // digit after the dot marks a number such as "1.2".
      if (dot != std::string::npos && dot + 6 >= text.size() && text.back() != '.' &&
          text.find(':') == std::string::npos && after != '.' && !(after >= '0' && after <= '9')) {
        fileNames_.insert(text);
      } else if (text.ends_with('/')) {
        fileNames_.insert(text);
      }
    }
  }

  void Add(std::string url) {
    auto link = std::make_unique<TGetRec>();
    link->URL = std::move(url);
    link->ClassBase = state_.Rec->ClassBase;
    AddFoundLink(state_, link, false, false, false, false, false);
  }

  void AddClassLinks() {
    const std::string& base = state_.Rec->ClassBase;
    for (const std::string& name : classNames_) {
      // NameOk refuses "<" but lets ">" through, so such names are dropped here.
      if (name.find_first_of("<>") != std::string::npos) continue;
      // The name is joined to the base without a separator, so a code base has to end in "/".
      Add(base.empty() ? "http://" + state_.PageDir + name + ".class" : base + name + ".class");
      if (!base.empty() && name.find('/') == std::string::npos) Add("http://" + state_.PageDir + name + ".class");
    }
  }

  void AddFileLinks() {
    const std::string& base = state_.Rec->ClassBase;
    for (const std::string& name : fileNames_) {
      if (name.starts_with("/")) {
        Add("http://" + state_.PageHost + name);
      } else if (foundation::StrStartsWithNoCase(name, "http://")) {
        Add(name);
      } else {
        Add(base.empty() ? "http://" + state_.PageDir + name : base + name);
      }
    }
  }

  std::string_view bytes_;
  TDocParseState& state_;
  // Keyed by entry number, in which a Long counts once, and not by slot.
  std::map<uint32_t, std::string> constants_;
  std::vector<uint32_t> classRefs_;
  std::vector<std::pair<uint32_t, uint32_t>> nameTypes_;
  std::set<std::string> classNames_;
  std::set<std::string> fileNames_;
};

}  // namespace

void ExtractClassFileLinks(std::string_view bytes, TDocParseState& state) {
  // The link builders read the record's ClassBase without a check, so a state without a record has
  // to stop here.
  if (state.Rec == nullptr) return;
  TClassScan(bytes, state).Run();
}

}  // namespace vt::engine
