// Word and phrase search in one downloaded page or file: does its text hold
// the terms of a query, what text stands around the match, and the checksum
// of the raw content.
//
// Any thread may call these at any time: each call works on its own copy of
// the content and its own term list; the only shared state is the size
// limit, an atomic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::script {

// Files larger than the limit are not read: the search answers false for
// them, as for a file that cannot be read, so one huge file never takes its
// size in memory. A buffer given by the caller is searched whatever its size.
inline constexpr int64_t kDefaultSearchFileSizeLimit = int64_t{64} << 20;
void SetSearchFileSizeLimit(int64_t bytes);
int64_t SearchFileSizeLimit();

// Searches `buffer` (`length` bytes, left unchanged) or, when `buffer` is
// null, the whole file `fileName`. With `isText` false the content is HTML
// and converted to text first (page_text.h). The query is split into words
// and double-quoted phrases and compared with ASCII letters folded, terms
// matching inside words too; with `allTerms` every term must occur, else any
// one suffices. `match` is the matched text as it stands in the converted
// content, `before` and `after` up to three words on each side (around the
// first term's first occurrence in all-terms mode, filled even when a later
// term is missing). `checksum` is that of the raw content, never 0 (the
// rule of the foundation's file checksum; empty content gives 1).
//
// Returns whether the query is satisfied. A file that cannot be opened or
// read, or is larger than the limit, gives false at once with no output set.
bool SearchTextInFile(const std::string& fileName, const char* buffer, int64_t length, bool isText, std::string& after,
                      std::string& match, std::string& before, uint32_t& checksum, bool allTerms,
                      std::string_view query);

// The bits of `value` rotated left by `count` (0 to 31).
constexpr uint32_t RotateLeft32(uint32_t value, int count) {
  return count == 0 ? value : (value << count) | (value >> (32 - count));
}

// The terms of a query (already lower case): words split at spaces, and
// phrases between double quotes kept exactly as written unless blank; two
// double quotes in a row stand for one literal quote (not at the very end).
// Text after an opening quote that never closes, and text directly before
// an opening quote, is no term.
std::vector<std::string> SplitQueryTerms(std::string_view query);

// Searches the content [begin, end) (NUL at *end; converted in place when
// `isText` is false) for `terms` up to its first NUL, filling the snippets.
bool SearchConvertedText(char* begin, char* end, const std::vector<std::string>& terms, bool isText, bool allTerms,
                         std::string& after, std::string& match, std::string& before);

// The snippets around the match [first, last] in the text [begin, textEnd):
// before runs from the fourth space met going back from `first` (`first`
// itself counted), after up to the fourth space after the match.
void ExtractSnippets(const char* begin, const char* textEnd, const char* first, const char* last, std::string& after,
                     std::string& match, std::string& before);

}  // namespace vt::script
