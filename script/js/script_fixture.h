// Test helper: an interpreter with recorded string reports and a way to read
// what a script left in its globals.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "script/js/compiler.h"
#include "script/js/conversions.h"
#include "script/js/interpreter.h"

namespace vt::script {

class TScriptFixture {
 public:
  TScriptFixture() {
    In.OnString = [this](TInterpret&, const std::string& name, const std::string& value) {
      Reports.emplace_back(name, value);
    };
  }

  int Run(const std::string& text) { return In.Run(text); }
  TVart Var(const std::string& name) {
    TVart v;
    In.Global->Get(name, v);
    return v;
  }
  std::string Text(const std::string& name) { return ToString(Var(name)); }
  double Num(const std::string& name) { return ToNumber(Var(name)); }
  // The value of `expression`, through a global of its own.
  TVart Eval(const std::string& expression) {
    if (In.Run("__r = (" + expression + ");") < 0) return TVart::String("<failed>");
    return Var("__r");
  }
  bool Compiles(const std::string& text) {
    std::unique_ptr<TByteCod> code;
    return In.Compiler->Compile(text, code);
  }
  // Class and message of the completion value.
  std::string ErrorOf() {
    const TVart& v = In.Completion.Value;
    if (v.Kind != vkObject) return "<none>";
    TVart name, message;
    v.Obj->Get("name", name);
    v.Obj->Get("message", message);
    return ToString(name) + ":" + ToString(message);
  }

  TInterpret In;
  std::vector<std::pair<std::string, std::string>> Reports;
};

}  // namespace vt::script
