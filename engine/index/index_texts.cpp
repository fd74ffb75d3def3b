#include "engine/index/index_texts.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <vector>

#include "foundation/text/buffer_scan.h"
#include "foundation/text/text_helpers.h"
#include "platform/codepage.h"

namespace vt::engine {

namespace {

// 100-nanosecond units per second, and the seconds from 1601-01-01 to
// 1970-01-01 (109205 + 25569 days).
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kSecondsTo1970 = (109205 + 25569) * int64_t{86400};

// The bytes that separate words in an indexed text: quotes, "/", "\",
// punctuation, brackets, "&", "*", "=", "+", "|", "_", "%", and the upper
// separators as the Western single-byte code page writes them (the set is
// kept whole; texts in UTF-8 meet those through kWideSeparators).
constexpr unsigned char kSeparators[] = {0x22, 0x27, 0x2F, 0x5C, 0x2C, 0x2E, 0x21, 0x3F, 0x23, 0x5E, 0x7E, 0x60, 0xAB,
                                         0xBB, 0xA7, 0xA9, 0xAE, 0x2D, 0x26, 0x2A, 0x28, 0x29, 0x3D, 0x2B, 0x7B, 0x7D,
                                         0x5B, 0x5D, 0x3C, 0x3E, 0x3B, 0x3A, 0x7C, 0x5F, 0x92, 0xFF, 0x25};
static_assert(std::size(kSeparators) == 37);

const std::bitset<256>& SeparatorSet() {
  static const std::bitset<256> set = [] {
    std::bitset<256> bits;
    for (unsigned char b : kSeparators) bits.set(b);
    return bits;
  }();
  return set;
}

// The separators above 0x7F as UTF-8: the guillemets, the section,
// copyright and registered signs, y with diaeresis and the right single
// quotation mark.
constexpr std::string_view kWideSeparators[] = {"\xC2\xAB", "\xC2\xBB", "\xC2\xA7",    "\xC2\xA9",
                                                "\xC2\xAE", "\xC3\xBF", "\xE2\x80\x99"};

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(foundation::LowerAsciiChar(x)) <
           static_cast<unsigned char>(foundation::LowerAsciiChar(y));
  });
}

}  // namespace

int32_t FileTimeToUnixTime(uint64_t fileTime) {
  // In whole units: going through days as a floating-point number loses the
  // last second of many times.
  const int64_t units = static_cast<int64_t>(fileTime) - kSecondsTo1970 * kUnitsPerSecond;
  return static_cast<int32_t>(units / kUnitsPerSecond);
}

std::string MergeIdLists(std::string_view a, std::string_view b) {
  const std::string joined = std::string(a) + std::string(b);
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t comma = joined.find(',', start);
    if (comma == std::string::npos) comma = joined.size();
    if (comma > start) items.push_back(joined.substr(start, comma - start));
    start = comma + 1;
  }
  std::sort(items.begin(), items.end(), LessNoCase);
  items.erase(
      std::unique(items.begin(), items.end(),
                  [](const std::string& x, const std::string& y) { return !LessNoCase(x, y) && !LessNoCase(y, x); }),
      items.end());
  std::string list = ",";
  for (const std::string& item : items) list += item + ",";
  return list;
}

std::string IdList(int32_t projectId) {
  return "," + std::to_string(projectId) + ",";
}

void SeparatorsToBlanks(char* buffer, size_t length) {
  const std::bitset<256>& separators = SeparatorSet();
  for (size_t i = 0; i < length && buffer[i] != '\0'; ++i) {
    const auto b = static_cast<unsigned char>(buffer[i]);
    if (b < 0x80) {
      if (separators.test(b)) buffer[i] = ' ';
      continue;
    }
    // Our texts are UTF-8: the upper separators are characters of two or
    // three bytes, blanked whole; a lone byte of that value is part of some
    // other character and stays.
    for (const std::string_view sequence : kWideSeparators) {
      if (i + sequence.size() <= length && std::string_view(buffer + i, sequence.size()) == sequence) {
        std::fill_n(buffer + i, sequence.size(), ' ');
        i += sequence.size() - 1;
        break;
      }
    }
  }
}

std::string IndexDocumentName(std::string_view fileName) {
  return foundation::LowerAscii(fileName);
}

std::u16string IndexText(std::string_view text) {
  std::u16string wide;
  platform::CodePageToWide(platform::kCodePageUtf8, text, wide);
  return wide;
}

}  // namespace vt::engine
