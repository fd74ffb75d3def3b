/*
 * Cuts text into index words in one pass over its bytes and puts them in a word list, either
 * counted or with positions. Two byte sets steer the pass: a space byte hands the collected word
 * to the list, an include byte extends it. The default sets and stop words are built here too, but
 * the splitting itself does not look at stop words.
 */
#include "tables/base/text_index_words.h"

#include "tables/base/text_helpers.h"

namespace vt::tables {
namespace {

constexpr const char* kStopWords[] = {"A",   "AN",   "AND",  "BE",    "FOR",  "HOW", "IN",   "IS",
                                      "IT",  "OF",   "ON",   "OR",    "THAT", "THE", "THIS", "TO",
                                      "WAS", "WHAT", "WHEN", "WHICH", "WHY",  "WILL"};

// Does nothing for an empty word, so runs of spaces are harmless. In count mode a failed Find
// supplies the index at which the new word is inserted.
void Emit(TLanguageStringList& words, std::string& word, size_t position, bool countMode) {
  if (word.empty()) return;
  if (countMode) {
    int index;
    if (words.Find(word, index)) {
      if (words[index].number < kMaxWordCount) ++words[index].number;
    } else {
      words.Insert(index, word, 1);
    }
  } else {
    words.Add(word, static_cast<int32_t>(position));
  }
  word.clear();
}

}  // namespace

TCharSet CharsToSet(std::string_view chars) {
  TCharSet set;
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

std::string SetToChars(const TCharSet& set) {
  std::string chars;
  for (int c = 1; c < 256; ++c) {
    if (set.test(static_cast<size_t>(c))) chars += static_cast<char>(c);
  }
  return chars;
}

void SplitTextIndexWords(std::string_view text, TLanguageStringList& words, bool wildcard, bool countMode,
                         const TCharSet& include, const TCharSet& space) {
  words.Clear();
  std::string word;
  size_t wordStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool star = c == '*' && wildcard;
    // The star is tested apart from the sets because "*" is a default space character; with
    // `wildcard` it must extend the word instead of ending it.
    if (!space.test(c) || star) {
      if ((include.test(c) || star) && word.size() < kMaxIndexWordLength) {
        if (word.empty()) wordStart = i;
        word += static_cast<char>(c);
      }
    } else {
      Emit(words, word, wordStart, countMode);
    }
  }
  // A text that ends inside a word has no space byte to hand that word over.
  Emit(words, word, wordStart, countMode);
}

void GetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& space, TCharSet& include) {
  stopWords.Clear();
  for (const char* word : kStopWords) stopWords.Add(word);
  space.reset();
  include.reset();
  // Bytes 0 and 255 end up in neither set, so the splitter drops them without ending a word.
  for (int c = 1; c < 256; ++c) {
    auto ch = static_cast<char>(c);
    if (c <= 32 || IsDefaultSpaceChar(ch)) space.set(static_cast<size_t>(c));
    if (c >= 33 && IsNameChar(ch)) include.set(static_cast<size_t>(c));
  }
}

}  // namespace vt::tables
