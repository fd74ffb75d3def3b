// The script engine's tagged value and the number constants.
//
// A `TVart` is copied by value. Strings are 8-bit texts; a value never owns the
// object it points to (objects belong to the interpreter's `TWall`).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace vt::script {

class TJSObject;

// The text of a string value. Copies share one buffer, so a value passes
// through the stack, variables, arguments and wrapper objects without its
// text being copied: a script can only make a text by building a new one,
// which is the work it is charged for. Safe to copy between threads (the
// count of sharers is atomic). A buffer is never written, except that
// AppendInPlace may lengthen one whose every holder is known to its caller.
class TText {
 public:
  TText() = default;
  TText(std::string text);  // NOLINT: a text is a string value's natural form
  TText(const char* text) : TText(std::string(text)) {}

  const std::string& Get() const { return text_ ? *text_ : Empty(); }
  operator const std::string&() const { return Get(); }
  size_t size() const { return Get().size(); }
  bool empty() const { return Get().empty(); }
  // True when both hold the same buffer, and so the same text.
  bool Shares(const TText& other) const { return text_ == other.text_; }
  // True when no other value holds this text's buffer: a text just built.
  bool Fresh() const { return text_ && text_.use_count() == 1; }
  // The buffer, for a reader that keeps the text without copying it (the
  // regular expression statics); its hold counts as a value's. The empty
  // text gives an empty buffer of its own.
  std::shared_ptr<const std::string> Buffer() const;
  // Values holding this text's buffer, this one included (0 for the empty text).
  long Holders() const { return text_.use_count(); }

  // Appends `piece` to the buffer itself, so every holder sees the longer
  // text: only when exactly `holders` values hold it (see Holders), each of
  // which the caller knows is to see the change or reads only the bytes the
  // text had when it took it. The buffer grows by doubling, so a text
  // extended piece by piece has each byte copied about twice in all rather
  // than the whole text copied at every piece. False, changing nothing, for
  // any other count of holders or the empty text.
  bool AppendInPlace(std::string_view piece, long holders);

 private:
  static const std::string& Empty();

  std::shared_ptr<std::string> text_;
};

bool operator==(const TText& a, const TText& b);
bool operator==(const TText& a, std::string_view b);
bool operator==(const TText& a, const char* b);
bool operator==(const TText& a, const std::string& b);
bool operator<(const TText& a, const TText& b);
std::ostream& operator<<(std::ostream& out, const TText& text);

enum TVartKind : uint8_t {
  vkUndefined = 0,
  vkNull = 1,
  vkBoolean = 2,
  vkString = 3,
  vkNumber = 4,
  vkObject = 5,
  vkReference = 6,  // base object in `Obj` (none when unresolved), property name in `Str`
};

struct TVart {
  TVartKind Kind = vkUndefined;
  TText Str;
  bool Bool = false;
  double Num = 0;
  TJSObject* Obj = nullptr;

  static TVart Undefined() { return TVart(); }
  static TVart Null();
  static TVart Boolean(bool value);
  static TVart String(TText text);
  static TVart Number(double value);
  static TVart Object(TJSObject* object);
  // A reference; `base` null makes an unresolved reference.
  static TVart Reference(TJSObject* base, TText name);

  bool IsPrimitive() const { return Kind < vkObject; }
};

// The four number constants: NaN is the double with bits 0x7FFFFFFFFFFFFFFF.
extern const double kNaN;
extern const double kInfinity;
extern const double kNegInfinity;
extern const double kNegativeZero;

bool IsNaN(double number);
// True only for the double with bits 0x8000000000000000.
bool IsNegativeZero(double number);

}  // namespace vt::script
