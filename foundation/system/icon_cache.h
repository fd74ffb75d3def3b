// Small icons of file types in the system image list, with the main window's
// cache of the indexes already asked for. None raises.
#pragma once

#include <string>
#include <vector>

namespace vt::foundation {

// The icon cache: lines "key<TAB>index" in the order they were added, without
// duplicates. Keys are lower-case extensions with their dot ("" for files
// without one), or the names "project", "folder" and "unknown", which the main
// window adds at start for its own icons. Main thread only.
using TIconCache = std::vector<std::u16string>;

// Index of the small icon of `fileName` (a path or URL; its extension is
// taken before any "?") in the system image list. A cache line whose key is
// the extension, or `typeKey` when one is given, answers; else the shell is
// asked by name alone. With a type key, the shell's answer is returned
// uncached; without one, `typeKey` receives the shell's type name (at most 80
// characters) and the answer is added to the cache.
int GetFileIconIndex(const std::u16string& fileName, TIconCache& cache, std::u16string& typeKey);
int GetProjectIconIndex(TIconCache& cache);
int GetFolderIconIndex(TIconCache& cache);

}  // namespace vt::foundation
