/*
 * Replaces script calls in tag values with request records for found-link processing and, for most
 * known calls, a local link. HandleScriptLink fixes the value's bounds from ScanPos, then tries
 * the form-posting call, the ASP.NET postback and the site rules in that order; OtherScript takes
 * what is left. Calls are matched in the lower-cased text, while addresses and arguments are
 * mostly copied from the original text at the same positions. All state lives in TDocParseState:
 * ScanPos must stand at the value's start on entry, or at an event handler's entry, and the first
 * postback extends ViewState for all later ones.
 */
#include "engine/forms/postback_links.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/admission/site_values.h"
#include "engine/admission/url_admission.h"
#include "engine/admission/url_text.h"
#include "engine/forms/form_collector.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/links/html_scanner.h"
#include "engine/model/get_rec.h"
#include "engine/scripts/script_links.h"
#include "engine/storage/file_name_hash.h"
#include "engine/storage/url_names.h"
#include "engine/storage/url_table.h"

namespace vt::engine {

namespace {

// These call texts are compared with the lower-cased page text, so they must be lower case
// themselves to match.
constexpr std::string_view kFormPostValue = "javascript:submitformpost()";
constexpr std::string_view kFormPostCall = "javascript:submitformpost(";
constexpr std::string_view kPostbackScript = "javascript:__dopostback('";
constexpr std::string_view kPostbackCall = "__dopostback('";
// Unlike the calls above, these two are searched in the original text, so case, spacing and
// attribute order must match exactly.
constexpr std::string_view kViewStateField = "<input type=\"hidden\" name=\"__VIEWSTATE\"";
constexpr std::string_view kValidationField = "<input type=\"hidden\" name=\"__EVENTVALIDATION\"";
constexpr size_t kScriptPrefix = 11;  // "javascript:"

// Prefecture codes of the car catalogue's whole-country search, in its order.
constexpr std::array<std::string_view, 47> kPrefectures = {
    "40", "41", "42", "44", "43", "45", "46", "47", "31", "32", "33", "34", "35", "27", "26", "25",
    "28", "29", "30", "15", "20", "19", "16", "17", "18", "37", "39", "36", "38", "22", "21", "23",
    "24", "01", "02", "03", "05", "04", "06", "07", "08", "09", "10", "11", "12", "13", "14"};
constexpr std::string_view kMakerSearchQuery =
    "&price1=&price2=&nen1=&nen2=&baitai=goo&FROM_AREA_flg=ON&button_name=&disp_mode=&sub_p2=&search_type=maker_"
    "search&";
constexpr std::string_view kMakerSearchLink = "&price1=&price2=&nen1=&nen2=&baitai=goo&FROM_AREA_flg=ON&button_name";
constexpr std::string_view kMakerSearchLinkHash = "0D49FAA4B6";
// The part of a result page's name kept in its link; a hash stands for the rest.
constexpr size_t kResultNameKept = 119;

// A value's bounds as positions valid in both the lower-cased and the original text; End is the
// position of the closing character, not part of the value.
struct TValue {
  size_t Start = 0;
  size_t End = kNoPos;  // kNoPos: the value has no end
  char Delimiter = 0;
  size_t Limit() const { return End; }
};

// Takes every request found here: the form and postback calls pass their fields as post data, the
// site rules pass none.
void AddRequest(TDocParseState& s, std::string url, std::string postData) {
  auto link = std::make_unique<TGetRec>();
  link->URL = std::move(url);
  link->PostData = std::move(postData);
  link->FNameFromPost = true;
  AddFoundLink(s, link, false, false, false, false, false);
}

// Writes `text` in place of the value and moves past it.
void ReplaceValue(TDocParseState& s, const TValue& v, std::string_view text) {
  // On a page that is not written, only the position moves, so scanning goes on behind the value
  // either way. The value must have an end, which HandleScriptLink checks before any caller gets
  // here.
  if (s.Writable) WriteOut(s, text);
  s.ScanPos = v.End;
}

// The page's ASP.NET form address made absolute against the page.
std::string FormActionUrl(const TDocParseState& s) {
  const std::string& action = s.AspNetAction;
  // Three cases: a full address is kept, "/a.aspx" goes behind the server, and "./a.aspx" or
  // "a.aspx" goes behind the page's scheme and folder, both as "a.aspx".
  if (StartsWithNoCase(action, "http://") || StartsWithNoCase(action, "https://")) return action;
  if (action.starts_with('/')) return s.PageServer + action;
  return s.PageScheme + s.PageDir + (action.starts_with("./") ? action.substr(2) : action);
}

// --- the form-posting call ---

bool FormPost(TDocParseState& s, const TValue& v) {
  const size_t tagEnd = TagEndAt(s, v.Start);
  // The value itself is the call with empty brackets; the address stands in a second call later in
  // the same tag. Starting 10 characters in, behind "javascript", keeps the search from finding
  // the value's own call again. Without a second call nothing is written or moved.
  const size_t call = s.LowRange(v.Start + 10, tagEnd).find(kFormPostCall);
  if (call == std::string_view::npos) return true;
  size_t a = v.Start + 10 + call + kFormPostCall.size();
  // The argument's quotes are optional, so one is skipped at each end when present: ('/next') and
  // (/next) both give /next.
  if (s.LowAt(a) == '"' || s.LowAt(a) == '\'') ++a;
  const size_t close = s.LowRange(a, tagEnd).find(')');
  if (close == std::string_view::npos) return true;
  size_t b = a + close;
  if (b > a && (s.LowAt(b - 1) == '"' || s.LowAt(b - 1) == '\'')) --b;
  AddRequest(s, std::string(s.OrigRange(a, b)), s.PostbackFields);

  // The posted fields become a query on the last link's address, so that the file name is derived
  // from them too; the view state is taken out first. LastLinkUrl keeps this extended form.
  std::string last = s.LastLinkUrl + "?" + s.PostbackFields;
  StripViewState(last);
  s.LastLinkUrl = last;
  std::string fileName;
  bool stored = false;
  const TUrlTableHooks hooks = UrlTableHooksOf(s.UrlTable);
  UrlToFileName(s.Rec, last, fileName, stored, s.CurrentEntry().Kind, s.Substs.get(), &hooks, false, false, false,
                &s.SiteIds);
  std::string link;
  if (s.Rec->AbsoluteURLs) {
    link = s.Rec->Project != nullptr ? last : fileName;
  } else {
    if (last.size() > 10 && StartsWithNoCase(last, "file://") && std::isalpha(static_cast<unsigned char>(last[7])) &&
        last[8] == ':' && last[9] == '/' && fileName.size() >= 2)
      fileName = "Local Files" + fileName.substr(2);
    // A relative link depends on where the page itself is stored, so the page's own local names go
    // along with the target's.
    TLocalLinkPage page;
    page.Project = s.Rec->Project;
    page.Substs = s.Substs.get();
    page.PageLocalName = s.PageLocalName;
    page.AltLocalName = s.AltLocalName;
    page.UseAltLocalName = s.UseAltLocalName;
    RelativeLocalLink(fileName, page, link);
  }
  if (s.Writable) WriteOut(s, link);
  // The rest of the value and of the tag up to its closing quote is dropped.
  size_t to = tagEnd > v.Start && s.LowAt(tagEnd - 1) == '>' ? tagEnd - 1 : tagEnd;
  // The quote ending the tag may differ from the one that opened the value. In href="..."
  // onclick='...' the last one is ', and it is changed to " so that the shortened attribute closes
  // properly. One character replaces one, so positions in both texts stay valid.
  if (to > v.Start && (s.LowAt(to - 1) == '"' || s.LowAt(to - 1) == '\'')) {
    --to;
    if (v.Delimiter == '"' || v.Delimiter == '\'') ReplaceInBothTexts(s, to, std::string(1, v.Delimiter));
  }
  // The position never moves back, even if it is already beyond the dropped part.
  s.ScanPos = std::max(s.ScanPos, to);
  return true;
}

// --- the postback call ---

void TakeValidation(TDocParseState& s) {
  // Set before the search, so a page without these fields is searched only once as well.
  s.ValidationTaken = true;
  const std::string& t = s.OrigText;
  std::string textFields;
  const size_t state = t.find(kViewStateField);
  const size_t formEnd = state == std::string::npos ? std::string::npos : t.find("</form>", state);
  if (formEnd != std::string::npos) {
    // Only inputs between the view state field and the end of its form count. A failed find gives
    // npos, which is not below formEnd and ends the loop.
    for (size_t at = t.find("<input ", state); at < formEnd; at = t.find("<input ", at + 1)) {
      const size_t close = t.find('>', at);
      const std::string_view tag(t.data() + at, (close == std::string::npos ? t.size() : close) - at);
      const size_t name = tag.find(" name=\"");
      const size_t value = tag.find(" value=\"");
      // Only text inputs having both a name and a value are sent along; the offsets 7 and 8 below
      // are the lengths of the two searched texts.
      if (tag.find("type=\"text\"") == std::string_view::npos || name == std::string_view::npos ||
          value == std::string_view::npos)
        continue;
      const size_t nameEnd = tag.find('"', name + 7);
      const size_t valueEnd = tag.find('"', value + 8);
      if (nameEnd == std::string_view::npos || valueEnd == std::string_view::npos) continue;
      std::string pair = std::string(tag.substr(name + 7, nameEnd - name - 7)) + "=" +
                         std::string(tag.substr(value + 8, valueEnd - value - 8));
      // The "=" between name and value has to survive, so only "+" and ":" are escaped here.
      textFields += "&" + ReplaceAllNoCase(ReplaceAllNoCase(pair, "+", "%2B"), ":", "%3A");
    }
  }
  const size_t validation = t.find(kValidationField);
  // Without a complete validation field ViewState stays unchanged, and the text fields gathered
  // above are not added either.
  if (validation == std::string::npos) return;
  const size_t close = t.find('>', validation);
  const size_t tagEnd = close == std::string::npos ? t.size() : close;
  const size_t value = t.find("value=\"", validation);
  if (value == std::string::npos || value >= tagEnd) return;
  const size_t valueEnd = t.find('"', value + 7);
  if (valueEnd == std::string::npos || valueEnd > tagEnd) return;
  // Here "=" belongs to the value and is escaped too. Slashes follow in the next step, over the
  // whole joined string: "ab+c/d=" ends up as "ab%2Bc%2Fd%3D".
  const std::string field =
      ReplaceAllNoCase(ReplaceAllNoCase(t.substr(value + 7, valueEnd - value - 7), "=", "%3D"), "+", "%2B");
  s.ViewState = ReplaceAllNoCase(s.ViewState + textFields + "&__EVENTVALIDATION=" + field, "/", "%2F");
}

// `prefix` is the length of the matched call text up to and including its opening quote, so the
// event target starts right behind it, with or without "javascript:".
bool Postback(TDocParseState& s, const TValue& v, size_t prefix) {
  const size_t from = v.Start + prefix;
  const size_t quote = s.LowRange(from, v.End).find('\'');
  if (quote == std::string_view::npos) return true;  // left as it is
  const size_t targetEnd = from + quote;
  const std::string target(s.OrigRange(from, targetEnd));
  // The request and the link escape the same target differently. "ctl00$Next" is posted as
  // "ctl00%24Next" and linked as "ctl00_2524Next"; with EventTargetSplit set the two are "%3A" and
  // "_253A".
  std::string post = "__EVENTTARGET=" + ReplaceAllNoCase(target, "$", s.EventTargetSplit ? "%3A" : "%24");
  std::string link =
      s.AspNetAction + "@__EVENTTARGET=" + ReplaceAllNoCase(target, "$", s.EventTargetSplit ? "_253A" : "_2524");
  // The argument is read only when it follows the target directly, as in 'Grid','Page$2'. Its
  // absence is no error: the request then carries the target alone.
  if (s.LowRange(targetEnd, v.End).starts_with("','")) {
    const size_t argStart = targetEnd + 3;
    const size_t argQuote = s.LowRange(argStart, v.End).find('\'');
    if (argQuote != std::string_view::npos) {
      const std::string argument(s.OrigRange(argStart, argStart + argQuote));
      // A backslash is doubled inside a script string, so each pair stands for one and becomes a
      // single "%5C".
      post += "&__EVENTARGUMENT=" + ReplaceAllNoCase(ReplaceAllNoCase(argument, "$", "%24"), "\\\\", "%5C");
      link += "&__EVENTARGUMENT=" + ReplaceAllNoCase(ReplaceAllNoCase(argument, "$", "_2524"), "\\\\", "_255C");
    }
  }
  // Has to come before ViewState is read, because it appends the text fields and the validation
  // value to it.
  if (!s.ValidationTaken) TakeValidation(s);
  if (!s.ViewState.empty()) post += "&" + s.ViewState;
  if (!s.ContentFields.empty()) post += "&" + s.ContentFields;
  AddRequest(s, FormActionUrl(s), std::move(post));
  ReplaceValue(s, v, link);
  return true;
}

// --- the catalogue and register sites ---

// Up to `count` bytes of the value from `p` (never past its end).
std::string_view ValueBytes(const TDocParseState& s, const TValue& v, size_t p, size_t count, bool lowCase) {
  // The start is tested first, so that a position behind the value gives an empty result and not a
  // reversed range.
  if (p >= v.End) return {};
  const size_t to = std::min(p + count, v.End);
  return lowCase ? s.LowRange(p, to) : s.OrigRange(p, to);
}

// Empty when the text does not start with a digit; the callers take that as "rule does not apply".
std::string LeadingDigits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

// Without `c` the find gives npos and the whole text is returned.
std::string CutAt(std::string_view text, char c) {
  return std::string(text.substr(0, text.find(c)));
}

// The page URL up to `key` (all of it without one).
std::string BaseBefore(const std::string& url, std::string_view key) {
  // A failed search is clamped to the full length. Cutting the old offset off keeps offsets from
  // piling up when one result page links to the next.
  return url.substr(0, std::min(url.size(), FindNoCase(url, key)));
}

// The value of a hidden field of the page, or nothing.
bool HiddenValue(TDocParseState& s, std::string_view name, std::string& value) {
  // The name is lowered to match the lower-cased text; the value is then copied from the original
  // text with its case intact. `value` is left untouched on failure.
  const std::string needle = "name=\"" + LowerAscii(name) + "\"";
  const size_t at = s.LowText.find(needle);
  if (at == std::string::npos) return false;
  // The name may stand anywhere in its tag, so the tag is searched from its "<" and a value
  // attribute before the name is found too.
  const size_t tagStart = s.LowText.rfind('<', at);
  if (tagStart == std::string::npos) return false;
  const TTagValue v = FindTagValue(s, tagStart, TagEndAt(s, tagStart), "value");
  if (v.Start == kNoPos) return false;
  value.assign(s.OrigRange(v.Start, v.End));
  return true;
}

// The page's own parameter `name` ("maker="): after "?" or "&", up to the next "&".
bool PageParameter(const std::string& url, std::string_view name, std::string& value) {
  for (size_t at = url.find(name); at != std::string::npos; at = url.find(name, at + 1)) {
    // The character before must be a separator, so "maker=" does not match inside "carmaker=". The
    // result includes the name itself, as in "maker=3".
    if (at == 0 || (url[at - 1] != '?' && url[at - 1] != '&')) continue;
    value = CutAt(std::string_view(url).substr(at), '&');
    return true;
  }
  return false;
}

// A site rule's request and link text: false when the rule does not apply
// to this page and value, or the bytes it reads are not inside the value.
bool SiteRule(TDocParseState& s, const TValue& v) {
  const std::string& page = s.Rec->URL;
  const std::string_view value = s.LowRange(v.Start, v.End);
  // A rule needs both the page it belongs to and the call; the same call text occurs in several
  // rules, and the page decides between them.
  const auto call = [&](std::string_view pagePrefix, std::string_view callText) {
    return StartsWithNoCase(page, pagePrefix) && value.starts_with(callText);
  };
  // Queues the request and moves past the value, writing either the given link or, for null, the
  // original value.
  const auto finish = [&](std::string url, const std::string* link) {
    AddRequest(s, std::move(url), {});
    if (link != nullptr) {
      ReplaceValue(s, v, *link);
    } else {
      CopyUpTo(s, v.End);
    }
    return true;
  };
  const std::string used(kCarCatalogueUsed);
  const std::string english(kCarCatalogueEnglish);
  const std::string bikes(kBikeCatalogueSearch);

  if (constexpr std::string_view c = "javascript: jsub('"; call(kAdviserSectionPage, c)) {
    const size_t from = v.Start + c.size();
    const size_t quote = s.LowRange(from, v.End).find('\'');
    if (quote == std::string_view::npos) return false;
    std::string url = std::string(kAdviserSectionFolder) + std::string(s.OrigRange(from, from + quote));
    std::string field;
    if (HiddenValue(s, "PageType", field)) url += "?PageType=" + field;
    // A field is added only when found, so a value left from an earlier name is never sent under
    // the next one.
    for (const std::string_view name : {"ORG_PK", "STATE_CD", "TOTAL_DRPS"})
      if (HiddenValue(s, name, field)) url += "&" + std::string(name) + "=" + field;
    return finish(std::move(url), nullptr);  // the value stays as it is
  }
  if (constexpr std::string_view c = "javascript:makersearchlinksubmit(";
      call(used + "maker_search_w.cgi?baitai=goo&maker_cd=", c)) {
    // Skips one more character behind the bracket, where the quote stands, and needs eight bytes:
    // with 10152007 the maker code is 1015 and the car code all eight digits.
    const std::string code(ValueBytes(s, v, v.Start + c.size() + 1, 8, true));
    if (code.size() < 8) return false;
    std::string url = used + "summary_w.cgi?pref_c=&maker_cd=" + code.substr(0, 4) + "&car_cd=" + code +
                      std::string(kMakerSearchQuery);
    // The query already ends in "&", so the first pair goes without one:
    // "pref_c_new=40&pref_c=40&pref_c_new=41&pref_c=41" and so on.
    for (size_t i = 0; i < kPrefectures.size(); ++i) {
      url += (i == 0 ? "" : "&") + std::string("pref_c_new=") + std::string(kPrefectures[i]) +
             "&pref_c=" + std::string(kPrefectures[i]);
    }
    const std::string link = "summary_w.cgi@pref_c=&maker_cd=" + code.substr(0, 4) + "&car_cd=" + code +
                             std::string(kMakerSearchLink) + std::string(kMakerSearchLinkHash);
    return finish(std::move(url), &link);
  }
  if (constexpr std::string_view c = "javascript:jumppage("; call(used + "summary_w.cgi?", c)) {
    // Of the eight bytes behind the quote only the digits count: "40')" gives 40.
    const std::string n = LeadingDigits(ValueBytes(s, v, v.Start + c.size() + 1, 8, true));
    if (n.empty()) return false;
    const std::string base = BaseBefore(page, "&summary_offset=");
    // The name below the folder: its first part, then a hash of the rest.
    const size_t kept = used.size();
    // Up to 119 characters below the folder stay readable and the rest goes into the hash: of 150
    // characters, 31 are hashed. The new offset is part of the hashed text, so it affects the name
    // of each result page. Clamping the start keeps substr from throwing on a shorter address.
    const std::string head = base.substr(std::min(kept, base.size()), kResultNameKept);
    const std::string tail = base.substr(std::min(kept + kResultNameKept, base.size()));
    const std::string link = ReplaceAllNoCase(head + FileNameHash(tail + "&summary_offset=" + n), "?", "@");
    return finish(base + "&summary_offset=" + n, &link);
  }
  for (const auto& [pagePrefix, key] :
       {std::pair<std::string, std::string_view>{english + "bodytype_disp_w.cgi?", "&offset="},
        std::pair<std::string, std::string_view>{english + "summary_w.cgi?", "&summary_offset="}}) {
    const std::string_view c = key == "&offset=" ? "javascript:bodytypejumppage(" : "javascript:jumppage(";
    if (!call(pagePrefix, c)) continue;
    const std::string n = LeadingDigits(ValueBytes(s, v, v.Start + c.size() + 1, 8, true));
    if (n.empty()) return false;
    const std::string base = BaseBefore(page, key);
    // The link is the last part of the address with "@" for "?": a page ending in
    // "/summary_w.cgi?x=1&summary_offset=20" and a jump to 40 give
    // "summary_w.cgi@x=1&summary_offset=40".
    const std::string link = ReplaceAllNoCase(base.substr(base.rfind('/') + 1) + std::string(key) + n, "?", "@");
    return finish(base + std::string(key) + n, &link);
  }
  if (constexpr std::string_view c = "javascript:jumppage('"; call(bikes + "search_result.cgi?", c)) {
    // The quote is already part of the matched call here, so nothing more is skipped.
    std::string n = CutAt(ValueBytes(s, v, v.Start + c.size(), 10, false), '\'');
    if (n.empty()) return false;
    std::string parameter;
    // The page's own filters are carried over to the next page: offset 20 with "maker=3" becomes
    // "20&maker=3".
    for (const std::string_view name : {"maker=", "model="})
      if (PageParameter(page, name, parameter)) n += "&" + parameter;
    const std::string link = "search_result.cgi@summary_offset=" + n;
    return finish(bikes + "search_result.cgi?summary_offset=" + n, &link);
  }
  if (constexpr std::string_view c = "javascript:submitstep5('"; call(bikes + "search_result.cgi?", c)) {
    const std::string d = CutAt(ValueBytes(s, v, v.Start + c.size(), 30, false), '\'');
    if (d.empty()) return false;
    const std::string link = "spread.cgi@" + d + "+";
    return finish(bikes + "spread.cgi?" + d + "+", &link);
  }
  return false;
}

// --- any other script ---

bool OtherScript(TDocParseState& s, const TValue& v) {
  // The script extractor works on the current tag, so the script entry is borrowed for this value;
  // the entry, the tag index and the text end are all put back afterwards.
  const int32_t own = s.TagIndex;
  TTagEntry& script = s.TagTable[kTagScript];
  const TTagEntry saved = script;
  if (s.ScriptsEnabled) {
    const size_t textEnd = s.TextEnd;
    s.TagIndex = kTagScript;
    // Starts behind "javascript:" but never beyond the value's end, which a shorter value would
    // otherwise allow.
    script.Pos = std::min(v.Start + kScriptPrefix, v.End == kNoPos ? s.DocLen : v.End);
    script.Kind = kKindScriptAttr;
    // Keeps the scan inside the value, so that the markup behind it is not read as script.
    s.TextEnd = v.End == kNoPos ? s.DocLen : v.End;
    ScanScriptBlock(s);
    s.TextEnd = textEnd;
  }
  script = saved;
  s.TagIndex = own;
  // Nothing after this value can be told apart from it, so the rest of the page is copied and
  // false tells the caller so.
  if (v.End == kNoPos) {
    CopyUpTo(s, s.DocLen);
    return false;
  }
  if (s.Rec->Project != nullptr) CopyUpTo(s, v.End);
  return true;
}

}  // namespace

bool HandleScriptLink(TDocParseState& s) {
  // The tag index is checked before CurrentEntry is used, since it selects the entry; such a call
  // is simply ignored.
  if (s.Rec == nullptr || s.TagIndex < 0 || s.TagIndex >= kTagCount) return true;
  const TTagEntry& entry = s.CurrentEntry();
  if (entry.Tag.starts_with("on")) {
    // An event handler: its value is the script.
    size_t value = entry.Pos;
    // Moves `value` to the start of the handler's text. Copying up to there brings ScanPos to the
    // value's start, as for the other tags.
    if (ValueBounds(s, value, false) == kNoPos) return true;
    CopyUpTo(s, value);
  }
  TValue v;
  v.Start = s.ScanPos;
  // The character before the value tells how it ends: at the same quote again, or at ">" when
  // there is no quote. An opened quote that is never closed also falls back to the next ">".
  v.Delimiter = v.Start > 0 ? s.LowAt(v.Start - 1) : '\0';
  size_t end = std::string::npos;
  if (v.Delimiter == '"' || v.Delimiter == '\'') end = s.LowText.find(v.Delimiter, v.Start);
  if (end == std::string::npos) end = s.LowText.find('>', v.Start);
  v.End = end == std::string::npos ? kNoPos : end;
  // The handlers below need a real end, so values without one leave here, as does everything when
  // scripts are switched off.
  if (v.End == kNoPos || !s.ScriptsEnabled) return OtherScript(s, v);

  const std::string_view value = s.LowRange(v.Start, v.End);
  if (!s.PostbackFields.empty() && value.starts_with(kFormPostValue)) return FormPost(s, v);
  // Without a form address there is nothing to post to, so the postback call then goes on to the
  // site rules and the script extractor.
  if (!s.AspNetAction.empty()) {
    if (value.starts_with(kPostbackScript)) return Postback(s, v, kPostbackScript.size());
    if (value.starts_with(kPostbackCall)) return Postback(s, v, kPostbackCall.size());
  }
  if (SiteRule(s, v)) return true;
  return OtherScript(s, v);
}

}  // namespace vt::engine
