#include "foundation/ui/language_file.h"

#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/form_translation.h"
#include "platform/codepage.h"

namespace vt::foundation {

namespace {

constexpr char kUtf8Marker[] = "\r\nFormat=UTF8\r\n";

}  // namespace

std::vector<std::u16string>& LanguageLines() {
  static std::vector<std::u16string> lines;
  return lines;
}

void LoadLanguageFile(const std::u16string& path) {
  try {
    if (!WidePathExists(path)) return;
    LanguageLines().clear();
    const std::string bytes = WideReadFileToString(path);
    std::u16string text;
    if (bytes.find(kUtf8Marker) != std::string::npos) {
      text = Utf8ToWide(bytes);
    } else if (!platform::CodePageToWide(platform::SystemCodePage(), bytes, text)) {
      return;
    }
    LanguageLines() = SplitTextLines(text);
    TranslateForm(nullptr);
  } catch (...) {
    // A language that cannot be loaded leaves the texts in use.
  }
}

}  // namespace vt::foundation
