/*
 * Searches one page or file for the terms of a query. The content is first copied or read into a
 * private block, since the checksum needs the raw bytes and the HTML conversion then overwrites
 * them in place. The lowered query is split into terms, which are looked up in the converted text,
 * and the snippets are cut around one match. Calls share only the atomic size limit.
 */
#include "script/search/page_search.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/text/buffer_scan.h"
#include "platform/files.h"
#include "script/search/page_text.h"

namespace vt::script {

namespace {

// Room behind the content for the terminating NUL.
constexpr int64_t kBlockSlack = 100;
// The fourth space bounds a snippet, which leaves room for three whole words beside the match.
constexpr int kSnippetSpaces = 4;

std::atomic<int64_t> fileSizeLimit{kDefaultSearchFileSizeLimit};

// Owns the working copy; length leaves out the slack and shrinks when a file yields fewer bytes
// than its size promised.
struct TContentBlock {
  std::unique_ptr<char[]> bytes;
  int64_t length = 0;
};

bool AllocateBlock(int64_t length, TContentBlock& block) {
  // The nothrow form turns a failed allocation into a false result, which callers report as a
  // failed search.
  block.bytes.reset(new (std::nothrow) char[length + kBlockSlack]);
  block.length = length;
  return block.bytes != nullptr;
}

bool ReadWholeFile(const std::string& fileName, TContentBlock& block) {
  std::unique_ptr<platform::TFile> file =
      platform::TFile::Open(fileName, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                            platform::TCreation::kOpenExisting);
  if (!file) return false;
  const int64_t size = file->Size();
  if (size < 0 || size > SearchFileSizeLimit()) return false;
  if (!AllocateBlock(size, block)) return false;
  int64_t done = 0;
  // A read may deliver less than asked, so it repeats until the size is reached or nothing more
  // comes.
  while (done < size) {
    const int64_t got = file->Read(block.bytes.get() + done, static_cast<size_t>(size - done));
    if (got < 0) return false;
    if (got == 0) break;  // the file shrank meanwhile: search what is there
    done += got;
  }
  block.length = done;
  return true;
}

// Adds each byte, then rotates the sum left by one, so the order of bytes matters. For "abc": 97
// becomes 194, 194 + 98 = 292 becomes 584, 584 + 99 = 683 becomes 1366. A sum of 0 is returned as
// 1.
uint32_t ContentChecksum(const char* bytes, int64_t length) {
  uint32_t sum = 0;
  for (int64_t i = 0; i < length; ++i) sum = RotateLeft32(sum + static_cast<unsigned char>(bytes[i]), 1);
  return sum == 0 ? 1 : sum;
}

}  // namespace

void SetSearchFileSizeLimit(int64_t bytes) {
  // A negative limit counts as 0, which still lets empty files through.
  fileSizeLimit.store(bytes < 0 ? 0 : bytes);
}

int64_t SearchFileSizeLimit() {
  return fileSizeLimit.load();
}

std::vector<std::string> SplitQueryTerms(std::string_view query) {
  std::vector<std::string> terms;
  std::string current;
  bool inPhrase = false;
  auto isBlank = [](const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; };
  for (size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    // A pair that ends the query is not taken as a literal quote, so its quotes open or close a
    // phrase. The subtraction cannot wrap, as the loop runs only for a non-empty query.
    if (c == '"' && i + 1 < query.size() - 1 && query[i + 1] == '"') {
      current += '"';  // a doubled quote is one literal quote
      ++i;
    } else if (c == '"') {
      if (inPhrase && !isBlank(current)) terms.push_back(current);
      // Text standing directly before an opening quote is no term.
      current.clear();
      inPhrase = !inPhrase;
    } else if (c == ' ' && !inPhrase) {
      if (!current.empty()) terms.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!inPhrase && !current.empty()) terms.push_back(current);
  return terms;
}

void ExtractSnippets(const char* begin, const char* textEnd, const char* first, const char* last, std::string& after,
                     std::string& match, std::string& before) {
  match.assign(first, last + 1);
  const char* from = begin;
  int spaces = 0;
  // Starts at the first byte of the match itself, so a phrase that begins with a space uses up one
  // of the four.
  for (const char* p = first + 1; p > begin;) {
    --p;
    if (*p == ' ' && ++spaces == kSnippetSpaces) {
      from = p;
      break;
    }
  }
  before.assign(from, first);
  const char* to = textEnd;
  spaces = 0;
  for (const char* p = last + 1; p < textEnd; ++p) {
    if (*p == ' ' && ++spaces == kSnippetSpaces) {
      to = p;
      break;
    }
  }
  after.assign(last + 1, to);
}

bool SearchConvertedText(char* begin, char* end, const std::vector<std::string>& terms, bool isText, bool allTerms,
                         std::string& after, std::string& match, std::string& before) {
  after.clear();
  match.clear();
  before.clear();
  if (!isText) {
    end = StripScriptsAndComments(begin, end);
    end = HTMLToText(begin, end);
  }
  // A decoded entity can put a zero byte into the text, and the search stops there.
  const char* textEnd = begin + strnlen(begin, end - begin);
  const std::string_view text(begin, textEnd - begin);
  if (allTerms) {
    // With no terms the loop is skipped and the answer is true with empty snippets.
    for (size_t i = 0; i < terms.size(); ++i) {
      const char* found = foundation::FindInRangeNoCase(text, terms[i]);
      if (!found) return false;
      if (i == 0) ExtractSnippets(begin, textEnd, found, found + terms[i].size() - 1, after, match, before);
    }
    return true;
  }
  const char* matchEnd = nullptr;
  int index = -1;
  const char* found = foundation::FindFirstListPatternNoCase(text, terms, matchEnd, index);
  if (!found) return false;
  ExtractSnippets(begin, textEnd, found, matchEnd, after, match, before);
  return true;
}

bool SearchTextInFile(const std::string& fileName, const char* buffer, int64_t length, bool isText, std::string& after,
                      std::string& match, std::string& before, uint32_t& checksum, bool allTerms,
                      std::string_view query) {
  TContentBlock block;
  if (buffer) {
    if (length < 0 || !AllocateBlock(length, block)) return false;
    std::memcpy(block.bytes.get(), buffer, static_cast<size_t>(length));
  } else if (!ReadWholeFile(fileName, block)) {
    return false;
  }
  // Must come before the conversion, which rewrites the block; it is set even when no term is
  // found.
  checksum = ContentChecksum(block.bytes.get(), block.length);
  block.bytes[block.length] = '\0';

  std::string lowered(query);
  for (char& c : lowered) c = foundation::LowerAsciiChar(c);
  const std::vector<std::string> terms = SplitQueryTerms(lowered);
  return SearchConvertedText(block.bytes.get(), block.bytes.get() + block.length, terms, isText, allTerms, after, match,
                             before);
}

}  // namespace vt::script
