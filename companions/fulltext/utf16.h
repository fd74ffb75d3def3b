// UTF-8 and UTF-16 conversions of the companion library (which carries no
// conversion library of its own). Invalid input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vt::fulltext {

std::u16string ToUtf16(std::string_view text);
std::string FromUtf16(std::u16string_view text);

}  // namespace vt::fulltext
