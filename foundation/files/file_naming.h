// Names of saved files: the actual spelling of a path on disk, the "Temp"
// names under which a re-downloaded copy is saved beside an older one, and a
// file name made from a URL or a page title.
// No state: any thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace vt::foundation {

// The absolute form of `path` ("." and ".." resolved against the current
// folder) with each component spelled as it is on disk (letter case included);
// components that do not exist stay as written. A trailing separator is
// dropped, except that the root stays the root.
std::u16string ExpandActualPathName(const std::u16string& path);

// The on-disk name of the path's last component: the exact name when it
// exists, else the first entry of its folder that equals it without regard to
// letter case; the last component unchanged when nothing is found.
std::u16string FindActualName(const std::u16string& path);

// folder + name + ext when nothing of that name exists, else
// folder + "Temp" + name + ext. `folder` ends with the separator.
std::u16string MakeTempTargetName(const std::u16string& folder, const std::u16string& name, const std::u16string& ext);
// The path without the first occurrence of "Temp" (case-sensitive).
std::u16string RemoveTempMark(const std::u16string& path);

// A file-name-safe form of a URL or page title: the first "http://",
// "https://", "ftp://" and "file:///" are removed; ":", "*", "?", the double
// quote, ">", "<", "|", "\", "/", "@" and NUL become "_"; blanks and control
// characters are trimmed from both ends. The result never holds a separator
// and is never "." or ".." (their dots become "_"), so it always names
// something inside the folder it is joined to.
std::u16string SanitizeFileName(std::u16string_view text);
// The same of an 8-bit (UTF-8) text: what the wide form makes of its UTF-16
// conversion, converted back.
std::string SanitizeFileName(std::string_view text);

}  // namespace vt::foundation
