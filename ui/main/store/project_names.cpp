#include "ui/main/store/project_names.h"

#include <algorithm>

namespace vt::ui {

namespace {

constexpr char kEmptyNameText[] = "A project needs a name.";
constexpr char kDotNameText[] = "\".\" and \"..\" cannot name a project: they name folders.";
constexpr char kRefusedCharacterText[] = "A project name cannot hold any of : * ? \" > < | \\ / @.";
constexpr char kControlCharacterText[] = "A project name cannot hold control characters.";
constexpr char kLongNameText[] = "A project name can have at most 200 characters.";

// Characters of UTF-8 text (its bytes that begin one).
size_t CharacterCount(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string ProjectNameProblem(const std::string& name) {
  if (name.empty()) return kEmptyNameText;
  if (name == "." || name == "..") return kDotNameText;
  if (name.find_first_of(kRefusedNameCharacters) != std::string::npos) return kRefusedCharacterText;
  // NUL would cut every path made of the name short; the others cannot be
  // carried by the project's XML.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return kControlCharacterText;
  }
  if (CharacterCount(name) > kMaxProjectNameLength) return kLongNameText;
  return {};
}

}  // namespace vt::ui
