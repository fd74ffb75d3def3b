#include "ui/main/store/quick_project.h"

#include "foundation/files/file_naming.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "ui/main/store/project_names.h"
#include "ui/main/store/project_xml.h"

namespace vt::ui {

namespace {

constexpr char kQuickMask[] = "<filename>";
constexpr char kImagesSuffix[] = ".images/";
constexpr int32_t kQuickDepth = 10000;

// `text` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string QuickProjectName(const std::string& address) {
  const size_t slashes = address.find("//");
  const std::string rest = slashes == std::string::npos ? address : address.substr(slashes + 2);
  std::string name = foundation::WideToUtf8(foundation::SanitizeFileName(foundation::Utf8ToWide(rest)));
  if (!name.empty() && name.back() == '_') name.pop_back();
  name = CutUtf8(std::move(name), kMaxProjectNameLength);
  // A cut may leave blanks at the end, which the name check of every
  // other project refuses to keep.
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // "./" and "../" lose their "_" above: "." and ".." would name the folder
  // itself or its parent.
  if (name == "." || name == "..") name.assign(name.size(), '_');
  return name;
}

bool QuickAddressUsable(const std::string& address, const std::string& placeholder) {
  return address != placeholder && foundation::LowerAscii(address) != "about:blank" &&
         ProjectNameProblem(QuickProjectName(address)).empty();
}

void FillQuickTemplate(TXMLTemplate& xml, const std::string& name, const std::string& address,
                       const std::string& downloadFolder, const TQuickKinds& kinds) {
  xml.SetPName(name);
  xml.SetPURL(foundation::Base64Encode(address));
  xml.SetMask(kQuickMask);
  xml.SetFolder(downloadFolder + name + kImagesSuffix);
  xml.SetAudio(kinds.Audio);
  xml.SetVideo(kinds.Video);
  xml.SetPictures(kinds.Images);
  std::string types;
  if (kinds.Flash) types += kFlashTypes;
  if (kinds.Documents) types += kDocumentTypes;
  if (kinds.Programs) types += kProgramTypes;
  xml.SetFTypes(types);
  xml.SetDepth(kQuickDepth);
}

}  // namespace vt::ui
