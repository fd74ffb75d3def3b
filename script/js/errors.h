// Failures inside the script engine.
//
// Every engine failure is an `Ejs` of one of six kinds; the message names the
// operation that failed ("ToObject", "PutArray", ...). The interpreter turns
// each into a script Error object of the matching kind, which ends the code
// that was running.
#pragma once

#include <stdexcept>
#include <string>

namespace vt::script {

// The script-visible error kinds, in the order of the error constructors.
enum class TErrorKind { kError, kEval, kRange, kReference, kSyntax, kType, kURI };

// Script name of a kind: "Error", "EvalError", ..., "URIError".
const char* ErrorKindName(TErrorKind kind);

class Ejs : public std::runtime_error {
 public:
  explicit Ejs(const std::string& message, TErrorKind kind = TErrorKind::kError)
      : std::runtime_error(message), kind_(kind) {}
  TErrorKind Kind() const { return kind_; }

 private:
  TErrorKind kind_;
};

#define VT_EJS_KIND(Name, Kind)                                                   \
  class Name : public Ejs {                                                       \
   public:                                                                        \
    explicit Name(const std::string& message) : Ejs(message, TErrorKind::Kind) {} \
  };
VT_EJS_KIND(EjsEvalError, kEval)
VT_EJS_KIND(EjsRangeError, kRange)
VT_EJS_KIND(EjsReferenceError, kReference)
VT_EJS_KIND(EjsSyntaxError, kSyntax)
VT_EJS_KIND(EjsTypeError, kType)
VT_EJS_KIND(EjsURIError, kURI)
#undef VT_EJS_KIND

// Raised by the value stack when it is popped or read empty. Deliberately not an
// `Ejs`: the interpreter reports it as an Error object with an empty message.
class EDataStackEmpty : public std::runtime_error {
 public:
  EDataStackEmpty() : std::runtime_error("") {}
};

}  // namespace vt::script
