#include "platform/codepage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <cstring>
#include <memory>
#include <string>

namespace vt::platform {
namespace {

// Windows code page numbers whose ICU name is not "windows-N" or "ibm-N".
struct TCodePageName {
  int codePage;
  const char* icuName;
};
constexpr TCodePageName kCodePageNames[] = {
    {65001, "UTF-8"},       {1200, "UTF-16LE"},    {1201, "UTF-16BE"},        {20127, "US-ASCII"},
    {20866, "KOI8-R"},      {21866, "KOI8-U"},     {28591, "ISO-8859-1"},     {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},     {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"},     {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {10000, "macintosh"},  {10007, "x-mac-cyrillic"}, {20932, "EUC-JP"},
    {50220, "ISO-2022-JP"}, {51949, "EUC-KR"},     {54936, "GB18030"},        {932, "windows-932"},
    {874, "windows-874"},   {936, "windows-936"},  {949, "windows-949"},      {950, "windows-950"},
};

struct TConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using TConverter = std::unique_ptr<UConverter, TConverterCloser>;

TConverter OpenConverter(int codePage) {
  std::string name;
  for (const auto& entry : kCodePageNames) {
    if (entry.codePage == codePage) name = entry.icuName;
  }
  if (name.empty()) {
    if (codePage >= 1250 && codePage <= 1258) {
      name = "windows-" + std::to_string(codePage);
    } else if (codePage > 0 && codePage < 1250) {
      name = "ibm-" + std::to_string(codePage);  // the OEM code pages 437, 850, 866 ...
    } else {
      return nullptr;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  TConverter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

bool SetCallbacks(UConverter* converter, TInvalidInput invalid) {
  UErrorCode status = U_ZERO_ERROR;
  if (invalid == TInvalidInput::kFail) {
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  } else {
    // Windows writes "?" for a character the code page lacks; ICU would write
    // the code page's own substitute (often the control byte 0x1A).
    ucnv_setSubstChars(converter, "?", 1, &status);
  }
  return U_SUCCESS(status);
}

// Opening a converter looks its name up in ICU's alias tables under a lock;
// names are made for every file a crawl saves. Each thread keeps the few
// converters it used last, reset before each use, so a conversion behaves as
// with a freshly opened one.
struct TKeptConverter {
  int codePage = 0;
  TInvalidInput invalid = TInvalidInput::kFail;
  TConverter converter;
};
constexpr size_t kKeptConverters = 4;

UConverter* KeptConverter(int codePage, TInvalidInput invalid) {
  thread_local TKeptConverter kept[kKeptConverters];
  thread_local size_t nextSlot = 0;
  for (auto& entry : kept) {
    if (entry.converter && entry.codePage == codePage && entry.invalid == invalid) {
      ucnv_reset(entry.converter.get());
      return entry.converter.get();
    }
  }
  TConverter converter = OpenConverter(codePage);
  if (!converter || !SetCallbacks(converter.get(), invalid)) return nullptr;
  TKeptConverter& slot = kept[nextSlot];
  nextSlot = (nextSlot + 1) % kKeptConverters;
  slot.codePage = codePage;
  slot.invalid = invalid;
  slot.converter = std::move(converter);
  return slot.converter.get();
}

}  // namespace

int SystemCodePage() {
  return kCodePageUtf8;
}

int UserDefaultAnsiCodePage() {
  return kCodePageUtf8;
}

bool IsKnownCodePage(int codePage) {
  return OpenConverter(codePage) != nullptr;
}

bool CodePageToWide(int codePage, std::string_view bytes, std::u16string& out, TInvalidInput invalid) {
  out.clear();
  UConverter* converter = KeptConverter(codePage, invalid);
  if (!converter) return false;
  if (bytes.empty()) return true;
  // No code page yields more UTF-16 units than it has bytes (plus a
  // substitute per byte at worst), so one pass into a buffer of that size fits.
  out.resize(bytes.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                 static_cast<int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(length + 1);
    status = U_ZERO_ERROR;
    length = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                           static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status)) {
    out.clear();
    return false;
  }
  out.resize(length);
  return true;
}

bool WideToCodePage(int codePage, std::u16string_view text, std::string& out, TInvalidInput invalid) {
  out.clear();
  UConverter* converter = KeptConverter(codePage, invalid);
  if (!converter) return false;
  if (text.empty()) return true;
  out.resize(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(converter)));
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    out.clear();
    return false;
  }
  out.resize(length);
  return true;
}

namespace {

std::u16string MapCase(std::u16string_view text, UChar32 (*map)(UChar32)) {
  std::u16string result(text);
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    UChar32 mapped = map(c);
    // A mapping that would change the length in code units is not taken, so
    // that the copy stays position for position with the original.
    if (U16_LENGTH(mapped) == static_cast<int>(i - start)) {
      size_t at = start;
      U16_APPEND_UNSAFE(result.data(), at, mapped);
    }
  }
  return result;
}

}  // namespace

std::u16string WideToUpper(std::u16string_view text) {
  return MapCase(text, u_toupper);
}

std::u16string WideToLower(std::u16string_view text) {
  return MapCase(text, u_tolower);
}

}  // namespace vt::platform
