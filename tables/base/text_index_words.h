// Word splitting of text indexes and their default parameters.
#pragma once

#include <bitset>
#include <string>
#include <string_view>

#include "tables/base/language_lists.h"

namespace vt::tables {

// A set of byte values; character c is bit c.
using TCharSet = std::bitset<256>;

inline constexpr size_t kMaxIndexWordLength = 60;
inline constexpr int32_t kMaxWordCount = 65535;

// The set holding exactly the bytes of `chars`.
TCharSet CharsToSet(std::string_view chars);
// The set's bytes in order from 1 to 255 (byte 0 is never included).
std::string SetToChars(const TCharSet& set);

// Fills `words` from `text`. A word is a run of include characters (and "*"
// with `wildcard`) ended by a space character; a character in neither set is
// dropped without ending the word, and a word keeps only its first 60 bytes.
// In count mode each word's number counts its occurrences (up to 65535,
// found ignoring case under the list's locale, the first spelling kept);
// otherwise each word is added with the 0-based position of its first byte.
void SplitTextIndexWords(std::string_view text, TLanguageStringList& words, bool wildcard, bool countMode,
                         const TCharSet& include, const TCharSet& space);

// Sets the 22 default stop words ("A" to "WILL") and the default space
// (bytes 1 to 32 and the default space characters) and include (digits,
// letters, "_" and bytes 128 to 254) sets.
void GetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& space, TCharSet& include);

}  // namespace vt::tables
