/*
 * Throws the framework's exception, with a finished text or with one that FormatText fills in from
 * a pattern.
 */
#include "tables/dataset/database_error.h"

namespace vt::platform {

void DatabaseError(const std::string& message) {
  throw EDatabaseError(message);
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // "%s: %d" with the single argument "A" gives "A: %d"; inserted text is not searched for
    // markers again.
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
        next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args) {
  throw EDatabaseError(FormatText(pattern, args));
}

}  // namespace vt::platform
