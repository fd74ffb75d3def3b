#include "ui/main/store/project_settings.h"

#include "engine/model/banner_sizes.h"
#include "engine/model/project.h"
#include "foundation/text/encoding.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_xml.h"

namespace vt::ui {

namespace {

using engine::TDClass;

// The extensions whose presence in "other" takes the Archive group.
constexpr const char* kArchiveExtensions[] = {"exe", "rar", "zip", "cab", "jar", "com", "arj", "7z"};

// The groups that size limits apply to.
constexpr engine::TGroup kSizedGroups[] = {engine::kImages, engine::kVideo, engine::kAudio, engine::kArchive,
                                           engine::kUDef};

constexpr int32_t kUnlimitedLevels = 10000;

// 0: the group is excluded, 1: taken, anything else leaves it as it is.
void SetTaken(TDClass& project, engine::TGroup group, int32_t flag) {
  if (flag == 0) project.Group(group).Skip = true;
  if (flag == 1) project.Group(group).Skip = false;
}

// Web-search patterns: pictures are taken wherever they are, pages and the
// other groups must pass the file patterns.
void SetPatternScopes(TDClass& project) {
  for (int32_t group = 0; group < engine::kGroupCount; ++group) {
    project.Group(group).Scope = group == engine::kImages ? 3 : 0;
  }
}

// The file patterns of a web search with its result pages let through: the
// pages are the project's start URLs, whose file names ("images?hl=...")
// match none of the search's patterns. Each start URL's file name is added
// as a pattern tied to the start of the file text, before the list's enable
// line (which then enables it too), so no other page passes.
std::vector<std::string> WithStartFiles(std::vector<std::string> patterns, const TDClass& project) {
  std::string enable;
  const bool enableLine = !patterns.empty() && patterns.back().starts_with(' ');
  if (enableLine) {
    enable = patterns.back();
    patterns.pop_back();
  }
  for (const std::string& url : engine::SplitLines(project.URL)) {
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos) continue;
    const size_t stop = url.find_first_of("?#", slash);
    const size_t last = url.rfind('/', stop == std::string::npos ? std::string::npos : stop);
    std::string file = url.substr(last + 1);
    if (file.empty()) continue;
    for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    patterns.push_back("^" + file);
    if (enableLine) enable += 'x';
  }
  if (enableLine) patterns.push_back(enable);
  return patterns;
}

}  // namespace

int32_t CopyProjectSettings(const platform::TXmlDocument& document, TDClass& project) {
  auto Text = [&document](std::string_view element) { return ProjectElementText(document, element).value_or(""); };
  auto Int = [&document](std::string_view element, int32_t fallback) {
    return ProjectElementInt(document, element, fallback);
  };
  int32_t mode = kOrdinaryProject;
  project.SetURL(foundation::Base64Decode(Text("projecturl")));
  project.Descr = Text("folder");
  project.FMGroup = 2;
  project.EnableScript = project.EnableJava = project.EnableForms = true;
  project.Group(engine::kText).Skip = true;

  SetTaken(project, engine::kImages, Int("graphics", 1));
  if (const int32_t maxSize = Int("maxsize", 1); maxSize > 0) {
    for (const engine::TGroup group : kSizedGroups) {
      project.Group(group).MaxOn = true;
      project.Group(group).MaxSize = maxSize;
    }
  }
  if (const int32_t minSize = Int("minsize", 1); minSize > 0) {
    for (const engine::TGroup group : kSizedGroups) {
      project.Group(group).MinOn = true;
      project.Group(group).MinSize = minSize;
    }
  }
  struct TDimension {
    const char* Element;
    int32_t engine::TImageDimensions::*Field;
  };
  const TDimension dimensions[] = {{"maxwidth", &engine::TImageDimensions::MaxWidth},
                                   {"minwidth", &engine::TImageDimensions::MinWidth},
                                   {"maxheight", &engine::TImageDimensions::MaxHeight},
                                   {"minheight", &engine::TImageDimensions::MinHeight}};
  for (const TDimension& dimension : dimensions) {
    if (const int32_t value = Int(dimension.Element, 1); value > 0) {
      project.ImgDim.*dimension.Field = value;
      project.ImgDim.DimsEnabled = true;
    }
  }
  switch (Int("banners", 1)) {
    case 0:
      // No sizes to skip. An empty list would make the engine skip its own
      // banner list whenever a dimension limit switched the check on; ","
      // lists nothing and so skips nothing.
      project.ImgDim.Dims = ",";
      break;
    case 1:
      project.ImgDim.DimsEnabled = true;
      project.ImgDim.Dims = engine::kBannerSizes;
      break;
    default:
      break;
  }
  SetTaken(project, engine::kVideo, Int("video", 0));
  SetTaken(project, engine::kAudio, Int("audio", 0));

  const std::string other = Text("other");
  bool archives = false;
  for (const char* extension : kArchiveExtensions) archives = archives || other.find(extension) != std::string::npos;
  project.Group(engine::kArchive).Skip = !archives;
  if (archives) project.Group(engine::kArchive).Exts += "exe\r\n";
  std::string userExtensions;
  for (const char c : other) userExtensions += c == ',' ? std::string("\r\n") : std::string(1, c);
  project.Group(engine::kUDef).Skip = userExtensions.empty();
  if (!userExtensions.empty()) project.Group(engine::kUDef).Exts = userExtensions;
  project.Group(engine::kOther).Skip = true;

  if (const std::optional<std::string> encoded = ProjectElementText(document, "rfilesin")) {
    const std::string patterns = foundation::Base64Decode(*encoded);
    if (!patterns.empty()) {
      project.DimLimits = true;  // pictures are expected: a page in their place is refused
      project.RFileBx = 2;
      mode = ProjectModeOfPatterns(patterns);
      project.RFileIn = mode == kOrdinaryProject ? engine::SplitLines(patterns)
                                                 : WithStartFiles(engine::SplitLines(patterns), project);
      if (mode == kThumbnailSearchProject) project.Group(engine::kOther).Skip = false;
      SetPatternScopes(project);
    }
  }
  if (const std::optional<std::string> encoded = ProjectElementText(document, "rfilesout")) {
    const std::string patterns = foundation::Base64Decode(*encoded);
    if (!patterns.empty()) {
      project.RFileEx = engine::SplitLines(patterns);
      SetPatternScopes(project);
    }
  }
  if (const std::optional<std::string> encoded = ProjectElementText(document, "skip")) {
    project.SkipURLs.SetText(foundation::Base64Decode(*encoded));
  }

  project.RSrvsBx = Int("loadfromstartingserver", 1);
  project.RPathBx = Int("loadwithinstartingurl", 1);
  if (mode == kOrdinaryProject && project.RPathBx == 1) project.RSrvsBx = 1;
  project.Lev = Text("followlinks") == "1" ? Int("depth", 0) : kUnlimitedLevels;
  switch (Int("subdir", 1)) {
    case 0:
      project.ExploreDirs = false;
      break;
    case 1:
      project.ExploreDirs = true;
      break;
    default:
      break;
  }
  return mode;
}

}  // namespace vt::ui
