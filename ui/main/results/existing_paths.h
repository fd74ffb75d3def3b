// Which of many saved files are still on disk, asked of each folder once.
#pragma once

#include <string>
#include <vector>

namespace vt::ui {

// Drops from `paths` those that name nothing on disk (links followed, as
// QFileInfo::exists answers), keeping the order of the rest. Each folder is
// listed once instead of each path looked up; a path the listing cannot
// answer alone (a name it lacks, a link, a folder that lists but cannot be
// searched) is looked up on its own. Main thread or any other.
void KeepExistingPaths(std::vector<std::string>& paths);

}  // namespace vt::ui
