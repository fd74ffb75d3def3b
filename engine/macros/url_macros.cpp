/*
 * Expands macros by a loop that cuts out the leftmost one, inserts its replacement and searches
 * again from the start, so inserted text can bring macros of its own. In list mode a macro may
 * yield a series instead: its text is given up, the series goes on a stack, and the texts it joins
 * later run through the same loop. One expansion object holds the stack, the counters and the stop
 * reason of a call. A series draws values from a list, a file or a range and sets them between the
 * text before and after the macro.
 */
#include "engine/macros/url_macros.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>

#include "engine/admission/url_filters.h"
#include "engine/admission/url_text.h"
#include "engine/macros/date_names.h"
#include "engine/model/project.h"
#include "foundation/files/data_folder.h"
#include "foundation/system/roman_numerals.h"
#include "foundation/text/encoding.h"
#include "platform/environment.h"

namespace vt::engine {

namespace {

constexpr std::string_view kMacroOpen = "{:";
constexpr std::string_view kMapFileExt = ".map";
// Julian day number of day 0 of the date-time numbers, as the macro rounds it.
constexpr double kJulianOffset = 2415019;

// Reads one line of at most kMaxMacroTextSize + 1 bytes; a longer line is
// cut there (the size cap then refuses it), so that a file without line
// ends, even an endless one, costs a bounded read. False at the end.
bool ReadBoundedLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return false;
  // Tells an empty line from the end: "\n" gives an empty line and true, while no byte at all
  // gives false.
  bool any = false;
  for (int c; (c = buffer->sbumpc()) != std::char_traits<char>::eof();) {
    any = true;
    if (c == '\n') break;
    // "\r\n", a lone "\r" and "\n" all end a line. The byte after "\r" is peeked at first, because
    // it may already belong to the next line.
    if (c == '\r') {
      if (buffer->sgetc() == '\n') buffer->sbumpc();
      break;
    }
    line.push_back(static_cast<char>(c));
    // Tested after the byte is added, so a cut line is one byte over the default text cap and
    // cannot pass for a text that just fits. The rest of that line stays in the buffer and would
    // be read as the next line.
    if (line.size() > kMaxMacroTextSize) break;
  }
  return any;
}

// A file that is missing or empty gives "". The line is returned as it stands, so macros in it are
// expanded once it is inserted.
std::string FirstLineOf(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  if (!in || !ReadBoundedLine(in, line)) return {};
  return line;
}

// The values of a series, one at a time.
class TValueSource {
 public:
  virtual ~TValueSource() = default;
  virtual bool NextValue(std::string& value) = 0;
};

class TListValues : public TValueSource {
 public:
  explicit TListValues(std::vector<std::string> values) : values_(std::move(values)) {}
  bool NextValue(std::string& value) override {
    if (next_ >= values_.size()) return false;
    value = values_[next_++];
    return true;
  }

 private:
  std::vector<std::string> values_;
  size_t next_ = 0;
};

// The lines of a file, read a batch at a time with the file closed in
// between: a deep nesting of file series holds no descriptors, and a huge
// file costs only what is taken of it.
class TFileLines : public TValueSource {
 public:
  explicit TFileLines(std::string fileName) : fileName_(std::move(fileName)) {}
  bool NextValue(std::string& value) override {
    // Refills when the batch is used up. If next_ still equals the batch size after that, the file
    // has no more lines.
    if (next_ == batch_.size()) ReadBatch();
    if (next_ == batch_.size()) return false;
    value = std::move(batch_[next_++]);
    return true;
  }

 private:
  static constexpr size_t kBatchLines = 256;

  void ReadBatch() {
    batch_.clear();
    next_ = 0;
    if (done_) return;
    std::ifstream in(fileName_, std::ios::binary);
    // Each batch opens the file anew and goes on at the stored offset. A file that cannot be
    // opened or positioned, at the start or midway, ends the series without an error.
    if (!in || !in.seekg(offset_)) {
      done_ = true;
      return;
    }
    std::string line;
    while (batch_.size() < kBatchLines && ReadBoundedLine(in, line)) batch_.push_back(line);
    // A short batch means the end was met, which spares one more open. A file of exactly 256 lines
    // fills its batch, so a second, empty read finds its end.
    if (batch_.size() < kBatchLines) done_ = true;
    in.clear();
    // The position just after the last byte taken, where the next batch starts. It is negative
    // when the stream cannot tell it, and then the series ends with this batch.
    offset_ = in.tellg();
    if (offset_ < 0) done_ = true;
  }

  std::string fileName_;
  std::vector<std::string> batch_;
  size_t next_ = 0;
  std::streamoff offset_ = 0;
  bool done_ = false;
};

// Counts from one end to the other, both included. The step must come in positive: its sign is set
// here from the order of the ends, so 10 to 1 by 3 gives 10, 7, 4, 1.
class TNumberRange : public TValueSource {
 public:
  TNumberRange(int64_t from, int64_t to, int64_t step, size_t width, bool roman, bool lower)
      : current_(from), to_(to), step_(to >= from ? step : -step), width_(width), roman_(roman), lower_(lower) {}
  bool NextValue(std::string& value) override {
    if (step_ > 0 ? current_ > to_ : current_ < to_) return false;
    if (roman_) {
      value = foundation::IntToRoman(static_cast<int>(current_));
      if (lower_) value = LowerAscii(value);
    } else {
      value = PadWithZeros(std::to_string(current_), width_);
    }
    // Both ends fit in 32 bits and the sum is made in 64, so a step past the end cannot wrap
    // round: 2147483646 + 2147483647 = 4294967293, which the next end check refuses.
    current_ += step_;
    return true;
  }

 private:
  int64_t current_, to_, step_;
  size_t width_;
  bool roman_, lower_;
};

class TJoinedSeries : public TMacroSeries {
 public:
  TJoinedSeries(std::unique_ptr<TValueSource> values, std::string_view prefix, std::string_view suffix,
                std::string marker, bool formEncode)
      : values_(std::move(values)),
        prefix_(prefix),
        suffix_(suffix),
        marker_(std::move(marker)),
        formEncode_(formEncode) {}
  bool Next(std::string& joined) override {
    std::string value;
    if (!values_->NextValue(value)) return false;
    // The arithmetic is applied to the suffix alone, so a marker standing before its series is not
    // replaced.
    joined = prefix_ + value + ApplyMacroArithmetic(suffix_, value, marker_);
    // Encodes the joined text as a whole, not just the value: "q=" before a line "one" gives
    // "q%3Done".
    if (formEncode_) joined = foundation::FormEncodeValue(joined);
    return true;
  }

 private:
  std::unique_ptr<TValueSource> values_;
  // Copies, because the constructor gets views into a text that may be gone by the time the series
  // is asked for its next value.
  std::string prefix_, suffix_, marker_;
  bool formEncode_;
};

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A range end as a number: decimal, else (for Roman ranges) a numeral; 0 when
// neither (a Roman 0 or an invalid numeral gives 0).
int64_t RangeEnd(std::string_view text, bool roman) {
  int64_t value = ParseInt32(text).value_or(0);
  if (value == 0 && roman) value = std::max(0, foundation::RomanToInt(text));
  return value;
}

// Null when the name holds no "..", which the caller turns into a series without values.
std::unique_ptr<TValueSource> RangeValues(std::string_view name) {
  bool roman = StartsWithNoCase(name, "roman:");
  // Keeps the name with its "roman:" start, so that the zero-fill test on the range's first end
  // below does not apply to Roman ranges.
  const std::string_view whole = name;
  if (roman) name.remove_prefix(6);
  const size_t dots = name.find("..");
  if (dots == std::string_view::npos) return nullptr;
  // A letter range is exactly four characters, such as "a..c". Longer ends fall through to the
  // number range.
  if (!roman && name.size() == 4 && dots == 1 && IsAsciiLetter(name[0]) && IsAsciiLetter(name[3])) {
    std::vector<std::string> letters;
    // The ends are put in order, so letters run upwards even for "c..a", unlike numbers, which can
    // count down.
    const char low = std::min(name[0], name[3]), high = std::max(name[0], name[3]);
    for (char c = low; c <= high; ++c) {
      // Skips the signs that lie between "Z" and "a" in ASCII: "Y..b" gives Y, Z, a, b.
      if (IsAsciiLetter(c)) letters.emplace_back(1, c);
    }
    return std::make_unique<TListValues>(std::move(letters));
  }
  const std::string_view fromText = TrimBlanks(name.substr(0, dots));
  std::string_view toText = TrimBlanks(name.substr(dots + 2));
  int64_t step = 1;
  if (const size_t bar = toText.find('|'); bar != std::string_view::npos) {
    // A step that is not a number becomes 0 here, and the check below then makes it 1.
    step = ParseInt32(TrimBlanks(toText.substr(bar + 1))).value_or(0);
    toText = TrimBlanks(toText.substr(0, bar));
  }
  // A step of 0 or below would never reach the end: it counts as 1.
  if (step <= 0) step = 1;
  const int64_t from = RangeEnd(fromText, roman);
  const int64_t to = RangeEnd(toText, roman);
  // The numerals follow the case of the first letter of the second end: "i..iv" gives i, ii, iii,
  // iv.
  const bool lower = roman && !toText.empty() && toText[0] >= 'a' && toText[0] <= 'z';
  size_t width = 0;
  // A leading zero on the second end sets the width: "8..010" is three wide and gives 008, 009,
  // 010. Otherwise a leading zero on the first end does, so "01..10" is two wide. A plain "0" as
  // an end asks for no fill.
  if (toText.starts_with('0') && toText != "0") {
    width = toText.size();
  } else if (whole.starts_with('0') && !whole.starts_with("0.")) {
    width = fromText.size();
  }
  return std::make_unique<TNumberRange>(from, to, step, width, roman, lower);
}

// Macro names with the format each one passes to FormatMacroDate. Names are matched as prefixes,
// so a new entry also takes over longer names that begin with it.
const char* const kDateMacros[][2] = {
    {"day", "d"},     {"0day", "dd"},        {"shortday", "ddd"},   {"longday", "dddd"}, {"month", "m"},
    {"0month", "mm"}, {"shortmonth", "mmm"}, {"longmonth", "mmmm"}, {"year", "yy"},      {"longyear", "yyyy"},
};
const char* const kTimeMacros[][2] = {
    {"hour", "h"}, {"0hour", "hh"}, {"minute", "n"}, {"0minute", "nn"}, {"second", "s"}, {"0second", "ss"},
};

enum class TUrlPart { kServer, kDomain, kDir, kFileName };

// One call of ExpandUrlMacros: its work list of series, its counters and its
// output.
class TExpansion {
 public:
  TExpansion(TDClass* project, bool listMode, std::string_view baseUrl, int32_t object, TMacroTexts* list,
             const TMacroLimits& limits)
      : project_(project), listMode_(listMode), baseUrl_(baseUrl), object_(object), list_(list), limits_(limits) {}

  TMacroOutcome Run(std::string_view text, platform::TDateTime date, std::string& result) {
    std::string root(text);
    size_t replacements = 0;
    if (root.size() > limits_.TextSize) {
      stop_ = TMacroStop::kTextSize;
    } else if (ExpandText(root, date, replacements)) {
      // Reached when the text was expanded to its end without a series, in either mode.
      result = root;
      Add(root);
    }
    // In single mode a stopped call still hands back the text as it stood at the stop, with the
    // macros replaced so far.
    if (stop_ != TMacroStop::kNone && work_.empty() && !listMode_) result = root;
    while (!work_.empty() && stop_ == TMacroStop::kNone) {
      std::string joined;
      // The newest series is drawn from first, so the rightmost macro changes fastest:
      // "{:1..2}{:a..b}" gives 1a, 1b, 2a, 2b. A finished series is dropped, and the one below it
      // goes on.
      if (!work_.back().Series->Next(joined)) {
        work_.pop_back();
        continue;
      }
      // Counts the texts as series make them, including those that turn into a further series and
      // never reach the list.
      if (++texts_ > limits_.Texts) {
        stop_ = TMacroStop::kTexts;
        break;
      }
      if (joined.size() > limits_.TextSize) {
        stop_ = TMacroStop::kTextSize;
        break;
      }
      // Copies, for two reasons. A date set while one joined text is expanded must not reach its
      // siblings, and ExpandText may push onto work_, which can move its entries and would leave
      // references dangling.
      platform::TDateTime joinedDate = work_.back().Date;
      size_t joinedReplacements = work_.back().Replacements;
      if (ExpandText(joined, joinedDate, joinedReplacements)) Add(joined);
    }
    return TMacroOutcome{stop_};
  }

 private:
  // A waiting series with the date and the replacement count of its text at the moment the series
  // arose. Carrying the count on is what stops a series that keeps producing itself.
  struct TWork {
    std::unique_ptr<TMacroSeries> Series;
    platform::TDateTime Date;
    size_t Replacements;
  };

  void Add(const std::string& text) {
    if (listMode_ && list_ != nullptr) list_->push_back(TMacroText{text, object_});
  }

  // Replaces the macros of `text` one at a time from its start. False when a
  // series took the text over (its joined texts follow from the work list)
  // or the call stopped.
  bool ExpandText(std::string& text, platform::TDateTime& date, size_t& replacements) {
    for (;;) {
      const size_t at = text.find(kMacroOpen);
      if (at == std::string::npos) return true;
      // Macros that insert nothing, such as a definition, count too, so a text cannot loop for
      // ever without growing.
      if (++replacements > limits_.Replacements) {
        stop_ = TMacroStop::kReplacements;
        return false;
      }
      std::string name;
      const size_t close = text.find('}', at + kMacroOpen.size());
      // Without a closing "}" the rest of the text is dropped and the name stays empty: "a{:b"
      // becomes "a".
      if (close == std::string::npos) {
        text.erase(at);
      } else {
        // The name ends at the first "}", so macros do not nest inside a name: "{:v={:v}" has the
        // name "v={:v".
        name = text.substr(at + kMacroOpen.size(), close - at - kMacroOpen.size());
        text.erase(at, close - at + 1);
      }
      std::string inserted;
      std::unique_ptr<TMacroSeries> series;
      // The macro is already cut out, so the text before `at` is the prefix of a series and the
      // text from `at` on is its suffix.
      Replace(name, text, at, date, inserted, series);
      if (series != nullptr) {
        work_.push_back(TWork{std::move(series), date, replacements});
        return false;
      }
      text.insert(at, inserted);
      if (text.size() > limits_.TextSize) {
        stop_ = TMacroStop::kTextSize;
        return false;
      }
    }
  }

  // What the macro `name` (removed at `at` of `text`) gives: text to insert,
  // or a series in list mode.
  void Replace(const std::string& name, const std::string& text, size_t at, platform::TDateTime& date,
               std::string& inserted, std::unique_ptr<TMacroSeries>& series) {
    // Names are compared in lower case, but arguments are cut from `name`, so file names and
    // values keep their case.
    const std::string lower = LowerAscii(name);
    // Matches the start of a name, and the first match below wins. Built-in names therefore go
    // before variables: "{:dayname=x}" inserts the day and defines nothing.
    auto is = [&lower](std::string_view prefix) { return lower.starts_with(prefix); };
    const std::string_view prefix = std::string_view(text).substr(0, at);
    const std::string_view suffix = std::string_view(text).substr(at);

    // Changes the date for the macros after it in this text and inserts nothing. An argument that
    // ParseSetDate refuses leaves the date as it was.
    if (is("setdate=")) {
      ParseSetDate(std::string_view(name).substr(8), date);
      return;
    }
    // Counts from the clock, not from `date`, so "setdate" has no effect on it.
    if (is("julian")) {
      inserted = JulianDayText(std::string_view(name).substr(6));
      return;
    }
    for (const auto& [macro, format] : kDateMacros) {
      if (is(macro)) {
        inserted = FormatMacroDate(format, date);
        return;
      }
    }
    if (is("week")) {
      inserted = std::to_string(IsoWeekOf(date));
      return;
    }
    if (is("0week")) {
      inserted = PadWithZeros(std::to_string(IsoWeekOf(date)), 2);
      return;
    }
    for (const auto& [macro, format] : kTimeMacros) {
      if (is(macro)) {
        inserted = FormatMacroDate(format, date);
        return;
      }
    }
    if (is("mapfile")) {
      if (project_ != nullptr) {
        inserted =
            foundation::DataFolder() + platform::kPathDelim + std::to_string(project_->IID) + std::string(kMapFileExt);
      }
      return;
    }
    if (is("projectname")) {
      // A caption is free text, so macro openings in it are broken before it is inserted and
      // searched again.
      if (project_ != nullptr) inserted = NeutralizeMacros(project_->Settings()->Caption);
      return;
    }
    if (is("iid")) {
      if (project_ != nullptr) inserted = std::to_string(project_->IID);
      return;
    }
    // Must stand before the comma test below, which in list mode would take the name list for a
    // series. The prefix just matched holds the ":", so the find cannot miss.
    if (is("#longmonths:") || is("#shortmonths:")) {
      const std::string_view names = std::string_view(name).substr(name.find(':') + 1);
      is("#longmonths:") ? SetLongMonthNames(names) : SetShortMonthNames(names);
      return;
    }
    const struct {
      const char* macro;
      TUrlPart part;
    } urlParts[] = {{"server", TUrlPart::kServer},
                    {"domain", TUrlPart::kDomain},
                    {"dir", TUrlPart::kDir},
                    {"filename", TUrlPart::kFileName}};
    for (const auto& [macro, part] : urlParts) {
      if (is(macro)) {
        UrlPart(part, prefix, suffix, inserted, series);
        return;
      }
    }
    if (is("dd")) {
      if (project_ != nullptr) inserted = project_->Settings()->DownloadFolder;
      return;
    }
    // Tested before ".." and "," so that a path holding either is still read as a file name.
    // Single mode takes the first line, list mode all of them.
    if (is("file=")) {
      if (listMode_) {
        series = GenerateMacroList(name, prefix, suffix);
      } else {
        inserted = FirstLineOf(name.substr(5));
      }
      return;
    }
    if (listMode_ &&
        (is("fileurlencode=") || name.find("..") != std::string::npos || name.find(',') != std::string::npos)) {
      series = GenerateMacroList(name, prefix, suffix);
      return;
    }
    // In list mode a definition comes here only if its value has no "," and no "..": "{:k=a,b}" is
    // there a series of "k=a" and "b". In single mode a range has no "=" and falls through to the
    // variable lookup.
    if (name.find('=') != std::string::npos) {
      DefineVariable(name);
      return;
    }
    inserted = VariableValue(name);
  }

  // List mode draws on the project's start lists, single mode on the base URL. Without that source
  // the macro just vanishes, as neither output is set.
  void UrlPart(TUrlPart part, std::string_view prefix, std::string_view suffix, std::string& inserted,
               std::unique_ptr<TMacroSeries>& series) {
    if (listMode_) {
      if (project_ == nullptr) return;
      // Filled inside the inner block, so that the series owns its values and needs neither the
      // settings nor the filters later.
      std::vector<std::string> values;
      {
        const TDClass::TSettingsSnapshot settings = project_->Settings();
        const TCompiledFilters& filters = CompileFilterLists(*settings, *project_);
        switch (part) {
          case TUrlPart::kServer:
            values = filters.StartServers.Items();
            break;
          case TUrlPart::kDomain:
            // Duplicates stay: a.example and b.example give "example" twice.
            for (const std::string& server : filters.StartServers.Items()) values.push_back(DomainOf(server));
            break;
          case TUrlPart::kDir:
            values = filters.StartFolders.Items();
            break;
          case TUrlPart::kFileName:
            values = filters.StartFiles.Items();
            break;
        }
      }
      series = std::make_unique<TJoinedSeries>(std::make_unique<TListValues>(std::move(values)), prefix, suffix,
                                               std::string(), false);
      return;
    }
    if (baseUrl_.empty()) return;
    std::string server, dir, fileName;
    SplitServerDirFile(baseUrl_, server, dir, fileName);
    // The parts come from a page address: they must not start macros of
    // their own.
    switch (part) {
      case TUrlPart::kServer:
        inserted = NeutralizeMacros(server);
        break;
      case TUrlPart::kDomain:
        inserted = NeutralizeMacros(DomainOf(server));
        break;
      case TUrlPart::kDir:
        inserted = NeutralizeMacros(dir);
        break;
      case TUrlPart::kFileName:
        inserted = NeutralizeMacros(fileName);
        break;
    }
  }

  // With a project, definitions stay in it after the call and later calls see them.
  TMacroVariables& Variables() { return project_ != nullptr ? project_->MacroVariables : localVariables_; }

  void DefineVariable(const std::string& definition) { Variables().Define(definition); }

  std::string VariableValue(const std::string& name) { return Variables().Value(name); }

  TDClass* project_;
  bool listMode_;
  // A view of the caller's text, which is enough because the object lives for one call.
  std::string_view baseUrl_;
  int32_t object_;
  TMacroTexts* list_;
  TMacroLimits limits_;
  std::vector<TWork> work_;
  TMacroVariables localVariables_;
  size_t texts_ = 0;
  // Once set to anything but kNone it ends both loops and is what Run returns.
  TMacroStop stop_ = TMacroStop::kNone;
};

bool ShiftMonths(platform::TDateTime& date, int32_t months) {
  platform::TDateTimeParts parts;
  if (!platform::DecodeDateTime(date, parts)) return false;
  // Counts months from year 0, so that year borders need no special case: January 2024 plus 1 is
  // 2024 * 12 + 0 + 1 = 24289, which splits into year 2024 and remainder 1, February. 64 bits hold
  // the sum for any 32-bit shift.
  int64_t month = static_cast<int64_t>(parts.Year) * 12 + (parts.Month - 1) + months;
  platform::TDateTimeParts shifted;
  shifted.Year = static_cast<int>(month / 12);
  shifted.Month = static_cast<int>(month % 12) + 1;
  // A day the target month lacks (31 April) becomes its last day.
  for (int day = parts.Day; day >= 28; --day) {
    // For 31 January 2024 plus one month, days 31 and 30 are refused and 29 is taken.
    shifted.Day = day;
    if (platform::EncodeDateTime(shifted, date)) return true;
  }
  // Days 1 to 27 exist in all months and skip the loop. For a later day this point means that no
  // day of the month was accepted.
  shifted.Day = parts.Day;
  return platform::EncodeDateTime(shifted, date);
}

}  // namespace

std::string TMacroOutcome::Describe() const {
  switch (Stop) {
    case TMacroStop::kNone:
      return {};
    case TMacroStop::kTexts:
      return "Macro expansion stopped: too many texts";
    case TMacroStop::kReplacements:
      return "Macro expansion stopped: too many replacements in one text";
    case TMacroStop::kTextSize:
      return "Macro expansion stopped: a text grew too long";
  }
  return {};
}

TMacroOutcome ExpandUrlMacros(TDClass* project, std::string_view text, bool addToList, std::string& result,
                              std::string_view baseUrl, platform::TDateTime macroDate, int32_t objectValue,
                              TMacroTexts* resultList, const TMacroLimits& limits) {
  // Without a list to fill, a call that asks for list mode runs in single mode.
  const bool listMode = addToList && resultList != nullptr;
  TExpansion expansion(project, listMode, baseUrl, objectValue, resultList, limits);
  // The date goes in by value, so "setdate" in the text does not change the caller's date.
  return expansion.Run(text, macroDate, result);
}

std::string NeutralizeMacros(std::string_view text) {
  // Takes out the ":" and keeps the "{": "{{::x" becomes "{{:x" and then "{{x". A byte goes with
  // each pass, so the loop ends.
  std::string out(text);
  // Repeated: "{{::" would leave a "{:" after one pass.
  for (size_t at; (at = out.find(kMacroOpen)) != std::string::npos;) out.erase(at + 1, 1);
  return out;
}

std::unique_ptr<TMacroSeries> GenerateMacroList(std::string_view name, std::string_view prefix,
                                                std::string_view suffix) {
  std::string marker;
  if (const size_t hash = name.find('#'); hash != std::string_view::npos) {
    // "1..3#n" splits into the range "1..3" and the marker "{:#n", which is how "{:#n*10}" begins
    // in the suffix.
    marker = std::string(kMacroOpen) + std::string(name.substr(hash));
    name = name.substr(0, hash);
  }
  std::unique_ptr<TValueSource> values;
  bool formEncode = false;
  if (StartsWithNoCase(name, "file=")) {
    values = std::make_unique<TFileLines>(std::string(name.substr(5)));
  } else if (StartsWithNoCase(name, "fileurlencode=")) {
    values = std::make_unique<TFileLines>(std::string(name.substr(14)));
    formEncode = true;
  } else if (name.find(',') != std::string_view::npos) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      const size_t comma = name.find(',', start);
      std::string part(name.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      // A range inside a list is wrapped as a macro again and expanded once it is joined:
      // "x,y,1..2" gives the values x, y and "{:1..2}". Empty parts are kept, so ",a" gives "" and
      // "a".
      if (part.find("..") != std::string::npos) part = std::string(kMacroOpen) + part + "}";
      parts.push_back(std::move(part));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    values = std::make_unique<TListValues>(std::move(parts));
  } else {
    values = RangeValues(name);
  }
  if (values == nullptr) values = std::make_unique<TListValues>(std::vector<std::string>{});
  return std::make_unique<TJoinedSeries>(std::move(values), prefix, suffix, std::move(marker), formEncode);
}

std::string ApplyMacroArithmetic(std::string_view suffix, std::string_view value, std::string_view marker) {
  // An empty marker would be found at any position, so it has to be ruled out first.
  if (marker.empty()) return std::string(suffix);
  std::optional<int64_t> number;
  if (IsIntegerText(value)) {
    int64_t parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The whole text must be used up: "1-2" passes the character test, but parsing stops after the
    // 1, so it counts as no number. A value beyond 64 bits does too.
    if (error == std::errc() && end == value.data() + value.size()) number = parsed;
  }
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = suffix.find(marker, at)) != std::string_view::npos;) {
    const size_t close = suffix.find('}', hit + marker.size());
    // A marker that is never closed stays in the text, together with all that follows it.
    if (close == std::string_view::npos) break;
    out.append(suffix.substr(at, hit - at));
    // Starts as the value's own text, so "{:#n}" keeps leading zeros: 01 stays 01. With an
    // operator the number is printed anew, and 01 with "+1" gives 2.
    std::string replacement(value);
    if (number.has_value() && close > hit + marker.size()) {
      const char op = suffix[hit + marker.size()];
      const int64_t operand =
          ParseInt32(suffix.substr(hit + marker.size() + 1, close - hit - marker.size() - 1)).value_or(0);
      int64_t computed = *number;
      bool ok = true;
      switch (op) {
        case '*':
          ok = !__builtin_mul_overflow(*number, operand, &computed);
          break;
        case '+':
          ok = !__builtin_add_overflow(*number, operand, &computed);
          break;
        case '-':
          ok = !__builtin_sub_overflow(*number, operand, &computed);
          break;
        case '/':
          if (operand != 0) computed = *number / operand;
          break;
        case '\\':
          if (operand != 0) computed = *number % operand;
          break;
        default:
          break;
      }
      if (ok) replacement = std::to_string(computed);
    }
    out.append(replacement);
    // Goes on after the "}", so inserted values are not searched for markers.
    at = close + 1;
  }
  out.append(suffix.substr(at));
  return out;
}

bool ParseSetDate(std::string_view text, platform::TDateTime& date) {
  const std::string lower = LowerAscii(text);
  const platform::TDateTime now = platform::Now();
  if (lower == "date") {
    date = now;
    return true;
  }
  const bool time = lower.starts_with("time");
  if (!time && !lower.starts_with("date")) return false;
  std::string_view rest = std::string_view(lower).substr(4);
  // The sign is required: "date5" is refused.
  if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return false;
  const bool months = !time && rest.back() == 'm';
  if (months) rest.remove_suffix(1);
  const std::optional<int32_t> n = ParseInt32(rest);
  if (!n.has_value()) return false;
  if (time) {
    // Dates count in days and a day has 1440 minutes, so "time+90" adds 0.0625.
    date = now + *n / 1440.0;
  } else if (months) {
    // Works on a copy, so a shift that fails leaves the caller's date alone.
    platform::TDateTime today = std::floor(now);
    if (!ShiftMonths(today, *n)) return false;
    date = today;
  } else {
    date = now + *n;
  }
  return true;
}

std::string JulianDayText(std::string_view text) {
  // At noon on 31 January 2024 the date number is 45322.5. Adding 2415019 gives 2460341.5, which
  // is cut to 2460341.
  double day = std::trunc(platform::Now() + kJulianOffset);
  // Text that is not a sign with something after it is ignored, and an offset that is no number
  // adds 0.
  if (text.size() >= 2 && (text[0] == '+' || text[0] == '-')) day += ParseInt32(text).value_or(0);
  return std::to_string(static_cast<int64_t>(day));
}

std::string DomainOf(std::string_view server) {
  const size_t dot = server.find('.');
  return std::string(dot == std::string_view::npos ? server : server.substr(dot + 1));
}

std::string PadWithZeros(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.insert(0, width - out.size(), '0');
  return out;
}

// Looks at the characters alone and lets "-" stand anywhere, so a true result does not promise
// that the text parses.
bool IsIntegerText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '-') return false;
  }
  return true;
}

}  // namespace vt::engine
