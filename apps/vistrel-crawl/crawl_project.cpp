/*
 * Produces the project that a crawl runs and changes it to match the command line. ReadProjectFile
 * loads engine objects from a stream file or a settings text and hands the first project to the
 * caller, while DefaultProject makes one without a file. ApplyCrawlOptions then writes the options
 * that were given into the project's fields. When it returns false, the folder, depth and server
 * limits may already have been changed.
 */
#include "apps/vistrel-crawl/crawl_project.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/admission/url_text.h"
#include "engine/model/engine_streams.h"
#include "engine/model/folders.h"
#include "engine/model/project.h"

namespace vt::crawl {

using engine::TDClass;

namespace {

constexpr char kCaption[] = "vistrel-crawl";
constexpr char kStreamHeader[] = "Stream";

// Group scopes: files of the group only from the start servers, or only
// below the start folders.
constexpr int32_t kScopeStartServers = 1;
constexpr int32_t kScopeStartFolders = 2;

// The groups that the size limits apply to: everything a crawl collects,
// never the pages it only follows.
constexpr engine::TGroup kSizedGroups[] = {engine::kImages, engine::kVideo, engine::kAudio, engine::kArchive,
                                           engine::kUDef};

struct TKindName {
  const char* name;
  engine::TGroup group;
};
// The names --kinds accepts (compared without regard to case).
constexpr TKindName kKindNames[] = {
    {"text", engine::kText},   {"pages", engine::kText},  {"images", engine::kImages},   {"pictures", engine::kImages},
    {"video", engine::kVideo}, {"audio", engine::kAudio}, {"archive", engine::kArchive}, {"archives", engine::kArchive},
    {"user", engine::kUDef},   {"udef", engine::kUDef},   {"other", engine::kOther},
};

// The non-empty, trimmed items of a comma list.
std::vector<std::string> CommaItems(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  // "a,,b" gives the slices "a", "" and "b", so two items remain; the end of the text counts as a
  // last comma.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item(engine::TrimBlanks(std::string_view(list).substr(start, comma - start)));
    if (!item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

// The first project of the objects, looking into folders depth-first.
std::unique_ptr<TDClass> TakeFirstProject(std::vector<std::unique_ptr<foundation::TClass>>& objects) {
  for (auto& object : objects) {
    if (dynamic_cast<TDClass*>(object.get()) != nullptr) {
      return std::unique_ptr<TDClass>(static_cast<TDClass*>(object.release()));
    }
    if (auto* folder = dynamic_cast<engine::TDContainer*>(object.get())) {
      for (auto& child : folder->Children) {
        if (dynamic_cast<TDClass*>(child.get()) != nullptr) {
          auto* project = static_cast<TDClass*>(child.release());
          // The folder is destroyed with `objects` when ReadProjectFile returns, so the project
          // must not go on pointing at it.
          project->Folder = nullptr;
          return std::unique_ptr<TDClass>(project);
        }
      }
    }
  }
  return nullptr;
}

bool ApplyKinds(const std::string& list, TDClass& project, std::string& error) {
  // Starts with no group taken. Skip is written only after the whole list has been read, so an
  // unknown name leaves the project's groups as they were.
  std::array<bool, engine::kGroupCount> taken{};
  for (const std::string& item : CommaItems(list)) {
    const std::string name = engine::LowerAscii(item);
    const TKindName* kind = nullptr;
    for (const TKindName& candidate : kKindNames) {
      if (name == candidate.name) kind = &candidate;
    }
    if (kind == nullptr) {
      error = "unknown kind '" + item + "' in --kinds";
      return false;
    }
    taken[static_cast<size_t>(kind->group)] = true;
  }
  // The list replaces the project's own choice: a group it does not name is skipped, even one the
  // project took before.
  for (int32_t g = 0; g < engine::kGroupCount; ++g) project.Group(g).Skip = !taken[static_cast<size_t>(g)];
  return true;
}

void ApplyDimension(const std::optional<int32_t>& value, int32_t& field, TDClass& project) {
  if (!value) return;
  field = *value;
  // A given limit also turns on both switches; an absent option returned above, leaving the field
  // and the switches as the project has them.
  project.ImgDim.DimsEnabled = true;
  project.DimLimits = true;
}

std::string AbsoluteFolder(const std::string& folder, const std::string& currentFolder) {
  // From "/work/here", "out" becomes "/work/here/out/", while "/data" becomes "/data/" and the
  // current folder plays no part.
  std::string path = folder.empty() || folder[0] == '/' ? folder : currentFolder + "/" + folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::unique_ptr<TDClass> ReadProjectFile(const std::string& fileName, std::string& reason) {
  std::error_code code;
  // Opening a directory for reading can succeed on Linux and fail only at the first read, so it is
  // caught before the open. A missing file gives false here, without an exception, and the open
  // below reports it.
  if (std::filesystem::is_directory(fileName, code)) {
    reason = std::strerror(EISDIR);
    return nullptr;
  }
  // Cleared so that a value left by an earlier call is not reported as the cause. The stream need
  // not set errno, hence the fixed text as a fallback.
  errno = 0;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::unique_ptr<foundation::TClass>> objects;
  std::string error;
  try {
    // The first bytes choose the reader. The stream reader is given the file name and not the
    // bytes in `text`; other content is split into lines and read as settings text.
    if (text.starts_with(kStreamHeader)) {
      engine::TNewAStream reader(fileName, foundation::TAnStream::kRead);
      engine::ReadEngineObjects(reader, objects, error);
    } else {
      std::vector<std::string> lines = engine::SplitLines(text);
      engine::TStringsStream reader(lines, foundation::TAnStream::kRead);
      engine::ReadEngineObjects(reader, objects, error);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Searched even after an error, so a project that did arrive is returned; the error serves as
  // the reason only when there is none.
  std::unique_ptr<TDClass> project = TakeFirstProject(objects);
  if (project == nullptr) reason = error.empty() ? "no project in it" : error;
  return project;
}

std::unique_ptr<TDClass> DefaultProject() {
  auto project = std::make_unique<TDClass>();
  project->ResetDefaults();
  project->Caption = kCaption;
  return project;
}

bool ApplyCrawlOptions(const TCrawlOptions& options, const std::string& currentFolder, TDClass& project,
                       std::string& error) {
  if (!options.OutputDir.empty()) project.Dir = AbsoluteFolder(options.OutputDir, currentFolder);
  if (options.Depth) project.Lev = *options.Depth;
  // The server and folder limits hold for every kind of file: a group whose
  // scope takes files from any server (pictures and media by default) is
  // narrowed to the start servers, or to the start folders.
  if (options.SameServer || options.BelowStart) {
    project.RSrvsBx = 1;
    if (options.BelowStart) project.RPathBx = 1;
    for (int32_t g = 0; g < engine::kGroupCount; ++g) {
      engine::TFTRec& group = project.Group(g);
      // A group with scope 0 is left alone. When both flags are given, --below-start decides and
      // the scope becomes 2.
      if (group.Scope != 0) group.Scope = options.BelowStart ? kScopeStartFolders : kScopeStartServers;
    }
  }
  // Has to run before the --ext step, which clears Skip for the user group: "--kinds images --ext
  // raw" takes both images and user files.
  if (options.Kinds && !ApplyKinds(*options.Kinds, project, error)) return false;
  if (options.Extensions) {
    std::vector<std::string> extensions;
    for (const std::string& item : CommaItems(*options.Extensions)) {
      // CommaItems drops empty items, so front() is valid here. ".RAW" becomes "raw".
      extensions.push_back(engine::LowerAscii(item.front() == '.' ? item.substr(1) : item));
    }
    engine::TFTRec& user = project.Group(engine::kUDef);
    user.Exts = engine::JoinLines(extensions);
    user.Skip = false;
  }
  for (engine::TGroup g : kSizedGroups) {
    engine::TFTRec& group = project.Group(g);
    if (options.MinSizeKB) {
      // A value of 0 turns the limit off, so the command line can lift one set in the project; 2
      // turns it on with MinSize 2.
      group.MinOn = *options.MinSizeKB > 0;
      group.MinSize = *options.MinSizeKB;
    }
    if (options.MaxSizeKB) {
      group.MaxOn = *options.MaxSizeKB > 0;
      group.MaxSize = *options.MaxSizeKB;
    }
  }
  ApplyDimension(options.MinWidth, project.ImgDim.MinWidth, project);
  ApplyDimension(options.MaxWidth, project.ImgDim.MaxWidth, project);
  ApplyDimension(options.MinHeight, project.ImgDim.MinHeight, project);
  ApplyDimension(options.MaxHeight, project.ImgDim.MaxHeight, project);
  if (options.MaxFiles) {
    project.LimBNumber = true;
    project.LimNumber = *options.MaxFiles;
  }
  if (options.MaxTotalKB) {
    project.LimBTSize = true;
    project.LimTSize = *options.MaxTotalKB;
  }
  if (options.Mode) project.FMGroup = *options.Mode;

  // The project's lines are kept, so applying the same options twice would repeat the added lines.
  std::vector<std::string> lines = engine::SplitLines(project.URL);
  lines.insert(lines.end(), options.OptionLines.begin(), options.OptionLines.end());
  lines.insert(lines.end(), options.Urls.begin(), options.Urls.end());
  project.SetURL(engine::JoinLines(lines));
  return true;
}

}  // namespace vt::crawl
