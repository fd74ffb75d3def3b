#include "foundation/ui/language_file.h"

#include <filesystem>
#include <memory>

#include "foundation/text/encoding.h"
#include "foundation/ui/form_translation.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace vt::foundation {

namespace {

constexpr char kUtf8Marker[] = "\r\nFormat=UTF8\r\n";

}  // namespace

std::vector<std::u16string>& LanguageLines() {
  static std::vector<std::u16string> lines;
  return lines;
}

bool ReadWholeFile(const std::u16string& path, std::string& bytes) {
  const auto file =
      platform::TFile::Open(WideToUtf8(path), platform::kGenericRead,
                            platform::kFileShareRead | platform::kFileShareWrite, platform::TCreation::kOpenExisting);
  if (file == nullptr) return false;
  const int64_t size = file->Size();
  if (size < 0) return false;
  bytes.resize(static_cast<size_t>(size));
  const int64_t got = file->Read(bytes.data(), bytes.size());
  if (got < 0) return false;
  bytes.resize(static_cast<size_t>(got));
  return true;
}

void LoadLanguageFile(const std::u16string& path) {
  try {
    std::error_code ignored;
    if (!std::filesystem::exists(WideToUtf8(path), ignored)) return;
    LanguageLines().clear();
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) return;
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
