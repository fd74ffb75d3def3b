#include "engine/scheduler/engine_temp_files.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <random>

#include "foundation/files/data_folder.h"
#include "foundation/text/string_scan.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/process_alive.h"

namespace vt::engine {

namespace {

constexpr char kTempExtension[] = ".tmp";
// Names tried before giving up: a clash needs the same process id and the
// same 32-bit part, so running out means the folder is not writable.
constexpr int kAttempts = 100;

uint32_t NextUniquePart() {
  // A counter keeps the names of one process apart; the random start keeps a
  // new process with a reused id clear of files its predecessor left.
  static std::atomic<uint32_t> counter{std::random_device{}()};
  return counter.fetch_add(0x9E3779B1u);  // odd step: visits every value
}

}  // namespace

std::string NewEngineTempFile(const std::string& folder, const std::string& prefix) {
  std::string base = folder;
  if (!base.empty() && base.back() != platform::kPathDelim) base += platform::kPathDelim;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char unique[16];
    std::snprintf(unique, sizeof unique, "%x", NextUniquePart());
    std::string path = base + prefix + std::to_string(platform::CurrentProcessId()) + "-" + unique + kTempExtension;
    auto file = platform::TFile::Open(path, platform::kGenericWrite, 0, platform::TCreation::kCreateNew);
    if (file != nullptr) return path;
    // Only a taken name is worth another try; a missing folder or a denied
    // write stays so.
    if (platform::GetFileAttributes(path) == platform::kInvalidFileAttributes) return {};
  }
  return {};
}

std::optional<int32_t> EngineTempFileOwner(const std::string& fileName, const std::string& prefix) {
  std::string_view name = fileName;
  size_t slash = name.rfind(platform::kPathDelim);
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (!foundation::StrStartsWithNoCase(name, prefix) || !foundation::StrEndsWithNoCase(name, kTempExtension)) {
    return std::nullopt;
  }
  name.remove_prefix(prefix.size());
  name.remove_suffix(sizeof kTempExtension - 1);
  size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  int32_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
  for (char c : name.substr(dash + 1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return pid;
}

std::string EngineQueueFolder() {
  std::string folder = foundation::DataFolder();
  if (folder.empty()) return {};
  folder += platform::kPathDelim;
  folder += kQueueFolderName;
  if (platform::GetFileAttributes(folder) == platform::kInvalidFileAttributes && !platform::CreateDirectory(folder) &&
      platform::GetFileAttributes(folder) == platform::kInvalidFileAttributes) {
    return {};
  }
  return folder;
}

}  // namespace vt::engine
