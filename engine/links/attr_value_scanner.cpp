#include "engine/links/attr_value_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/admission/site_values.h"
#include "engine/links/found_links.h"
#include "engine/links/html_scanner.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/storage/url_names.h"
#include "engine/storage/url_table.h"
#include "foundation/containers/text_memo.h"
#include "foundation/containers/thread_scratch.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/text/byte_blocks.h"
#include "foundation/text/encoding.h"
#include "foundation/text/string_scan.h"

namespace vt::engine {

using foundation::StrEndsWith;
using foundation::StrEndsWithNoCase;
using foundation::StrStartsWith;
using foundation::StrStartsWithAnyNoCase;
using foundation::StrStartsWithNoCase;

namespace {

// How the value begins.
enum class TValueClass { kAbsolute, kRootRelative, kRelative };

// Which escaped form an absolute or root-relative value was written in.
enum class TEscapeForm { kNone, kEscapedSlashes, kHexEscapes, kUnicodeSlashes };

constexpr std::array<std::string_view, 7> kAbsoluteSchemes = {"ftp://",  "https://", "mms://", "mmst://",
                                                              "rtsp://", "flex://",  "pnm://"};

constexpr std::array<std::string_view, 13> kNonHttpSchemes = {
    "mailto:", "mailto&#58;", "mailto&#058;", "file:", "telnet:", "gopher:", "data:",
    "about:",  "res:",        "ed2k:",        "book:", "irc:",    "mk:@"};

// Each of those schemes holds a ":" or "&" within its first twelve bytes:
// most values, holding neither there, are spared the comparisons.
constexpr size_t kSchemeMarkReach = 12;
static_assert(std::all_of(kNonHttpSchemes.begin(), kNonHttpSchemes.end(), [](std::string_view scheme) {
  return scheme.substr(0, kSchemeMarkReach).find_first_of(":&") != std::string_view::npos;
}));
bool MayOpenOtherScheme(std::string_view value) {
  // The bytes looked at, in a block whose other bytes are zero: one
  // comparison for each mark.
  using foundation::TByteBlock;
  static_assert(kSchemeMarkReach <= sizeof(TByteBlock));
  TByteBlock head{};
  std::memcpy(&head, value.data(), std::min(value.size(), kSchemeMarkReach));
  const TByteBlock colon = TByteBlock{} + static_cast<unsigned char>(':');
  const TByteBlock amp = TByteBlock{} + static_cast<unsigned char>('&');
  return foundation::BitsOf((head == colon) | (head == amp)) != 0;
}

// The bytes a value that Classify takes for absolute or root-relative
// starts with (its escaped forms start with a backslash): a value starting
// with any other byte is relative, and is spared the comparisons.
constexpr std::string_view kNonRelativeFirsts = "hf/\\mrp";
static_assert(std::all_of(kAbsoluteSchemes.begin(), kAbsoluteSchemes.end(), [](std::string_view scheme) {
  return kNonRelativeFirsts.find(scheme.front()) != std::string_view::npos;
}));

constexpr std::array<std::string_view, 7> kSchemeFolders = {"mms@",  "ftp@",  "pnm@",  "rtsp@",
                                                            "mmst@", "flex@", "https@"};

// Every `from` (lower case where `noCase`; never holding a zero byte) in `s`
// becomes `to`, from left to right, a replaced run not read again.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to, bool noCase) {
  if (from.empty()) return;
  // The next match at or after `i`, found by the library's search where
  // the case counts and by its first byte where it does not.
  const auto next = [&s, from, noCase](size_t i) {
    if (!noCase) return s.find(from, i);
    for (; i + from.size() <= s.size(); ++i) {
      if (foundation::LowerAsciiChar(s[i]) == from.front() && StrStartsWithNoCase(std::string_view(s).substr(i), from))
        return i;
    }
    return std::string::npos;
  };
  size_t at = next(0);
  // Most texts hold none: they are left as they are, not copied.
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (; at != std::string::npos; at = next(i)) {
    out.append(s, i, at - i);
    out += to;
    i = at + from.size();
  }
  out.append(s, i);
  s = std::move(out);
}

// The "\u002f" forms: the URL text is percent-decoded and its escaped
// slashes become "/".
std::string DecodeUnicodeSlashes(std::string_view text) {
  std::string s = foundation::UrlPercentDecode(text);
  ReplaceAll(s, "\\u002f", "/", true);
  return s;
}

// Removes "https?" after the "https://" of a link repaired twice. Every
// link asks: the byte behind "https://" (an "h" in any case) turns most
// away without the comparison.
void DropDoubledHttps(std::string& url) {
  if (url.size() >= 14 && (url[8] | 0x20) == 'h' && StrStartsWithNoCase(url, "https://https?")) url.erase(8, 6);
}

// The link-form names a thread made lately. Without substitution rules a
// name is a function of the URL, its value kind (script or not, applet or
// not), whether a project asks for it, and the naming options alone; the
// kind and the project go into the entry's tag.
struct TLinkNameMemo {
  // Sized as the stored-name memo is, for the same links.
  static constexpr size_t kEntries = 32768;
  static constexpr size_t kBytes = kEntries * 256;
  std::string DefaultPage;
  bool RenameCom = false;
  foundation::TTextMemo Names{kEntries, kBytes};

  static uint8_t TagOf(bool script, bool applet, bool withProject) {
    return static_cast<uint8_t>((script ? 1 : 0) | (applet ? 2 : 0) | (withProject ? 4 : 0));
  }

  // Emptied when the naming options changed.
  void Select() {
    if (RenameCom == RenameComFolders && DefaultPage == Params().DefaultPage) return;
    Names.Clear();
    DefaultPage = Params().DefaultPage;
    RenameCom = RenameComFolders;
  }
};

TLinkNameMemo& LinkNameMemo() {
  thread_local TLinkNameMemo memo;
  return memo;
}

// The texts one value's translation works in, kept per thread (see
// TThreadScratch): the values of every page reuse the same room; a value
// scanned while another is (an included script parsed from found-link
// processing) takes the next set.
struct TValueTexts {
  std::string Link;
  std::string Target;
  std::string Name;
  std::string MainLink;
};
using TValueTextsLease = foundation::TThreadScratch<TValueTexts>;

// `parts` one after the other into `out`, its room taken once and the parts
// copied into it through a pointer (no append's checks a part).
void JoinInto(std::string& out, std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  out.resize(size);
  char* w = out.data();
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    std::memcpy(w, part.data(), part.size());
    w += part.size();
  }
}

class TValueScan {
 public:
  TValueScan(TDocParseState& state, size_t& pos, size_t valueEnd, bool isScript, bool scriptFile, bool noPageGuess,
             bool keepRecord, std::unique_ptr<TGetRec>* kept)
      : s_(state),
        pos_(pos),
        end_(valueEnd),
        script_(isScript),
        scriptFile_(scriptFile),
        noPageGuess_(noPageGuess),
        keepRecord_(keepRecord),
        kept_(kept),
        project_(state.Rec != nullptr ? state.Rec->Project : nullptr),
        kind_(state.CurrentEntry().Kind),
        method_(project_ != nullptr ? state.Settings()->LTMethod : 0) {}

  TGetRec* Run();

 private:
  std::string_view Value() const { return s_.LowRange(pos_, end_); }
  std::string ValueAsDownloaded() const { return std::string(s_.OrigRange(pos_, end_)); }
  // Asked of every value with several prefixes, which few values begin
  // with: the first byte turns most away without a comparison.
  bool ValueStarts(std::string_view prefix) const {
    return s_.LowAt(pos_) == prefix.front() && StrStartsWith(Value(), prefix);
  }
  size_t BeforeValue() const { return pos_ == 0 ? kNoPos : pos_ - 1; }
  bool PlusBefore() const { return PrevNonBlankIs(s_, BeforeValue(), '+'); }
  bool EqualsBefore() const { return PrevNonBlankIs(s_, BeforeValue(), '='); }
  bool TextAtEndStarts(std::string_view text) const { return StrStartsWith(s_.LowFrom(end_), text); }

  TLocalLinkPage LinkPage() const {
    TLocalLinkPage page;
    page.Project = project_;
    page.Substs = s_.Substs.get();
    page.PageLocalName = s_.PageLocalName;
    page.AltLocalName = s_.AltLocalName;
    page.UseAltLocalName = s_.UseAltLocalName;
    page.PageFolderEnd = s_.PageFolderEnd;
    page.AltFolderEnd = s_.AltFolderEnd;
    return page;
  }
  bool LocalFileExists(const std::string& link) const {
    std::string path;
    LinkToLocalPath(link, LinkPage(), path);
    return !path.empty() && foundation::PathExists(path);
  }
  // The link-form name of `url` into `name` (which must not be `url`).
  void FileNameOf(const std::string& url, std::string& name) {
    // A value that is only a fragment has no URL, and no name.
    if (url.empty()) {
      name.clear();
      return;
    }
    const bool memoFits = s_.Substs == nullptr && s_.Rec != nullptr;
    // Links to places in pages differ in their fragments alone: the name of
    // the page (up to and with the "#") serves them all.
    const std::string_view fragment = memoFits && project_ != nullptr ? NameNeutralFragment(url) : std::string_view();
    if (!fragment.empty()) {
      const std::string_view page = std::string_view(url).substr(0, url.size() - fragment.size());
      if (NameOf(page, name, true)) {
        name += fragment;
        return;
      }
    }
    NameOf(url, name, false);
  }
  // FileNameOf without the fragment rule. With `ifByRule` a name that would
  // take a row of the URL table is not made and the answer is false.
  bool NameOf(std::string_view url, std::string& name, bool ifByRule) {
    TLinkNameMemo& memo = LinkNameMemo();
    const bool memoFits = s_.Substs == nullptr && s_.Rec != nullptr;
    const uint8_t tag = TLinkNameMemo::TagOf(script_, kind_ == kKindApplet, project_ != nullptr);
    if (memoFits) {
      memo.Select();
      if (std::string_view kept; memo.Names.Find(url, tag, kept)) {
        name.assign(kept);
        return true;
      }
    }
    bool stored = false;
    bool touchedTable = false;
    TUrlTableHooks hooks;
    hooks.StoreUrlRow = [this, &touchedTable, ifByRule](const std::string& fileName, const std::string& u) {
      touchedTable = true;
      return ifByRule || StoreUrlRow(fileName, u, s_.UrlTable);
    };
    const TSiteSessionIds ids = s_.SiteIds;
    // Made anew only when no memo holds it: the text is copied here alone,
    // into the thread's room.
    thread_local std::string text;
    text.assign(url);
    UrlToFileName(s_.Rec, text, name, stored, kind_, s_.Substs.get(), &hooks, false, script_, false, &s_.SiteIds);
    if (ifByRule && touchedTable) {
      s_.SiteIds = ids;
      return false;
    }
    if (stored) s_.PageModified = true;
    // Only names made by rule alone are kept: one that took a row of the
    // URL table, or left a shop site's session with the page, is made anew.
    const bool sameIds = ids.SessionId == s_.SiteIds.SessionId && ids.EngineId == s_.SiteIds.EngineId;
    if (memoFits && !touchedTable && sameIds) memo.Names.Put(text, tag, name);
    return true;
  }
  // The relative link from the page to `target` into `link` (which must not
  // be `target`).
  void Relative(const std::string& target, std::string& link) const { RelativeLocalLink(target, LinkPage(), link); }

  void Write(std::string_view text) { WriteOut(s_, text); }
  void WriteNoFollowMark();
  void StripDefaultPage(std::string& link) const;

  TGetRec* Found(std::unique_ptr<TGetRec> record, bool mainLink);
  void FurtherLink(const std::string& url);

  bool Prepare();  // false: the call ends here
  TValueClass Classify();
  TGetRec* Absolute();
  TGetRec* RootRelative();
  TGetRec* RelativeValue();

  TDocParseState& s_;
  size_t& pos_;
  size_t end_;
  const bool script_;
  const bool scriptFile_;
  const bool noPageGuess_;
  const bool keepRecord_;
  std::unique_ptr<TGetRec>* kept_;
  TDClass* const project_;
  const int32_t kind_;
  const int32_t method_;

  std::string attr_;  // the attribute name before the value (read where a rule needs it)
  bool stripDefault_ = false;
  bool queryGlue_ = false;
  TEscapeForm form_ = TEscapeForm::kNone;
};

TGetRec* TValueScan::Found(std::unique_ptr<TGetRec> record, bool mainLink) {
  const bool keep = mainLink && keepRecord_;
  TGetRec* result = AddFoundLink(s_, record, script_, scriptFile_, noPageGuess_, false, keep);
  if (record == nullptr) return result;
  // Kept for the caller.
  if (keep && kept_ != nullptr) {
    *kept_ = std::move(record);
    return kept_->get();
  }
  return nullptr;
}

void TValueScan::FurtherLink(const std::string& url) {
  auto record = NewFoundRecord();
  record->URL = url;
  record->FoundURL = url;
  Found(std::move(record), false);
}

void TValueScan::WriteNoFollowMark() {
  if (kind_ != kKindHyperlink || !StrStartsWith(s_.CurrentEntry().Tag, "<a") || project_ == nullptr ||
      !s_.Settings()->LTNoFollow)
    return;
  size_t q = end_;
  while (s_.LowAt(q) == '"' || s_.LowAt(q) == '\'') ++q;
  Write(s_.OrigRange(end_, q));
  end_ = q;
  Write(" rel=\"nofollow\"");
}

void TValueScan::StripDefaultPage(std::string& link) const {
  if (!stripDefault_) return;
  const std::string& page = Params().DefaultPage;
  if (!page.empty() && StrEndsWith(link, page)) {
    link.resize(link.size() - page.size());
    if (link.empty()) link = "./";
  }
}

bool TValueScan::Prepare() {
  s_.ResolvedUrl.clear();                          // S1
  if (script_ && ValueStarts(" http://")) ++pos_;  // S2
  // S3: only the script rules and an applet's archive list read the
  // attribute's name; the values of other tags pass without the walk back.
  if (script_ || (s_.InArchiveList && kind_ == kKindApplet)) WordBefore(s_, BeforeValue(), false, attr_);
  if (s_.InArchiveList && kind_ == kKindApplet && attr_ == "code") s_.InArchiveList = false;
  if (script_ && ValueStarts("archive=") && attr_ == "othertags") {  // S4
    Write(s_.OrigRange(pos_, pos_ + 8));
    pos_ += 8;
    attr_ = "archive";
  }
  if (script_ && attr_ == "srv" && s_.Rec != nullptr && StrStartsWithNoCase(s_.Rec->URL, kMoviePageSitePrefix)) {  // S5
    s_.ServerPrefix = UrlWordAt(s_, pos_, true);
    if (!StrStartsWith(s_.ServerPrefix, "http://")) s_.ServerPrefix.clear();
  }
  if (script_) {  // S6
    const bool endsInSlash = StrEndsWith(Value(), "/");
    if (endsInSlash) {
      if (NextNonBlankIs(s_, end_, '+') || attr_ == "basehref" || attr_ == "codebase") {
        stripDefault_ = true;
      } else if (EqualsBefore()) {
        std::string second;
        SecondWordBefore(s_, BeforeValue(), true, second);
        stripDefault_ = second == "var" || attr_ == "iconpath" || TextAtEndStarts("');");
      } else {
        stripDefault_ = TextAtEndStarts("');");
      }
    }
    if (s_.CurrentEntry().Tag == "<span") stripDefault_ = true;
    std::string last;
    if (endsInSlash && EqualsBefore() && LastWordBefore(s_, BeforeValue(), last) && StrEndsWith(last, "path"))
      stripDefault_ = true;
  }
  queryGlue_ = script_ && (ValueStarts("?") || ValueStarts("@")) && PlusBefore();  // S7
  s_.CodeBaseAttr = script_ && EqualsBefore() && attr_ == "codebase";              // S8
  if (script_ && attr_ == "href") {                                                // S9
    std::string second;
    SecondWordBefore(s_, BeforeValue(), false, second);
    if (second == "base") {
      Write("./");
      pos_ = end_;
      return false;
    }
  }
  if (script_ && Value() == "/" && PlusBefore() && NextNonBlankIs(s_, end_, '+')) {  // S10
    Write(s_.OrigRange(pos_, end_));
    pos_ = end_;
    return false;
  }
  if (script_ && (attr_ == "regexp" || attr_ == "xmlns:xsl")) return false;             // S11
  if (script_ && PlusBefore() && end_ >= 4 && s_.LowRange(end_ - 4, end_) == ";js=") {  // S12
    Write(s_.OrigRange(pos_, end_));
    pos_ = end_;
    return false;
  }
  while (ValueStarts("&#xa;") || ValueStarts("&#xd;")) {  // S13
    pos_ += 5;
    while (pos_ < end_ && s_.LowAt(pos_) == ' ') ++pos_;
  }
  return true;
}

TValueClass TValueScan::Classify() {
  // The byte at the value's start, read from the text: one escaped form is
  // recognised from five bytes before it, whatever the value's length.
  if (kNonRelativeFirsts.find(s_.LowAt(pos_)) == std::string_view::npos) return TValueClass::kRelative;
  const std::string_view v = Value();
  if (script_ && StrStartsWith(v, "http%3a//")) return TValueClass::kAbsolute;
  if (StrStartsWith(v, "http://") || StrStartsWith(v, "http:\\\\")) {
    ReplaceInBothTexts(s_, pos_ + 5, "//");
    return TValueClass::kAbsolute;
  }
  if (script_ && StrStartsWith(v, "http:\\/\\/")) {
    ReplaceInBothTexts(s_, pos_ + 5, "////");
    form_ = TEscapeForm::kEscapedSlashes;
    return TValueClass::kAbsolute;
  }
  if (StrStartsWith(v, "//") || StrStartsWith(v, "file://") || StrStartsWith(v, "http&#58;&#47;&#47;"))
    return TValueClass::kAbsolute;
  if (StrStartsWith(v, "http:\\u002f\\u002f")) {
    form_ = TEscapeForm::kUnicodeSlashes;
    return TValueClass::kAbsolute;
  }
  if (script_ && pos_ >= 5 && StrStartsWith(s_.LowFrom(pos_ - 5), "http:\\x2f\\x2f")) {
    pos_ -= 5;
    form_ = TEscapeForm::kHexEscapes;
    return TValueClass::kAbsolute;
  }
  if (script_ && (StrStartsWith(v, "http:\\x2f\\x2f") || StrStartsWith(v, "http\\x3a\\x2f\\x2f"))) {
    form_ = TEscapeForm::kHexEscapes;
    return TValueClass::kAbsolute;
  }
  for (const std::string_view scheme : kAbsoluteSchemes)
    if (StrStartsWith(v, scheme)) return TValueClass::kAbsolute;
  if (StrStartsWith(v, "\\\\")) return TValueClass::kAbsolute;
  if (StrStartsWith(v, "\\u002f")) {
    form_ = TEscapeForm::kUnicodeSlashes;
    return TValueClass::kRootRelative;
  }
  if (StrStartsWith(v, "/") || StrStartsWith(v, "\\")) return TValueClass::kRootRelative;
  if (StrStartsWith(v, "http:/")) {
    pos_ += 5;
    return TValueClass::kRootRelative;
  }
  return TValueClass::kRelative;
}

TGetRec* TValueScan::Absolute() {
  auto record = NewFoundRecord();  // A1
  // The URL is made in the thread's room, as the link is below.
  const TValueTextsLease texts;
  std::string& url = texts->Target;
  if (form_ == TEscapeForm::kUnicodeSlashes)
    url = DecodeUnicodeSlashes(ValueAsDownloaded());
  else
    url.assign(s_.OrigRange(pos_, end_));
  // A2
  if (form_ == TEscapeForm::kEscapedSlashes) ReplaceAll(url, "\\/", "/", false);
  if (form_ == TEscapeForm::kHexEscapes) {
    ReplaceAll(url, "\\x2f", "/", true);
    ReplaceAll(url, "\\x3d", "=", true);
    ReplaceAll(url, "\\x3a", ":", true);
  }
  if (StrStartsWithNoCase(url, "http%3a//")) {
    url = "http://" + url.substr(9);
  } else if (StrStartsWith(url, "//")) {
    const bool secure = s_.Rec != nullptr && StrStartsWithNoCase(s_.Rec->URL, "https://");
    url.insert(0, secure ? "https:" : "http:");
  }
  if (script_) ReplaceAll(url, "\\u0026", "&amp;", false);
  if (StrStartsWithNoCase(url, kMusicDownloadScriptPrefix)) {
    const size_t path = url.find("path=/");
    if (path != std::string::npos) {
      const size_t from = path + 5;
      const size_t amp = url.find('&', from);
      if (amp != std::string::npos) url = std::string(kMusicDownloadHost) + url.substr(from, amp - from);
    }
  }
  if (s_.IsPlaylist && StrStartsWithNoCase(url, "http://") &&
      (StrEndsWith(url, "/") || StrEndsWith(url, ".asx") || StrEndsWith(url, "asf"))) {
    url = "mms" + url.substr(4);
  } else if (StrStartsWith(url, "\\\\")) {
    url.insert(0, "file://");
  }
  if (!s_.ArchiveSchemePrefix.empty()) ReplaceAll(url, "/http://", "/", true);
  record->FoundURL = url;
  if (StrStartsWithNoCase(url, "rtsp://") &&
      (StrEndsWithNoCase(url, ".rm?cloakport=8080,554,7070") || StrEndsWithNoCase(url, ".rm?cloakport=554,7070,8080")))
    url.resize(url.rfind('?'));
  record->URL = url;

  s_.LinkTaken = true;  // A3
  std::string& link = texts->Link;
  link = url;
  TGetRec* result = Found(std::move(record), true);

  if (!s_.Refiling) {  // A4
    if (StrStartsWith(s_.LastLinkUrl, "#")) {
      link = s_.LastLinkUrl;
    } else {
      if (script_ && !stripDefault_ && s_.LastLinkUrl.size() == link.size() + 1 && s_.LastLinkUrl.ends_with('/') &&
          s_.LastLinkUrl.starts_with(link))
        stripDefault_ = true;
      std::string& name = texts->Name;
      FileNameOf(s_.LastLinkUrl, name);
      if (s_.Rec != nullptr && s_.Rec->AbsoluteURLs) {
        link = project_ != nullptr ? s_.LastLinkUrl : name;
      } else {
        const std::string& last = s_.LastLinkUrl;
        if (last.size() > 10 && StrStartsWithNoCase(last, "file://") &&
            ((last[7] >= 'a' && last[7] <= 'z') || (last[7] >= 'A' && last[7] <= 'Z')) && last[8] == ':' &&
            last[9] == '/')
          name = "Local Files" + name.substr(std::min<size_t>(2, name.size()));
        Relative(name, link);
      }
    }
    if (kind_ == kKindHyperlink || kind_ == kKindFrame) s_.LastPageLocalLink = link;  // A5
    StripDefaultPage(link);
  }

  // A6
  if (s_.Refiling) {
    Write(s_.OrigRange(pos_, end_));
  } else if (s_.LastLinkUrl == kMenuVendorHome) {
    Write(s_.LastLinkUrl);
  } else if (project_ == nullptr) {
    Write(link);
  } else if (method_ == 2) {
    Write(s_.LastLinkUrl);
    WriteNoFollowMark();
  } else if (method_ == 0 || s_.LinkTaken) {
    Write(link);
  } else if (LocalFileExists(std::string(Value()))) {
    Write(link);
  } else {
    Write(s_.LastLinkUrl);
    WriteNoFollowMark();
  }
  pos_ = end_;  // A7
  return result;
}

TGetRec* TValueScan::RootRelative() {
  s_.LinkTaken = true;  // B1
  const TValueTextsLease texts;
  std::string& link = texts->Link;
  link.assign(s_.OrigRange(pos_, end_));
  if (script_ && StrStartsWith(link, "/") && s_.Rec != nullptr && StrEndsWithNoCase(s_.Rec->URL, "fasnav_nav.js") &&
      s_.AltDir.size() >= s_.AltHost.size()) {
    std::string lowerDir = s_.AltDir;
    for (char& c : lowerDir) c = foundation::LowerAsciiChar(c);
    if (StrStartsWithNoCase(s_.AltHost + link, lowerDir)) {
      link.erase(0, std::min(link.size(), s_.AltDir.size() - s_.AltHost.size()));
      if (link.empty()) link = "./";
    }
  }
  if (!(s_.SourceIsPrimary || s_.DeleteTemp || method_ == 2)) LocalNameToUrl(link);  // B2

  std::string path;  // B3
  if (form_ == TEscapeForm::kUnicodeSlashes) {
    path = DecodeUnicodeSlashes(ValueAsDownloaded());
    if (StrEndsWithNoCase(path, "%3d%3d")) {
      path.resize(path.size() - 3);
      path += '=';
    }
  } else {
    path = ValueAsDownloaded();
  }
  if (script_) ReplaceAll(path, "\\u0026", "&amp;", false);
  path = ForwardSlashes(path);
  auto record = NewFoundRecord();
  if (!s_.BaseHref.empty())
    JoinInto(record->URL, {s_.BaseServer, path});
  else if (!s_.ArchiveSchemePrefix.empty())
    JoinInto(record->URL, {s_.ArchiveSchemePrefix, path});
  else
    JoinInto(record->URL, {s_.PageServer, path});
  record->FoundURL = record->URL;
  TGetRec* result = Found(std::move(record), true);  // B4

  if (!s_.Refiling) {  // B5
    if (StrStartsWith(s_.LastLinkUrl, "#")) {
      link = s_.LastLinkUrl;
    } else {
      std::string& name = texts->Name;
      FileNameOf(s_.LastLinkUrl, name);
      const bool drive = name.size() >= 4 &&
                         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':' &&
                         (name[2] == '/' || name[2] == '\\');
      if (drive)
        link = name;
      else if (s_.Rec != nullptr && s_.Rec->AbsoluteURLs)
        link = project_ != nullptr ? s_.LastLinkUrl : name;
      else
        Relative(name, link);
    }
    if (kind_ == kKindHyperlink || kind_ == kKindFrame) s_.LastPageLocalLink = link;  // B6
    StripDefaultPage(link);
  }

  // B7
  if (s_.Refiling) {
    Write(s_.OrigRange(pos_, end_));
  } else if (project_ == nullptr) {
    Write(link);
  } else if (method_ == 2) {
    Write(s_.OrigRange(pos_, end_));
  } else if (method_ == 0 || s_.LinkTaken) {
    Write(link);
  } else if (LocalFileExists(s_.PageServer + std::string(Value()))) {
    Write(link);
  } else {
    Write(s_.LastLinkUrl);
    WriteNoFollowMark();
  }
  pos_ = end_;  // B8
  return result;
}

TGetRec* TValueScan::RelativeValue() {
  s_.LinkTaken = false;  // R1
  bool nonHttp = false;
  if (ValueStarts("http:") && s_.LowAt(pos_ + 5) != '/') pos_ = std::min(pos_ + 5, end_);
  ClimbOut(s_, pos_, end_);  // R2

  TGetRec* result = nullptr;
  const TValueTextsLease texts;
  std::string& link = texts->Link;
  std::string& target = texts->Target;
  link.clear();
  target.clear();
  // The main link's URL as translated below: `target`, or the state's last
  // link URL itself where nothing changes it (no copy a link).
  const std::string* targetText = &target;
  if (!ValueStarts("#")) {                                         // R3
    JoinInto(link, {s_.PendingPrefix, s_.OrigRange(pos_, end_)});  // R4
    s_.PendingPrefix.clear();
    if (s_.InOverflowFolder && StrStartsWith(link, "../")) link.insert(0, "../");
    // An address of another scheme is not a local name: reading it back as
    // one would turn the "@" of an e-mail address into "?".
    const bool otherScheme = MayOpenOtherScheme(link) && StrStartsWithAnyNoCase(link, kNonHttpSchemes);
    if (!otherScheme && !(s_.SourceIsPrimary || s_.DeleteTemp || method_ == 2)) LocalNameToUrl(link);

    if (otherScheme) {  // R5
      nonHttp = true;
      if (project_ != nullptr) {
        if (project_->OnLinkFound && s_.Rec != nullptr) project_->OnLinkFound(*s_.Rec, link);
        if (StrStartsWithNoCase(link, "mailto:") && project_->Emails != nullptr) project_->Emails->Add(link.substr(7));
      }
    } else {
      s_.LinkTaken = true;  // R6
      if (!link.empty() && (link.back() | 0x20) == 's' && StrEndsWithNoCase(link, ".class")) s_.LastClassLink = link;
      if (script_ && !s_.LastCodeBase.empty() && link.find(".swf") != std::string::npos) s_.LastCodeBase.clear();

      auto record = NewFoundRecord();
      std::string secondWord;
      if (script_ && !s_.ServerPrefix.empty() && SecondWordBefore(s_, BeforeValue(), true, secondWord) &&
          secondWord == "file") {
        record->URL = s_.ServerPrefix + attr_ + ":" + link;
      } else if (script_ && !s_.LastCodeBase.empty() && !queryGlue_) {
        JoinInto(record->URL, {s_.LastCodeBase, link});
        s_.LastCodeBase.clear();
      } else if ((s_.ScriptBaseIsReferer || s_.IsXml) && !s_.IsWml && !s_.AltScheme.empty()) {
        JoinInto(record->URL, {s_.AltScheme, s_.AltDir, link});
      } else if (!s_.BaseHref.empty()) {
        JoinInto(record->URL, {link.starts_with('?') ? s_.BaseHrefFull : s_.BaseHref, link});
      } else if (s_.UseCodeBaseUrl && !s_.CodeBaseUrl.empty()) {
        if (kind_ == kKindApplet && (link == ".." || StrStartsWith(link, "../"))) {
          record->URL = link;
          if (WordBeforeIs(s_, BeforeValue(), "codebase", false)) s_.CodeBaseLocalName = s_.PageDir + link;
        } else {
          record->URL = s_.CodeBaseUrl + link;
        }
        s_.AlsoCodeBaseLink = false;
      } else if (link.starts_with('?') && s_.Rec != nullptr && project_ != nullptr) {
        record->URL = s_.Rec->URL.substr(0, s_.Rec->URL.find('?')) + link;
      } else if (kind_ == kKindApplet && s_.CodeBase == "..") {
        record->URL = s_.PageScheme + s_.PageDir + "../" + link;
      } else {
        JoinInto(record->URL, {s_.PageScheme, s_.PageDir, link});
      }
      if (script_) ReplaceAll(record->URL, "\\u0026", "&amp;", false);
      record->FoundURL = record->URL;
      result = Found(std::move(record), true);

      DropDoubledHttps(s_.LastLinkUrl);
      if (link == "." && kind_ == kKindApplet)
        target = ".";
      else if (project_ == nullptr)
        target = s_.LastLinkUrl;
      else
        targetText = &s_.LastLinkUrl;

      // Further links of the same value; they must not disturb the main
      // link's translation, so its URL is kept aside while they are made.
      // Only script values look for a "/".
      const size_t slash = script_ ? link.find('/') : std::string::npos;
      const bool further = (kind_ == kKindParam && !s_.CodeBaseUrl.empty()) || (script_ && slash != std::string::npos);
      std::string& mainLink = texts->MainLink;
      if (further) mainLink = s_.LastLinkUrl;
      if (kind_ == kKindParam && !s_.CodeBaseUrl.empty()) {
        if (s_.UseCodeBaseUrl) FurtherLink(s_.PageScheme + s_.PageDir + link);
        if (s_.AlsoCodeBaseLink) FurtherLink(s_.CodeBaseUrl + link);
      }
      if (script_ && slash != std::string::npos) {
        const std::string_view host =
            std::string_view(link).substr(std::min<size_t>(1, slash), slash > 0 ? slash - 1 : 0);
        int dots = 0;
        bool query = false;
        for (size_t i = 0; i < host.size(); ++i) {
          if (host[i] == '?' || host[i] == '@') query = true;
          const char previous = i > 0 ? host[i - 1] : link[0];
          if (host[i] == '.' && previous != '.') ++dots;
        }
        if (!query && dots > 1) FurtherLink("http://" + link);
        if (StrEndsWith(s_.PageDir, "/" + link.substr(0, slash + 1)))
          FurtherLink(s_.PageScheme + s_.PageDir + link.substr(slash + 1));
      }
      if (further) s_.LastLinkUrl = mainLink;
    }
  }

  std::string& name = texts->Name;
  name.clear();
  if (!nonHttp) {  // R7
    if (kind_ == kKindApplet && *targetText == "..") {
      link = "..";
    } else {
      if (project_ == nullptr) {
        const size_t query = target.find('?');
        const size_t up = target.find("/../");
        if (up != std::string::npos && (query == std::string::npos || up < query)) {
          const size_t segment = up == 0 ? std::string::npos : target.rfind('/', up - 1);
          if (segment != std::string::npos) {
            target.erase(segment, up + 3 - segment);
            if (StrStartsWithNoCase(target, "https://")) {
              if (target.compare(8, 6, "https?") == 0)
                target.erase(8, 6);
              else
                target.erase(4, 1);
            }
          }
        }
      }
      FileNameOf(*targetText, name);
      if (s_.Rec != nullptr && s_.Rec->AbsoluteURLs)
        link = project_ != nullptr ? s_.LastLinkUrl : name;
      else if (kind_ == kKindApplet && WordBeforeIs(s_, BeforeValue(), "codebase", false))
        Relative(s_.CodeBaseLocalName, link);
      else if (!s_.UseCodeBaseUrl && !name.starts_with("../"))
        Relative(name, link);
    }
  }

  // R8
  if (const size_t p = link.find("ccPlayer.swf@ccVideoName"); p != std::string::npos) link[p + 12] = '?';
  if (kind_ == kKindHyperlink || kind_ == kKindFrame) s_.LastPageLocalLink = link;
  StripDefaultPage(link);
  if (link.ends_with("lightbox2.03.3/js/scriptaculous.js@load=effects"))
    for (char& c : link)
      if (c == '@') c = '?';

  if (queryGlue_) {  // R9
    size_t at = link.find('@');
    if (at != std::string::npos) {
      for (const std::string_view folder : kSchemeFolders) {
        if (at + 1 >= folder.size() && std::string_view(link).substr(at + 1 - folder.size(), folder.size()) == folder) {
          const size_t next = link.find('@', at + 1);
          const size_t question = link.find('?', at + 1);
          if (next != std::string::npos)
            at = next;
          else if (question != std::string::npos)
            at = question;
          break;
        }
      }
      link.erase(0, at);
      if (StrStartsWith(link, "?")) link[0] = '@';
    }
  }

  // R10
  if (*targetText == "." && kind_ == kKindApplet) link = ".";
  const bool fragment = ValueStarts("#");
  if (s_.Refiling && !fragment) {
    Write("../");
    Write(s_.OrigRange(pos_, end_));
  } else {
    const bool check = project_ != nullptr && method_ == 1 && !nonHttp && !fragment && !s_.LinkTaken;
    bool written = false;
    if (check) {
      const std::string dir = !s_.BaseHref.empty() ? s_.BaseScheme + s_.BaseDir : s_.PageScheme + s_.PageDir;
      if (LocalFileExists(dir + std::string(Value()))) {
        Write(link);
        written = true;
      } else {
        Write(dir);
      }
    }
    if (!written) {
      if ((kind_ == kKindApplet && WordBeforeIs(s_, BeforeValue(), "code", false)) || nonHttp || fragment ||
          method_ == 2 || (method_ != 0 && !s_.LinkTaken)) {
        Write(s_.OrigRange(pos_, end_));
      } else {
        if (s_.MovedIntoFolder) Write("../");
        if (!s_.ValueWritten) Write(link);
      }
    }
    if (check) WriteNoFollowMark();
  }
  s_.ValueWritten = false;  // R11
  pos_ = end_;
  return result;
}

TGetRec* TValueScan::Run() {
  if (end_ == kNoPos || end_ < pos_) end_ = pos_;
  end_ = std::min(end_, s_.LowText.size());
  if (!Prepare()) return nullptr;
  switch (Classify()) {
    case TValueClass::kAbsolute:
      return Absolute();
    case TValueClass::kRootRelative:
      return RootRelative();
    case TValueClass::kRelative:
      break;
  }
  return RelativeValue();
}

}  // namespace

TGetRec* ScanAttrValue(TDocParseState& state, size_t& pos, size_t valueEnd, bool isScript, bool scriptFile,
                       bool noPageGuess, bool keepRecord, std::unique_ptr<TGetRec>* kept) {
  if (pos == kNoPos || pos > state.LowText.size()) return nullptr;
  TValueScan scan(state, pos, valueEnd, isScript, scriptFile, noPageGuess, keepRecord, kept);
  return scan.Run();
}

namespace {

// The bytes a name-neutral fragment may hold.
constexpr std::array<bool, 256> kNeutralFragmentBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c)
    bytes[static_cast<size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  return bytes;
}();

// Whether every byte of `text` may stand in a name-neutral fragment. Every
// link to a place in a page asks this of its fragment: sixteen bytes a step
// (a letter is a byte that a set 0x20 bit makes "a" to "z"; the last block
// overlapping the one before), a shorter text by one table lookup a byte,
// the answers gathered without a branch.
bool AllNeutral(std::string_view text) {
  using foundation::TByteBlock;
  constexpr size_t kBlock = sizeof(TByteBlock);
  if (text.size() < kBlock) {
    bool neutral = true;
    for (const char c : text) neutral &= kNeutralFragmentBytes[static_cast<unsigned char>(c)];
    return neutral;
  }
  const auto splat = [](char c) { return TByteBlock{} + static_cast<unsigned char>(c); };
  const auto blockNeutral = [&](size_t at) {
    TByteBlock here;
    std::memcpy(&here, text.data() + at, kBlock);
    const TByteBlock lower = here | splat(0x20);
    const auto ok = ((lower - splat('a')) < splat(26)) | ((here - splat('0')) < splat(10)) | (here == splat('.')) |
                    (here == splat('_')) | (here == splat('-'));
    return foundation::BitsOf(ok) == 0xFFFFU;
  };
  size_t at = 0;
  for (; at + kBlock <= text.size(); at += kBlock)
    if (!blockNeutral(at)) return false;
  return at == text.size() || blockNeutral(text.size() - kBlock);
}

}  // namespace

std::string_view NameNeutralFragment(std::string_view url) {
  const size_t hash = url.find('#');
  if (hash == std::string_view::npos || hash + 1 == url.size()) return {};
  // "http://" or "https://" in any case, read in place: every link's name
  // asks.
  const auto lowAt = [url](size_t i) { return foundation::LowerAsciiChar(url[i]); };
  if (hash < 7 || lowAt(0) != 'h' || lowAt(1) != 't' || lowAt(2) != 't' || lowAt(3) != 'p') return {};
  const size_t colon = lowAt(4) == 's' ? 5 : 4;
  if (url[colon] != ':' || url[colon + 1] != '/' || url[colon + 2] != '/') return {};
  const std::string_view page = url.substr(0, hash);
  if (page.find('=') != std::string_view::npos) return {};
  // The page's last three bytes (the scheme's among them) hold no "%" or "_".
  for (size_t i = page.size() - 3; i < page.size(); ++i)
    if (page[i] == '%' || page[i] == '_') return {};
  const std::string_view rest = url.substr(hash + 1);
  return AllNeutral(rest) ? rest : std::string_view();
}

void ClimbOut(TDocParseState& state, size_t& pos, size_t valueEnd) {
  // Both kinds of groups begin with a dot: most values begin otherwise.
  if (state.LowAt(pos) != '.') return;
  valueEnd = std::min(valueEnd, state.LowText.size());
  // "..\" groups at the start become "../" in both texts.
  size_t p = pos;
  while (p + 3 <= valueEnd && state.LowRange(p, p + 3) == "..\\") {
    ReplaceInBothTexts(state, p, "../");
    p += 3;
  }
  size_t groups = 0;
  for (p = pos; p + 3 <= valueEnd && state.LowRange(p, p + 3) == "../"; p += 3) ++groups;
  if (groups == 0) return;
  int64_t depth = 0;
  if (state.UseAltLocalName)
    depth = state.RefererDepth;
  else if (!state.BaseHref.empty())
    depth = state.BaseDepth;
  else if (state.Rec != nullptr)
    depth = state.Rec->Depth;
  const auto n = static_cast<int64_t>(groups);
  if (depth > n) return;

  if (n == depth && !state.DeleteTemp && !state.SourceIsPrimary) {
    std::string rest(state.OrigRange(pos + 3 * groups, valueEnd));
    std::string found = rest;
    if (IsHashName(rest) && FindUrlByFileName(found, state.UrlTable)) {
      state.ResolvedUrl = found;
    } else {
      std::string scheme = "http://";
      for (const auto& [folder, name] : {std::pair<std::string_view, std::string_view>{"ftp@", "ftp://"},
                                         {"https@", "https://"},
                                         {"mms@", "mms://"},
                                         {"rtsp@", "rtsp://"},
                                         {"flex@", "flex://"},
                                         {"pnm@", "pnm://"}}) {
        if (StrStartsWithNoCase(rest, folder)) {
          rest.erase(0, folder.size());
          scheme = name;
          break;
        }
      }
      const size_t segmentEnd = std::min(rest.find_first_of("/\\"), rest.size());
      int dots = 0;
      for (size_t i = 0; i < segmentEnd; ++i) {
        if (rest[i] == '+') rest[i] = ':';
        if (rest[i] == '.') ++dots;
      }
      if (dots > 1 || (dots == 1 && segmentEnd < rest.size())) {
        state.ResolvedUrl = scheme + rest;
        LocalNameToUrl(state.ResolvedUrl);
      }
    }
  }
  if (state.SourceIsPrimary || n > depth) {
    // Only the surplus groups go: never more than the groups themselves.
    const int64_t drop = std::min<int64_t>(n + 1 - depth, n);
    pos += static_cast<size_t>(3 * drop);
  }
}

}  // namespace vt::engine
