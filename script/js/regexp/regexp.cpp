/*
 * Implements RegExp for scripts, from construction through compiling to matching. A pattern and
 * its flags become a program by way of JSRegExpConstr::Compile, a TJSRegExp holds that program,
 * and ExecuteRegExp runs it. Each successful match is recorded in the statics inside the global
 * object's RegExp constructor, and the result array is cut from them. InstallRegExp must therefore
 * have run before anything is matched, or RegExpStaticsOf raises an error.
 */
#include "script/js/regexp/regexp.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "script/js/builtin_bodies.h"
#include "script/js/builtins.h"
#include "script/js/conversions.h"
#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/work_meter.h"

namespace vt::script {
namespace {

constexpr uint8_t kFixed = atReadOnly | atDontEnum | atDontDelete;
// Not read-only, unlike the other properties, because a script may set where the next global
// search starts.
constexpr uint8_t kLastIndexAttributes = atDontEnum | atDontDelete;
constexpr const char* kLastIndex = "lastIndex";

// Rebuilds the flags from the properties, in the fixed order g, i, m: an object made with "mg"
// gives "gm".
std::string FlagsOf(TJSObject& object) {
  static const struct {
    const char* property;
    char letter;
  } kFlags[] = {{"global", 'g'}, {"ignoreCase", 'i'}, {"multiline", 'm'}};
  std::string flags;
  for (const auto& f : kFlags) {
    TVart v;
    object.Get(f.property, v);
    if (ToBoolean(v)) flags.push_back(f.letter);
  }
  return flags;
}

// The receiver is taken from the global object's ThisObject. A null or any other kind of object
// fails the cast and raises the error under the name in `what`.
TJSRegExp& ThisRegExp(JSFunc& self, const char* what) {
  auto* re = dynamic_cast<TJSRegExp*>(self.Global->ThisObject);
  if (!re) throw EjsTypeError(what);
  return *re;
}

// exec and test: the start comes from "lastIndex" for a global object.
void ExecOrTest(JSFunc& self, TArgs& args, TVart& result, bool test, const char* what) {
  TJSRegExp& re = ThisRegExp(self, what);
  // A share of its own keeps the program alive through the conversions below, which can call
  // script code.
  TRegExpHold hold = TRegExpHold::Share(re.Program());
  if (!hold.Get()) throw EjsSyntaxError(what);
  TVart global;
  re.Get("global", global);
  const bool isGlobal = ToBoolean(global);
  // Without the global flag the search starts at 0 and "lastIndex" is neither read nor written.
  int64_t start = 0;
  if (isGlobal) {
    TVart lastIndex;
    re.Get(kLastIndex, lastIndex);
    start = ToInteger(lastIndex);
  }
  const std::string input = ToString(Arg(args, 1));
  TVart answer = TVart::Null();
  // A start equal to the length is still searched, since an empty match can sit at the end: for
  // "abc" 3 is searched, while 4 gives null and resets "lastIndex".
  if (start < 0 || start > static_cast<int64_t>(input.size())) {
    re.Put(kLastIndex, TVart::Number(0), kLastIndexAttributes);
  } else {
    int64_t index = start;
    ExecuteRegExp(*hold.Get(), input, index, *self.Global, answer, test);
    if (isGlobal) {
      // Repeated calls walk through the text: /a/g on "banana" leaves 2, 4 and 6, then finds
      // nothing and goes back to 0.
      double next = answer.Kind == vkNull ? 0 : static_cast<double>(index);
      re.Put(kLastIndex, TVart::Number(next), kLastIndexAttributes);
    }
  }
  result = test ? TVart::Boolean(answer.Kind != vkNull) : answer;
}

void bi_reexec(JSFunc& self, TArgs& args, TVart& result) {
  ExecOrTest(self, args, result, false, "bi_reexec");
}

void bi_retest(JSFunc& self, TArgs& args, TVart& result) {
  ExecOrTest(self, args, result, true, "bi_retest");
}

void bi_retoString(JSFunc& self, TArgs&, TVart& result) {
  TJSRegExp& re = ThisRegExp(self, "bi_retoString");
  TVart source;
  re.Get("source", source);
  std::string text = "/";
  text += ToString(source);
  text += '/';
  // A source of "a+b" with the global and ignoreCase flags gives "/a+b/gi".
  text += FlagsOf(re);
  result = TVart::String(std::move(text));
}

// Not derived from TJSRegExp, so calling exec, test or toString on the prototype itself raises the
// type error of ThisRegExp.
class JSRegExpProt : public TJSObject {
 public:
  using TJSObject::TJSObject;
};

}  // namespace

// The positions are offsets into Input and are only meaningful together with it. With "banana"
// matched from 1 to 2 this is "a", LeftContext is "b" and RightContext is "nana". Before the first
// match Input is null and all three are empty.
std::string TJSRegExpStatics::LastMatch() const {
  return Input ? Input->substr(MatchStart, MatchEnd - MatchStart) : std::string();
}

std::string TJSRegExpStatics::LastParen() const {
  std::string text;
  if (ParenCount > 0) GetParen(ParenCount - 1, text);
  return text;
}

std::string TJSRegExpStatics::LeftContext() const {
  return Input ? Input->substr(0, MatchStart) : std::string();
}

std::string TJSRegExpStatics::RightContext() const {
  return Input ? Input->substr(MatchEnd) : std::string();
}

bool TJSRegExpStatics::GetParen(uint32_t i, std::string& text) const {
  // On false `text` is left as it was.
  if (i >= ParenCount || i >= Groups.size()) return false;
  const TGroupSpan& g = Groups[i];
  // In a match of (a)|(b) on "b" the first group is not set and reads as empty, the second as "b".
  text = g.Set && Input ? Input->substr(g.Start, g.Length) : std::string();
  return true;
}

TJSRegExp::TJSRegExp(JSGlobal* global, const std::string& pattern, const std::string& flagsText, TJSObject* prototype,
                     TRegExpHold program)
    : TJSObject(global, prototype), program_(std::move(program)) {
  ClassName = "RegExp";
  // The five in one allocation, each added after the last in name order.
  BuiltIns.SetCapacity(5);
  // Only the presence of a letter counts here, so order and repetition make no difference to the
  // properties.
  AddBuiltIn("global", TVart::Boolean(flagsText.find('g') != std::string::npos), kFixed);
  AddBuiltIn("ignoreCase", TVart::Boolean(flagsText.find('i') != std::string::npos), kFixed);
  AddBuiltIn(kLastIndex, TVart::Number(0), kLastIndexAttributes);
  AddBuiltIn("multiline", TVart::Boolean(flagsText.find('m') != std::string::npos), kFixed);
  AddBuiltIn("source", TVart::String(pattern), kFixed);
}

JSRegExpConstr::JSRegExpConstr(JSGlobal* global) : JSConstr(global, 2, 2, "RegExp") {
  auto* prototype = NewObject<JSRegExpProt>(global->Wall(), global, global->ObjectPrototype);
  // Construct gives this object as prototype to each RegExp it makes.
  ProtoObject = prototype;
  AddBuiltIn("prototype", TVart::Object(prototype), kFixed);
  prototype->AddBuiltIn("constructor", TVart::Object(this), atDontEnum);
  static const struct {
    const char* name;
    int slots;
    void (*body)(JSFunc&, TArgs&, TVart&);
  } kMethods[] = {{"exec", 1, bi_reexec}, {"test", 1, bi_retest}, {"toString", 0, bi_retoString}};
  for (const auto& m : kMethods) {
    auto* function = NewObject<JSBuiltIn>(global->Wall(), global, m.slots, m.slots, m.name, m.body);
    prototype->AddBuiltIn(m.name, TVart::Object(function), atDontEnum);
  }
}

void JSRegExpConstr::Execute(TArgs& args, TVart& result) {
  const TVart& pattern = Arg(args, 1);
  if (pattern.Kind == vkObject && dynamic_cast<TJSRegExp*>(pattern.Obj) && Arg(args, 2).Kind == vkUndefined) {
    // The same object comes back, not a copy, so both names share one "lastIndex".
    result = pattern;
    return;
  }
  Construct(args, result);
}

void JSRegExpConstr::Construct(TArgs& args, TVart& result) {
  const TVart& pattern = Arg(args, 1);
  const TVart& flags = Arg(args, 2);
  std::string patternText, flagsText;
  if (pattern.Kind == vkObject && dynamic_cast<TJSRegExp*>(pattern.Obj)) {
    if (flags.Kind != vkUndefined) throw EjsTypeError("JSRegExpConstr");
    TVart source;
    // Only the source and flags are taken over; the new object starts with a "lastIndex" of 0.
    pattern.Obj->Get("source", source);
    patternText = ToString(source);
    flagsText = FlagsOf(*pattern.Obj);
  } else {
    // A missing pattern is the empty text, not the word "undefined".
    patternText = pattern.Kind == vkUndefined ? "" : ToString(pattern);
    flagsText = flags.Kind == vkUndefined ? "" : ToString(flags);
  }
  // Compiling reads the pattern and builds a node or more per character: its
  // bytes are native text work, charged before it starts, so that a loop
  // compiling a long pattern again and again ends at the step limit.
  TWorkMeter meter(*Global);
  meter.AddBuilt(patternText.size());
  result = TVart::Object(NewObject<TJSRegExp>(Global->Wall(), Global, patternText, flagsText, ProtoObject,
                                              Compile(patternText, flagsText, false)));
}

// Remembers a single compilation, keyed by pattern, flags text and `flat`. The flags are compared
// as written, so "gi" after "ig" compiles again.
TRegExpHold JSRegExpConstr::Compile(const std::string& pattern, const std::string& flagsText, bool flat) {
  // `last_` being set says that something was remembered; the program inside it may still be null.
  if (last_ && flat == lastFlat_ && pattern == lastPattern_ && flagsText == lastFlags_) {
    return TRegExpHold::Share(last_->Get());
  }
  // A text that does not compile is remembered too: it would be parsed up
  // to its fault again.
  TRegExpHold program = TRegExpHold::Adopt(CompileRegExp(pattern, flagsText, flat));
  last_.reset();
  last_.emplace(TRegExpHold::Share(program.Get()));
  lastPattern_ = pattern;
  lastFlags_ = flagsText;
  lastFlat_ = flat;
  return program;
}

JSRegExpConstr* InstallRegExp(JSGlobal& global) {
  auto* constructor = NewObject<JSRegExpConstr>(global.Wall(), &global);
  global.AddBuiltIn("RegExp", TVart::Object(constructor), atDontEnum);
  // Native code finds the constructor, and with it the statics, through this field and not by
  // looking up the name "RegExp".
  global.RegExpConstructor = constructor;
  return constructor;
}

TRegExpHold CompileRegExpFor(JSGlobal& global, const std::string& pattern, const std::string& flagsText, bool flat) {
  if (auto* constructor = dynamic_cast<JSRegExpConstr*>(global.RegExpConstructor)) {
    return constructor->Compile(pattern, flagsText, flat);
  }
  return TRegExpHold::Adopt(CompileRegExp(pattern, flagsText, flat));
}

TJSRegExpStatics& RegExpStaticsOf(JSGlobal& global) {
  auto* constructor = dynamic_cast<JSRegExpConstr*>(global.RegExpConstructor);
  if (!constructor) throw EjsTypeError("RegExp");
  return constructor->Statics;
}

bool ExecuteRegExp(JSRegExp& program, const std::string& input, int64_t& index, JSGlobal& global, TVart& result,
                   bool test) {
  // Copies the text once so that the statics can keep it. A caller that matches one text many
  // times should share it through the other overload.
  return ExecuteRegExp(program, std::make_shared<const std::string>(input), index, global, result, test);
}

bool ExecuteRegExp(JSRegExp& program, const std::shared_ptr<const std::string>& input, int64_t& index, JSGlobal& global,
                   TVart& result, bool test) {
  TJSRegExpStatics& statics = RegExpStaticsOf(global);
  // Set before the search, so even a failed one changes it; the rest of the statics keep the
  // previous match until a new one succeeds.
  statics.Multiline = (program.Flags & rfMultiline) != 0;
  const std::string& text = *input;
  // A negative index starts at 0 and one past the end at the end: 9 on a text of 5 becomes 5.
  const size_t start = static_cast<size_t>(std::clamp<int64_t>(index, 0, static_cast<int64_t>(text.size())));
  TWorkMeter meter(global);
  TMatchState state;
  if (!SearchRegExp(program, text, start, meter, state)) {
    result = TVart::Null();
    return true;
  }
  index = static_cast<int64_t>(state.End);
  // Input, groups and positions change together, as the offsets would otherwise cut the wrong
  // text.
  statics.Input = input;
  statics.ParenCount = program.ParenCount;
  statics.Groups = std::move(state.Groups);
  statics.MatchStart = state.Start;
  statics.MatchEnd = state.End;

  if (test) {
    result = TVart::Boolean(true);
    return true;
  }
  // For /(a)(n)/ on "banana" the elements are "an", "a" and "n", "index" is 1 and "input" is the
  // whole text.
  TJSObject* array = NewArray(global);
  array->Put("0", TVart::String(statics.LastMatch()), 0);
  std::string paren;
  for (uint32_t i = 0; i < statics.ParenCount; ++i) {
    statics.GetParen(i, paren);
    array->Put(std::to_string(i + 1), TVart::String(paren), 0);
  }
  array->Put("index", TVart::Number(static_cast<double>(state.Start)), 0);
  array->Put("input", TVart::String(text), 0);
  result = TVart::Object(array);
  return true;
}

}  // namespace vt::script
