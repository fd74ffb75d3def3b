// Bodies of String.fromCharCode and the String.prototype methods, among them
// match, replace, search and split, which drive the regular-expression
// matcher through ExecuteRegExp and read what it leaves in the statics.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "foundation/text/buffer_scan.h"
#include "script/js/array.h"
#include "script/js/builtin_bodies.h"
#include "script/js/code_page.h"
#include "script/js/conversions.h"
#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/regexp/regexp.h"
#include "script/js/work_meter.h"
#include "script/js/wrappers.h"

namespace vt::script {
namespace {

// The longest text String.fromCharCode builds.
constexpr size_t kMaxCharCodeText = 2048;
// Attributes that go with the reset of lastIndex in a global run, so that the property stays
// hidden from enumeration and cannot be deleted.
constexpr uint8_t kLastIndexAttributes = atDontEnum | atDontDelete;

// Goes through ToText on whatever object `this` is, so the methods that use it also work on
// objects that are not JSString.
TText ThisText(JSFunc& self) {
  return ToText(TVart::Object(self.Global->ThisObject));
}

// `length` must not be negative, since std::clamp needs its lower bound to be no greater than its
// upper one; callers pass a text's size.
int64_t Clamp(int64_t value, int64_t length) {
  return std::clamp<int64_t>(value, 0, length);
}

// A negative position counts back from the end. With length 5, -2 gives 3, -9 stops at 0 and 8
// stops at 5, so the result lies within 0 and length.
int64_t Relative(const TVart& value, int64_t length) {
  int64_t position = ToInteger(value);
  return position < 0 ? std::max<int64_t>(length + position, 0) : std::min(position, length);
}

// Unlike ThisText this converts nothing: `this` has to be a JSString, or a type error carrying
// `what` is thrown.
const JSString& ThisString(JSFunc& self, const char* what) {
  auto* string = dynamic_cast<JSString*>(self.Global->ThisObject);
  if (!string) throw EjsTypeError(what);
  return *string;
}

TJSRegExp* AsRegExp(const TVart& value) {
  return value.Kind == vkObject ? dynamic_cast<TJSRegExp*>(value.Obj) : nullptr;
}

// The program argument 1 stands for: a RegExp object's own, else the text
// compiled without flags (as plain text with `flat`). A text compiled costs
// its bytes, as the RegExp constructor's pattern does.
TRegExpHold ProgramOf(JSGlobal& global, const TVart& value, bool flat, const char* what) {
  if (TJSRegExp* re = AsRegExp(value)) {
    TRegExpHold hold = TRegExpHold::Share(re->Program());
    // A RegExp object can be without a program; here that is a syntax error, whereas split just
    // stops.
    if (!hold.Get()) throw EjsSyntaxError(what);
    return hold;
  }
  const std::string pattern = ToString(value);
  TWorkMeter meter(global);
  // The pattern is charged before it is compiled, so a pattern that fails to compile has been paid
  // for too.
  meter.AddBuilt(pattern.size());
  TRegExpHold hold = CompileRegExpFor(global, pattern, "", flat);
  if (!hold.Get()) throw EjsSyntaxError(what);
  return hold;
}

// Where `search` (not empty) first stands in `text` at or after `from`, or
// npos. Every byte looked at is counted, so that a text and a search made of
// near-misses cannot cost the product of their lengths for nothing.
size_t FindText(std::string_view text, std::string_view search, size_t from, TWorkMeter& meter) {
  // The size is tested before the subtraction, which would wrap around for a `from` beyond the
  // end. What passes leaves room for the whole search at `from`.
  const size_t m = search.size();
  while (from < text.size() && text.size() - from >= m) {
    // A near-miss right where the last one ended (a text of runs of the
    // search's first byte) is taken without a call.
    size_t at = from;
    if (text[from] != search[0]) {
      // The number of places where the search can still start. For a text of 10, a search of 3 and
      // `from` 2 it is 6, the positions 2 to 7.
      const size_t span = text.size() - m + 1 - from;
      const char* hit = foundation::FindByte(text.substr(from, span), search[0]);
      if (!hit) {
        meter.AddText(span);
        return std::string_view::npos;
      }
      at = static_cast<size_t>(hit - text.data());
    }
    // Reading on from `at` stays inside the text, because both ways of choosing `at` leave at
    // least m bytes after it.
    const auto differs = std::mismatch(search.begin(), search.end(), text.begin() + at).first;
    // Counts the bytes skipped, those that agreed and the one that differed. With `from` 2, `at` 4
    // and one byte agreeing, that is 2 + 1 + 1 = 4.
    meter.AddText(at - from + static_cast<size_t>(differs - search.begin()) + 1);
    if (differs == search.end()) return at;
    // Moves on by one byte and not by m, as the next occurrence may overlap the near-miss.
    from = at + 1;
  }
  return std::string_view::npos;
}

// Where `search` (not empty) last stands in `text` starting at or before
// `last`, or npos; counted as FindText counts.
size_t FindLastText(std::string_view text, std::string_view search, size_t last, TWorkMeter& meter) {
  const size_t m = search.size();
  // Has to come before the subtraction below, which would wrap around for a search longer than the
  // text.
  if (m > text.size()) return std::string_view::npos;
  // For a text of 10, a search of 3 and `last` 20 this is min(20, 7) + 1 = 8, so the candidates
  // are 0 to 7.
  size_t end = std::min(last, text.size() - m) + 1;  // candidates lie before `end`
  while (end > 0) {
    size_t at = end - 1;
    if (text[at] != search[0]) {
      const char* hit = foundation::FindLastByte(text.substr(0, end), search[0]);
      if (!hit) {
        meter.AddText(end);
        return std::string_view::npos;
      }
      at = static_cast<size_t>(hit - text.data());
    }
    const auto differs = std::mismatch(search.begin(), search.end(), text.begin() + at).first;
    // The byte at `at` is already inside end - at, so this sum has no extra 1 as the one in
    // FindText has.
    meter.AddText(end - at + static_cast<size_t>(differs - search.begin()));
    if (differs == search.end()) return at;
    // `at` is below `end`, so the range shrinks on every round and the loop comes to an end.
    end = at;
  }
  return std::string_view::npos;
}

// Expands the "$" patterns of a replacement text from the statics of the
// match just made, appending to `out`. Every byte it writes is counted: "$`"
// and "$'" copy up to the whole input each.
void ExpandDollars(const std::string& text, const TJSRegExpStatics& statics, TWorkMeter& meter, std::string& out) {
  const uint32_t m = statics.ParenCount;
  // Groups are numbered from 1 in the replacement text and from 0 in GetParen. Callers check the
  // number against m first, as 0 would wrap around.
  auto group = [&](uint32_t number) {
    std::string paren;
    statics.GetParen(number - 1, paren);
    return paren;
  };
  // Gives -1 for a character that is no digit and for a place past the end, so looking two
  // characters ahead needs no check of its own.
  auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : -1; };
  // `out` may already hold text from earlier matches; starting from its present size charges only
  // what this call adds.
  size_t counted = out.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // A "$" that is the last character has nothing to introduce and is copied as it stands. Plain
    // characters are charged with the next pattern or at the end.
    if (text[i] != '$' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    int d = digit(i + 1), e = digit(i + 2);
    if (next == '$') {
      out.push_back('$');
    } else if (next == '&') {
      out += statics.LastMatch();
    } else if (next == '+') {
      out += statics.LastParen();
    } else if (next == '`') {
      if (statics.Input) out.append(*statics.Input, 0, statics.MatchStart);
    } else if (next == '\'') {
      if (statics.Input) out.append(*statics.Input, statics.MatchEnd);
    } else if (d >= 1 && static_cast<uint32_t>(d) <= m) {
      // Two digits win if such a group exists. "$12" is group 12 when there are 12 groups; with 3
      // groups it is group 1 followed by a plain "2".
      uint32_t two = static_cast<uint32_t>(d * 10 + e);
      if (e >= 0 && two >= 1 && two <= m) {
        out += group(two);
        // Skips the second digit; the steps at the end of the body and in the loop header skip the
        // "$" and the first digit.
        ++i;
      } else {
        out += group(static_cast<uint32_t>(d));
      }
    } else if (d == 0 && e >= 1 && static_cast<uint32_t>(e) <= m) {
      // "$01" means group 1. "$0" and "$00" name no group and fall through to the plain "$" below.
      out += group(static_cast<uint32_t>(e));
      ++i;
    } else {
      out.push_back('$');  // stays, and the next character is read as usual
      continue;
    }
    meter.AddBuilt(out.size() - counted);
    counted = out.size();
    ++i;
  }
  meter.AddBuilt(out.size() - counted);
}

// Bits that choose what a TMatchRun does. The three callers do not pass mfGlobal; Run adds it when
// the program itself has the global flag.
enum : int {
  mfReplace = 1,
  mfSearch = 2,
  mfFlat = 4,
  mfGlobal = 16,
  mfCollect = 32,
};

// One run of match, replace or search.
class TMatchRun {
 public:
  // Takes the input text once, so the whole run works on one buffer. The object keeps references
  // to `self` and `args` and must not outlive the call they belong to.
  TMatchRun(JSFunc& self, TArgs& args, int flags)
      : self_(self), args_(args), flags_(flags), input_(ThisText(self).Buffer()), meter_(*self.Global) {}

  // Compiles or fetches the program, prepares the replacement if there is one, then takes one of
  // three ways: search, a single match, or a loop over the matches. After each ExecuteRegExp the
  // position of the match is read from the statics.
  void Run(TVart& result) {
    const TVart& pattern = Arg(args_, 1);
    TRegExpHold program = ProgramOf(*self_.Global, pattern, flags_ & mfFlat, Name());
    JSGlobal& global = *self_.Global;
    // Text patterns are compiled without flags, so only a RegExp object can turn a run global.
    if (program.Get()->Flags & rfGlobal) flags_ |= mfGlobal;
    if (flags_ & mfReplace) PrepareReplacement();
    TJSRegExpStatics& statics = RegExpStaticsOf(global);

    // Comes before the global branch, so a search reports the first match from position 0 even
    // when the program is global, and the lastIndex reset is not reached.
    if (flags_ & mfSearch) {
      int64_t index = 0;
      TVart found;
      ExecuteRegExp(*program.Get(), input_, index, global, found, true);
      result = TVart::Number(found.Kind == vkNull ? -1 : static_cast<double>(statics.MatchStart));
      return;
    }
    if (!(flags_ & mfGlobal)) {
      int64_t index = 0;
      TVart found;
      // The last argument is false only for a match that is not global, which hands `found` itself
      // back as its result. The other calls just test it for null.
      ExecuteRegExp(*program.Get(), input_, index, global, found, !(flags_ & mfCollect));
      if (flags_ & mfCollect) {
        result = found;
      } else if (found.Kind == vkNull) {
        // Without a match the input comes back unchanged and a replacement function is not called.
        result = TVart::String(*input_);
      } else {
        // Replacing "b" by "X" in "abcd" starts from "a", grows to "aX" and ends as "aXcd".
        std::string left = statics.LeftContext(), right = statics.RightContext();
        std::string text = std::move(left);
        AppendReplacement(statics, text);
        text += right;
        result = TVart::String(std::move(text));
      }
      return;
    }

    // Just the object's property is reset; the loop keeps its own place in `position`.
    if (TJSRegExp* re = AsRegExp(pattern)) re->Put("lastIndex", TVart::Number(0), kLastIndexAttributes);
    TJSObject* collected = nullptr;
    std::string rebuilt;
    // Where the text not yet copied to `rebuilt` begins, which is the end of the last match
    // replaced.
    size_t previousEnd = 0;
    uint64_t found = 0;
    int64_t position = 0;
    const int64_t length = static_cast<int64_t>(input_->size());
    // `position` may equal the length, so that an empty match at the very end is found as well.
    while (position <= length) {
      // Goes in as the place to start from and comes back as the end of the match.
      int64_t index = position;
      TVart match;
      ExecuteRegExp(*program.Get(), input_, index, global, match, true);
      if (match.Kind == vkNull) break;
      const size_t start = statics.MatchStart;
      const bool empty = statics.MatchEnd == statics.MatchStart;
      if (flags_ & mfCollect) {
        // Made at the first match only, so that a run without matches can return null instead of
        // an empty array.
        if (!collected) collected = NewArray(global);
        meter_.Add(TWorkMeter::kUnitsPerStep);  // each element costs what a script's write would
        collected->Put(std::to_string(found), TVart::String(statics.LastMatch()), 0);
      } else {
        // Copies the text between the last match and this one. For "a-b-c" with "-" replaced by
        // "+", the rounds add "a+" and "b+", and the tail "c" follows after the loop.
        rebuilt.append(*input_, previousEnd, start - previousEnd);
        meter_.AddBuilt(start - previousEnd);
        AppendReplacement(statics, rebuilt);
        previousEnd = static_cast<size_t>(index);
      }
      ++found;
      position = index;
      if (empty) {
        if (position >= length) break;
        ++position;
      }
    }
    if (flags_ & mfCollect) {
      result = collected ? TVart::Object(collected) : TVart::Null();
    } else {
      if (found) rebuilt.append(*input_, previousEnd);
      result = TVart::String(found ? std::move(rebuilt) : *input_);
    }
  }

 private:
  // The text that a syntax error from ProgramOf carries; it differs by method.
  const char* Name() const {
    return (flags_ & mfReplace) ? "bi_spreplace" : (flags_ & mfSearch) ? "bi_spsearch" : "bi_spmatch";
  }

  // Decides once per run between a function and a text, so a replacement that is not a function is
  // converted to text a single time, however many matches follow.
  void PrepareReplacement() {
    TVart value = Arg(args_, 2);
    TJSObject* base = nullptr;
    if (value.Kind == vkReference) {
      if (!value.Obj) throw EjsReferenceError("");
      base = value.Obj;
      // Read into a variable of its own, because the name being looked up is held by `value`
      // itself.
      TVart read;
      base->Get(value.Str, read);
      value = read;
    }
    if ((function_ = AsFunction(value))) {
      // A function passed as obj.f is called with obj as `this`. One found in an activation
      // object, or passed as a plain value, gets the global object.
      functionThis_ = base && !dynamic_cast<JSActivate*>(base) ? base : self_.Global;
    } else {
      text_ = ToString(value);
    }
  }

  // Appends the replacement of the match just made to `out`.
  void AppendReplacement(TJSRegExpStatics& statics, std::string& out) {
    if (!function_) return ExpandDollars(text_, statics, meter_, out);
    // The function receives the match, its groups, the position and the input. For /(b)(x)?/ on
    // "abc" that is "b", "b", undefined, 1, "abc".
    std::vector<TVart> arguments{TVart::String(statics.LastMatch())};
    for (uint32_t i = 0; i < statics.ParenCount; ++i) {
      std::string paren;
      arguments.push_back(statics.GetParen(i, paren) ? TVart::String(paren) : TVart::Undefined());
    }
    arguments.push_back(TVart::Number(static_cast<double>(statics.MatchStart)));
    arguments.push_back(TVart::String(*input_));
    meter_.AddText(input_->size());  // the function gets a copy of the whole input
    // The function may match again; the run goes on from this match.
    const TJSRegExpStatics saved = statics;
    TVart value;
    CallFunction(*function_, functionThis_, MakeArgs(std::move(arguments)), value);
    statics = saved;
    const std::string text = ToString(value);
    meter_.AddBuilt(text.size());
    out += text;
  }

  JSFunc& self_;
  TArgs& args_;
  int flags_;
  // Shared and constant, so the text stays the same while a replacement function runs between two
  // matches.
  std::shared_ptr<const std::string> input_;
  TWorkMeter meter_;
  // Null means that text_ holds the replacement, to be expanded by ExpandDollars.
  JSFunc* function_ = nullptr;
  TJSObject* functionThis_ = nullptr;
  std::string text_;
};

}  // namespace

// Script arguments are numbered from 1. Codes after the first kMaxCharCodeText are dropped without
// an error. Each code is cut to 16 bits, so 65601 gives the same character as 65, "A".
void bi_sfromCharCode(JSFunc&, TArgs& args, TVart& result) {
  std::u16string wide;
  const size_t count = ArgCount(args);
  for (size_t i = 1; i <= count && wide.size() < kMaxCharCodeText; ++i) wide.push_back(ToUint16(Arg(args, i)));
  result = TVart::String(WideToAnsiText(wide));
}

void bi_sptoString(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::String(ThisString(self, "bi_sptoString").Value);
}

void bi_spvalueOf(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::String(ThisString(self, "bi_spvalueOf").Value);
}

// The position is tested before it is used, so a negative one or one past the end gives an empty
// text. For "abc", 2 gives "c" and 3 gives "".
void bi_spcharAt(JSFunc& self, TArgs& args, TVart& result) {
  const TText held = ThisText(self);
  const std::string& text = held;
  const int64_t p = ToInteger(Arg(args, 1));
  result = TVart::String(p < 0 || p >= static_cast<int64_t>(text.size()) ? "" : text.substr(p, 1));
}

void bi_spcharCodeAt(JSFunc& self, TArgs& args, TVart& result) {
  const TText held = ThisText(self);
  const std::string& text = held;
  const int64_t p = ToInteger(Arg(args, 1));
  if (p < 0 || p >= static_cast<int64_t>(text.size())) {
    result = TVart::Number(kNaN);
  } else {
    // A plain char may be signed, so the byte is made unsigned first; otherwise bytes from 0x80 up
    // could reach the code page lookup as negative numbers.
    result = TVart::Number(AnsiToWide(static_cast<uint8_t>(text[p])));
  }
}

// Works on a copy of the text, and with no arguments returns just that.
void bi_spconcat(JSFunc& self, TArgs& args, TVart& result) {
  std::string text = ThisText(self).Get();
  const size_t count = ArgCount(args);
  for (size_t i = 1; i <= count; ++i) text += ToString(Arg(args, i));
  result = TVart::String(std::move(text));
}

void bi_spindexOf(JSFunc& self, TArgs& args, TVart& result) {
  const TText held = ThisText(self);
  const std::string& text = held;
  const std::string search = ToString(Arg(args, 1));
  const int64_t start = Clamp(ToInteger(Arg(args, 2)), static_cast<int64_t>(text.size()));
  TWorkMeter meter(*self.Global);
  // FindText needs a search that is not empty, so an empty one is answered with -1 here. In
  // "banana", "an" from 2 is found at 3.
  size_t at = search.empty() ? std::string::npos : FindText(text, search, static_cast<size_t>(start), meter);
  result = TVart::Number(at == std::string::npos ? -1 : static_cast<double>(at));
}

void bi_splastIndexOf(JSFunc& self, TArgs& args, TVart& result) {
  const TText held = ThisText(self);
  const std::string& text = held;
  const std::string search = ToString(Arg(args, 1));
  const int64_t length = static_cast<int64_t>(text.size());
  // The NaN test makes a missing second argument mean the whole text.
  const int64_t end = std::isnan(ToNumber(Arg(args, 2))) ? length : Clamp(ToInteger(Arg(args, 2)), length);
  // Only occurrences that lie wholly within the first `end` characters.
  size_t at = std::string::npos;
  TWorkMeter meter(*self.Global);
  // Also keeps the subtraction below from wrapping around. In "banana" with "an", an end of 5
  // allows starts up to 3 and gives 3; an end of 4 allows starts up to 2 and gives 1.
  if (!search.empty() && static_cast<int64_t>(search.size()) <= end) {
    at = FindLastText(text, search, static_cast<size_t>(end) - search.size(), meter);
  }
  result = TVart::Number(at == std::string::npos ? -1 : static_cast<double>(at));
}

// Both ends may count from the back: on "abcdef", -3 and -1 become 3 and 5 and give "de". Ends in
// the wrong order give an empty text and are not swapped.
void bi_spslice(JSFunc& self, TArgs& args, TVart& result) {
  const TText held = ThisText(self);
  const std::string& text = held;
  const int64_t length = static_cast<int64_t>(text.size());
  const int64_t start = Relative(Arg(args, 1), length);
  const int64_t end = Arg(args, 2).Kind == vkUndefined ? length : Relative(Arg(args, 2), length);
  result = TVart::String(end > start ? text.substr(start, end - start) : "");
}

// The second argument is a count. On "abcdef", 4 and 10 give "ef", since substr stops at the end
// of the text; a negative start or count becomes 0.
void bi_spsubstr(JSFunc& self, TArgs& args, TVart& result) {
  const TText held = ThisText(self);
  const std::string& text = held;
  const int64_t length = static_cast<int64_t>(text.size());
  const int64_t start = Clamp(ToInteger(Arg(args, 1)), length);
  const int64_t count = Arg(args, 2).Kind == vkUndefined ? length : Clamp(ToInteger(Arg(args, 2)), length);
  result = TVart::String(text.substr(start, count));
}

void bi_spsubstring(JSFunc& self, TArgs& args, TVart& result) {
  const TText held = ThisText(self);
  const std::string& text = held;
  const int64_t length = static_cast<int64_t>(text.size());
  int64_t start = Clamp(ToInteger(Arg(args, 1)), length);
  int64_t end = Arg(args, 2).Kind == vkUndefined ? length : Clamp(ToInteger(Arg(args, 2)), length);
  // Ends in the wrong order are swapped, so 4 and 1 on "abcdef" give "bcd". It also keeps the
  // length passed to substr from being negative.
  if (start > end) std::swap(start, end);
  result = TVart::String(text.substr(start, end - start));
}

void bi_sptoLowerCase(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::String(AnsiLowerCase(ThisText(self).Get()));
}

void bi_sptoUpperCase(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::String(AnsiUpperCase(ThisText(self).Get()));
}

void bi_spmatch(JSFunc& self, TArgs& args, TVart& result) {
  TMatchRun(self, args, mfCollect).Run(result);
}

// With mfFlat a text pattern is taken literally, so "." replaces a dot; match and search compile
// the same text as an expression.
void bi_spreplace(JSFunc& self, TArgs& args, TVart& result) {
  TMatchRun(self, args, mfReplace | mfFlat).Run(result);
}

void bi_spsearch(JSFunc& self, TArgs& args, TVart& result) {
  TMatchRun(self, args, mfSearch).Run(result);
}

// Cuts the text from left to right. In each round i is where the segment starts, j where it ends
// and k how long the separator after it is.
void bi_spsplit(JSFunc& self, TArgs& args, TVart& result) {
  const TText held = ThisText(self);
  const std::shared_ptr<const std::string> shared = held.Buffer();
  const std::string& text = *shared;
  JSGlobal& global = *self.Global;
  TJSObject* array = NewArray(global);
  result = TVart::Object(array);
  const TVart& separator = Arg(args, 1);
  const TVart& limitValue = Arg(args, 2);
  const int64_t length = static_cast<int64_t>(text.size());
  uint64_t count = 0;
  TWorkMeter meter(global);
  // The length is written once, after the last element.
  auto push = [&](TText element) {
    meter.Add(TWorkMeter::kUnitsPerStep);  // each element costs what a script's write would
    AppendArrayElement(*array, std::to_string(count++), TVart::String(std::move(element)));
  };
  if (separator.Kind == vkUndefined && limitValue.Kind == vkUndefined) {
    push(held);  // the text itself, not a copy
    array->Put("length", TVart::Number(1), 0);
    return;
  }
  const bool limited = limitValue.Kind != vkUndefined;
  // A limit of 0 yields an empty array, and one of 100 on "abc" is lowered to 4.
  const uint64_t limit = limited ? std::min<uint64_t>(ToUint32(limitValue), text.size() + 1) : 0;

  TJSRegExp* re = AsRegExp(separator);
  TRegExpHold program = re ? TRegExpHold::Share(re->Program()) : TRegExpHold::Adopt(nullptr);
  const std::string plain = re ? std::string() : ToString(separator);
  // Null for a text separator. `matched` stays false on that path, so the group loop below does
  // not touch it.
  TJSRegExpStatics* statics = re ? &RegExpStaticsOf(global) : nullptr;

  int64_t i = 0;
  // i may equal the length, which gives "a,b," its last, empty segment after "a" and "b".
  while (i <= length) {
    int64_t j = length, k = 0;
    bool matched = false;
    if (!re) {
      // An empty separator cuts after every character, and the break at the end avoids an empty
      // last segment; an empty text gives no elements.
      if (plain.empty()) {
        if (i >= length) break;
        j = i + 1;
      } else {
        size_t at = FindText(text, plain, static_cast<size_t>(i), meter);
        if (at != std::string::npos) j = static_cast<int64_t>(at);
        // Set even when nothing was found: j is then the length, and adding k carries i past it
        // and ends the loop.
        k = static_cast<int64_t>(plain.size());
      }
    } else {
      if (!program.Get()) break;  // an object without a program ends the split
      int64_t index = i;
      TVart match;
      ExecuteRegExp(*program.Get(), shared, index, global, match, true);
      if (match.Kind != vkNull && index == i && statics->MatchEnd == statics->MatchStart) {
        // An empty match right at i would cut nothing: look again one on.
        if (i >= length) break;
        index = i + 1;
        ExecuteRegExp(*program.Get(), shared, index, global, match, true);
      }
      matched = match.Kind != vkNull;
      if (matched) {
        j = static_cast<int64_t>(statics->MatchStart);
        k = static_cast<int64_t>(statics->MatchEnd - statics->MatchStart);
      } else {
        // Nothing more to cut: j is still the length, so this 1 makes the segment pushed below the
        // last.
        k = 1;
      }
    }
    if (limited && count >= limit) break;
    push(text.substr(i, j - i));
    if (matched) {
      // The separator's groups follow its segment.
      std::string paren;
      // Groups count towards the limit like segments. "a1b" split by /(\d)/ gives "a", "1", "b",
      // and with a limit of 2 just "a", "1".
      for (uint32_t g = 0; g < statics->ParenCount && (!limited || count < limit); ++g) {
        statics->GetParen(g, paren);
        push(paren);
      }
    }
    i = j + k;
  }
  array->Put("length", TVart::Number(static_cast<double>(count)), 0);
}

}  // namespace vt::script
