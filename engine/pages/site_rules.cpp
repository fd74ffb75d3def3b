#include "engine/pages/site_rules.h"

#include <charconv>
#include <memory>

#include "engine/admission/site_values.h"
#include "engine/admission/url_text.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/pages/page_elements.h"
#include "foundation/text/byte_blocks.h"
#include "foundation/text/encoding.h"
#include "foundation/text/string_scan.h"

namespace vt::engine {

namespace {

using foundation::StrStartsWithNoCase;

// The searches of the rules run from ScanPos to TextEnd.
size_t RuleEnd(const TDocParseState& state) {
  return std::min(state.TextEnd, state.DocLen);
}

size_t FindFrom(const TDocParseState& state, std::string_view what, size_t from) {
  const size_t end = RuleEnd(state);
  if (from == kNoPos || from >= end || what.size() > end - from) return kNoPos;
  const size_t found = state.LowRange(from, end).find(what);
  return found == std::string_view::npos ? kNoPos : from + found;
}

size_t LastBefore(const TDocParseState& state, std::string_view what, size_t before) {
  if (before == kNoPos || before <= state.ScanPos) return kNoPos;
  const size_t found = state.LowRange(state.ScanPos, before).rfind(what);
  return found == std::string_view::npos ? kNoPos : state.ScanPos + found;
}

void FoundLink(TDocParseState& state, const std::string& url, TFTRec* group, bool mediaLink) {
  auto link = std::make_unique<TGetRec>();
  link->URL = url;
  link->PFT = group;
  link->MediaLink = mediaLink;
  AddFoundLink(state, link, false, false, false, false, false);
}

const std::string& PageUrl(const TDocParseState& state) {
  static const std::string none;
  return state.Rec != nullptr ? state.Rec->URL : none;
}

bool UrlContains(const TDocParseState& state, std::string_view host) {
  return FindNoCase(PageUrl(state), host) != std::string::npos;
}

// 1. The video-search service names its video file, percent-encoded, in the
// "&videourl" parameter of its pages.
void VideoSearchLink(TDocParseState& state) {
  const std::string& url = PageUrl(state);
  bool listed = false;
  for (std::string_view prefix : kVideoSearchPagePrefixes) listed = listed || StrStartsWithNoCase(url, prefix);
  if (!listed) return;
  const size_t parameter = FindFrom(state, "&videourl", state.ScanPos);
  const size_t http = FindFrom(state, "http", parameter);
  const size_t end = FindFrom(state, "&", http);
  if (end == kNoPos) return;
  const std::string_view encoded = state.OrigRange(http, end);
  if (!StrStartsWithNoCase(encoded, kVideoSearchServerEncoded)) return;
  FoundLink(state, foundation::UrlPercentDecode(encoded), nullptr, false);
}

// The script tags three rules edit, in one walk over the page's "<script"
// places. Their order stays as if each rule had searched the whole page in
// turn (map tags, then analytics, then the tracker): an edit only touches
// its own tag and, for an analytics script, the "</script>" closing it, so
// the rules of one place decide in that order and an edit can only change
// what a later place reads.
// - The first two tags that load the map service's interface read "<gcript".
// - An analytics script (a tracker marker within 100 bytes of its
//   "<script " tag) becomes a comment from its tag to its end tag.
// - The first tracker script left whole reads "<acript".
void EditScriptTags(TDocParseState& state) {
  static constexpr std::string_view kAnalyticsMarkers[] = {"var gajshost = ", "var pagetracker = _gat.", "_gaq.push(["};
  static constexpr std::string_view kTrackerScript =
      "<script language=\"javascript\" type=\"text/javascript\" src=\"/js/_tracker.js\"></script>";
  static_assert(kMapServiceScriptTag.starts_with("<script "));
  const size_t end = RuleEnd(state);
  // Edits keep the length: the view follows them.
  const std::string_view low = state.LowRange(0, end);
  int maps = 0;
  bool tracker = false;
  for (size_t tag = foundation::FindWord(low, state.ScanPos, "<script"); tag != std::string_view::npos;
       tag = foundation::FindWord(low, tag + 1, "<script")) {
    const std::string_view at = low.substr(tag);
    if (maps < 2 && at.starts_with(kMapServiceScriptTag)) {
      ReplaceInBothTexts(state, tag + 1, "g");
      ++maps;
      continue;
    }
    if (!at.starts_with("<script ")) continue;
    const std::string_view head = at.substr(0, 100);
    bool analytics = false;
    for (std::string_view marker : kAnalyticsMarkers)
      analytics = analytics || head.find(marker) != std::string_view::npos;
    if (analytics) {
      ReplaceInBothTexts(state, tag + 1, "!--");
      const size_t close = FindFrom(state, "</script>", tag);
      if (close != kNoPos) ReplaceInBothTexts(state, close + 6, "--");
    } else if (!tracker && at.starts_with(kTrackerScript)) {
      ReplaceInBothTexts(state, tag + 1, "a");
      tracker = true;
    }
  }
}

// 7.2 to 7.4: a video site's player region gets the page's own player.
void ReplacePlayers(TDocParseState& state) {
  if (UrlContains(state, kNewsChannelHost)) {
    const size_t click = FindFrom(state, "onclick=\"s_objectid='/video/?", state.ScanPos);
    if (click == kNoPos) return;
    state.PlayerStart = LastBefore(state, "<a", click);
    state.PlayerEnd = FindFrom(state, "</script>", click);
    EmbedVideoPlayer(state, " width=\"640\" height=\"360\"");
    return;
  }
  if (!UrlContains(state, kVideoSharingHost)) {
    if (!UrlContains(state, kSecondVideoHost)) return;
    size_t start = FindFrom(state, "<div style=\"display:none\" id=\"video_player\">", state.ScanPos);
    if (start == kNoPos) start = FindFrom(state, "<object", state.ScanPos);
    if (start == kNoPos) return;
    state.PlayerStart = start;
    state.PlayerEnd = FindFrom(state, "</script>", start);
    if (state.PlayerEnd == kNoPos) return;
    // This site's player has a fixed size and a longer file parameter.
    ReplacePlayerRegion(state, [](const std::string& link) {
      const std::string q = link + "_qvvt6extractvideo=" + foundation::Base64Encode("<video url=");
      return "<OBJECT width=\"450\" height=\"338\" >\r\n<PARAM name=\"movie\" value=\"QuorvaneFLVPlayer.swf\">"
             "</PARAM><PARAM name=\"FlashVars\" value=\"fn=" +
             q +
             "&flvskin=QuorvaneFLVSkin.swf\" /><EMBED src=\"QuorvaneFLVPlayer.swf\" width=\"450\" height=\"338\" "
             "type=\"application/x-shockwave-flash\" FlashVars=\"fn=" +
             q + "&flvskin=QuorvaneFLVSkin.swf\"></EMBED></OBJECT>";
    });
    return;
  }
  const size_t swf = FindFrom(state, "var swfhtml = (isie) ? \"<object", state.ScanPos);
  if (swf == kNoPos) return;
  const size_t div = LastBefore(state, "<div id=\"staged-player\">", swf);
  const size_t function = FindFrom(state, kVideoSharingUpgradeFunction, state.ScanPos);
  const size_t script = function == kNoPos ? kNoPos : LastBefore(state, "<script", function);
  if (div != kNoPos && script != kNoPos && div < script && script >= 3) {
    ReplaceInBothTexts(state, div + 1, "!--");
    ReplaceInBothTexts(state, script - 3, "-->");
  }
  state.PlayerStart = LastBefore(state, "<script>", swf);
  state.PlayerEnd = FindFrom(state, "</script>", swf);
  EmbedVideoPlayer(state, "");
}

}  // namespace

std::string VideoPageToFlvUrl(std::string_view pageUrl, std::string_view alphabet) {
  bool listed = false;
  for (std::string_view prefix : kNumberedVideoPrefixes) listed = listed || StrStartsWithNoCase(pageUrl, prefix);
  if (!listed || alphabet.size() < 36) return {};
  const std::string_view digits = pageUrl.substr(pageUrl.rfind('/') + 1);
  uint64_t number = 0;
  const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || last != digits.data() + digits.size() || number == 0) return {};
  auto padded = [](uint64_t value) {
    std::string text = std::to_string(value);
    if (text.size() < 7) text.insert(0, 7 - text.size(), '0');
    return text;
  };
  const std::string folder = padded(number / 1000);
  const std::string item = padded(number);
  uint64_t weighted = 0;
  for (size_t i = 0; i < item.size(); ++i) weighted += (i + 1) * static_cast<uint64_t>(item[i] - '0');
  uint64_t s = 0;
  for (const char c : std::to_string(weighted)) s += static_cast<uint64_t>(c - '0');
  std::string t = std::to_string(s);
  if (t.size() < 2) t.insert(0, 1, '0');
  auto d = [&](size_t i) { return static_cast<uint64_t>(item[i] - '0'); };
  // Long page numbers give a digit sum that would index past the table.
  const uint64_t picks[] = {3 + d(3) + s, 2 + d(0) + s, 1 + d(2) + s, 6 + d(5) + s,
                            5 + d(1) + s, 7 + d(4) + s, 4 + d(6) + s};
  for (const uint64_t pick : picks) {
    if (pick >= alphabet.size() || t.size() != 2) return {};
  }
  std::string name;
  name += alphabet[picks[0]];
  name += t[1];
  name += alphabet[picks[1]];
  name += alphabet[picks[2]];
  name += alphabet[picks[3]];
  name += alphabet[picks[4]];
  name += t[0];
  name += alphabet[picks[5]];
  name += alphabet[picks[6]];
  return std::string(kNumberedVideoBase) + folder + "/" + name + ".flv";
}

std::string VideoPageToFlvUrl(std::string_view pageUrl) {
  return VideoPageToFlvUrl(pageUrl, kNumberedVideoAlphabet);
}

void ApplySiteRules(TDocParseState& state) {
  const std::string& url = PageUrl(state);
  VideoSearchLink(state);
  if (StrStartsWithNoCase(url, kBookSearchPrefix)) {
    const size_t call = FindFrom(state, "_oc_redirect()", state.ScanPos);
    if (call != kNoPos) ReplaceInBothTexts(state, call, "R");
  }
  EditScriptTags(state);
  if (UrlContains(state, kTabletVideoPath)) {
    constexpr std::string_view kTabletTest = "(useragent.search('ipad')>1)";
    const size_t test = FindFrom(state, kTabletTest, state.ScanPos);
    if (test != kNoPos) ReplaceInBothTexts(state, test + kTabletTest.find("pad"), "lla");
  }
  TDClass* project = state.Rec != nullptr ? state.Rec->Project : nullptr;
  if (project == nullptr || state.Settings()->SkipVideoBlocks) return;
  const std::string video = VideoPageToFlvUrl(url);
  if (StrStartsWithNoCase(video, "http://") || StrStartsWithNoCase(video, "https://")) {
    state.VideoUrl = video;
    FoundLink(state, video, &project->Group(kVideo), true);
  }
  ReplacePlayers(state);
}

}  // namespace vt::engine
