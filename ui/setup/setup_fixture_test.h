// The fixture of the setup tests: a temporary folder of the test's own
// (TMPDIR), a folder of stand-in programs first on PATH, and scripts that
// record how they were started.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui {

class SetupFixture : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    std::filesystem::create_directories(Path("tmp"));
    std::filesystem::create_directories(Path("bin"));
    Replace("TMPDIR", Path("tmp"), savedTemp_);
    const char* path = std::getenv("PATH");
    Replace("PATH", Path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"), savedPath_);
  }
  void TearDown() override {
    Restore("PATH", savedPath_);
    Restore("TMPDIR", savedTemp_);
    TDesktopTest::TearDown();
  }

  // An executable sh script at Path(relative) with `body` after "#!/bin/sh".
  std::string WriteScript(const std::string& relative, const std::string& body) const {
    WriteFile(relative, "#!/bin/sh\n" + body + "\n");
    chmod(Path(relative).c_str(), 0755);
    return Path(relative);
  }
  // A stand-in named `name` on PATH that writes its arguments, one a line,
  // to Path(name + ".args") and its folder to Path(name + ".folder").
  std::string RecordingProgram(const std::string& name) const {
    return WriteScript("bin/" + name, "pwd > '" + Path(name + ".folder") +
                                          "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                          Path(name + ".args.tmp") + "'\nmv '" + Path(name + ".args.tmp") + "' '" +
                                          Path(name + ".args") + "'");
  }
  std::string Recorded(const std::string& name) const { return ReadFile(Path(name + ".args")); }
  bool WaitForRecord(const std::string& name) const {
    return WaitFor([&] { return std::filesystem::exists(Path(name + ".args")); });
  }

 private:
  struct TSaved {
    bool Set = false;
    std::string Value;
  };
  static void Replace(const char* name, const std::string& value, TSaved& saved) {
    const char* old = std::getenv(name);
    saved = {old != nullptr, old != nullptr ? old : ""};
    setenv(name, value.c_str(), 1);
  }
  static void Restore(const char* name, const TSaved& saved) {
    if (saved.Set) {
      setenv(name, saved.Value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  TSaved savedTemp_;
  TSaved savedPath_;
};

}  // namespace vt::ui
