// Helpers of the benchmarks that run one crawl in a child process of its
// own: a fresh home for the run, what it saved, and its peak memory.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace vt::bench {

// A fresh home, temporary, download ("dl") and program ("prog") folder for
// one run, in `work`, made the process's own.
inline void UseHome(const std::string& work) {
  for (const char* folder : {"home", "tmp", "dl", "prog"}) std::filesystem::create_directories(work + "/" + folder);
  for (const char* variable : {"VISTREL_HOME", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    setenv(variable, (work + "/home").c_str(), 1);
  }
  setenv("TMPDIR", (work + "/tmp").c_str(), 1);
}

// The files below `folder`, the engine's own (its description files and its
// "%&" working files) left out.
inline std::vector<std::filesystem::path> SavedFiles(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(error) && name != "Descr.QN3" && !name.starts_with("%&")) files.push_back(it->path());
  }
  return files;
}

inline size_t FileCount(const std::string& folder) {
  return SavedFiles(folder).size();
}

// How many different contents the saved files below `folder` hold: files of
// equal bytes count once.
inline size_t ContentCount(const std::string& folder) {
  std::set<std::string> contents;
  for (const std::filesystem::path& path : SavedFiles(folder)) {
    std::ifstream in(path, std::ios::binary);
    contents.insert(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  return contents.size();
}

// The peak resident memory in megabytes of this process (RUSAGE_SELF) or of
// its waited-for children (RUSAGE_CHILDREN).
// User and system CPU seconds of `who` (RUSAGE_SELF, RUSAGE_CHILDREN or,
// for the calling thread, RUSAGE_THREAD) so far.
inline double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double PeakMemoryMb(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace vt::bench
