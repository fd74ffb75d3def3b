/*
 * Searches playlist, metalink and station text for stream addresses and passes each on to link
 * processing. The three extractors share one pattern: a frame object for the text end, then a loop
 * from ScanPos to TextEnd in which every pass moves forward. Playlists and metalinks can gather
 * their addresses under one entry record through a small helper, while station addresses are
 * decoded first and added as separate links.
 */
#include "engine/formats/playlists.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "engine/formats/format_scan.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/model/get_rec.h"
#include "foundation/text/encoding.h"

namespace vt::engine {

namespace {

// The first record handed over is the entry; later ones become its
// alternative URLs.
class TAlternatives {
 public:
  explicit TAlternatives(TDocParseState& state) : state_(state) {}

  // While no value has given a record, the next one is tried as the entry. After that each record
  // lands in `later`, and only its URL is kept, unless it repeats the entry's. The binary search
  // relies on AltURLs staying sorted and also finds duplicates.
  void HandOver(size_t start, size_t end) {
    if (entry_ == nullptr) {
      entry_ = HandOverValue(state_, start, end);
      return;
    }
    std::unique_ptr<TGetRec> later;
    HandOverValue(state_, start, end, &later);
    if (later == nullptr || later->URL == entry_->URL) return;
    std::vector<std::string>& alt = entry_->AltURLs;
    const auto at = std::lower_bound(alt.begin(), alt.end(), later->URL);
    if (at == alt.end() || *at != later->URL) alt.insert(at, later->URL);
  }

 private:
  TDocParseState& state_;
  TGetRec* entry_ = nullptr;
};

// A symbol of the station-file encoding as it reads in LowText.
bool IsStationSymbol(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

}  // namespace

void ExtractPlaylistLinks(TDocParseState& state) {
  TTextEndFrame frame(state);
  const size_t end = state.TextEnd;
  const size_t start = state.ScanPos;
  const bool reference = state.LowRange(start, end).starts_with("[reference]");
  const bool collect = reference || FindBounded(state, "--stop--", start, end, true) != kNoPos;
  TAlternatives alternatives(state);
  size_t p = start;
  bool first = true;
  while (p < end) {
    size_t which = 0;
    // Matched by index to the prefixes in the search below, so both lists must change together.
    static constexpr size_t kPrefixLength[] = {7, 6, 7, 7, 3, 6};
    size_t s = FindFirstOf(state, {"http://", "mms://", "mmst://", "rtsp://", "../", "pnm://"}, p, end, which, true);
    size_t prefix = s == kNoPos ? 0 : kPrefixLength[which];
    if (s == kNoPos) {
      // The "ref1=" line is a fallback for a text in which no prefix has been found at all. The
      // pattern begins with a line break, and its 6 characters are skipped to reach the value.
      if (!first) break;
      const size_t line = FindBounded(state, "\nref1=", p, end, true);
      if (line == kNoPos) break;
      s = line + 6;
    }
    first = false;
    // The character before the URL also ends it: after a quote the value runs to the next quote
    // and may contain blanks, after '=' it stops at a blank. At the start of the text 0 is used,
    // so only control characters end it.
    unsigned char delimiter = s == start ? 0 : ByteAt(state, s - 1);
    if (delimiter == '=') delimiter = ' ';
    size_t e = std::min(s + prefix, end);
    while (e < end) {
      const unsigned char c = ByteAt(state, e);
      if (c < 32 || c == delimiter) break;
      ++e;
    }
    state.ToMms = reference;
    if (collect) {
      alternatives.HandOver(s, e);
    } else {
      HandOverValue(state, s, e);
    }
    state.ToMms = false;
    // An empty "ref1=" value has e equal to s; the step to s + 1 keeps the loop from standing
    // still.
    p = std::max(e, s + 1);
  }
}

void ExtractMetalinkUrls(TDocParseState& state) {
  TTextEndFrame frame(state);
  const size_t end = state.TextEnd;
  TAlternatives alternatives(state);
  size_t p = state.ScanPos;
  while (p < end) {
    const size_t element = FindBounded(state, "<url", p, end);
    if (element == kNoPos) break;
    const size_t close = FindBounded(state, ">", element + 4, end);
    if (close == kNoPos) break;
    const size_t v = close + 1;
    const size_t e = FindBounded(state, "<", v, end);
    if (e == kNoPos) break;
    // The attribute is looked for only between "<url" and its ">", so the word "type" in the
    // address itself does not count.
    if (state.LowRange(element, v).find("type") != std::string_view::npos) alternatives.HandOver(v, e);
    p = v;
  }
}

std::string ExtractStationUrl(TDocParseState& state) {
  TTextEndFrame frame(state);
  const size_t end = state.TextEnd;
  constexpr std::string_view kKey = "unicast url=";
  constexpr size_t kSkipped = 10;
  std::string result;
  size_t p = state.ScanPos;
  while (p < end) {
    const size_t at = FindBounded(state, kKey, p, end);
    if (at == kNoPos) break;
    const size_t skip = at + kKey.size();
    size_t run = skip;
    while (run < end && run - skip < kSkipped && IsStationSymbol(ByteAt(state, run))) ++run;
    // Fewer than 10 symbols after the key means no encoded address here, and the search resumes
    // one character past this key's start.
    if (run - skip < kSkipped) {
      p = at + 1;
      continue;
    }
    size_t runEnd = run;
    while (runEnd < end && IsStationSymbol(ByteAt(state, runEnd))) ++runEnd;
    p = runEnd;
    const std::string bytes = foundation::DecodeStoredName(state.OrigRange(run, runEnd));
    // 16-bit little-endian characters; their low bytes spell the address.
    const size_t chars = bytes.size() / 2;
    // A first character whose high byte is 0 is left out: the bytes x 0 m 0 s 0 give "ms". An odd
    // last byte is dropped by the division above.
    const size_t from = bytes.size() > 2 && bytes[1] == '\0' ? 1 : 0;
    std::string url;
    for (size_t k = from; k < chars; ++k) url.push_back(bytes[2 * k]);
    const size_t first = url.find_first_not_of(' ');
    // An address of nothing but blanks adds no link and leaves an earlier result standing.
    if (first == std::string::npos) continue;
    url = url.substr(first, url.find_last_not_of(' ') + 1 - first);
    auto link = std::make_unique<TGetRec>();
    link->URL = url;
    AddFoundLink(state, link, false, false, false, false, false);
    result = url;
  }
  return result;
}

}  // namespace vt::engine
