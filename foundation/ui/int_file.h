// TIntFile: reads one key of one section of a language file, without loading
// the language. The language menu uses it to name each file's language.
#pragma once

#include <string>
#include <vector>

namespace vt::foundation {

class TIntFile {
 public:
  // Keeps the name and reads the file's lines as 8-bit text (CR, LF or CR LF
  // end a line). A file that cannot be read has no lines.
  explicit TIntFile(const std::u16string& fileName);

  // The value of the first line at or after the section that begins with
  // `key` (letter case aside), trimmed; `defaultValue` when the section ends
  // (a line with "[") or the file ends first.
  //
  // The section is the first line that contains `section` (letter case aside,
  // the line trimmed); without one, the search starts on the file's second
  // line. The key is a prefix match: "Lang" also finds "Language=...". The
  // value is the text after the line's first "=", or the whole line without one.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;

  const std::u16string& FileName() const { return fileName_; }

 private:
  std::u16string fileName_;
  std::vector<std::string> lines_;
};

}  // namespace vt::foundation
