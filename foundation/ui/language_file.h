// The loaded language file: every text of the user interface can come from a
// ".int" file instead of the built-in English texts.
//
// Layout of a language file (lines end in CR, LF or CR LF):
//
//   [Intl File 4.0]          header; this line and the next are skipped
//   Format=UTF8              when present as a whole line, the file is UTF-8,
//                            else it is in the system's 8-bit code page
//   # or ; first             a comment
//   Charset=1                global settings, anywhere outside a form section
//   Font=Tahoma              and the "Strings" section
//   FontSize=9
//   [TMainForm]              one section per form, named after the form
//   Caption=...              the form's caption
//   btnGo.Caption=...        a component's caption, hint or filter
//   lsvFiles.2=...           item 2 of a component (list column, combo entry ...)
//   [Strings]                message texts: line j replaces UI text j
//
// The state here is process-wide and belongs to the main thread.
#pragma once

#include <string>
#include <vector>

namespace vt::foundation {

// Lines of the loaded language file; empty until one is loaded.
std::vector<std::u16string>& LanguageLines();

// Reads the language file at `path` (when it exists) into LanguageLines() and
// applies its global settings and "Strings" section (TranslateForm without a
// form). A missing file changes nothing; a file that cannot be read leaves
// LanguageLines() empty and the UI texts as they were. Never raises.
void LoadLanguageFile(const std::u16string& path);

// The code page of a language file's bytes: UTF-8 when the file holds the
// line "Format=UTF8" or is valid UTF-8 throughout; otherwise the code page of
// the character set its "Charset=" line names (204 Cyrillic 1251, 178 Arabic
// 1256, 177 Hebrew 1255, 161 Greek 1253, 162 Turkish 1254, 186 Baltic 1257,
// 238 Central European 1250, others Western 1252), so that an 8-bit file
// written for one language reads the same on any system.
int LanguageFileCodePage(const std::string& bytes);

// `bytes` of a language file as text, decoded in LanguageFileCodePage.
std::u16string LanguageFileText(const std::string& bytes);

// Splits `text` (8-bit or wide) at CR, LF or CR LF. A final line break ends
// the last line and starts none.
template <typename TText>
std::vector<TText> SplitTextLines(const TText& text) {
  std::vector<TText> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

}  // namespace vt::foundation
