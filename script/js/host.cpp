/*
 * Builds the simulated browser objects that a script sees and passes what the script does with
 * them to the interpreter. JSGlobal::Create makes the window with only a few constants;
 * InstallWindowObjects is a separate, later step that adds location, document and the rest. Those
 * hosts take the global's ObjectPrototype as it is when they are built, so it has to be set in
 * between. Reading an absent property asks the interpreter through QueryHost, while calling a
 * window method or assigning to location ends in ReportString.
 */
#include "script/js/host.h"

#include "script/js/array.h"
#include "script/js/conversions.h"

namespace vt::script {
namespace {

// Every window method: reports each argument given, as text, and does nothing
// else (no timer runs, no window opens, dialogs answer undefined).
class JSHostFunction : public JSFunc {
 public:
  explicit JSHostFunction(JSGlobal* global) : JSFunc(global, 0, 0, "hf") {}
  void Execute(TArgs& args, TVart& result) override {
    size_t count = ArgCount(args);
    // Arguments are numbered from 1. ToString may run a script's own toString, so an exception
    // here leaves the later arguments unreported.
    for (size_t i = 1; i <= count; ++i) {
      Global->Interpreter->ReportString(kHostFunctionReport, TVart::String(ToString(Arg(args, i))));
    }
    result = TVart::Undefined();
  }
};

// location.toString: the this object's "href" as text.
class JSLocationToString : public JSFunc {
 public:
  explicit JSLocationToString(JSGlobal* global) : JSFunc(global, 0, 0, "toString") {}
  void Execute(TArgs&, TVart& result) override {
    // Without a this object the window itself is asked for "href".
    TVart href;
    (Global->ThisObject ? Global->ThisObject : Global)->Get("href", href);
    result = TVart::String(ToString(href));
  }
};

const char* const kDocumentCollections[] = {"all",   "anchors", "applets", "childNodes", "children", "embeds",
                                            "forms", "frames",  "images",  "links",      "scripts",  "styleSheets"};
// InstallWindowObjects looks for "navigator" in this list to set up clientInformation, so that
// entry has to stay.
const char* const kWindowHosts[] = {"event", "history", "navigator", "screen"};
const char* const kWindowMethods[] = {"alert",
                                      "attachEvent",
                                      "blur",
                                      "clearInterval",
                                      "clearTimeout",
                                      "close",
                                      "confirm",
                                      "detachEvent",
                                      "execScript",
                                      "focus",
                                      "moveBy",
                                      "moveTo",
                                      "navigate",
                                      "open",
                                      "print",
                                      "prompt",
                                      "resizeBy",
                                      "resizeTo",
                                      "scroll",
                                      "scrollBy",
                                      "scrollTo",
                                      "setInterval",
                                      "setTimeout",
                                      "show",
                                      "showHelp",
                                      "showModalDialog",
                                      "showModelessDialog"};

}  // namespace

JSHost::JSHost(JSGlobal* global, JSHost* parent, std::string name)
    : JSHost(global, global->ObjectPrototype, parent, std::move(name)) {}

// JSGlobal needs this form: it is its own global, and its ObjectPrototype cannot be read while its
// base is still being constructed, so it passes a null prototype instead.
JSHost::JSHost(JSGlobal* global, TJSObject* prototype, JSHost* parent, std::string name)
    : TJSObject(global, prototype), HostName(std::move(name)), Parent(parent) {
  ClassName = HostName;
}

// The location host, whose parent is the window, gives "window.location", so a read of its href is
// queried as "window.location.href".
std::string JSHost::Path() const {
  return Parent ? Parent->Path() + "." + HostName : HostName;
}

void JSHost::Get(const std::string& name, TVart& result) {
  // Properties the object already has win, and the interpreter is not asked about them.
  if (!HasProperty(name) && Global && Global->Interpreter) {
    TVart answer;
    // An answer of another kind is ignored, and the ordinary lookup below decides.
    if (Global->Interpreter->QueryHost(Path() + "." + name, answer) &&
        (answer.Kind == vkString || answer.Kind == vkNumber)) {
      result = answer;
      return;
    }
  }
  TJSObject::Get(name, result);
}

JSGlobal* JSGlobal::Create(TWall& wall, TInterpreterLink* interpreter) {
  // The first wall is the one NewObject allocates from; the second is handed to the constructor,
  // which keeps a pointer to it.
  return NewObject<JSGlobal>(wall, wall, interpreter);
}

JSGlobal::JSGlobal(TWall& wall, TInterpreterLink* interpreter)
    : JSHost(this, nullptr, nullptr, "window"), Interpreter(interpreter), wall_(&wall) {
  const uint8_t attributes = atDontEnum | atDontDelete;
  AddBuiltIn("NaN", TVart::Number(kNaN), attributes);
  AddBuiltIn("Infinity", TVart::Number(kInfinity), attributes);
  AddBuiltIn("undefined", TVart::Undefined(), attributes);
}

void JSGlobal::Put(const std::string& name, const TVart& value, uint8_t attributes) {
  // An assignment to location is reported as a navigation and never stored, so the location host
  // stays in place and later reads of its properties still work. This holds without an interpreter
  // too; the value is then simply dropped.
  if (name == "location") {
    if (Interpreter) Interpreter->ReportString("window.location.href", value);
    return;
  }
  TJSObject::Put(name, value, attributes);
}

void JSGlobal::InstallWindowObjects() {
  TWall& wall = Wall();
  const TVart self = TVart::Object(this);
  AddBuiltIn("window", self, atDontEnum);
  AddBuiltIn("self", self, atDontEnum);

  // Created first because the document and the frames collection refer to this same object, so a
  // script reaches one location by every route.
  auto* location = NewObject<JSHost>(wall, this, this, "location");
  location->AddBuiltIn("toString", TVart::Object(NewObject<JSLocationToString>(wall, this)), atDontEnum);
  AddBuiltIn("location", TVart::Object(location), atDontEnum);

  auto* document = NewObject<JSHost>(wall, this, this, "document");
  document->AddBuiltIn("location", TVart::Object(location), atDontEnum);
  document->AddBuiltIn("parentWindow", self, atDontEnum);
  for (const char* name : kDocumentCollections) {
    auto* collection = NewObject<JSCollection>(wall, this);
    // Wrapped in a std::string because comparing the two char pointers would compare addresses,
    // not text.
    if (std::string(name) == "frames") {
      collection->AnyItem->AddBuiltIn("location", TVart::Object(location), atDontEnum);
    }
    document->AddBuiltIn(name, TVart::Object(collection), atDontEnum);
  }
  AddBuiltIn("document", TVart::Object(document), atDontEnum);
  // Scripts that reach for their frame's parent get the document, as the
  // simulated page has no frames of its own.
  AddBuiltIn("parent", TVart::Object(document), atDontEnum);

  // Remembered from the loop so that clientInformation can be the very same object as navigator.
  JSHost* navigator = nullptr;
  for (const char* name : kWindowHosts) {
    auto* host = NewObject<JSHost>(wall, this, this, name);
    if (std::string(name) == "navigator") navigator = host;
    AddBuiltIn(name, TVart::Object(host), atDontEnum);
  }
  AddBuiltIn("clientInformation", TVart::Object(navigator), atDontEnum);

  // One function object serves every method name, so a report carries the arguments but not which
  // method was called, and a property that a script sets on one of them shows up on all.
  const TVart methods = TVart::Object(NewObject<JSHostFunction>(wall, this));
  for (const char* name : kWindowMethods) AddBuiltIn(name, methods, atDontEnum);
}

}  // namespace vt::script
