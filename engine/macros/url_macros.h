// Start-URL macros: "{:name}" in start URLs, option values and rule texts,
// replaced by date parts, project values, URL parts, user variables or, in
// list mode, by series of values that turn one line into many.
//
// One call is bounded: it stops after kMaxMacroTexts texts made by series,
// kMaxMacroReplacements macros replaced in the making of one text (its series
// parents included), or a text longer than kMaxMacroTextSize bytes. It keeps
// what it made before the stop and reports the stop for the caller's log.
// Series run from a work list, so nesting never deepens the call stack.
//
// Thread rule: any thread. A call reads the project's published settings
// and defines and reads its variables, which keep their own lock; the month
// names are process-wide and locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace vt::engine {

class TDClass;

inline constexpr size_t kMaxMacroTexts = 1000000;
inline constexpr size_t kMaxMacroReplacements = 10000;
inline constexpr size_t kMaxMacroTextSize = 64 * 1024;

// The caps of one call; tests and fuzzing may lower them.
struct TMacroLimits {
  size_t Texts = kMaxMacroTexts;
  size_t Replacements = kMaxMacroReplacements;
  size_t TextSize = kMaxMacroTextSize;
};

struct TMacroText {
  std::string Text;
  int32_t Object = 0;
};
using TMacroTexts = std::vector<TMacroText>;

enum class TMacroStop { kNone, kTexts, kReplacements, kTextSize };

struct TMacroOutcome {
  TMacroStop Stop = TMacroStop::kNone;
  bool Stopped() const { return Stop != TMacroStop::kNone; }
  // A line for the log: "" when the call ran to its end.
  std::string Describe() const;
};

// Expands the macros of `text`.
// Single mode (`addToList` false): `result` is the text with every macro
// replaced; `resultList` is not touched.
// List mode (`addToList` true and `resultList` given): every text made is
// added to `resultList` with `objectValue`; `result` is set only when the text
// made no series.
// `baseUrl`, when not empty, gives the URL-part macros of single mode their
// server, folder and file name. `project` may be null (project macros then
// insert nothing and variables live for this call only).
TMacroOutcome ExpandUrlMacros(TDClass* project, std::string_view text, bool addToList, std::string& result,
                              std::string_view baseUrl, platform::TDateTime macroDate, int32_t objectValue,
                              TMacroTexts* resultList, const TMacroLimits& limits = {});

// Every "{:" of `text` turned into "{", so that outside text (a page address,
// a project caption) can never start a macro.
std::string NeutralizeMacros(std::string_view text);

// One series of a list-mode macro: each value joined between the text before
// and after the macro. Lazy: a range of a billion values or a huge file costs
// nothing until its values are taken.
class TMacroSeries {
 public:
  virtual ~TMacroSeries() = default;
  // The next joined text; false when the series is done.
  virtual bool Next(std::string& joined) = 0;
};

// The series of the macro `name` standing between `prefix` and `suffix`:
// "file=" lines, "fileurlencode=" lines form-encoded, a ","-list, a letter
// range or a number range ("roman:" for Roman numerals, "|step", zero fill).
// A "#" in the name makes the rest a variable marker for ApplyMacroArithmetic.
std::unique_ptr<TMacroSeries> GenerateMacroList(std::string_view name, std::string_view prefix,
                                                std::string_view suffix);

// Replaces every `marker` ("{:#n") in `suffix` up to its "}" by `value`
// combined with the operand: "*", "+", "-", "/" (integer division), "\"
// (remainder), or the value alone for "}". A value that is not an integer is
// inserted unchanged; "/" and "\" by 0 give the value. 64-bit arithmetic; an
// overflowing result gives the value.
std::string ApplyMacroArithmetic(std::string_view suffix, std::string_view value, std::string_view marker);

// "time+N"/"time-N" minutes from now, "date" now, "date+N"/"date-N" days from
// now, "date+NM"/"date-NM" calendar months from today at midnight (a missing
// day becomes the month's last). False, and `date` unchanged, for other texts.
bool ParseSetDate(std::string_view text, platform::TDateTime& date);

// The Julian day number of now, "+N"/"-N" days, as a whole number.
std::string JulianDayText(std::string_view text);

// The text after the first "." of a server name; the whole name without one.
std::string DomainOf(std::string_view server);
// Zeros put before `text` up to `width`.
std::string PadWithZeros(std::string_view text, size_t width);
// True for a non-empty text of digits and "-" only.
bool IsIntegerText(std::string_view text);

}  // namespace vt::engine
