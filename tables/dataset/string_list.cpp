/*
 * Keeps the lines in a vector and passes each edit through Changed, which either calls OnChange at
 * once or notes the change until the outermost EndUpdate. Index checks throw before anything is
 * modified, so a failed call leaves the list as it was and sends no notice.
 */
#include "tables/dataset/string_list.h"

#include <strings.h>

namespace vt::platform {

bool SameText(const std::string& a, const std::string& b) {
  // The sizes are compared first, since strncasecmp over a.size() characters alone would accept
  // "URL" against "URLs".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const std::string& TStringList::Strings(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  return lines_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, const std::string& line) {
  // Called only for its bounds check, which throws before the line is touched.
  Strings(index);
  lines_[static_cast<size_t>(index)] = line;
  Changed();
}

int TStringList::Add(const std::string& line) {
  lines_.push_back(line);
  Changed();
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& line) {
  // An index equal to Count is allowed and appends.
  if (index < 0 || index > Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  lines_.insert(lines_.begin() + index, line);
  Changed();
}

void TStringList::Delete(int index) {
  Strings(index);
  lines_.erase(lines_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (lines_.empty()) return;
  lines_.clear();
  Changed();
}

int TStringList::IndexOf(const std::string& line) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(lines_[static_cast<size_t>(i)], line)) return i;
  return -1;
}

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  return text;
}

void TStringList::SetText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // A "\r\n" pair is skipped as one break. A lone "\r" at the very end compares unequal to the
    // pair and advances by one.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  lines_ = std::move(lines);
  Changed();
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  lines_ = other.lines_;
  Changed();
}

void TStringList::EndUpdate() {
  if (updateCount_ > 0 && --updateCount_ == 0 && changedInUpdate_) {
    // The flag is reset before the handler runs, so changes made by the handler are not confused
    // with this batch.
    changedInUpdate_ = false;
    if (OnChange) OnChange(*this);
  }
}

void TStringList::Changed() {
  if (updateCount_ > 0) {
    changedInUpdate_ = true;
    return;
  }
  if (OnChange) OnChange(*this);
}

}  // namespace vt::platform
