// The folder and name parts of a path, as text alone: no file-system call.
// A separator is any character of `separators`: "/" for the names this
// program makes, "/\\" where a name may still be spelled with backslashes.
//
// Header-only, like ascii.h, so that a companion library can use it too.
// Stateless: any thread.
#pragma once

#include <string>
#include <string_view>

namespace vt::platform {

// The place of the last separator in `path`; npos when it has none. Names
// are short and end near their separator: a walk back from the end with the
// few separators compared in place, not a search of the set at every byte.
inline size_t LastSeparatorOf(std::string_view path, std::string_view separators = "/") {
  if (separators.size() == 1) return path.rfind(separators.front());
  for (size_t i = path.size(); i-- > 0;) {
    for (const char separator : separators) {
      if (path[i] == separator) return i;
    }
  }
  return std::string_view::npos;
}

// `path` up to and including its last separator; empty when it has none.
// Joined with a name, it gives a path in the same folder.
inline std::string FolderWithSeparator(std::string_view path, std::string_view separators = "/") {
  const size_t cut = LastSeparatorOf(path, separators);
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

// `path` before its last separator; empty when it has none, and for a name
// directly under the root, so that taking the folder of the folder again
// and again ends on an empty text.
inline std::string FolderOf(std::string_view path, std::string_view separators = "/") {
  const size_t cut = LastSeparatorOf(path, separators);
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// The folder to open or list for `path`: before its last "/", "/" for a name
// directly under the root and "." (the current folder) for a bare name. The
// view lies in `path`, or is the literal ".".
inline std::string_view FolderToOpenView(std::string_view path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) return ".";
  return path.substr(0, cut == 0 ? 1 : cut);
}
inline std::string FolderToOpen(std::string_view path) {
  return std::string(FolderToOpenView(path));
}

// The part of `path` after its last separator; all of it when it has none.
inline std::string NameOf(std::string_view path, std::string_view separators = "/") {
  const size_t cut = LastSeparatorOf(path, separators);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace vt::platform
