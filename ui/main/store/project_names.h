// The one check of a project's name. A project's name names its files in
// the projects folder ("<name>.xml", "<name>.vtp", the file map's tables)
// and its download folder ("<name>.images/"), so a name that would reach
// another folder, or that a project file could not carry, is refused before
// anything is written.
//
// No state: any thread.
#pragma once

#include <string>

namespace vt::ui {

// The ten characters a project name cannot hold (besides the separator's
// kin, control characters).
inline constexpr char kRefusedNameCharacters[] = ":*?\"><|\\/@";
// Longer names are refused (the engine keeps this many characters of a
// project's caption).
inline constexpr size_t kMaxProjectNameLength = 200;

// Why `name` cannot name a project ("" when it can): empty, "." or "..",
// a separator or another refused character, a control character (NUL
// included), or longer than kMaxProjectNameLength characters. The text is shown to the user as the reason.
std::string ProjectNameProblem(const std::string& name);

}  // namespace vt::ui
