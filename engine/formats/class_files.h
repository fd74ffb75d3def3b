// Java class files: the classes an applet's class refers to and the
// resources it loads by name, read from the class file's constant pool.
#pragma once

#include <string_view>

namespace vt::engine {

struct TDocParseState;

// Adds a found link for every class the pool names (under the record's
// ClassBase, and also in the page's folder for a plain name when there is a
// code base) and every file-like text. A file with another magic number
// yields nothing; a truncated pool ends the walk. System classes ("java...")
// are never fetched.
void ExtractClassFileLinks(std::string_view bytes, TDocParseState& state);

}  // namespace vt::engine
