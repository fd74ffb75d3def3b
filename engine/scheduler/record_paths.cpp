#include "engine/scheduler/record_paths.h"

#include <filesystem>

#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"

namespace vt::engine {

namespace {

namespace fs = std::filesystem;

// The keys that name one file each; Path and RFile are judged as a pair.
std::string TGetRec::*const kFileKeys[] = {&TGetRec::FName,    &TGetRec::Temp,   &TGetRec::MovedFrom,
                                           &TGetRec::MovedTo,  &TGetRec::thrS,   &TGetRec::thrD,
                                           &TGetRec::CopyFrom, &TGetRec::CopyTo, &TGetRec::WaitFor};

// The path made absolute with "." and ".." folded by text alone, and that
// form with its links resolved as far as they exist.
struct TResolved {
  fs::path lexical, physical;
};

bool Resolve(const std::string& path, TResolved& resolved) {
  std::error_code error;
  resolved.lexical = fs::absolute(fs::path(path), error).lexically_normal();
  if (error || resolved.lexical.empty()) return false;
  resolved.physical = fs::weakly_canonical(fs::path(path), error).lexically_normal();
  return !error && !resolved.physical.empty();
}

bool Below(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// A name without folders that stays in the folder it is joined to.
bool PlainName(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

// Both forms must stay inside: the text form catches ".." through folders
// that do not exist yet, the resolved form links that point elsewhere.
bool PathWithinFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  TResolved p, f;
  if (!Resolve(path, p) || !Resolve(folder, f)) return false;
  return Below(p.lexical, f.lexical) && Below(p.physical, f.physical);
}

int ClearForeignPaths(TGetRec& record) {
  const std::string download = record.Project != nullptr ? record.Project->DownloadFolder() : std::string();
  const std::string& temp = Params().TempDir;
  auto ours = [&](const std::string& path) { return PathWithinFolder(path, download) || PathWithinFolder(path, temp); };
  int cleared = 0;
  for (std::string TGetRec::*key : kFileKeys) {
    std::string& value = record.*key;
    if (!value.empty() && !ours(value)) {
      value.clear();
      ++cleared;
    }
  }
  if (!record.Path.empty() && (!ours(record.Path) || !PlainName(record.RFile))) {
    record.Path.clear();
    record.RFile.clear();
    ++cleared;
  } else if (record.Path.empty() && !record.RFile.empty() && !PlainName(record.RFile)) {
    record.RFile.clear();
    ++cleared;
  }
  return cleared;
}

}  // namespace vt::engine
