// Bodies of the global functions and of the Object, Boolean, Number and
// Function prototypes.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/locale.h"
#include "script/js/array.h"
#include "script/js/builtin_bodies.h"
#include "script/js/code_page.h"
#include "script/js/conversions.h"
#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/numbers.h"
#include "script/js/work_meter.h"
#include "script/js/wrappers.h"

namespace vt::script {
namespace {

// Covers the space and the control characters 9 to 13 (tab, line feed, vertical tab, form feed,
// carriage return). A byte of 128 or more does not count as blank, whether char is signed or not.
bool IsLeadingBlank(char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

// The result is a view into the caller's text, so that string must outlive it; parseInt and
// parseFloat keep theirs in `full` for this reason.
std::string_view TrimLeading(std::string_view text) {
  size_t p = 0;
  while (p < text.size() && IsLeadingBlank(text[p])) ++p;
  return text.substr(p);
}

// 99 lies above the highest radix parseInt accepts (36), so its single test `DigitValue < radix`
// stops both at a digit too large for the radix and at a character that is no digit.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Looks just at the two prefix characters, not at what follows: "0x" alone passes, and parseInt
// then finds no digit and gives NaN.
bool StartsWithHexPrefix(std::string_view text) {
  return text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the longest prefix of `text` that is a decimal literal: digits
// with an optional point and fraction (at least one digit), then an optional
// exponent with at least one digit. 0 when there is none.
size_t DecimalPrefix(std::string_view text) {
  size_t p = 0, digits = 0;
  while (p < text.size() && IsDigit(text[p])) ++p, ++digits;
  if (p < text.size() && text[p] == '.') {
    size_t q = p + 1;
    while (q < text.size() && IsDigit(text[q])) ++q, ++digits;
    // The point is taken only with a digit on at least one side: "5." gives 2 and ".5" gives 2,
    // while "." leaves the digit count at 0 and so gives 0.
    if (digits > 0) p = q;
  }
  if (digits == 0) return 0;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    // `q` looks ahead and `p` moves only once an exponent digit is seen, so "1e+" gives 1 and
    // "1.5e3px" gives 5.
    size_t q = p + 1;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
    if (q < text.size() && IsDigit(text[q])) {
      while (q < text.size() && IsDigit(text[q])) ++q;
      p = q;
    }
  }
  return p;
}

// "%" or "%u" and the hex digits of `value`, in one append.
void AppendEscape(std::string& out, unsigned value, bool wide) {
  static const char kHex[] = "0123456789ABCDEF";
  // Six characters hold the longest form, "%uXXXX". There is no terminating zero then, which is
  // why the append below passes the size.
  char escape[6] = {'%', 'u'};
  size_t size = wide ? 2 : 1;
  // Takes the hex digits from the highest down: four for the wide form (0x20AC gives "%u20AC"),
  // two for the narrow one (0x26 gives "%26"). A narrow value must be below 256, or its upper
  // digits are lost.
  for (int shift = wide ? 12 : 4; shift >= 0; shift -= 4) escape[size++] = kHex[(value >> shift) & 15];
  out.append(escape, size);
}

// The accepted characters are all below 128, so escape can narrow them to a char without loss.
bool IsEscapeSafe(char16_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '@':
    case '*':
    case '_':
    case '+':
    case '-':
    case '.':
    case '/':
    case '"':
      return true;
    default:
      return false;
  }
}

// escape and unescape read their text byte by byte: a byte below 128 is the
// same character in the code page, so the markers and hex digits they look
// for are found in the bytes themselves.
bool StartsWith(std::string_view text, size_t at, std::string_view prefix) {
  // `at` must not exceed the text's size, or substr throws. A tail shorter than the prefix
  // compares unequal.
  return text.substr(at, prefix.size()) == prefix;
}

// `at` must not exceed the text's size, since the subtraction is unsigned and would wrap. On
// failure `value` may hold a partial number, so use it only when the result is true.
bool HexDigits(std::string_view text, size_t at, size_t count, unsigned& value) {
  if (text.size() - at < count) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (!IsHexDigit(c)) return false;
    value = value * 16 + static_cast<unsigned>(HexDigitValue(static_cast<char>(c)));
  }
  return true;
}

TJSObject* This(JSFunc& self) {
  return self.Global->ThisObject;
}

// The type is tested, not converted: a method borrowed by an object of another type, or run with a
// null this object, throws EjsTypeError with `what`.
template <class T>
T& ThisAs(JSFunc& self, const char* what) {
  auto* object = dynamic_cast<T*>(This(self));
  if (!object) throw EjsTypeError(what);
  return *object;
}

// The locale is read on the first call and kept for the life of the process, so a later change of
// the user's setting is not seen. A failed read or an empty separator gives ".".
const std::string& UserDecimalSeparator() {
  static const std::string separator = [] {
    platform::TLocaleFormatData data;
    if (platform::ReadLocaleFormatData(platform::UserLocaleId(), data) && !data.decimalSeparator.empty()) {
      return data.decimalSeparator;
    }
    return std::string(".");
  }();
  return separator;
}

// Calls the this function with `thisArg` and the arguments in `callArgs`
// (element 0 the count).
void CallThis(JSFunc& self, const TVart& thisArg, TArgs callArgs, TVart& result) {
  JSFunc& target = ThisAs<JSFunc>(self, "bi_fpapply");
  // An undefined or null this argument becomes the global object; other values go through
  // ToObject, so a primitive arrives as an object.
  TJSObject* thisObject = thisArg.Kind == vkUndefined || thisArg.Kind == vkNull ? static_cast<TJSObject*>(self.Global)
                                                                                : ToObject(*self.Global, thisArg);
  CallFunction(target, thisObject, std::move(callArgs), result);
}

}  // namespace

void bi_isNaN(JSFunc&, TArgs& args, TVart& result) {
  result = TVart::Boolean(std::isnan(ToNumber(Arg(args, 1))));
}

void bi_isFinite(JSFunc&, TArgs& args, TVart& result) {
  result = TVart::Boolean(std::isfinite(ToNumber(Arg(args, 1))));
}

void bi_parseInt(JSFunc&, TArgs& args, TVart& result) {
  const std::string full = ToString(Arg(args, 1));
  const int32_t givenRadix = ToInt32(Arg(args, 2));
  // NaN is set first, so each early return below, and a text without digits, leaves it as the
  // result.
  result = TVart::Number(kNaN);
  std::string_view text = TrimLeading(full);
  if (text.empty()) return;
  double sign = 1;
  if (text[0] == '-' || text[0] == '+') {
    if (text[0] == '-') sign = -1;
    text.remove_prefix(1);
  }
  int radix = givenRadix;
  // Without a radix the text decides, after its sign is gone: "0x1F" is read as hex and gives 31,
  // "010" as octal and gives 8, "12px" as decimal and gives 12. "08" gives 0, because 8 is no
  // octal digit and ends the loop.
  if (radix == 0) {
    radix = !text.empty() && text[0] == '0' ? 8 : 10;
    if (StartsWithHexPrefix(text)) {
      text.remove_prefix(2);
      radix = 16;
    }
  } else if (radix < 2 || radix > 36) {
    return;
  } else if (radix == 16 && StartsWithHexPrefix(text)) {
    text.remove_prefix(2);
  }
  double value = 0;
  size_t taken = 0;
  while (taken < text.size() && DigitValue(text[taken]) < radix) {
    // Summed in a double, so a long run of digits loses precision instead of wrapping round.
    value = value * radix + DigitValue(text[taken]);
    ++taken;
  }
  if (taken > 0) result = TVart::Number(sign * value);
}

// Reads a leading sign and exponent as ECMAScript's parseFloat does, so that
// a script's "-1.5" is -1.5 and "1e3" is 1000.
void bi_parseFloat(JSFunc&, TArgs& args, TVart& result) {
  const std::string full = ToString(Arg(args, 1));
  result = TVart::Number(kNaN);
  std::string_view text = TrimLeading(full);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  // Case matters and the rest of the text is ignored: "Infinity!" counts, "infinity" does not.
  if (text.substr(0, 8) == "Infinity") {
    value = kInfinity;
  } else {
    size_t length = DecimalPrefix(text);
    if (length == 0) return;
    // from_chars accepts no leading plus but does accept "inf" and "nan"; with the sign removed
    // and only the prefix found by DecimalPrefix passed in, neither matters.
    auto [end, error] = std::from_chars(text.data(), text.data() + length, value, std::chars_format::general);
    // On a range error from_chars leaves `value` untouched, here 0, so the number has to be read
    // again.
    if (error == std::errc::result_out_of_range) {
      // Beyond the double range: an infinity, or zero for a tiny value.
      value = std::strtod(std::string(text.substr(0, length)).c_str(), nullptr);
    }
    (void)end;
  }
  // The sign is applied last, so it also reaches infinity and zero: "-0" gives negative zero.
  result = TVart::Number(negative ? -value : value);
}

// escape and unescape look at every byte of their text: they cost its bytes
// as the other text functions do, besides the text they build.
void bi_escape(JSFunc& self, TArgs& args, TVart& result) {
  const std::string text = ToString(Arg(args, 1));
  TWorkMeter(*self.Global).AddText(text.size());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = AnsiToWide(static_cast<uint8_t>(text[i]));
    if (IsEscapeSafe(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '&' && StartsWith(text, i, "&amp;")) {
      // An "&amp;" entity comes out as a bare "&", while an "&" on its own becomes "%26". The step
      // of 4 and the loop's own increment pass its five bytes.
      out.push_back('&');
      i += 4;
    } else if (c == '&' && StartsWith(text, i, "&nbsp;")) {
      out += "%A0";
      i += 5;
    } else {
      // The value is the character's, not the byte's: a byte that the code page maps to 256 or
      // above takes the "%u" form.
      AppendEscape(out, c, c >= 256);
    }
  }
  result = TVart::String(std::move(out));
}

void bi_unescape(JSFunc& self, TArgs& args, TVart& result) {
  const std::string text = ToString(Arg(args, 1));
  TWorkMeter(*self.Global).AddText(text.size());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = AnsiToWide(static_cast<uint8_t>(text[i]));
    unsigned value = 0;
    // The size test protects text[i + 1] and also keeps i + 2 within what HexDigits requires. A
    // malformed escape falls through, and its "%" is copied as an ordinary character.
    if (c == '%' && i + 1 < text.size() && text[i + 1] == 'u' && HexDigits(text, i + 2, 4, value)) {
      c = static_cast<char16_t>(value);
      i += 5;
      // An escaped zero ends the result: "a%00b" gives "a".
      if (c == 0) break;
    } else if (c == '%' && HexDigits(text, i + 1, 2, value)) {
      // Two digits name a byte of the code page, whereas the four of "%u" name the character
      // directly.
      c = AnsiToWide(static_cast<uint8_t>(value));
      i += 2;
      if (c == 0) break;
    }
    uint8_t byte = 0;
    // A character the code page lacks, which a "%u" escape can name, becomes "?".
    out.push_back(WideToAnsi(c, byte) ? static_cast<char>(byte) : '?');
  }
  result = TVart::String(std::move(out));
}

void bi_optoString(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::String("[object " + This(self)->ClassName + "]");
}

void bi_opvalueOf(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::Object(This(self));
}

// FindOwn gives 0 for no match, 1 for a match in Properties and 2 for one in BuiltIns; either list
// counts as the object's own.
void bi_ophasOwnProperty(JSFunc& self, TArgs& args, TVart& result) {
  size_t index = 0;
  result = TVart::Boolean(This(self)->FindOwn(ToString(Arg(args, 1)), index) != 0);
}

void bi_opisPrototypeOf(JSFunc& self, TArgs& args, TVart& result) {
  const TVart& value = Arg(args, 1);
  result = TVart::Boolean(false);
  if (value.Kind != vkObject || !value.Obj) return;
  // The walk starts at the value's prototype, so an object is not reported as its own prototype.
  for (TJSObject* p = value.Obj->Prototype; p; p = p->Prototype) {
    if (p == This(self)) {
      result = TVart::Boolean(true);
      return;
    }
  }
}

void bi_oppropertyIsEnumerable(JSFunc& self, TArgs& args, TVart& result) {
  TJSObject* object = This(self);
  size_t index = 0;
  // The returned number tells which list `index` belongs to; using it on the other list would read
  // an unrelated property.
  switch (object->FindOwn(ToString(Arg(args, 1)), index)) {
    case 1:
      result = TVart::Boolean(!(object->Properties.Item(index).Attributes & atDontEnum));
      return;
    case 2:
      result = TVart::Boolean(!(object->BuiltIns.Item(index).Attributes & atDontEnum));
      return;
    default:
      result = TVart::Boolean(false);
  }
}

void bi_bptoString(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::String(ThisAs<JSBoolean>(self, "bi_bptoString").Value ? "true" : "false");
}

void bi_bpvalueOf(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::Boolean(ThisAs<JSBoolean>(self, "bi_bptoString").Value);
}

void bi_nptoString(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::String(NumberToString(ThisAs<JSNumber>(self, "bi_nptoString").Value));
}

void bi_nptoLocaleString(JSFunc& self, TArgs&, TVart& result) {
  const double value = ThisAs<JSNumber>(self, "bi_nptoLocaleString").Value;
  std::string text;
  // NaN, the infinities and magnitudes from 1e15 up keep their plain text. What is left needs at
  // most 19 characters with "%.2f", well inside the buffer.
  if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
    text = NumberToString(value);
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    text = buf;
  }
  if (std::isfinite(value)) {
    // 1234.5 becomes "1234.50" and, where the user's separator is a comma, "1234,50"; thousands
    // are not grouped.
    size_t point = text.find('.');
    if (point != std::string::npos) text.replace(point, 1, UserDecimalSeparator());
  }
  result = TVart::String(std::move(text));
}

void bi_npvalueOf(JSFunc& self, TArgs&, TVart& result) {
  result = TVart::Number(ThisAs<JSNumber>(self, "bi_nptoString").Value);
}

void bi_fptoString(JSFunc& self, TArgs&, TVart& result) {
  const JSFunc& function = ThisAs<JSFunc>(self, "bi_fptoString");
  // Just the name is read from the function, so neither parameters nor a body appear in the text.
  result = TVart::String("\r\nfunction " + function.Name + "() {\r\n  [native code]\r\n}");
}

void bi_fpapply(JSFunc& self, TArgs& args, TVart& result) {
  // Checked before the list is read, so a this object that is no function fails before any element
  // is fetched or charged.
  ThisAs<JSFunc>(self, "bi_fpapply");
  const TVart& list = Arg(args, 2);
  TArgs callArgs = MakeArgs({});
  if (list.Kind != vkUndefined && list.Kind != vkNull) {
    auto* array = list.Kind == vkObject ? dynamic_cast<JSArray*>(list.Obj) : nullptr;
    if (!array) throw EjsTypeError("bi_fpapply");
    TVart length;
    array->Get("length", length);
    const uint32_t count = ToUint32(length);
    // Each argument costs what pushing it from a script would.
    TWorkMeter meter(*self.Global);
    for (uint32_t i = 0; i < count; ++i) {
      // Charged before the element is fetched and stored, so a huge length meets the step limit
      // while the list is still growing.
      meter.Add(TWorkMeter::kUnitsPerStep);
      TVart element;
      array->Get(std::to_string(i), element);
      callArgs.push_back(std::move(element));
    }
    // Element 0 holds the argument count, which the callee relies on; it is set once the elements
    // are in place.
    callArgs[0] = TVart::Number(count);
  }
  CallThis(self, Arg(args, 1), std::move(callArgs), result);
}

void bi_fpcall(JSFunc& self, TArgs& args, TVart& result) {
  ThisAs<JSFunc>(self, "bi_fpapply");
  TArgs callArgs = MakeArgs({});
  const size_t count = ArgCount(args);
  // Argument 1 is the this object, so the rest move down by one: call(o, 7, 8) passes on 7 and 8
  // with a count of 2.
  for (size_t i = 2; i <= count; ++i) callArgs.push_back(Arg(args, i));
  // Element 0 is the count itself and is not counted; a call with no arguments leaves size 1 and
  // so gives 0.
  callArgs[0] = TVart::Number(static_cast<double>(callArgs.size() - 1));
  CallThis(self, Arg(args, 1), std::move(callArgs), result);
}

}  // namespace vt::script
