// The HTML tag loop of the page writer. The stream only moves forward: a
// tag's values are handed over in the order they stand in the text, and the
// tag finder never looks behind the position it reported last.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "engine/document/document_processor.h"
#include "engine/document/page_writer.h"
#include "engine/links/attr_value_scanner.h"
#include "engine/links/html_scanner.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "foundation/text/string_scan.h"

namespace vt::engine {

namespace {

using foundation::StrStartsWith;

constexpr int32_t kTagEmbed = 9;
constexpr int32_t kTagIFrame = 10;
constexpr int32_t kTagLink = 11;
constexpr int32_t kTagImageInput = 12;
constexpr int32_t kTagMeta = 20;
constexpr int32_t kTagFormStart = 21;
constexpr int32_t kTagFormField = 22;
constexpr int32_t kTagAudio = 30;
constexpr int32_t kTagXmlSource = 34;
constexpr int32_t kTagXmlBlock = 35;

// A tracking image behind a bordered anchor.
constexpr std::string_view kTrackingImage = "<img width=\"1\" height=\"1\" hspace=\"1\" border=\"0\" alt=\"\"";
constexpr size_t kTrackingImageReach = 160;
// The stub page that download completion leaves at a moved address.
constexpr std::string_view kStubStart = "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=";
constexpr std::string_view kStubEnd = "\"><TITLE>302 File moved</TITLE></HEAD></HTML>";
// An anchor that climbs out of the site by backslashes.
constexpr std::string_view kClimbingAnchor = "<a\r\n    href=\"..\\..";
constexpr std::string_view kArchiveAttr = "archive";

bool IsQuoteChar(char c) {
  return c == '"' || c == '\'' || c == '`';
}
bool IsLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}

// The pair walks of the tag table's entries that name two attributes (the
// names never change), made once: every tag of every page is walked with one.
using TPairWalks = std::array<TAttrPairWalk, kTagCount>;
const TPairWalks& PairWalks() {
  static const TPairWalks walks = [] {
    TPairWalks result;
    const TTagTable& table = StaticTagTable();
    for (size_t i = 0; i < table.size(); ++i)
      if (!table[i].Attr1.empty() && !table[i].Attr2.empty()) result[i] = TAttrPairWalk(table[i].Attr1, table[i].Attr2);
    return result;
  }();
  return walks;
}

// One value of a tag to hand over: the position of its attribute name.
struct TAttrAt {
  size_t Pos = kNoPos;
  std::string_view Name;
};

class TTagLoop {
 public:
  explicit TTagLoop(TDocumentCall& call) : s_(call.State), project_(call.State.Rec->Project) {}

  void Run() {
    s_.TagIndex = FindNextTag(s_, s_.ScanPos);
    while (s_.TagIndex >= 0 && Entry().Pos < s_.TextEnd) {
      next_ = Entry().Pos + 1;
      HandleTag();
      if (stopped_) return;
      s_.TagIndex = FindNextTag(s_, std::max(next_, s_.ScanPos));
    }
    // A form still open at the end of the text is submitted there.
    if (s_.FormFields != nullptr && project_ != nullptr &&
        (s_.Settings()->EnableForms || s_.Settings()->pswMethod == 4)) {
      s_.TagIndex = kTagFormEnd;
      s_.TagTable[kTagFormEnd].Pos = s_.TextEnd;
      RunHook(TExtractor::kForm, s_.TextEnd);
    }
  }

 private:
  TTagEntry& Entry() { return s_.TagTable[static_cast<size_t>(s_.TagIndex)]; }
  std::string_view LowFrom(size_t p) const { return s_.LowFrom(p); }

  // The tag from `pos` up to its ">" (or the end of the text).
  std::string_view TagText(size_t pos) const {
    const size_t end = s_.LowText.find('>', pos);
    return s_.LowRange(pos, end == std::string::npos ? s_.DocLen : end + 1);
  }
  bool TagHas(size_t pos, std::string_view text) const { return TagText(pos).find(text) != std::string_view::npos; }

  void Skip() {
    SkipTag(s_);
    s_.TagIndex = -1;
    next_ = s_.ScanPos;
  }

  // Runs an extractor with TextEnd at `end` while it works, unless its
  // `passOver` test finds it would leave the block as it is.
  void RunHook(TExtractor kind, size_t end, TPassOverFn passOver = nullptr) {
    const TExtractorHook& hook = hook_;
    if (!hook) return;
    const size_t textEnd = s_.TextEnd;
    s_.TextEnd = std::min(end, s_.DocLen);
    if (passOver == nullptr || !passOver(s_)) {
      std::string unused;
      hook(kind, s_, unused);
    }
    s_.TextEnd = textEnd;
  }

  // RunHook up to the end of the tag at `pos`: the end is looked for only
  // where an extractor is installed to read it, and not for a tag its
  // `passOver` test passes over (the anchors of a page without a postback
  // form: most of them). Such a test reads the tag, never the text's end.
  void RunHookToTagEnd(TExtractor kind, size_t pos, TPassOverFn passOver = nullptr) {
    if (!hook_) return;
    if (passOver != nullptr && passOver(s_)) return;
    RunHook(kind, pos + TagText(pos).size());
  }

  // Skip, for a check that has dealt with its tag.
  bool Skipped() {
    Skip();
    return false;
  }

  void SwitchEntry(int32_t index, size_t pos) {
    s_.TagIndex = index;
    Entry().Pos = pos;
  }

  void HandleTag() {
    const size_t pos = Entry().Pos;
    const std::string_view tag = Entry().Tag;
    const bool eventAttr = StrStartsWith(tag, "on");
    // An attribute the finder postponed behind an event handler: the tag's
    // own entry reports it at the attribute's name.
    if (!eventAttr && s_.LowAt(pos) != '<') {
      const std::string_view name = pendingName_;
      const size_t other = OtherFormBehind(pos, name);
      if (other == kNoPos && PostponedJustNow()) s_.PendingTag = s_.TagIndex;
      HandValue(TAttrAt{pos, name});
      if (other != kNoPos) HandValue(TAttrAt{other, name});
      next_ = std::max(s_.ScanPos, pos + 1);
      return;
    }
    // Asked of every tag: the second byte turns most away without a
    // comparison.
    if (s_.LowAt(pos + 1) == 't' && StrStartsWith(LowFrom(pos), "<textarea")) {
      if (s_.FormFields != nullptr) {
        RunHook(TExtractor::kForm, pos);
        s_.FormFields.reset();
      }
      Skip();
      return;
    }
    if (s_.TagIndex == kTagImageInput) {
      if (TagHas(pos, "type=image") || TagHas(pos, "type=\"image")) {
        SwitchEntry(kTagImage, pos);
      } else {
        SwitchEntry(kTagFormField, pos);
        RunHookToTagEnd(TExtractor::kForm, pos);
        Skip();
        return;
      }
    }
    if (s_.TagIndex == kTagXmlSource && FindAttr(s_, pos, "src", false, false, false) == kNoPos) {
      s_.PendingTag = -1;
      s_.PendingTagEnd = kNoPos;
      SwitchEntry(kTagXmlBlock, pos);
    }
    if (Entry().EndMode)
      HandleBlock(eventAttr);
    else
      HandleOtherTag();
  }

  // --- Blocks: comments, scripts, styles, the title, event handlers ---

  void HandleBlock(bool eventAttr) {
    const TTagEntry& entry = Entry();
    const size_t pos = entry.Pos;
    if (eventAttr) {
      // Only the handler's value goes to the script rules; the rest of the
      // tag is scanned on, so an attribute postponed behind it is reached.
      size_t value = pos;
      const size_t end = ValueBounds(s_, value, false);
      if (end == kNoPos) {
        Skip();
        return;
      }
      if (ScriptsOn()) {
        const bool postback = StrStartsWith(LowFrom(pos), "onclick='javascript:submitformpost(");
        RunHook(postback ? TExtractor::kPostback : TExtractor::kScript, end);
      }
      next_ = std::max(end, s_.ScanPos);
      return;
    }
    if (s_.TagIndex == kTagComment && StrStartsWith(LowFrom(pos), "<!--[if")) {
      // Conditional content is parsed as HTML.
      Skip();
      return;
    }
    const size_t from = pos + entry.Tag.size();
    // Most blocks close at a single ">" (the script-attribute tags): one
    // byte search, without the comparison behind it.
    size_t end = entry.Attr1.size() == 1 ? s_.LowText.find(entry.Attr1[0], from) : s_.LowText.find(entry.Attr1, from);
    size_t closeLength = entry.Attr1.size();
    if (!entry.Attr2.empty()) {
      // Only up to the first closing text: a search to the end of the page
      // for every comment would make the loop quadratic.
      const size_t reach = end == std::string::npos ? s_.DocLen : end;
      const size_t found = s_.LowRange(from, reach).find(entry.Attr2);
      const size_t second = found == std::string_view::npos ? std::string::npos : from + found;
      if (second < end) {
        end = second;
        closeLength = entry.Attr2.size();
      }
    }
    if (end == std::string::npos && entry.Kind == kKindStyle) {
      end = s_.LowText.find('>', from);
      if (end == std::string::npos) end = s_.LowText.find('\n', from);
      closeLength = 1;
    }
    const size_t blockEnd = end == std::string::npos ? s_.DocLen : end;
    if (entry.Kind == kKindScriptBlock || entry.Kind == kKindScriptAttr) {
      if (ScriptsOn()) RunHook(TExtractor::kScript, blockEnd, scriptPassOver_);
      if (entry.Kind == kKindScriptBlock) {
        // An escaped script rewritten in place closes earlier now: the
        // decoded HTML behind its new closing text is read as page text.
        const size_t earlier = s_.LowRange(from, blockEnd).find(entry.Attr1);
        if (earlier != std::string_view::npos) end = from + earlier;
      }
    } else if (entry.Kind == kKindStyle) {
      RunHook(TExtractor::kStyleSheet, blockEnd);
    } else if (entry.Kind == kKindTitle) {
      RunHook(TExtractor::kTitle, blockEnd);
    }
    if (end == std::string::npos) {
      if (s_.TagIndex == kTagComment) {
        Skip();
        return;
      }
      CopyUpTo(s_, s_.DocLen);
      stopped_ = true;
      return;
    }
    CopyUpTo(s_, end + closeLength);
    next_ = s_.ScanPos;
  }

  bool ScriptsOn() const { return scriptsOn_; }

  // --- Other tags ---

  bool IsMovedStub() {
    if (stubKnown_ < 0) {
      const std::string& t = s_.OrigText;
      const bool stub = StrStartsWith(t, kStubStart) && t.size() >= kStubStart.size() + kStubEnd.size() &&
                        t.compare(t.size() - kStubEnd.size(), kStubEnd.size(), kStubEnd) == 0;
      stubKnown_ = stub ? 1 : 0;
    }
    return stubKnown_ == 1;
  }

  // "base" standing as a word in the tag before its "content=".
  bool MetaNamesBase(size_t pos, size_t content) const {
    const std::string_view before = s_.LowRange(pos, content);
    for (size_t at = before.find("base"); at != std::string_view::npos; at = before.find("base", at + 1)) {
      const char b = at > 0 ? before[at - 1] : ' ';
      const char a = at + 4 < before.size() ? before[at + 4] : ' ';
      const auto word = [](char c) { return IsLowerLetter(c) || (c >= '0' && c <= '9'); };
      if (!word(b) && !word(a)) return true;
    }
    return false;
  }

  void HandleOtherTag() {
    const size_t pos = Entry().Pos;
    const std::string_view tag = Entry().Tag;
    // Most tags of a page ("<div", "<td", "<table") have no checks of their
    // own: one look at the table sends them straight to their values.
    if ((kOwnChecks >> s_.TagIndex & 1U) != 0 && !PassesOwnChecks(pos)) return;
    const int32_t index = s_.TagIndex;
    HandTagValues(tag);
    // The next tag of this kind starts from the table's own flag.
    s_.TagTable[static_cast<size_t>(index)].LevelStep = staticTags_[static_cast<size_t>(index)].LevelStep;
    next_ = std::max(s_.ScanPos, pos + tag.size());
  }

  // The checks of the tags in kOwnChecks before their values are handed
  // over; false when they have dealt with the tag (passed over it).
  bool PassesOwnChecks(size_t pos) {
    const std::string_view rest = LowFrom(pos);
    if (s_.TagIndex == kTagIFrame && project_ != nullptr && project_->SkipIFrames) return Skipped();
    if (s_.TagIndex == kTagMeta && TagHas(pos, "content-type")) {
      if (TagHas(pos, "charset=gb2312"))
        s_.CodePage = 936;
      else if (TagHas(pos, "charset=big5"))
        s_.CodePage = 950;
      return Skipped();
    }
    if (s_.TagIndex == kTagAnchor && StrStartsWith(rest, "<a "))
      RunHookToTagEnd(TExtractor::kPostback, pos, anchorPassOver_);
    // A form's start (before its action is handed over) and its end.
    if (s_.TagIndex == kTagFormStart || s_.TagIndex == kTagFormEnd) RunHookToTagEnd(TExtractor::kForm, pos);
    if (s_.TagIndex == kTagMeta) {
      const std::string_view text = TagText(pos);
      const size_t content = text.find("content=");
      if (content != std::string_view::npos && MetaNamesBase(pos, pos + content)) {
        size_t value = pos + content;
        const size_t end = ValueBounds(s_, value, false);
        if (end != kNoPos) SetBaseHref(s_, s_.OrigRange(value, TrimQuote(value, end)));
        return Skipped();
      }
    }
    // Text opening "<a" other than "<applet" is matched by the anchor entry
    // alone, so the anchor's checks need look at no other tag.
    if (s_.TagIndex == kTagAnchor) {
      if (StrStartsWith(rest, "<a border") &&
          s_.LowRange(pos, pos + kTrackingImageReach + kTrackingImage.size()).find(kTrackingImage) !=
              std::string_view::npos)
        return Skipped();
      if (StrStartsWith(rest, kClimbingAnchor)) return Skipped();
      if (StrStartsWith(rest, "<audio")) SwitchEntry(kTagAudio, pos);
    }
    if (s_.TagIndex == kTagImage && s_.ExploreSSMaps && StrStartsWith(rest, "<img"))
      RunHookToTagEnd(TExtractor::kImageMap, pos);
    if (s_.TagIndex == kTagAnchor) {
      const char c = s_.LowAt(pos + 2);
      if ((c >= 'a' && c <= 'o') || c == 'q' || c == 's' || c == 't' || (c >= 'v' && c <= 'z')) return Skipped();
    }
    if (s_.TagIndex == kTagLink) {
      // The tag's text is found once for all its checks.
      const std::string_view text = TagText(pos);
      const auto has = [text](std::string_view part) { return text.find(part) != std::string_view::npos; };
      if (project_ != nullptr && s_.Settings()->IgnoreLogout && (has("pingback") || has("edituri"))) return Skipped();
      const bool next = has("rel=\"next") || has("rel=next") || has("rel=\"previous") || has("rel=previous") ||
                        has("rel=\"parent") || has("rel=parent");
      Entry().LevelStep = next || !(has("stylesheet") || has("text/css"));
    }
    if (s_.TagIndex == kTagMeta && IsMovedStub()) Entry().LevelStep = false;
    if (s_.TagIndex == kTagEmbed ||
        (s_.TagIndex == kTagOption && FindAttr(s_, pos, "value", false, false, false) == kNoPos)) {
      // Inside a select list an option is a form field.
      const bool field = s_.TagIndex == kTagOption && Entry().Kind == kKindFormField;
      RunHookToTagEnd(field ? TExtractor::kForm : TExtractor::kFlashVars, pos);
    }
    return true;
  }

  // The attribute `name` of the tag at `pos`, passing over names that only
  // end in it ("datasrc"); an image's "dynsrc" counts as its "src".
  size_t FindValueAttr(size_t pos, std::string_view name) {
    return AcceptValueAttr(FindAttr(s_, pos, name, false, s_.TagIndex == kTagMeta, false), name);
  }
  // FindValueAttr given the first place FindAttr found: a name that only
  // ends in `name` sends the search on behind it.
  size_t AcceptValueAttr(size_t at, std::string_view name) {
    const bool retry = s_.TagIndex == kTagMeta;
    while (true) {
      if (at == kNoPos || at == 0) return at;
      const char before = s_.LowAt(at - 1);
      if (!IsLowerLetter(before) || (s_.TagIndex == kTagImage && name == "src" && before == 'n')) return at;
      at = FindAttr(s_, at + name.size(), name, false, retry, false);
    }
  }

  // Whether the name found at `at` stands as an attribute's whole name
  // rather than as the end of a longer one ("data-href", "xlink:href").
  bool StandsAlone(size_t at) const {
    if (at == 0) return true;
    const char before = s_.LowAt(at - 1);
    return IsBlankChar(before) || IsQuoteChar(before) || before == '/';
  }

  // The other form of `name` behind `at` in the same tag: the tag's own
  // attribute when `at` holds the name only as the end of a longer one, and
  // the first longer name ending in it when `at` is the attribute itself.
  // Such names (pictures loaded late come through "data-src") give their
  // link beside the real attribute's, in the order they stand. kNoPos when
  // there is none, or when it stands behind an event handler (then postponed
  // as FindAttr postpones). Behind the attribute itself a longer name is
  // only looked for up to the first ">" (one standing in a quoted value
  // before it hides it): most tags hold the name once, and are spared a
  // second walk.
  size_t OtherFormBehind(size_t at, std::string_view name) {
    if (at == kNoPos || s_.TagIndex == kTagMeta) return kNoPos;
    const bool alone = StandsAlone(at);
    if (alone && !NameEndsALongerOneAhead(s_, at + name.size(), name)) return kNoPos;
    do {
      at = AcceptValueAttr(FindAttr(s_, at + name.size(), name, false, false, false), name);
    } while (at != kNoPos && StandsAlone(at) == alone);
    return at;
  }

  bool PostponedJustNow() const { return s_.PendingTagEnd != kNoPos && s_.PendingTag == kTagVar; }

  void HandTagValues(std::string_view tag) {
    const size_t pos = Entry().Pos;
    // Both attribute names are looked for in one walk over the tag; each is
    // then taken as its own search would have taken it, the first before the
    // second.
    const std::string_view names[2] = {Entry().Attr1, Entry().Attr2};
    TAttrHit hits[2];
    const bool paired = !names[0].empty() && !names[1].empty() && s_.TagIndex != kTagMeta;
    if (paired) {
      FindAttrPair(s_, pos, pairWalks_[static_cast<size_t>(s_.TagIndex)], hits[0], hits[1]);
      // Most tags hold neither attribute ("<div class=...>"): nothing to
      // hand over, only an earlier postponement to take up.
      if (hits[0].Pos == kNoPos && hits[1].Pos == kNoPos && hits[0].Postponed == kNoPos &&
          hits[1].Postponed == kNoPos && s_.TagIndex != kTagApplet) {
        if (PostponedJustNow()) {
          s_.PendingTag = s_.TagIndex;
          pendingName_ = names[0];
        }
        return;
      }
    }
    // At most the entry's two attributes (each also as the end of a longer
    // name) and an applet's archive.
    TAttrAt valueRoom[5];
    size_t count = 0;
    for (size_t i = 0; i < 2; ++i) {
      const std::string_view name = names[i];
      if (name.empty()) continue;
      size_t at = kNoPos;
      if (!paired) {
        at = FindValueAttr(pos, name);
      } else if (hits[i].Postponed != kNoPos) {
        s_.PendingTagEnd = hits[i].Postponed;
        s_.PendingTag = kTagVar;
      } else {
        at = AcceptValueAttr(hits[i].Pos, name);
      }
      if (at != kNoPos) {
        valueRoom[count++] = {at, name};
        if (const size_t other = OtherFormBehind(at, name); other != kNoPos) valueRoom[count++] = {other, name};
      }
      if (PostponedJustNow()) {
        // Postponed behind an event handler: the tag's own entry reports it
        // once the handler has been handled.
        s_.PendingTag = s_.TagIndex;
        pendingName_ = name;
        break;
      }
    }
    if (tag == "<applet") {
      const size_t at = FindAttr(s_, pos, kArchiveAttr, false, false, false);
      if (at != kNoPos) valueRoom[count++] = {at, kArchiveAttr};
    }
    const std::span<TAttrAt> values(valueRoom, count);
    std::sort(values.begin(), values.end(), [](const TAttrAt& a, const TAttrAt& b) { return a.Pos < b.Pos; });
    for (const TAttrAt& value : values) HandValue(value);
  }

  // An unquoted value ending in a quote followed by "/>" or ">" loses that
  // quote (and the "/").
  size_t TrimQuote(size_t value, size_t end) const {
    if (IsQuoteChar(s_.LowAt(value - 1)) || s_.LowAt(end) != '>' || end == value) return end;
    if (s_.LowAt(end - 1) == '/' && end - 1 > value && IsQuoteChar(s_.LowAt(end - 2))) return end - 2;
    if (IsQuoteChar(s_.LowAt(end - 1))) return end - 1;
    return end;
  }

  void HandValue(const TAttrAt& attr) {
    const int32_t kind = Entry().Kind;
    size_t value = attr.Pos;
    size_t end = ValueBounds(s_, value, false);
    if (end == kNoPos || value < s_.ScanPos) return;
    end = TrimQuote(value, end);
    if (attr.Name == "rel" || attr.Name == "method") return;
    if (attr.Name == "style") return RunHook(TExtractor::kStyleSheet, end);
    if (kind == kKindFormField || kind == kKindFormEnd) return RunHook(TExtractor::kForm, end);
    if (kind == kKindParam || kind == kKindOption) {
      // The value goes over with the page written up to its start.
      if (attr.Name == "value") {
        CopyUpTo(s_, value);
        RunHook(TExtractor::kFlashVars, end);
      }
      return;
    }
    CopyUpTo(s_, value);
    if (kind == kKindBase) {
      // The base tag stays in the page as it was; it only moves the links.
      SetBaseHref(s_, s_.OrigRange(value, end));
      return;
    }
    const std::string_view text = s_.LowRange(value, end);
    if ((kind == kKindHyperlink || kind == kKindFormAction || kind == kKindFrame) &&
        (StrStartsWith(text, "javascript:") || StrStartsWith(text, "__dopostback('")))
      return RunHook(TExtractor::kPostback, end);
    if (value == end) {
      if (kind == kKindHyperlink && project_ != nullptr && s_.Settings()->LTMethod == 0)
        WriteOut(s_, Params().DefaultPage);
      return;
    }
    if (text.size() >= 12 && StrStartsWith(text, "&quot;") && text.substr(text.size() - 6) == "&quot;") {
      value += 6;
      end -= 6;
      CopyUpTo(s_, value);
    }
    if (attr.Name == kArchiveAttr) return HandArchiveList(value, end);
    ScanAttrValue(s_, s_.ScanPos, end, false, false, false, false);
  }

  // An applet's archive list: each archive of "a.jar,b.jar" on its own.
  void HandArchiveList(size_t value, size_t end) {
    size_t start = value;
    while (start < end) {
      const size_t jar = s_.LowRange(start, end).find(".jar,");
      const size_t pieceEnd = jar == std::string_view::npos ? end : start + jar + 4;
      CopyUpTo(s_, start);
      if (s_.ScanPos == start && pieceEnd > start) ScanAttrValue(s_, s_.ScanPos, pieceEnd, false, false, false, false);
      start = pieceEnd + 1;
    }
  }

  static constexpr int32_t kTagOption = 19;
  // The entries PassesOwnChecks looks at, one bit each.
  static constexpr uint64_t kOwnChecks = [] {
    uint64_t bits = 0;
    for (const int32_t index :
         {kTagIFrame, kTagMeta, kTagAnchor, kTagFormStart, kTagFormEnd, kTagImage, kTagLink, kTagEmbed, kTagOption})
      bits |= uint64_t{1} << index;
    return bits;
  }();

  const TTagTable& staticTags_ = StaticTagTable();  // the flags each entry starts with
  const TPairWalks& pairWalks_ = PairWalks();
  // Most script-attribute blocks are tags of plain attributes ("<span
  // class=\"pre\">") that the script extractor leaves as they are: its own
  // test says so without the call through the hook.
  const TPassOverFn scriptPassOver_ = RegisteredPassOver(TExtractor::kScript);
  // Likewise most anchors, which the postback rules leave as they are.
  const TPassOverFn anchorPassOver_ = RegisteredPassOver(TExtractor::kPostback);
  TDocParseState& s_;
  TDClass* project_;
  // The extractors' hook (the installed one is read at every use) and
  // whether script rules run: asked of every block.
  const TExtractorHook& hook_ = DocumentExtractors();
  const bool scriptsOn_ = project_ == nullptr || s_.Settings()->EnableScript;
  size_t next_ = 0;
  bool stopped_ = false;
  std::string_view pendingName_;  // the attribute postponed behind an event handler
  int stubKnown_ = -1;
};

}  // namespace

void SkipTag(TDocParseState& state) {
  if (state.TagIndex < 0 || state.TagIndex >= kTagCount) return;
  const TTagEntry& entry = state.CurrentEntry();
  CopyUpTo(state, entry.Pos + entry.Tag.size());
}

void RunTagLoop(TDocumentCall& call) {
  TTagLoop(call).Run();
}

}  // namespace vt::engine
