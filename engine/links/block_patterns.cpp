#include "engine/links/block_patterns.h"

#include <algorithm>
#include <array>

#include "engine/model/project.h"  // SplitLines
#include "foundation/text/encoding.h"
#include "platform/ascii.h"
#include "platform/last_error.h"

namespace vt::engine {

namespace {

// The structure tags in code order: code n is kStructureTags[n - 1]. An odd
// code opens, the even code after it closes the same element.
constexpr std::array<std::string_view, 6> kStructureTags = {"<table", "</table", "<td", "</td", "<div", "</div"};

constexpr std::string_view kIntegrityName = "integritydata";
constexpr std::string_view kPatternPrefix = "pattern=";
constexpr std::string_view kChangedWarning = "Warning=Page structure has been changed.";

using platform::LowerAsciiChar;

bool StartsWithNoCaseAt(std::string_view text, size_t pos, std::string_view lowerPrefix) {
  if (text.size() - pos < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (LowerAsciiChar(text[pos + i]) != lowerPrefix[i]) return false;
  }
  return true;
}

// The page's structure signature: one code byte per structure tag and, at
// the same index, the tag's offset (at its "<").
struct TSignature {
  std::string Codes;
  std::vector<size_t> Offsets;
};

// The code of the structure tag starting at `pos`; 0 when none does.
char TagCodeAt(std::string_view page, size_t pos) {
  if (page[pos] != '<') return 0;
  for (size_t i = 0; i < kStructureTags.size(); ++i) {
    if (StartsWithNoCaseAt(page, pos, kStructureTags[i])) return static_cast<char>(i + 1);
  }
  return 0;
}

TSignature BuildSignature(std::string_view page) {
  TSignature s;
  size_t pos = 0;
  while (pos < page.size()) {
    const char code = TagCodeAt(page, pos);
    if (code == 0) {
      ++pos;
      continue;
    }
    s.Codes.push_back(code);
    s.Offsets.push_back(pos);
    pos += kStructureTags[static_cast<size_t>(code - 1)].size();
  }
  return s;
}

// An encoded signature back to its codes: Base64 always, then (packed) two
// codes per byte, high nibble first, a final 0 nibble dropped.
std::string DecodeSignature(std::string_view encoded, int32_t flags) {
  const std::string bytes = foundation::Base64Decode(encoded);
  if ((flags & kBlockPacked) == 0) return bytes;
  std::string codes;
  codes.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    codes.push_back(static_cast<char>(b >> 4));
    codes.push_back(static_cast<char>(b & 0x0F));
  }
  if (!codes.empty() && codes.back() == 0) codes.pop_back();
  return codes;
}

// The value of the first "IntegrityData=" line (name in any case).
std::string_view IntegrityValue(const std::vector<std::string>& lines) {
  for (std::string_view line : lines) {
    const size_t eq = line.find('=');
    if (eq != kIntegrityName.size()) continue;
    if (StartsWithNoCaseAt(line, 0, kIntegrityName)) return line.substr(eq + 1);
  }
  return {};
}

// The first occurrence of `part` in `codes`, 0-based; npos for an empty part
// (an empty fragment names no place).
size_t FindCodes(const std::string& codes, const std::string& part) {
  if (part.empty()) return std::string::npos;
  return codes.find(part);
}

// Offset of the first ">" (or 0 byte) at or after `from`; the end of the
// page when there is none.
size_t TagCloseAt(std::string_view page, size_t from) {
  while (from < page.size() && page[from] != '>' && page[from] != 0) ++from;
  return from;
}

bool IsOpeningCode(char code) {
  return code >= 1 && code <= 5 && (code & 1) != 0;
}
bool IsClosingCode(char code) {
  return code >= 2 && code <= 6 && (code & 1) == 0;
}

// The block opened by the tag at signature index `open`: "Block=" line text
// or empty on failure. Only an opening tag can open a block; a stored
// pattern that points at anything else is damaged.
std::string ForwardBlock(std::string_view page, const TSignature& s, size_t open) {
  const char opener = s.Codes[open];
  if (!IsOpeningCode(opener)) return {};
  const char closer = static_cast<char>(opener + 1);
  int64_t level = 0;
  for (size_t i = open + 1; i < s.Codes.size(); ++i) {
    if (s.Codes[i] == opener) {
      ++level;
    } else if (s.Codes[i] == closer) {
      if (level == 0) {
        const size_t nameEnd = s.Offsets[i] + kStructureTags[static_cast<size_t>(closer - 1)].size();
        const size_t start = s.Offsets[open];
        const int64_t length = static_cast<int64_t>(TagCloseAt(page, nameEnd)) - static_cast<int64_t>(start);
        if (length <= 0) return {};
        return "Block=" + std::to_string(start) + ":" + std::to_string(length);
      }
      --level;
    }
  }
  return {};
}

// The block closed by the tag at signature index `close`, found by walking
// left to its opening tag. Reported one byte after the opening "<" with a
// length one greater, as stored patterns made with this rule expect.
std::string BackwardBlock(std::string_view page, const TSignature& s, size_t close) {
  const char closer = s.Codes[close];
  if (!IsClosingCode(closer)) return {};
  const char opener = static_cast<char>(closer - 1);
  int64_t level = 0;
  for (size_t i = close; i-- > 0;) {
    if (s.Codes[i] == closer) {
      ++level;
    } else if (s.Codes[i] == opener) {
      if (level == 0) {
        const size_t start = s.Offsets[i];
        const int64_t length =
            static_cast<int64_t>(TagCloseAt(page, s.Offsets[close])) - static_cast<int64_t>(start) + 1;
        if (length <= 0) return {};
        return "Block=" + std::to_string(start + 1) + ":" + std::to_string(length);
      }
      --level;
    }
  }
  return {};
}

}  // namespace

std::string StructureSignature(std::string_view page) {
  return BuildSignature(page).Codes;
}

std::string EncodeStructureSignature(std::string_view codes) {
  std::string packed;
  packed.reserve((codes.size() + 1) / 2);
  for (size_t i = 0; i < codes.size(); i += 2) {
    const auto high = static_cast<unsigned char>(codes[i] & 0x0F);
    const auto low = static_cast<unsigned char>(i + 1 < codes.size() ? (codes[i + 1] & 0x0F) : 0);
    packed.push_back(static_cast<char>((high << 4) | low));
  }
  return foundation::Base64Encode(packed);
}

int64_t StructureDistance(std::string_view a, std::string_view b) {
  // A common beginning and end change nothing in the distance; pages that
  // kept their structure mostly end here.
  while (!a.empty() && !b.empty() && a.front() == b.front()) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  while (!a.empty() && !b.empty() && a.back() == b.back()) {
    a.remove_suffix(1);
    b.remove_suffix(1);
  }
  if (a.size() < b.size()) std::swap(a, b);
  if (b.empty()) return static_cast<int64_t>(a.size());
  // Bit-parallel columns (Myers, in Hyyro's blocked form): the column of
  // the table down the shorter signature `b` is kept as two bit vectors of
  // +1 and -1 steps, 64 rows a word, and advanced by one code of `a` at a
  // time. The whole table for two pages of 50,000 tags would take
  // gigabytes; this takes a few words per 64 codes and n*m/64 steps.
  constexpr size_t kBits = 64;
  const size_t blocks = (b.size() + kBits - 1) / kBits;
  // Positions of each code in `b`, per block (only codes that occur).
  std::array<std::vector<uint64_t>, 256> peq;
  for (size_t i = 0; i < b.size(); ++i) {
    std::vector<uint64_t>& bits = peq[static_cast<unsigned char>(b[i])];
    if (bits.empty()) bits.assign(blocks, 0);
    bits[i / kBits] |= uint64_t{1} << (i % kBits);
  }
  std::vector<uint64_t> plus(blocks, ~uint64_t{0});  // D[i][0] = i: every step +1
  std::vector<uint64_t> minus(blocks, 0);
  const uint64_t lastRow = uint64_t{1} << ((b.size() - 1) % kBits);
  const uint64_t highBit = uint64_t{1} << (kBits - 1);
  int64_t score = static_cast<int64_t>(b.size());
  for (const char c : a) {
    const std::vector<uint64_t>& bits = peq[static_cast<unsigned char>(c)];
    int hin = 1;  // the top row grows by one per column
    for (size_t k = 0; k < blocks; ++k) {
      uint64_t eq = bits.empty() ? 0 : bits[k];
      const uint64_t pv = plus[k];
      const uint64_t mv = minus[k];
      const uint64_t xv = eq | mv;
      if (hin < 0) eq |= 1;
      const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
      uint64_t ph = mv | ~(xh | pv);
      uint64_t mh = pv & xh;
      const uint64_t out = k + 1 == blocks ? lastRow : highBit;
      const int hout = (ph & out) != 0 ? 1 : (mh & out) != 0 ? -1 : 0;
      ph <<= 1;
      mh <<= 1;
      if (hin < 0) {
        mh |= 1;
      } else if (hin > 0) {
        ph |= 1;
      }
      plus[k] = mh | ~(xv | ph);
      minus[k] = ph & xv;
      hin = hout;
    }
    score += hin;
  }
  return score;
}

bool LocateBlocks(std::string_view page, std::string_view patternText, int32_t distanceLimit, int32_t flags,
                  std::vector<std::string>* result) {
  if (page.empty() || patternText.empty() || result == nullptr) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  const TSignature signature = BuildSignature(page);
  const std::vector<std::string> lines = SplitLines(std::string(patternText));
  const std::string stored = DecodeSignature(IntegrityValue(lines), flags);

  if ((flags & kBlockExactCheck) != 0 && signature.Codes.compare(0, stored.size(), stored) != 0) {
    result->emplace_back(kChangedWarning);
  }
  if ((flags & kBlockDistanceCheck) != 0) {
    const int64_t distance = StructureDistance(stored, signature.Codes);
    if (distance > distanceLimit) {
      result->push_back("Warning=Number of structure differencies more than specified value of Levenshtein Distance (" +
                        std::to_string(distance) + " > " + std::to_string(distanceLimit) + "). Exiting...");
      return false;
    }
  }

  int64_t found = 0;
  for (std::string_view line : lines) {
    if (!StartsWithNoCaseAt(line, 0, kPatternPrefix)) continue;
    const std::string_view fragments = line.substr(kPatternPrefix.size());
    const size_t tab = fragments.find('\t');
    const std::string before = DecodeSignature(fragments.substr(0, tab), flags);
    const std::string after =
        tab == std::string_view::npos ? std::string() : DecodeSignature(fragments.substr(tab + 1), flags);

    std::string block;
    if (const size_t at = FindCodes(signature.Codes, before); at != std::string::npos) {
      block = ForwardBlock(page, signature, at + before.size() - 1);
    } else if (const size_t at2 = FindCodes(signature.Codes, after); at2 != std::string::npos && at2 > 0) {
      block = BackwardBlock(page, signature, at2 - 1);
    }
    if (block.empty()) {
      result->push_back("Error=" + std::string(line));
    } else {
      result->push_back(std::move(block));
      ++found;
    }
  }
  result->insert(result->begin(), "Blocks=" + std::to_string(found));
  return true;
}

int CompareBlockStarts(const TBlockRange& a, const TBlockRange& b) {
  if (a.Start == b.Start) return 0;
  return a.Start > b.Start ? -1 : 1;
}

}  // namespace vt::engine
