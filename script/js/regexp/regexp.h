// The RegExp object, its constructor and prototype, the match statics that
// the string methods read, and ExecuteRegExp, through which every match runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/js/object.h"
#include "script/js/regexp/regexp_compiler.h"
#include "script/js/regexp/regexp_matcher.h"

namespace vt::script {

// What the last successful match left for "$1", "$&" and the like. One per
// global object (held by its RegExp constructor). It keeps the input shared
// and the match as positions, so that a global replace over a long text does
// not copy the text once per match; the texts are cut on demand.
struct TJSRegExpStatics {
  std::shared_ptr<const std::string> Input;
  bool Multiline = false;
  uint32_t ParenCount = 0;
  std::vector<TGroupSpan> Groups;  // group i + 1 at index i
  size_t MatchStart = 0;
  size_t MatchEnd = 0;

  std::string LastMatch() const;
  // The last group's text; empty without groups.
  std::string LastParen() const;
  std::string LeftContext() const;
  std::string RightContext() const;
  // Group i + 1's text (empty when it took no part); false when
  // i >= ParenCount.
  bool GetParen(uint32_t i, std::string& text) const;
};

// A RegExp object: "source", "global", "ignoreCase", "multiline" (read-only)
// and "lastIndex". `Program` is null when the pattern or flags did not
// compile; matching with such an object is a script error.
class TJSRegExp : public TJSObject {
 public:
  // `program` is that of `pattern` with `flagsText` (null when they did not
  // compile).
  TJSRegExp(JSGlobal* global, const std::string& pattern, const std::string& flagsText, TJSObject* prototype,
            TRegExpHold program);
  JSRegExp* Program() const { return program_.Get(); }

 private:
  TRegExpHold program_;
};

class JSRegExpConstr : public JSConstr {
 public:
  // Makes the prototype object with "constructor", "exec", "test" and
  // "toString".
  explicit JSRegExpConstr(JSGlobal* global);
  // RegExp(re) with a RegExp object and no flags is `re` itself.
  void Execute(TArgs& args, TVart& result) override;
  // Raises EjsTypeError "JSRegExpConstr" for a RegExp object with flags. An
  // invalid pattern raises nothing: the object has no program.
  void Construct(TArgs& args, TVart& result) override;

  // CompileRegExp, except that the text and flags compiled last time give
  // the program compiled then (or null again), shared: a program never changes once made,
  // and a loop making a RegExp of one long text, or searching with it, over
  // and over would otherwise build the same nodes each round. What the
  // caller charges for compiling stays the same.
  TRegExpHold Compile(const std::string& pattern, const std::string& flagsText, bool flat);

  TJSRegExpStatics Statics;

 private:
  std::string lastPattern_;
  std::string lastFlags_;
  bool lastFlat_ = false;
  std::optional<TRegExpHold> last_;
};

// Installs RegExp on the global object and returns the constructor.
JSRegExpConstr* InstallRegExp(JSGlobal& global);

// The statics of the global object. Raises EjsTypeError "RegExp" when it has
// no RegExp constructor.
TJSRegExpStatics& RegExpStaticsOf(JSGlobal& global);
// The global object's JSRegExpConstr::Compile, or CompileRegExp without a
// RegExp constructor.
TRegExpHold CompileRegExpFor(JSGlobal& global, const std::string& pattern, const std::string& flagsText, bool flat);

// Searches `input` from min(`index`, its length). On a match `index` becomes
// the match's end, the statics are updated and `result` is the match array
// (elements "0" to the group count, "index", "input"), or true with `test`.
// Without a match, or when the search was stopped by the program (an inverted
// class range, a back-reference to a group not yet set), `result` is null and
// `index` unchanged. Always true. The work counts against the step limit.
bool ExecuteRegExp(JSRegExp& program, const std::string& input, int64_t& index, JSGlobal& global, TVart& result,
                   bool test);
// The same over a shared input, which the statics then keep without a copy.
bool ExecuteRegExp(JSRegExp& program, const std::shared_ptr<const std::string>& input, int64_t& index, JSGlobal& global,
                   TVart& result, bool test);

}  // namespace vt::script
