/*
 * Turns a project's start text into settings for a run. ReadStartLines goes through the lines
 * once, in order, and hands each option line to the handler of the first matching entry in
 * kOptions; the handler writes at once to the project or to TStartLines. A line that matches no
 * entry is expanded into start URLs. Because handlers act immediately, a line can change how later
 * ones are read: "level=" sets the level of the URLs below it, and a first referer turns later
 * referer lines into URLs.
 */
#include "engine/project/start_lines.h"

#include <algorithm>

#include "engine/admission/url_text.h"
#include "engine/model/project.h"
#include "engine/project/dll_filter.h"
#include "engine/project/start_option_values.h"
#include "foundation/files/byte_path_files.h"
#include "platform/clock.h"
#include "platform/environment.h"

namespace vt::engine {
namespace {

// One reading of the start text: the project, what is collected, and the
// two ways option values are expanded.
struct TReader {
  // Both are references, so handlers write straight into the caller's project and the result being
  // built. A reader must not outlive either.
  TDClass& Project;
  TStartLines& Lines;

  std::string Single(std::string_view value) const {
    std::string result;
    ExpandUrlMacros(&Project, value, false, result, {}, Project.LastStart, 0, nullptr);
    return result;
  }
  // Adds to what `into` already holds, so several lines can fill one list. `object` is stored with
  // each new entry; for start URLs it is the level. The single text result is not needed in list
  // mode.
  void List(std::string_view value, TMacroTexts& into, int32_t object) const {
    std::string ignored;
    ExpandUrlMacros(&Project, value, true, ignored, {}, Project.LastStart, object, &into);
  }
  std::vector<std::string> ListTexts(std::string_view value) const {
    TMacroTexts texts;
    List(value, texts, 0);
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (TMacroText& text : texts) out.push_back(std::move(text.Text));
    return out;
  }
  // Each item of a comma list expanded in list mode.
  std::vector<std::string> CommaListTexts(std::string_view value) const {
    std::vector<std::string> out;
    // The split comes before the expansion: "*.tmp,{:a..b}.x" becomes "*.tmp", "a.x" and "b.x". A
    // macro with a comma or blank inside is cut apart unless its item starts with a quote.
    for (const std::string& item : SplitCommaText(value)) {
      for (std::string& text : ListTexts(item)) out.push_back(std::move(text));
    }
    return out;
  }
};

using THandler = void (*)(TReader& r, std::string_view value);

struct TOption {
  // Compared as a prefix. The closing "=" keeps "accept=" from taking an "acceptcharset=" line; a
  // key without it matches whatever follows.
  std::string_view Key;
  THandler Handler;
  // Whether the line counts as this option at all (a second referer line
  // is a start URL).
  bool (*Applies)(const TReader& r, std::string_view value) = nullptr;
};

// Shared by both spellings, so a "referrer=" line after a "referer=" line is no option either.
bool NoRefererYet(const TReader& r, std::string_view) {
  return !r.Lines.HasReferer;
}

// For keys whose value has no effect. Without their table entries these lines would be taken as
// start URLs.
void Ignore(TReader&, std::string_view) {}

void SetReferer(TReader& r, std::string_view value) {
  // Set even when the value is empty, so a bare "referer=" also uses up the option.
  r.Lines.HasReferer = true;
  r.Lines.Referer = value;
}

// Expands once and takes both parts from the result: "1500;/tmp/q.txt" keeps "/tmp/q.txt" as the
// text and 1500 minutes as the interval. Without a semicolon the text is empty.
void SetSuspendEvery(TReader& r, std::string_view raw) {
  const std::string value = r.Single(raw);
  const size_t semicolon = value.find(';');
  r.Project.SuspendEvery = semicolon == std::string::npos ? std::string() : value.substr(semicolon + 1);
  r.Project.LastSuspend = platform::Now();
  r.Project.SuspendInterval = SuspendIntervalOf(value);
}

void SetPost(TReader& r, std::string_view value) {
  // A backslash followed by "n" stands for a line break and becomes the text "#13#10" before
  // macros are expanded, so every expanded entry carries it.
  r.List(ReplaceAllNoCase(value, "\\n", "#13#10"), r.Lines.PostLines, 0);
}

void SetLevel(TReader& r, std::string_view value) {
  // Text that is no number falls back to the project's own level, not to that of the previous
  // "level=" line.
  r.Lines.Level = ParseInt32(TrimBlanks(value)).value_or(r.Project.Lev);
}

void SetDelay(TReader& r, std::string_view value) {
  const TDelay delay = ParseDelay(value);
  // All three fields are written, so a later "delay=" line replaces an earlier one completely.
  r.Project.Pause = delay.Pause;
  r.Project.RndPause = delay.RndPause;
  r.Project.ZeroRndPause = delay.ZeroRndPause;
}

void SetAdditional(TReader& r, std::string_view value) {
  // Expanded first, so flags may also come from macros. The text is stored with its case kept.
  r.Project.Additional = r.Single(value);
  ApplyAdditionalFlags(r.Project, r.Project.Additional, r.Lines);
}

void SetSkipExistingFiles(TReader& r, std::string_view value) {
  // Lower-cased before the split, so the stored masks are always in lower case.
  r.Project.SkipExistingFiles = SplitCommaText(LowerAscii(r.Single(value)));
}

void SetLogFile(TReader& r, std::string_view value) {
  r.Lines.LogFile = r.Single(value);
  std::string folder;
  // The folders are made while the line is being read, before the run has anything to log.
  foundation::CreateFoldersOfPath(r.Lines.LogFile, folder);
}

void SetDeleteAfterParsing(TReader& r, std::string_view value) {
  r.Project.DeleteAfterParsing = r.CommaListTexts(value);
}

void SetSkipParsingFiles(TReader& r, std::string_view value) {
  // The masks are matched against local file names, so both separators
  // become this platform's.
  r.Project.SkipParsingFiles = r.CommaListTexts(value);
  for (std::string& entry : r.Project.SkipParsingFiles) {
    std::replace(entry.begin(), entry.end(), '\\', platform::kPathDelim);
    std::replace(entry.begin(), entry.end(), '/', platform::kPathDelim);
  }
}

// A field set from the expanded value.
template <auto Field>
void SetProjectText(TReader& r, std::string_view value) {
  // `Field` is fixed at compile time, which makes each use in the table a plain function that fits
  // THandler.
  r.Project.*Field = r.Single(value);
}
template <auto Field>
void SetLinesText(TReader& r, std::string_view value) {
  r.Lines.*Field = r.Single(value);
}
template <auto Field>
void SetLinesFlag(TReader& r, std::string_view) {
  r.Lines.*Field = true;
}

// In this order: the first key that starts the line decides.
const TOption kOptions[] = {
    {"cookie=", [](TReader& r, std::string_view v) { r.List(v, r.Lines.CookieLines, 0); }},
    {"email=", Ignore},
    {"channels=", SetLinesText<&TStartLines::Channels>},
    {"channelsperserver=", SetLinesText<&TStartLines::ChannelsPerServer>},
    {"acceptlanguage=", SetProjectText<&TDClass::AcceptLanguage>},
    {"accept=", SetProjectText<&TDClass::Accept>},
    {"acceptcharset=", SetProjectText<&TDClass::AcceptCharset>},
    {"setcookie=", SetLinesText<&TStartLines::SetCookie>},
    {"suspendtofileevery=", SetSuspendEvery},
    {"post=", SetPost},
    {"dd=", SetProjectText<&TDClass::Dir>},
    {"level=", SetLevel},
    {"delay=", SetDelay},
    {"timeout=", [](TReader& r, std::string_view v) { r.Project.Timeout = ParseInt32(TrimBlanks(v)).value_or(0); }},
    {"referer=", SetReferer, NoRefererYet},
    {"referrer=", SetReferer, NoRefererYet},
    {"modifiedsince=", SetProjectText<&TDClass::ModifiedSince>},
    {"last-modified=", SetProjectText<&TDClass::ModifiedSince>},
    {"log-changed=", SetProjectText<&TDClass::LogChanged>},
    {"globalreferer=", SetProjectText<&TDClass::GlobalReferer>},
    {"additional=", SetAdditional},
    {"add=", SetAdditional},
    {"runafter=", SetLinesText<&TStartLines::RunAfter>},
    {"otherdownloaddir=", SetProjectText<&TDClass::OtherDownloadDir>},
    {"runaftersuccess=", SetLinesText<&TStartLines::RunAfterSuccess>},
    {"runafterfailure=", SetLinesText<&TStartLines::RunAfterFailure>},
    {"runbefore=", SetProjectText<&TDClass::RunBefore>},
    {"proxy=", [](TReader& r, std::string_view v) { r.Project.Proxies = r.ListTexts(v); }},
    {"textpipe=", SetLinesText<&TStartLines::TextPipe>},
    {"useragent=", SetProjectText<&TDClass::UserAgent>},
    {"hwndparam=", SetProjectText<&TDClass::HwndParam>},
    {"skipparsingafter=", SetProjectText<&TDClass::SkipParsingAfter>},
    {"skipparsingbefore=", SetProjectText<&TDClass::SkipParsingBefore>},
    {"skipparsingbefore2=", SetProjectText<&TDClass::SkipParsingBefore2>},
    {"skipexistingfiles=", SetSkipExistingFiles},
    {"exportmaptocsv=", SetLinesText<&TStartLines::ExportMapToCsv>},
    {"exportlistofloadedfiles=", SetLinesText<&TStartLines::ExportListOfLoadedFiles>},
    {"logfilter=", SetLinesText<&TStartLines::LogFilter>},
    {"logfile=", SetLogFile},
    {"ignorelogoutlinks", [](TReader& r, std::string_view) { r.Project.IgnoreLogout = true; }},
    {"browseafterdownload", SetLinesFlag<&TStartLines::BrowseAfterDownload>},
    {"warnifnotupdatedfordays=", Ignore},
    {"deleteafterparsing=", SetDeleteAfterParsing},
    {"skipparsingfiles=", SetSkipParsingFiles},
    {"dllfilter=", [](TReader& r, std::string_view v) { ApplyDllFilterLine(r.Project, v); }},
};

// A flag of "additional=" and the field it sets to whether it is there.
struct TFlag {
  std::string_view Name;
  bool TDClass::*Field;
};
const TFlag kProjectFlags[] = {
    {"countcrc", &TDClass::CountCrc},
    {"finalizeallfilesonstop", &TDClass::FinalizeAllFilesOnStop},
    {"keepprimary", &TDClass::KeepPrimary},
    {"reuseftp", &TDClass::ReuseFtp},
    {"skipiframes", &TDClass::SkipIFrames},
    {"nomovedduplicates", &TDClass::NoMovedDuplicates},
    {"donotparseexistingfiles", &TDClass::DoNotParseExisting},
    {"addoriginalurl", &TDClass::AddOriginalUrl},
    {"parseincludedscripts", &TDClass::ParseIncludedScripts},
    {"donotparsefiles", &TDClass::DoNotParseFiles},
    {"skipdisposition", &TDClass::SkipDisposition},
};

}  // namespace

void ApplyAdditionalFlags(TDClass& project, std::string_view additional, TStartLines& lines) {
  const std::string flags = LowerAscii(additional);
  // Finds a name anywhere, also inside a longer word or a value, so a new flag name must not be
  // part of another one.
  const auto has = [&flags](std::string_view name) { return flags.find(name) != std::string::npos; };
  // Writes each field of the table either way: a flag missing from the text switches its field
  // off, whatever the project had before.
  for (const TFlag& flag : kProjectFlags) project.*flag.Field = has(flag.Name);
  // Starts with an empty set. Without either flag, OldFiles stays as it is.
  if (has("deleteoldfiles") || has("moveoldfiles=")) project.OldFiles = std::make_unique<foundation::THashStrings>();
  // Unlike the table flags, these three act only when present; a missing name leaves the project's
  // setting alone.
  if (has("parsecomplexscripts")) project.ParseComplexScripts = true;
  if (has("disablescripts")) project.EnableScript = false;
  if (has("disablejava")) project.EnableJava = false;
  // When both names are present, skipping wins; when neither is, the setting is kept.
  if (has("skipformduplicates")) {
    project.SkipFormDuplicates = true;
  } else if (has("allowformduplicates")) {
    project.SkipFormDuplicates = false;
  }
  // Assigned on each call, so the last "additional=" or "add=" line decides: one without "nomap"
  // undoes an earlier "nomap".
  lines.ConvertPostToFileName = has("convertposttofilename");
  lines.DepthFirst = has("depthfirst");
  lines.NoMap = has("nomap");
  lines.KeepCurrentURLs = has("keepcurrenturls");
}

TStartLines ReadStartLines(TDClass& project) {
  TStartLines lines;
  lines.Level = project.Lev;
  TReader reader{project, lines};
  for (const std::string& line : SplitLines(project.URL)) {
    // Only the first character is tested. A line of blanks, or one with blanks before "#", is not
    // skipped.
    if (line.empty() || line.front() == '#') continue;
    const TOption* option = nullptr;
    for (const TOption& candidate : kOptions) {
      if (!StartsWithNoCase(line, candidate.Key)) continue;
      const std::string_view value = std::string_view(line).substr(candidate.Key.size());
      // Goes on with the remaining keys instead of giving up, so a refused line can still match a
      // later entry before it counts as a URL.
      if (candidate.Applies != nullptr && !candidate.Applies(reader, value)) continue;
      option = &candidate;
      break;
    }
    if (option != nullptr) {
      option->Handler(reader, std::string_view(line).substr(option->Key.size()));
    } else {
      // Stores the level in force now; later "level=" lines do not change entries already added.
      reader.List(line, lines.StartURLs, lines.Level);
    }
  }
  return lines;
}

}  // namespace vt::engine
