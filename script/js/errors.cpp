/*
 * Maps an error kind to its script name by indexing a table that must keep TErrorKind's order.
 */
#include "script/js/errors.h"

namespace vt::script {

const char* ErrorKindName(TErrorKind kind) {
  static const char* const kNames[] = {"Error",       "EvalError", "RangeError", "ReferenceError",
                                       "SyntaxError", "TypeError", "URIError"};
  return kNames[static_cast<int>(kind)];
}

}  // namespace vt::script
