#include "foundation/ui/int_file.h"

#include "foundation/files/wide_files.h"
#include "foundation/ui/language_file.h"

namespace vt::foundation {

namespace {

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Cuts every byte up to and including the blank from both ends.
std::string TrimControls(const std::string& s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ') --last;
  return s.substr(first, last - first);
}

}  // namespace

TIntFile::TIntFile(const std::u16string& fileName) : fileName_(fileName) {
  lines_ = SplitTextLines(WideReadFileToString(fileName));
}

std::string TIntFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  const std::string wantedSection = LowerAscii(section);
  size_t start = 1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (LowerAscii(TrimControls(lines_[i])).find(wantedSection) != std::string::npos) {
      start = i + 1;
      break;
    }
  }
  const std::string wantedKey = LowerAscii(TrimControls(key));
  for (size_t i = start; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (line.find('[') != std::string::npos) break;
    if (LowerAscii(line).compare(0, wantedKey.size(), wantedKey) == 0) {
      const size_t equals = line.find('=');
      return TrimControls(equals == std::string::npos ? line : line.substr(equals + 1));
    }
  }
  return TrimControls(defaultValue);
}

}  // namespace vt::foundation
