// The end-to-end crawl tests' fixture: vistrel-crawl run as a child process
// in a test folder of its own, with its home, data and temporary folders
// inside it, against servers on 127.0.0.1.
//
// Layout of the test folder: "home" (VISTREL_HOME: registry, data folder,
// URL cache), "tmp" (TMPDIR: the engine's temporary files), "dl" (the
// download folder), "site" (what the servers serve), "out" (the program's
// output files).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/description_files.h"
#include "foundation/system/checksums.h"
#include "tests/support/access_log.h"
#include "tests/support/program_run.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::testing {

// What one run of the program left.
struct TCrawlOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CrawlTest : public TempFolderTest {
 protected:
  // A crawl on a loaded machine: many times what it needs when idle.
  static constexpr int kRunSeconds = 240;

  void SetUp() override {
    TempFolderTest::SetUp();
    for (const char* folder : {"home", "tmp", "dl", "site", "out"}) {
      std::filesystem::create_directories(Path(folder));
    }
  }

  std::string DownloadFolder() const { return Path("dl"); }

  // The program's environment: home, data and temporary files in the test folder.
  std::vector<std::string> Environment() const {
    return {"VISTREL_HOME=" + Path("home"),    "TMPDIR=" + Path("tmp"),         "HOME=" + Path("home"),
            "XDG_CONFIG_HOME=" + Path("home"), "XDG_DATA_HOME=" + Path("home"), "XDG_RUNTIME_DIR=" + Path("home")};
  }

  // vistrel-crawl with `args` after "-o <download folder>".
  std::vector<std::string> Command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{vt::testing::BuiltFile("vistrel-crawl"), "-o", DownloadFolder()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Starts the program (output into "out/<n>.out" and ".err").
  bool Launch(TProgramRun& run, const std::vector<std::string>& args) {
    ++runs_;
    return run.Start(Command(args), Environment(), OutFile(runs_, ".out"), OutFile(runs_, ".err"));
  }
  // The output of the latest launch.
  TCrawlOutcome Collect(int status) const {
    return {status, ReadFile(OutFile(runs_, ".out")), ReadFile(OutFile(runs_, ".err"))};
  }
  // Runs the program to its end.
  TCrawlOutcome Crawl(const std::vector<std::string>& args) {
    TProgramRun run;
    if (!Launch(run, args)) return {};
    return Collect(run.Wait(kRunSeconds));
  }

  // Runs a python3 helper of tests/support; its standard output.
  static std::string Python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{RequireProgram("python3"), vt::testing::SourcePath("tests/support/") + script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    EXPECT_TRUE(RunProgram(argv, "", &output)) << script;
    return output;
  }

  // Every regular file below `folder`, as sorted relative paths. The crawl
  // may still run: files that vanish during the walk are passed over.
  static std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) files.push_back(it->path().string().substr(folder.size() + 1));
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Modification times (nanoseconds) and CRC-32 checksums of the files below `folder`.
  static std::map<std::string, std::pair<int64_t, uint32_t>> Stamps(const std::string& folder) {
    std::map<std::string, std::pair<int64_t, uint32_t>> stamps;
    for (const std::string& file : Tree(folder)) {
      const std::string path = folder + "/" + file;
      struct stat st {};
      stat(path.c_str(), &st);
      const std::string bytes = ReadFile(path);
      stamps[file] = {int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec, Crc(bytes)};
    }
    return stamps;
  }

  static uint32_t Crc(const std::string& bytes) { return foundation::GetFileCRC(bytes.data(), bytes.size()); }

  // The records of a folder's description file.
  static std::vector<engine::TDescr3Rec> Descriptions(const std::string& folder) {
    std::vector<engine::TDescr3Rec> records;
    size_t end = 0;
    engine::ListDescriptionsInBuffer(ReadFile(engine::DescriptionFileOf(folder)), records, end);
    return records;
  }

  // A value of the program's statistics ("Files saved", "Not modified", ...); -1 when missing.
  static int64_t Statistic(const std::string& out, const std::string& name) {
    const size_t at = out.rfind(name + ":");
    if (at == std::string::npos) return -1;
    return std::atoll(out.c_str() + at + name.size() + 1);
  }

  static std::vector<std::string> Lines(const std::string& text) { return TextLines(text); }

 private:
  std::string OutFile(int run, const char* suffix) const { return Path("out/" + std::to_string(run) + suffix); }

  int runs_ = 0;
};

}  // namespace vt::testing
