#include "tests/support/test_paths.h"

#include <filesystem>
#include <stdexcept>

namespace vt::testing {

// Defined in the build's generated test_paths_data.cpp: the source folder,
// and target names with their files in pairs, then a null.
extern const char kSourceFolder[];
extern const char* const kBuiltFiles[];

const std::string& SourceFolder() {
  static const std::string folder = kSourceFolder;
  return folder;
}

std::string SourcePath(std::string_view relative) {
  return SourceFolder() + "/" + std::string(relative);
}

std::string BuiltFile(std::string_view target) {
  for (const char* const* entry = kBuiltFiles; *entry != nullptr; entry += 2) {
    if (target == entry[0]) return entry[1];
  }
  throw std::invalid_argument("no built file registered for the target " + std::string(target) +
                              " (vt_test_built_files in its CMakeLists.txt)");
}

std::string BuiltFolder(std::string_view target) {
  return std::filesystem::path(BuiltFile(target)).parent_path().string();
}

}  // namespace vt::testing
