// The dataset framework's exception.
//
// Every failure the dataset framework reports (a closed dataset asked for
// its records, a field name it does not know, a parameter it cannot bind)
// is an EDatabaseError; the table engine's own exception derives from it, so
// one handler for EDatabaseError catches both.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vt::platform {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message, int helpContext = 0)
      : std::runtime_error(message), helpContext_(helpContext) {}

  const char* Message() const { return what(); }
  // The help topic the message belongs to; 0 when none.
  int HelpContext() const { return helpContext_; }

 private:
  int helpContext_;
};

// Throws EDatabaseError with the message. Never returns.
[[noreturn]] void DatabaseError(const std::string& message);

// The pattern with each "%s" or "%d" replaced by the next argument, in order;
// a marker without an argument stays as it is.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);
// DatabaseError of FormatText (pattern, args).
[[noreturn]] void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace vt::platform
