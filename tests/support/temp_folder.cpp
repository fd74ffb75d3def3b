/*
 * Makes, fills and removes the folder a test works in, and points VISTREL_HOME at it while the
 * test runs. The fixture owns a TTempFolder, so the folder exists before SetUp and outlasts
 * TearDown.
 */
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vt::testing {

namespace fs = std::filesystem;

TTempFolder::TTempFolder() : TTempFolder(std::string()) {}

TTempFolder::TTempFolder(const std::string& kept) : root_(kept), kept_(!kept.empty()) {
  if (kept_) return;
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so the pattern must be a
  // writable string.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vt-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  root_ = pattern;
}

TTempFolder::~TTempFolder() {
  if (kept_) return;
  std::error_code ignored;
  // Tests may leave read-only files and folders behind: make them writable first.
  for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Must come before the increment, which is what opens a folder: one without read permission
    // could not be entered otherwise.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

std::string TTempFolder::Path(const std::string& relative) const {
  return root_ + "/" + relative;
}

void TempFolderTest::SetUp() {
  const char* home = std::getenv("VISTREL_HOME");
  hadHome_ = home != nullptr;
  // Copied, because the setenv below may invalidate the pointer getenv returned.
  if (hadHome_) savedHome_ = home;
  setenv("VISTREL_HOME", folder_.Root().c_str(), 1);
}

void TempFolderTest::TearDown() {
  // An unset variable and an empty one are different states, hence the flag beside the saved text.
  if (hadHome_) {
    setenv("VISTREL_HOME", savedHome_.c_str(), 1);
  } else {
    unsetenv("VISTREL_HOME");
  }
}

bool TTempFolder::WriteFile(const std::string& relative, const std::string& content) const {
  const fs::path path = Path(relative);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary);
  out << content;
  // Closing flushes the buffer, so a late write error also shows in the result.
  out.close();
  return static_cast<bool>(out);
}

void TempFolderTest::WriteFile(const std::string& relative, const std::string& content) const {
  folder_.WriteFile(relative, content);
}

std::string TempFolderTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vt::testing
