// The script-block extractor: the rules a script block or event-handler value
// goes through before its strings are scanned. In-place edits keep the
// length of the text, so LowText and OrigText stay at the same offsets.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "engine/admission/site_values.h"
#include "engine/admission/url_text.h"
#include "engine/document/document_processor.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/links/html_scanner.h"
#include "engine/model/get_rec.h"
#include "engine/scripts/script_engine_pass.h"
#include "engine/scripts/script_links.h"
#include "engine/scripts/script_strings.h"

namespace vt::engine {

namespace {

// The video pages of the company site take their script strings below this
// folder.
constexpr std::string_view kCompanyVideoCall = "videowin('";
constexpr std::string_view kCompanyVideoFolder = "../LookUpBNCTVSmall/";

// A script that builds its address from a protocol variable reads as an http
// address once the variable is blanked out (same length).
constexpr std::string_view kProtocolVariable = "' + myprotocol + '://";
constexpr std::string_view kProtocolFixed = "' +          'http://";
static_assert(kProtocolVariable.size() == kProtocolFixed.size());

constexpr std::string_view kArchivedLine = "// file archived on";
constexpr std::string_view kMenuBuilderMark = "var awmimagespath='/awmdata';";
constexpr int kMenuBuilderLibraries = 8;

constexpr std::string_view kPrintAllPagesCall = " jopenprintallpageswindow('";
constexpr std::string_view kSetAndSubmitCall = "jsetandsub('";
constexpr std::string_view kOrganisationKey = "?org_pk=";
constexpr std::string_view kOrganisationSearchPost = "LinkPage=&PageType=Search&";

bool BeginsNoCaseAt(const TDocParseState& state, size_t p, size_t end, std::string_view text) {
  return state.LowRange(p, end).starts_with(text);
}

void AddScriptLink(TDocParseState& state, std::string url, bool scriptFile, std::string postData = {},
                   bool nameFromPost = false) {
  auto link = std::make_unique<TGetRec>();
  link->URL = std::move(url);
  link->PostData = std::move(postData);
  link->FNameFromPost = nameFromPost;
  AddFoundLink(state, link, true, scriptFile, false, false, false);
}

// Every protocol variable of the block turned into "http://".
void FixProtocolVariable(TDocParseState& state, size_t from, size_t end) {
  for (size_t at = state.LowRange(from, end).find(kProtocolVariable); at != std::string_view::npos;
       at = state.LowRange(from, end).find(kProtocolVariable)) {
    ReplaceInBothTexts(state, from + at, kProtocolFixed);
    from += at + kProtocolFixed.size();
  }
}

// The saved page must not run an advertising script: its tag becomes
// "<acript" in the copy while the scan still reads "<script".
void NeutraliseAdScript(TDocParseState& state, size_t from, size_t end) {
  const std::string_view block = state.LowRange(from, end);
  if (!block.starts_with("<script")) return;
  for (const std::string_view host : kAdScriptHosts) {
    if (block.find(host) != std::string_view::npos) {
      state.OrigText[from + 1] = 'a';
      return;
    }
  }
}

// The banner an archive appends to a script is commented out from its
// "// file archived on" line on.
void CommentArchiveBanner(TDocParseState& state, size_t from, size_t end) {
  const std::string_view block = state.LowRange(from, end);
  const size_t at = block.find(kArchivedLine);
  if (at != std::string_view::npos && block.find(kWebArchiveScriptBanner) != std::string_view::npos)
    ReplaceInBothTexts(state, from + at, "/*");
}

void SkipConversionCall(TDocParseState& state, size_t from, size_t end) {
  if ((ScriptSiteMarks(state) & kConversionPage) == 0) return;
  const size_t at = state.LowRange(from, end).find(kConversionCall);
  if (at != std::string_view::npos) ReplaceInBothTexts(state, from + at, "//");
}

void AddMenuBuilderLibraries(TDocParseState& state, size_t from, size_t end) {
  if (state.LowRange(from, end).find(kMenuBuilderMark) == std::string_view::npos) return;
  const std::string server = state.BaseHref.empty() ? state.PageServer : state.BaseServer;
  for (int n = 0; n < kMenuBuilderLibraries; ++n)
    AddScriptLink(state, server + "/awmdata/awmlib" + std::to_string(n) + ".js", true);
}

// The page address a first argument of the regulator site's calls names.
std::string RegulatorUrl(const TDocParseState& state, const std::string& path) {
  return (path.starts_with('/') ? state.PageServer : state.PageScheme + state.PageDir) + path;
}

void RegulatorSiteRules(TDocParseState& state, size_t from, size_t end) {
  const uint32_t marks = ScriptSiteMarks(state);
  if ((marks & kRegulatorPage) == 0) return;
  const std::string_view low = state.LowRange(from, end);
  const std::string_view orig = state.OrigRange(from, end);
  if (low.starts_with(kPrintAllPagesCall)) {
    size_t p = kPrintAllPagesCall.size();
    std::string url = RegulatorUrl(state, QuotedArg(orig, p));
    const size_t key = low.find(kOrganisationKey);
    if (key != std::string_view::npos) {
      size_t q = key;
      while (q < orig.size() && orig[q] != '\'' && orig[q] != '"') ++q;
      url.append(orig.substr(key, q - key));
    }
    AddScriptLink(state, std::move(url), false);
  } else if (low.starts_with(kSetAndSubmitCall)) {
    size_t p = kSetAndSubmitCall.size();
    const std::string url = RegulatorUrl(state, QuotedArg(orig, p));
    std::string post = (marks & kRegulatorOrgSearch) != 0 ? std::string(kOrganisationSearchPost) : "";
    while (p < orig.size() && (orig[p] == ' ' || orig[p] == '\'' || orig[p] == '"' || orig[p] == ',')) ++p;
    std::array<std::string, 3> args;
    if (p < orig.size() && orig[p] != ')') {
      for (std::string& arg : args) {
        arg = QuotedArg(orig, p);
        for (const char c : {'\'', ' ', ',', ' ', '\''}) {
          if (p < orig.size() && orig[p] == c) ++p;
        }
      }
    }
    if (!args[0].empty()) post += "ORG_PK=" + args[0];
    post += "&STATE_CD=" + args[1] + "&TOTAL_DRPS=" + args[2];
    AddScriptLink(state, url, false, std::move(post), true);
  }
}

// The shortcut for a tag of plain attributes ("<span class=\"pre\">", the
// most common block) from blockStart: it holds no text a rule below looks
// for, as each such text holds a single quote, a slash, a dot, a bracket or
// a parenthesis, or the rule reads only a block opening "<script". Only a
// site that always runs the engine does anything with such a tag.
bool LeavesPlainTag(const TDocParseState& state, bool siteForce, size_t blockStart, size_t end) {
  return !BeginsNoCaseAt(state, blockStart, end, "<script") && (ScriptSiteMarks(state) & kEngineAlways) == 0 &&
         ScanLeavesPlainTag(state, siteForce, blockStart);
}

// ScanScriptBlock's plain-tag shortcut on its own, for the tag loop to ask
// before the call through the hook.
bool PassOverPlainTag(TDocParseState& state) {
  if (state.TagIndex < 0 || state.TagIndex >= kTagCount || state.TextEnd == kNoPos) return false;
  const TTagEntry& entry = state.TagTable[static_cast<size_t>(state.TagIndex)];
  if (entry.Tag.starts_with("on")) return false;
  CopyUpTo(state, entry.Pos);
  // A block opening with the company video call is not a tag, so the site
  // rule that call forces cannot apply.
  const size_t blockStart = state.ScanPos;
  if (!LeavesPlainTag(state, false, blockStart, std::max(state.TextEnd, blockStart))) return false;
  state.LastCodeBase.clear();
  return true;
}

}  // namespace

void ScanScriptBlock(TDocParseState& state) {
  if (state.TagIndex < 0 || state.TagIndex >= kTagCount) return;
  TTagEntry& entry = state.TagTable[static_cast<size_t>(state.TagIndex)];
  const bool endWasSet = state.TextEnd != kNoPos;
  if (!endWasSet) state.TextEnd = state.DocLen;
  // Of an event handler only the value is the script.
  if (entry.Tag.starts_with("on")) {
    size_t value = entry.Pos;
    if (ValueBounds(state, value, false) != kNoPos && value <= state.TextEnd) entry.Pos = value;
  }
  CopyUpTo(state, entry.Pos);
  const size_t blockStart = state.ScanPos;
  const size_t end = std::max(state.TextEnd, blockStart);
  size_t scriptTagEnd = kNoPos;
  if (entry.Kind == kKindScriptBlock && !state.ScriptBaseIsReferer) {
    const size_t close = state.LowText.find('>', blockStart);
    if (close != std::string::npos) scriptTagEnd = close;
  }
  bool siteForce = false;
  if (BeginsNoCaseAt(state, blockStart, end, kCompanyVideoCall) &&
      FindNoCase(state.Rec->URL, kCompanyVideoHost) != std::string::npos) {
    siteForce = true;
    state.PendingPrefix = kCompanyVideoFolder;
  }
  if (LeavesPlainTag(state, siteForce, blockStart, end)) {
    if (!endWasSet) state.TextEnd = kNoPos;
    state.LastCodeBase.clear();
    return;
  }
  if (UnescapeScriptBlock(state, blockStart, end)) {
    // The tag loop reads the decoded HTML as page text.
    state.TextEnd = state.ScanPos;
    return;
  }
  FixProtocolVariable(state, blockStart, end);
  NeutraliseAdScript(state, blockStart, end);
  CommentArchiveBanner(state, blockStart, end);
  SkipConversionCall(state, blockStart, end);
  AddMenuBuilderLibraries(state, blockStart, end);
  RegulatorSiteRules(state, blockStart, end);
  if (EngineWanted(state, state.LowRange(blockStart, end))) {
    size_t p = blockStart;
    EnginePass(state, state.OrigText, p, end, true);
  }
  ScanScriptStrings(state, siteForce, blockStart, scriptTagEnd);
  if (!endWasSet) state.TextEnd = kNoPos;
  state.LastCodeBase.clear();
}

void InstallScriptExtractors() {
  SetExtractor(
      TExtractor::kScript,
      [](TDocParseState& state, std::string&) {
        ScanScriptBlock(state);
        return true;
      },
      PassOverPlainTag);
  SetExtractor(TExtractor::kFlashVars, [](TDocParseState& state, std::string&) {
    ScanParamValue(state);
    return true;
  });
  FoundLinkHandlers().ParseScriptFile = ParseScriptFile;
}

}  // namespace vt::engine
