// The fixture of window tests: a fresh home for the test, a scripted prompt,
// the desktop layer's log lines, and waiting on Qt's own loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "ui/desktop/desktop_log.h"
#include "ui/desktop/scripted_prompt.h"

class QWebEngineView;

namespace vt::testing {

// Each test gets its own HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// VISTREL_HOME (folders of its temporary folder), and Prompt() answers from
// Script(): a question the test does not expect fails it, and so does an
// expected one left unanswered. Windows the test leaves open are closed
// after it, and forms freed from their own events are deleted.
class TDesktopTest : public TempFolderTest {
 protected:
  using TempFolderTest::TempFolderTest;

  void SetUp() override;
  void TearDown() override;

  vt::ui::TScriptedPrompt& Script() { return script_; }
  // Lines the desktop layer logged during the test.
  const std::vector<std::string>& LogLines() const { return logLines_; }
  // True when a logged line contains `text`.
  bool Logged(const std::string& text) const;

  // Points TMPDIR at the test's own folder "tmp" (made) until the test
  // ends: the window's temporary folder is then made inside it.
  void UseOwnTempFolder();

  // Runs Qt's event loop (the platform loop runs inside it) until `done`
  // holds, at most `timeoutMs`. False on time-out.
  static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000);
  // Loads `url` into `view` and waits for the load to finish (successfully
  // or not). False on time-out.
  static bool LoadPage(QWebEngineView* view, const std::string& url, int timeoutMs = 30000);

 private:
  struct TSavedVariable {
    std::string Name;
    std::string Value;
    bool Set;
  };
  vt::ui::TScriptedPrompt script_{[](const std::string& failure) { ADD_FAILURE() << "Prompt: " << failure; }};
  vt::ui::TPrompt* previousPrompt_ = nullptr;
  vt::ui::TDesktopLogSink previousSink_;
  std::vector<std::string> logLines_;
  std::vector<TSavedVariable> saved_;
};

// For tests that need a real display (suite names with "Xvfb"): fails, never
// skips, when the application is not on an X server.
class TXvfbTest : public TDesktopTest {
 protected:
  void SetUp() override;
};

}  // namespace vt::testing
