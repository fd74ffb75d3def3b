// A temporary folder per test, which is also the test's VISTREL_HOME.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vt::testing {

// Creates a fresh folder under $TMPDIR (or /tmp) and removes it with its
// contents when destroyed. Not copyable.
class TTempFolder {
 public:
  TTempFolder();
  // Stands for the existing folder `kept` and leaves it in place when
  // destroyed (a folder that outlives the process, such as one a driver
  // hands to the runs of a test program); "" makes a fresh folder as above.
  explicit TTempFolder(const std::string& kept);
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Root() const { return root_; }
  // Root() joined with a relative name.
  std::string Path(const std::string& relative) const;
  // Writes `content` to Path(relative), creating parent folders; false when
  // it cannot.
  bool WriteFile(const std::string& relative, const std::string& content) const;

 private:
  std::string root_;
  bool kept_ = false;
};

// Fixture: each test gets its own temporary folder, and VISTREL_HOME points
// at it for the test's whole run (restored afterwards).
class TempFolderTest : public ::testing::Test {
 protected:
  TempFolderTest() = default;
  // The test works in `keptFolder` (left in place after it) instead of a
  // fresh folder; "" gives a fresh one.
  explicit TempFolderTest(const std::string& keptFolder) : folder_(keptFolder) {}

  void SetUp() override;
  void TearDown() override;

  const std::string& Home() const { return folder_.Root(); }
  std::string Path(const std::string& relative) const { return folder_.Path(relative); }
  // Writes `content` to Path(relative), creating parent folders.
  void WriteFile(const std::string& relative, const std::string& content) const;
  // Whole content of a file, or "" when it cannot be read.
  static std::string ReadFile(const std::string& path);

 private:
  TTempFolder folder_;
  std::string savedHome_;
  bool hadHome_ = false;
};

}  // namespace vt::testing
