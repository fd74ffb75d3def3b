/*
 * Reads the file once, in the constructor, and answers each lookup by a fresh scan of the kept
 * lines: first for the section, then for the key below it.
 */
#include "foundation/ui/int_file.h"

#include "foundation/files/wide_files.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/language_file.h"

namespace vt::foundation {

TIntFile::TIntFile(const std::u16string& fileName) : fileName_(fileName) {
  lines_ = SplitTextLines(WideReadFileToString(fileName));
}

std::string TIntFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  const std::string wantedSection = LowerAscii(section);
  size_t start = 1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (LowerAscii(TrimBlanks(lines_[i])).find(wantedSection) != std::string::npos) {
      start = i + 1;
      break;
    }
  }
  const std::string wantedKey = LowerAscii(TrimBlanks(key));
  for (size_t i = start; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    // This test comes before the key comparison, so a "[" inside a value also ends the search.
    if (line.find('[') != std::string::npos) break;
    // The line itself is not trimmed here, so a key with blanks before it does not match.
    if (LowerAscii(line).compare(0, wantedKey.size(), wantedKey) == 0) {
      const size_t equals = line.find('=');
      return std::string(TrimBlanks(equals == std::string::npos ? line : line.substr(equals + 1)));
    }
  }
  return std::string(TrimBlanks(defaultValue));
}

}  // namespace vt::foundation
