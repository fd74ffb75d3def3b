/*
 * Turns the raw bytes of a language file into lines of wide text and keeps them in one
 * process-wide list. Loading picks a code page from the bytes, decodes them, splits the text and
 * then has the settings and message texts applied from the list.
 */
#include "foundation/ui/language_file.h"

#include "foundation/files/wide_files.h"
#include "foundation/ui/form_translation.h"
#include "platform/codepage.h"

namespace vt::foundation {

namespace {

// The line breaks belong to the marker, so it is not found on the first line or in a file with
// bare LF ends; such a file can still pass as valid UTF-8.
constexpr char kUtf8Marker[] = "\r\nFormat=UTF8\r\n";
constexpr char kCharsetKey[] = "Charset=";
constexpr int kWesternCodePage = 1252;

// Character sets of language files and their code pages.
struct TCharsetCodePage {
  int Charset;
  int CodePage;
};
constexpr TCharsetCodePage kCharsetCodePages[] = {{204, 1251}, {178, 1256}, {177, 1255}, {161, 1253},
                                                  {162, 1254}, {186, 1257}, {238, 1250}};

bool ValidUtf8(const std::string& bytes) {
  std::u16string ignored;
  return platform::CodePageToWide(platform::kCodePageUtf8, bytes, ignored, platform::TInvalidInput::kFail);
}

// The number after "Charset=" at the start of a line; -1 without one.
int CharsetOf(const std::string& bytes) {
  for (size_t at = bytes.find(kCharsetKey); at != std::string::npos; at = bytes.find(kCharsetKey, at + 1)) {
    // The key counts only at a line start; "XCharset=204" is passed over and the search goes on.
    if (at != 0 && bytes[at - 1] != '\n' && bytes[at - 1] != '\r') continue;
    int value = 0;
    size_t i = at + sizeof kCharsetKey - 1;
    if (i >= bytes.size() || bytes[i] < '0' || bytes[i] > '9') return -1;
    // The bound on the value stops the loop after at most six significant digits, so a long number
    // cannot overflow the int.
    for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && value < 100000; ++i) {
      value = value * 10 + (bytes[i] - '0');
    }
    return value;
  }
  return -1;
}

}  // namespace

int LanguageFileCodePage(const std::string& bytes) {
  if (bytes.find(kUtf8Marker) != std::string::npos || ValidUtf8(bytes)) return platform::kCodePageUtf8;
  const int charset = CharsetOf(bytes);
  for (const TCharsetCodePage& entry : kCharsetCodePages) {
    if (entry.Charset == charset) return entry.CodePage;
  }
  return kWesternCodePage;
}

std::u16string LanguageFileText(const std::string& bytes) {
  std::u16string text;
  if (!platform::CodePageToWide(LanguageFileCodePage(bytes), bytes, text)) {
    platform::CodePageToWide(platform::SystemCodePage(), bytes, text);
  }
  return text;
}

std::vector<std::u16string>& LanguageLines() {
  static std::vector<std::u16string> lines;
  return lines;
}

void LoadLanguageFile(const std::u16string& path) {
  try {
    if (!WidePathExists(path)) return;
    // Cleared before the read, so that a read that throws leaves no lines of the previous
    // language.
    LanguageLines().clear();
    const std::string bytes = WideReadFileToString(path);
    LanguageLines() = SplitTextLines(LanguageFileText(bytes));
    TranslateForm(nullptr);
  } catch (...) {
    // A language that cannot be loaded leaves the texts in use.
  }
}

}  // namespace vt::foundation
