// Parameter and option values: flash variables that hold addresses, or the
// segments of a value (file names and addresses joined by commas, bars or
// blanks) that look like links.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/links/attr_value_scanner.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/links/html_scanner.h"
#include "engine/model/get_rec.h"
#include "engine/scripts/script_links.h"

namespace vt::engine {

namespace {

// How far before a value "flashvars" or the code-base parameter name counts
// as naming it.
constexpr size_t kNameReach = 35;

constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class TParamScan {
 public:
  explicit TParamScan(TDocParseState& state)
      : s_(state),
        start_(state.ScanPos),
        end_(std::min(state.TextEnd, state.LowText.size())),
        entry_(state.TagTable[state.TagIndex >= 0 && state.TagIndex < kTagCount ? static_cast<size_t>(state.TagIndex)
                                                                                : 0]) {}

  void Run() {
    if (start_ >= end_) return;
    const std::string_view before = s_.LowRange(start_ - std::min(start_, kNameReach), start_);
    flashVars_ = before.find("flashvars") != std::string_view::npos;
    if (flashVars_ && entry_.Kind == kKindParam && !StartsAt(start_, "content=")) return FlashVariables();
    Segments(before.find("name=\"codebase\"") != std::string_view::npos && entry_.Kind == kKindParam);
  }

 private:
  bool StartsAt(size_t p, std::string_view lit) const { return s_.LowRange(p, end_).starts_with(lit); }
  // First start of `lit` in [from, to) lying wholly before `to`; kNoPos when none.
  size_t Find(size_t from, size_t to, std::string_view lit) const {
    const size_t at = s_.LowRange(from, to).find(lit);
    return at == std::string_view::npos ? kNoPos : from + at;
  }

  // Hands over [ScanPos, to) with FlashVarUrl as given.
  void HandOver(size_t to, bool flashVarUrl) {
    if (to <= s_.ScanPos) return;
    const bool saved = s_.FlashVarUrl;
    s_.FlashVarUrl = flashVarUrl;
    ScanAttrValue(s_, s_.ScanPos, to, false, false, false, false);
    s_.FlashVarUrl = saved;
  }

  // The address of flash variable `name` ("file=http://...") up to the next
  // "&" (or the value's end).
  void FlashVariable(std::string_view name, bool flashVarUrl) {
    const size_t at = Find(s_.ScanPos, end_, name);
    if (at == kNoPos) return;
    const size_t http = at + name.size() - 7;
    CopyUpTo(s_, http);
    const size_t amp = s_.LowRange(http, end_).find('&');
    HandOver(amp == std::string_view::npos ? end_ : http + amp, flashVarUrl);
  }

  void FlashVariables() {
    if (const size_t at = Find(start_, end_, "videourl=http://"); at != kNoPos) {
      CopyUpTo(s_, at + 9);
      return HandOver(end_, false);
    }
    if (const size_t at = Find(start_, end_, "videopath=http://"); at != kNoPos) {
      CopyUpTo(s_, at + 10);
      return HandOver(end_, true);
    }
    FlashVariable("file=http://", true);
    FlashVariable("image=http://", false);
  }

  bool IsSeparator(size_t p, bool blankSplits) const {
    const char c = s_.LowAt(p);
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return true;
    switch (c) {
      case '"':
      case '\'':
      case ',':
      case '>':
      case '|':
      case '}':
        return true;
      case '*':
        return !(p > 0 && s_.LowAt(p - 1) == '/' && s_.LowAt(p + 1) == '/');
      case ';':
        return !(p >= 4 && s_.LowRange(p - 4, p + 1) == "&amp;");
      case ' ':
        return blankSplits;
      case '%':
        return !IsHexDigit(s_.LowAt(p + 1));
      case '=':
        return p >= 4 && s_.LowRange(p - 4, p) == "file";
      default:
        return false;
    }
  }

  static bool NumberChar(char c) {
    return c == '"' || c == '\'' || c == '-' || c == '.' || c == 'e' || (c >= '0' && c <= '9');
  }

  void Segments(bool codeBaseParam) {
    const bool blankSplits =
        entry_.Kind != kKindOption || (s_.LowAt(start_ - 1) != '"' && s_.LowAt(start_ - 1) != '\'');
    bool number = true;
    bool ampAfterQuery = false;
    size_t dot = kNoPos;
    size_t query = kNoPos;
    for (size_t p = start_; p <= end_; ++p) {
      const char c = s_.LowAt(p);
      if (number && p == end_) break;  // a number such as "1.5" or -2e3
      number = number && NumberChar(c);
      if (number) continue;
      if (p < end_ && !IsSeparator(p, blankSplits)) {
        if (c == '.') dot = p;
        if ((c == '?' || c == '@') && query == kNoPos) {
          const char next = s_.LowAt(p + 1);
          if (next != '"' && next != '\'' && next != '|' && next != '}') query = p;
        }
        if (c == '&' && query != kNoPos) ampAfterQuery = true;
        continue;
      }
      if (p > s_.ScanPos) Segment(p, dot, ampAfterQuery, codeBaseParam);
      dot = query = kNoPos;
      // The separator itself stays as it was.
      if (p < end_ && s_.ScanPos <= p) CopyUpTo(s_, p + 1);
    }
  }

  void Segment(size_t p, size_t dot, bool ampAfterQuery, bool codeBaseParam) {
    const size_t from = s_.ScanPos;
    if (dot != kNoPos && dot >= from && dot + 1 < p) {
      const std::string_view ext = s_.LowRange(dot + 1, p);
      bool domain = false;
      for (const std::string_view top : {"com", "net", "org", "ru", "ws", "nu", "bz"})
        domain = domain || ext.starts_with(top);
      if (!domain) return FileSegment(p, dot, ext);
    }
    const std::string_view text = s_.LowRange(from, p);
    bool address = text.starts_with('/');
    for (const std::string_view scheme :
         {"http://", "https://", "ftp://", "mms://", "mmst://", "rtsp://", "flex://", "pnm://"})
      address = address || text.starts_with(scheme);
    if (!codeBaseParam && !address && !ampAfterQuery) return CopyUpTo(s_, p);
    if (codeBaseParam && !s_.LastClassLink.empty()) {
      const std::string segment(s_.OrigRange(from, p));
      auto link = std::make_unique<TGetRec>();
      link->URL = (segment.starts_with('/') ? s_.PageServer : s_.PageScheme + s_.PageDir) + segment + s_.LastClassLink;
      s_.LastClassLink.clear();
      AddFoundLink(s_, link, false, false, false, false, false);
    }
    const bool levelStep = entry_.LevelStep;
    entry_.LevelStep = true;
    ScanAttrValue(s_, s_.ScanPos, p, false, false, false, false);
    entry_.LevelStep = levelStep;
    CopyUpTo(s_, p);
  }

  void FileSegment(size_t p, size_t dot, std::string_view ext) {
    const bool levelStep = entry_.LevelStep;
    const bool useCodeBase = s_.UseCodeBaseUrl;
    const bool alsoCodeBase = s_.AlsoCodeBaseLink;
    if (ext.starts_with("htm") || ext.starts_with("asp") || ext.starts_with("jsp")) entry_.LevelStep = true;
    if (ext.starts_with("cab")) s_.UseCodeBaseUrl = true;
    if (ext.starts_with("gif") || ext.starts_with("jpg")) s_.AlsoCodeBaseLink = true;
    const size_t lt = s_.LowRange(dot, p).find('<');
    const size_t segmentEnd = lt == std::string_view::npos ? p : dot + lt;
    if (flashVars_ && StartsAt(s_.ScanPos, "content=")) CopyUpTo(s_, s_.ScanPos + 8);
    if (segmentEnd > s_.ScanPos) ScanAttrValue(s_, s_.ScanPos, segmentEnd, false, false, false, false);
    entry_.LevelStep = levelStep;
    s_.UseCodeBaseUrl = useCodeBase;
    s_.AlsoCodeBaseLink = alsoCodeBase;
    // The text behind a cut stays as it was.
    CopyUpTo(s_, p);
  }

  TDocParseState& s_;
  size_t start_;
  size_t end_;
  TTagEntry& entry_;
  bool flashVars_ = false;
};

// An option tag without a value attribute: the text between its ">" and the
// next "<" is its value. The tag loop hands such a tag over whole (TextEnd
// behind its ">").
void ScanOptionText(TDocParseState& state) {
  const size_t valueStart = state.TextEnd;
  const size_t next = state.LowText.find('<', valueStart);
  const size_t textEnd = state.TextEnd;
  CopyUpTo(state, valueStart);
  state.TextEnd = next == std::string::npos ? state.DocLen : next;
  TParamScan(state).Run();
  state.TextEnd = textEnd;
}

// An embed's flash variables: "file=", "streamname=", "wimpyapp=", "image="
// and "fullscreenpage=", each up to the next "&", one by one. The tag is
// handed over whole; its own values are handed over after this, so the
// variables are only taken when no "src" or "href" value stands behind them.
void ScanEmbedFlashVars(TDocParseState& state) {
  const size_t tagStart = state.CurrentEntry().Pos;
  size_t valueEnd = kNoPos;
  const size_t value = FlashVarsValue(state, tagStart, valueEnd);
  if (value == kNoPos || valueEnd == kNoPos || value < state.ScanPos) return;
  const std::string_view rest = state.LowRange(valueEnd, state.TextEnd);
  if (rest.find("src=") != std::string_view::npos || rest.find("href=") != std::string_view::npos) return;
  const std::string_view vars = state.LowRange(value, valueEnd);
  for (size_t p = 0; p < vars.size();) {
    size_t nameEnd = kNoPos;
    for (const std::string_view name : {"file=", "streamname=", "wimpyapp=", "image=", "fullscreenpage="})
      if (vars.substr(p).starts_with(name)) nameEnd = p + name.size();
    const size_t amp = vars.find('&', p);
    const size_t stop = amp == std::string_view::npos ? vars.size() : amp;
    if (nameEnd != kNoPos && nameEnd < stop) {
      CopyUpTo(state, value + nameEnd);
      const bool saved = state.FlashVarUrl;
      state.FlashVarUrl = vars.substr(p).starts_with("file=");
      if (state.ScanPos == value + nameEnd)
        ScanAttrValue(state, state.ScanPos, value + stop, true, false, false, false);
      state.FlashVarUrl = saved;
    }
    p = stop + 1;
  }
}

}  // namespace

void ScanParamValue(TDocParseState& state) {
  if (state.TextEnd == kNoPos || state.TextEnd > state.LowText.size()) return;
  const TTagEntry& entry = state.CurrentEntry();
  if (entry.Pos != kNoPos && state.ScanPos <= entry.Pos) {
    // A whole tag: an embed, or an option whose value is its text.
    if (state.LowRange(entry.Pos, entry.Pos + 6) == "<embed") return ScanEmbedFlashVars(state);
    if (entry.Kind == kKindOption) return ScanOptionText(state);
    return;
  }
  TParamScan(state).Run();
}

}  // namespace vt::engine
