// The hand-off tests' stand-in for the external download manager: the
// vt-fake-download-manager program run as a child, and the blocks it logged.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/handoff/hand_off.h"
#include "platform/named_windows.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::engine::testing {

// Generous: the machine may be loaded.
inline constexpr int kManagerWaitSeconds = 60;

// The blocks a stand-in logged into `folder`, oldest first.
inline std::vector<std::string> LoggedBlocks(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("block-", 0) == 0 && name.find('.') == std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> blocks;
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    blocks.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return blocks;
}

// Waits until `folder` holds at least `count` blocks; the blocks then.
inline std::vector<std::string> WaitForBlocks(const std::string& folder, size_t count) {
  vt::testing::WaitFor([&] { return LoggedBlocks(folder).size() >= count; }, kManagerWaitSeconds);
  return LoggedBlocks(folder);
}

// The live window of class "TMainForm" with `caption`, waited for.
inline std::optional<platform::TFoundWindow> WaitForManagerWindow(const std::string& caption) {
  std::optional<platform::TFoundWindow> window;
  vt::testing::WaitFor(
      [&] {
        window = platform::FindNamedWindow(kDownloadManagerWindowClass, caption);
        return window.has_value();
      },
      kManagerWaitSeconds);
  return window;
}

// Waits until no delivery thread holds the slot.
inline bool WaitForHandOffThreadEnd() {
  return vt::testing::WaitFor([] { return !HandOffThreadRunning(); }, kManagerWaitSeconds);
}

// The stand-in program, started by the test and killed when it ends.
class TFakeDownloadManager {
 public:
  // Starts it with `caption`, logging into `logFolder`; its output goes
  // beside the log folder. True once its window can be found.
  bool Start(const std::string& caption, const std::string& logFolder) {
    if (!run_.Start({vt::testing::BuiltFile("vt-fake-download-manager"), "--caption", caption, "--log", logFolder}, {},
                    logFolder + ".out", logFolder + ".err")) {
      return false;
    }
    return WaitForManagerWindow(caption).has_value();
  }

 private:
  vt::testing::TProgramRun run_;
};

// Ends a stand-in that the engine started (found by its window).
inline void EndStartedManager(const std::string& caption) {
  if (auto window = platform::FindNamedWindow(kDownloadManagerWindowClass, caption)) kill(window->Pid, SIGTERM);
}

}  // namespace vt::engine::testing
