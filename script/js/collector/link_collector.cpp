#include "script/js/collector/link_collector.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "foundation/text/buffer_scan.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "script/js/escapes.h"
#include "script/js/work_meter.h"

namespace vt::script {
namespace {

using foundation::CharPosFrom;
using foundation::FindByte;
using foundation::LastCharPos;
using foundation::PosExNoCase;
using foundation::StrEndsWith;
using foundation::StrStartsWith;
using foundation::StrStartsWithNoCase;

constexpr std::string_view kLinkPrefixes[] = {"http://", "https://", "mms://", "mmst://",    "rtsp://",
                                              "ftp://",  "pnm://",   "../",    "javascript:"};
constexpr std::string_view kLinkAttributes[] = {"src=", "href=", "onclick="};

// Fixed answers for the navigator: the page believes it runs in this browser.
struct THostAnswer {
  const char* Name;
  const char* Text;  // null: no simple value, the object model answers
};
constexpr THostAnswer kHostAnswers[] = {
    {"window.frames", nullptr},
    {"window.document.layers", nullptr},
    {"window.navigator.appVersion", "4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
    {"window.navigator.appName", "Microsoft Internet Explorer"},
    {"window.navigator.userAgent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
};
constexpr const char* kAnyOtherProperty = "50/50";
constexpr uint8_t kKindString = 3;
constexpr uint8_t kKindNone = 8;

// Position 9 skips "https://", so the scheme's slashes are never the path's.
constexpr int kPathSearchStart = 9;

// A reported text is read after the script ran, so its escapes are what a
// page meant literally or escaped twice ("img\\\\x.jpg"); the crawl engine
// reads them by the rules of C on the platform the collector was made for,
// not by the compiler's: "\n" is the line break CR LF and "\f" a line feed,
// an octal escape has at most three digits (0-7), and "\x", "\u" and "\v"
// are no escapes, only their letters.
constexpr TEscapeRules::TLetter kCollectedLetters[] = {
    {'b', "\b"}, {'f', "\n"}, {'n', "\r\n"}, {'r', "\r"}, {'t', "\t"},
};
constexpr TEscapeRules kCollectedEscapes{kCollectedLetters, false, '7', 3};

// Whether one of kLinkAttributes stands in `text`, compared without regard to
// case. Only an "=" can end one, so the text is looked at once, at memchr's
// pace, and the names only where an "=" stands.
bool ContainsLinkAttribute(std::string_view text) {
  for (const char* hit = FindByte(text, '='); hit; hit = FindByte(text.substr(hit - text.data() + 1), '=')) {
    const size_t end = static_cast<size_t>(hit - text.data()) + 1;
    for (std::string_view attribute : kLinkAttributes) {
      if (end >= attribute.size() && StrStartsWithNoCase(text.substr(end - attribute.size()), attribute)) return true;
    }
  }
  return false;
}

// Whether the last "." before the final character is followed by one to
// five characters: "a.gif", "a.b.html", not "name." nor "file.toolong".
bool EndsInExtension(std::string_view text) {
  if (text.size() < 2) return false;
  const size_t from = text.size() > 6 ? text.size() - 6 : 0;
  return std::memchr(text.data() + from, '.', text.size() - 1 - from) != nullptr;
}

// Whether `text` holds at least `wanted` slashes.
bool HasSlashes(std::string_view text, int wanted) {
  for (size_t at = text.find('/'); at != std::string_view::npos; at = text.find('/', at + 1)) {
    if (--wanted == 0) return true;
  }
  return false;
}

// Whether `text` is made of digits, commas, dashes and dots only ("3,200.00").
bool IsNumberLike(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == ',' || c == '-' || c == '.')) return false;
  }
  return true;
}

// Whether `longer` holds all of `shorter` at its start or at its end.
bool Extends(std::string_view longer, std::string_view shorter) {
  return StrStartsWith(longer, shorter) || StrEndsWith(longer, shorter);
}

// `text` without the characters 0 to 32 at either end.
using foundation::TrimBlanks;

}  // namespace

std::string UnescapeCollected(const std::string& value) {
  std::string text = UndoEscapes(value, kCollectedEscapes);
  const std::string_view trimmed = TrimBlanks(text);
  return trimmed.size() == text.size() ? text : std::string(trimmed);
}

bool LooksLikeLink(std::string_view text) {
  for (std::string_view prefix : kLinkPrefixes) {
    if (StrStartsWithNoCase(text, prefix)) return true;
  }
  if (StrStartsWith(text, "/") && StrEndsWith(text, "/")) return true;
  if (text.find('?') != std::string_view::npos || text.find('@') != std::string_view::npos) return true;
  if (ContainsLinkAttribute(text)) return true;

  // By shape: a file name with an extension of at most five characters, or
  // a path of three or more slashes; never a number such as "3,200.00".
  // Reported texts may be megabytes long: each question stops as soon as it
  // is answered, and the extension's dot can only stand among the last six
  // characters (the last one excluded).
  if (!EndsInExtension(text) && !HasSlashes(text, 3)) return false;
  return !IsNumberLike(text);
}

TJSParser::TJSParser() : Interpreter(std::make_unique<TInterpret>()) {
  Interpreter->OnString = [this](TInterpret& sender, const std::string& name, const TText& value) {
    CollectString(sender, name, value);
  };
  // The last report is read only as far as it reached when it came.
  Interpreter->OnCountPrefixHolds = [this](const TText& text) -> long {
    return LastReport && LastReport->Shares(text) ? 1 : 0;
  };
  Interpreter->OnHostQuery = [this](TInterpret& sender, const std::string& name, std::string& text, double& number,
                                    uint8_t& kind) { AnswerHostQuery(sender, name, text, number, kind); };
  Interpreter->StepLimit = kStepLimit;
  Interpreter->Trace = false;
}

int TJSParser::Parse(const std::string& script, std::vector<std::string>& list, std::string& report) {
  if (script.empty()) return 0;
  Collected.clear();
  CollectedBytes = 0;
  LastReport.reset();
  LastKept.reset();
  JudgedBytes = 0;
  // An HTML comment opener at a line start turns the rest of its line into a
  // script comment; elsewhere the lexer skips the four characters alone.
  std::string text = script;
  for (int hit = PosExNoCase("<!--", text, 1); hit > 0; hit = PosExNoCase("<!--", text, hit + 1)) {
    if (hit == 1 || text[hit - 2] == '\n' || text[hit - 2] == '\r') {
      text[hit - 1] = '/';
      text[hit] = '/';
    }
  }
  const int result = Interpreter->Run(text);
  switch (result) {
    case -1:
      report = "Parsing Error";
      break;
    case -2:
      report = "Execution Error";
      break;
    case -3:
      report = "Execution Steps Limit";
      break;
    default:
      report = "Stack Depth = " + std::to_string(Interpreter->Stack.Count()) +
               "\r\nSteps = " + std::to_string(Interpreter->Steps);
  }
  list = std::move(Collected);
  Collected.clear();
  LastReport.reset();
  LastKept.reset();
  return result;
}

void TJSParser::CollectString(TInterpret& sender, const std::string& name, const TText& report) {
  const std::string& value = report.Get();
  if (value.size() <= 3) return;
  // A longer version of the text last kept under the same name (a loop
  // growing one text piece by piece, "html += row") takes the place of the
  // shorter one, which it holds whole: the page's links are in the longest
  // version, and keeping every version would keep the square of its length.
  // Compared as views: a comparison with the string itself would copy it.
  const std::string_view reported = value;
  const std::string_view last =
      LastReport ? std::string_view(LastReport->Get()).substr(0, LastReportSize) : std::string_view();
  const bool grows = LastKept && *LastKept + 1 == Collected.size() && LastName == name && LastReport &&
                     reported.size() > last.size() && Extends(reported, last);
  const size_t replaced = grows ? Collected.back().size() : 0;
  // Undoing escapes never makes a text longer.
  if (CollectedBytes - replaced + value.size() > kMaxCollectedBytes) return;
  // A script that writes one text over and over (a loop assigning the same
  // variable) has it judged once: comparing is far cheaper than judging,
  // and a text passed on unchanged shares its buffer and is not compared.
  if (!LastReport || (!(LastReport->Shares(report) && reported.size() == last.size()) && last != reported)) {
    // Judging reads the text several times: it costs its bytes at the rate
    // of native text work, charged before anything changes (at the step
    // limit the charge ends the run). A loop reporting an ever longer text
    // pays for every byte judged.
    sender.ChargeSteps(value.size() / TWorkMeter::kTextBytesPerStep);
    LastReport = report;
    LastReportSize = value.size();
    LastName = name;
    LastKept.reset();
    JudgedBytes += value.size();
    // Escapes are undone in a copy; a text without any is judged where it
    // stands and copied only when it is kept.
    std::string unescaped;
    std::string_view text = value;
    if (value.find('\\') != std::string::npos) text = unescaped = UndoEscapes(value, kCollectedEscapes);
    text = TrimBlanks(text);
    if (!StrStartsWithNoCase(text, "mozilla/") && LooksLikeLink(text)) {
      // Kept where it is collected: a repeat copies it from there. A longer
      // version takes the shorter one's buffer, which grows by doubling, so
      // a text grown piece by piece is not copied into fresh memory each time.
      CollectedBytes += text.size() - replaced;
      if (grows) {
        Collected.back().assign(text);
      } else {
        Collected.emplace_back(text);
      }
      LastKept = Collected.size() - 1;
    }
    return;
  }
  if (!LastKept) return;
  std::string again = Collected[*LastKept];
  CollectedBytes += again.size();
  Collected.push_back(std::move(again));
}

void TJSParser::AnswerHostQuery(TInterpret&, const std::string& name, std::string& text, double&, uint8_t& kind) {
  kind = kKindString;
  for (const THostAnswer& answer : kHostAnswers) {
    if (name != answer.Name) continue;
    if (answer.Text) {
      text = answer.Text;
    } else {
      kind = kKindNone;
    }
    return;
  }
  if (!StrStartsWith(name, "window.location")) {
    text = kAnyOtherProperty;
    return;
  }
  if (StrEndsWith(name, ".search")) {
    size_t at = PageURL.find('?');
    if (at == std::string::npos) at = PageURL.find('@');
    text = at == std::string::npos ? std::string() : PageURL.substr(at);
  } else if (StrEndsWith(name, ".href") || name == "window.location") {
    text = PageURL;
  } else if (StrEndsWith(name, ".pathname")) {
    if (PathCache.empty()) {
      const int slash = CharPosFrom(PageURL, kPathSearchStart, '/');
      PathCache = slash > 0 ? PageURL.substr(static_cast<size_t>(slash - 1)) : "/";
    }
    text = PathCache;
  } else if (StrEndsWith(name, ".host")) {
    if (HostCache.empty()) {
      const int slash = CharPosFrom(PageURL, kPathSearchStart, '/');
      std::string host = slash > 0 ? PageURL.substr(0, static_cast<size_t>(slash - 1)) : PageURL;
      const int last = LastCharPos('/', host);
      HostCache = host.substr(static_cast<size_t>(last));
    }
    text = HostCache;
  }
}

}  // namespace vt::script
