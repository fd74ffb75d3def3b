// The simulated browser: host objects that ask the host for what they do not
// hold and report every write under their dotted path, and the global object,
// which is the window.
#pragma once

#include <string>

#include "script/js/object.h"

namespace vt::script {

class JSConstr;

// A host object. Its path is the parent's path, ".", and its name.
class JSHost : public TJSObject {
 public:
  // Prototype Object.prototype.
  JSHost(JSGlobal* global, JSHost* parent, std::string name);

  std::string Path() const;
  // An own or inherited property answers; else the host query for the dotted
  // name, when it gives a string or number; else undefined.
  void Get(const std::string& name, TVart& result) override;
  std::string ReportName(const std::string& name) const override { return Path() + "." + name; }

  std::string HostName;
  JSHost* Parent;

 protected:
  JSHost(JSGlobal* global, TJSObject* prototype, JSHost* parent, std::string name);
};

// The global object and window. Owned by the wall given to Create, like every
// object of its interpreter.
class JSGlobal : public JSHost {
 public:
  // Makes the window (no prototype until Object.prototype exists) with
  // "NaN", "Infinity" and "undefined", registered in `wall`.
  static JSGlobal* Create(TWall& wall, TInterpreterLink* interpreter);
  JSGlobal(TWall& wall, TInterpreterLink* interpreter);

  // "location" is not stored: its value is reported as "window.location.href".
  void Put(const std::string& name, const TVart& value, uint8_t attributes) override;
  // The window's objects: location, document and its collections, event,
  // history, navigator, screen and the window methods. Needs the Array
  // constructor.
  void InstallWindowObjects();

  TWall& Wall() { return *wall_; }

  TInterpreterLink* Interpreter;
  TJSObject* ObjectPrototype = nullptr;
  JSFunc* FunctionPrototype = nullptr;
  TJSObject* ErrorPrototype = nullptr;
  JSConstr* ArrayConstructor = nullptr;
  JSConstr* StringConstructor = nullptr;
  JSConstr* BooleanConstructor = nullptr;
  JSConstr* NumberConstructor = nullptr;
  JSConstr* RegExpConstructor = nullptr;
  // This object of the running native call.
  TJSObject* ThisObject = nullptr;

 private:
  TWall* wall_;
};

// The string sink name of every argument given to a window method.
inline constexpr const char* kHostFunctionReport = "HostFunction";

}  // namespace vt::script
