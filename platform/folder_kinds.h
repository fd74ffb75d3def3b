// A folder's entries with only what costs no query per entry: the name and
// whether it is a folder. For counting and scanning large folders, where
// ListFolder's size and time of every entry are not needed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

struct TFolderEntryKind {
  std::string name;
  bool folder = false;  // links followed: a link to a folder is a folder
};

// Every entry of `folder` except "." and "..", in the order the system lists
// them. An entry is asked about only when the listing does not tell its kind
// (a link, or a file system that does not say); one that vanished meanwhile
// is not listed. False when the folder cannot be listed.
bool ListFolderKinds(const std::string& folder, std::vector<TFolderEntryKind>* entries);

// The same walk handing each entry to `visit` as it is read, with nothing
// kept: a folder of thousands of files is counted without a list of them.
// The name is valid only during the call.
using TFolderEntryVisit = std::function<void(std::string_view name, bool folder)>;
bool VisitFolderKinds(const std::string& folder, const TFolderEntryVisit& visit);

}  // namespace vt::platform
