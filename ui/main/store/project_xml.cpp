/*
 * Builds, reads and writes project XML documents through two separate holders. TXMLTemplate writes
 * a blank template to disk, loads it back into its own document and lets setters fill that copy in
 * memory; SaveToStream then hands out the bytes. The window's document sits in one function-local
 * state object together with its mask, last path and last error, which loading, saving and
 * resetting keep in step. Both holders go through the same element helpers, which look up a child
 * of the root by name, and both read files through ReadProjectFile, which reports trouble by
 * exception. LoadPDocFromFile and SavePDocToFile turn such exceptions into false plus a stored
 * reason.
 */
#include "ui/main/store/project_xml.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/model/params.h"
#include "foundation/files/file_naming.h"
#include "foundation/files/file_version.h"
#include "foundation/files/wide_files.h"
#include "foundation/files/wide_paths.h"
#include "foundation/text/encoding.h"
#include "platform/folders.h"
#include "platform/whole_file.h"
#include "ui/main/main_form.h"
#include "ui/main/session_log.h"

namespace vt::ui {

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// The extension groups that decide the size limits of "other".
constexpr std::string_view kProgramGroup = "exe,rar,zip,cab,jar,com,arj,7z,";
constexpr std::string_view kFlashGroup = "swf,flv,";
constexpr std::string_view kDocumentGroup = "doc,wri,xls,ppt,txt,rtf,pdf,odt,odp,";

// A project XML is a few kilobytes; a file far larger is no project file and
// is refused before it is read into memory.
constexpr std::uintmax_t kMaxProjectFileBytes = 16u * 1024 * 1024;

const char* FlagText(bool value) {
  return value ? "1" : "0";
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// What the window's document functions share. MaskLock covers CurrentMask alone; the other members
// have no lock and belong to the main thread.
struct TProjectDocumentState {
  platform::TXmlDocument Document{platform::TXmlDocumentOptions{.nodeAutoCreate = false}};
  std::mutex MaskLock;
  std::string CurrentMask;  // under MaskLock
  std::string LastFile;
  std::string LastError;
};

TProjectDocumentState& State() {
  // Built on the first call, which the language guarantees to happen once even if a parser thread
  // asking for the mask gets here first.
  static TProjectDocumentState state;
  return state;
}

// CurrentMask := the "mask" text when the document has one.
void RefreshCurrentMask() {
  // A document without the element keeps the previous mask, while an empty element replaces it
  // with empty text. The document is read before the lock is taken, so parser threads wait just
  // for the move.
  if (std::optional<std::string> mask = ProjectElementText(State().Document, "mask")) {
    std::lock_guard lock(State().MaskLock);
    State().CurrentMask = std::move(*mask);
  }
}

// The whole file, refused when it is missing, unreadable or far too large
// for a project file. Raises platform::EXmlDocumentError with the reason.
std::string ReadProjectFile(const std::string& fileName) {
  std::error_code error;
  // The error_code form reports a missing file through `error`, so callers meet EXmlDocumentError
  // and not a filesystem exception.
  const std::uintmax_t size = std::filesystem::file_size(fileName, error);
  if (error) throw platform::EXmlDocumentError("cannot read it: " + error.message());
  if (size > kMaxProjectFileBytes) {
    throw platform::EXmlDocumentError("it holds " + std::to_string(size) + " bytes, too many for a project file");
  }
  std::ifstream file(fileName, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  // The buffer has the size measured above, so a file that shrank since then ends the read early
  // and is refused. An empty file passes here and is left to the parser.
  if (!file || !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    throw platform::EXmlDocumentError(std::string("cannot read it: ") + std::strerror(errno));
  }
  return bytes;
}

}  // namespace

std::string ProjectTemplateText() {
  std::string text = kDeclaration;
  text += "<project>";
  // Names go in unescaped, so each entry of kProjectElements must be a valid XML name. "depth",
  // for example, becomes <depth></depth>.
  for (const char* element : kProjectElements) {
    text += std::string("<") + element + ">";
    if (std::string_view(element) == "other") text += ",";
    text += std::string("</") + element + ">";
  }
  return text + "</project>";
}

bool WriteProjectTemplate(const std::string& path, std::string* reason) {
  return platform::WriteFileWhole(path, ProjectTemplateText(), reason);
}

std::string ProgramBuildNumber() {
  std::string version =
      foundation::WideToUtf8(foundation::ReadFileVersion(foundation::Utf8ToWide(platform::ProgramPath())));
  if (version.empty()) version = kFallbackVersion;
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts.size() >= 4 ? parts[3] : parts.back();
}

namespace {

// The root's first child named `name`; null when there is no root or child.
platform::TXmlNode ProjectElement(const platform::TXmlDocument& document, std::string_view name) {
  const platform::TXmlNode root = document.DocumentElement();
  return root.IsNull() ? platform::TXmlNode() : root.FindChild(name);
}

}  // namespace

std::optional<std::string> ProjectElementText(const platform::TXmlDocument& document, std::string_view name) {
  const platform::TXmlNode element = ProjectElement(document, name);
  // Missing and empty stay distinct: callers put their own default in place of nullopt, but take
  // empty text as a value.
  if (element.IsNull()) return std::nullopt;
  // An element that holds markup instead of plain text reads as all its
  // character data, so that a hand-edited file still gives its values.
  return element.InnerText();
}

bool SetProjectElementText(const platform::TXmlDocument& document, std::string_view name, std::string_view text) {
  // The document is const, yet its content changes: the node is a handle through which the text is
  // replaced.
  const platform::TXmlNode element = ProjectElement(document, name);
  if (element.IsNull()) return false;
  element.SetText(text);
  return true;
}

int32_t ProjectElementInt(const platform::TXmlDocument& document, std::string_view name, int32_t fallback) {
  const std::optional<std::string> text = ProjectElementText(document, name);
  if (!text) return fallback;
  std::string_view digits = *text;
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
  // std::from_chars accepts a leading minus but neither a plus sign nor blanks, hence the trimming
  // by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used up: "12px" stops at the p and "99999999999" is out of range, so
  // both give the fallback.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return fallback;
  return value;
}

// --- TXMLTemplate ------------------------------------------------------------

TXMLTemplate::TXMLTemplate(std::string tempDir) : tempDir_(std::move(tempDir)) {
  // The program's own temporary folder (private to the user), where the
  // window deletes the template at its end; the system's before the engine
  // has one.
  if (tempDir_.empty()) tempDir_ = engine::Params().TempDir;
  if (tempDir_.empty()) {
    tempDir_ = foundation::WideToUtf8(
        foundation::IncludeTrailingBackslashW(foundation::ExpandActualPathName(foundation::WideGetTempFolder())));
  }
  // Plain concatenation, so the folder must already end in a separator; just the system folder
  // above has one added here.
  const std::string fileName = tempDir_ + kTemplateFileName;
  std::string reason;
  if (!WriteProjectTemplate(fileName, &reason)) {
    throw platform::EXmlDocumentError("Template " + fileName + " cannot be written: " + reason);
  }
  // From here on the values go into the document in memory; the file on disk stays the blank
  // template.
  LoadTemplateFile(fileName);
  // The template's values, in this order.
  Set("projecturl", pURL_);
  // The members still hold their initial values here, so the flags and depth come out as "0" and
  // the texts empty. "rfilesin", "rfilesout", "skip" and "status" are not set and stay empty as in
  // the template.
  Set("projectname", pName_);
  Set("loadwithinstartingurl", "0");
  Set("loadfromstartingserver", "1");
  Set("followlinks", "1");
  Set("depth", std::to_string(depth_));
  Set("subdir", "1");
  Set("graphics", FlagText(pictures_));
  Set("video", FlagText(video_));
  Set("audio", FlagText(audio_));
  Set("other", fTypes_);
  Set("folder", folder_);
  Set("minsize", pictures_ || video_ || audio_ ? "1" : "0");
  // The last true flag wins, so audio's limit would replace video's, and video's that of pictures.
  // With all three false it stays "0".
  std::string maxSize = "0";
  if (pictures_) maxSize = "1500";
  if (video_) maxSize = "10000";
  if (audio_) maxSize = "4000";
  Set("maxsize", maxSize);
  for (const char* dimension : {"minheight", "maxheight", "minwidth", "maxwidth"}) Set(dimension, "0");
  Set("banners", "1");
  Set("imageindex", "16");
  Set("version", ProgramBuildNumber());
  Set("mask", mask_);
  Set("date", "");
  for (const char* statistic : {"psize", "nfiles", "dsize", "dfiles", "queue", "errors"}) Set(statistic, "0");
}

void TXMLTemplate::Set(std::string_view element, std::string_view text) {
  // The result is dropped: if a loaded file lacks the element, the setter's member still changes
  // but the document does not.
  SetProjectElementText(document_, element, text);
}

void TXMLTemplate::SetPictures(bool value) {
  pictures_ = value;
  Set("graphics", FlagText(value));
  if (!value) return;
  Set("minsize", "1");
  Set("maxsize", "1500");
}

void TXMLTemplate::SetVideo(bool value) {
  video_ = value;
  Set("video", FlagText(value));
  // Switching off leaves the limits alone. SetVideo(true), SetPictures(true), SetVideo(false) ends
  // with "maxsize" at 1500.
  if (!value) return;
  Set("minsize", "1");
  Set("maxsize", "10000");
}

void TXMLTemplate::SetAudio(bool value) {
  audio_ = value;
  Set("audio", FlagText(value));
  if (!value) return;
  Set("minsize", "1");
  Set("maxsize", "4000");
}

void TXMLTemplate::SetDepth(int32_t value) {
  depth_ = value;
  Set("depth", std::to_string(value));
}

void TXMLTemplate::SetFTypes(const std::string& value) {
  fTypes_ = value;
  // Returns before the limits, so clearing the types keeps whatever "minsize" and "maxsize" an
  // earlier setter wrote.
  if (value.empty()) {
    Set("other", ",");
    return;
  }
  Set("other", value);
  // A group counts only as one unbroken run in this order, final comma included: "swf,flv,"
  // matches, "swf,flv" or "flv,swf," does not. A value with no group, such as "mp3,", sets both
  // limits to "0", even over those from SetPictures.
  const bool programs = Contains(value, kProgramGroup);
  const bool flashOrDocuments = Contains(value, kFlashGroup) || Contains(value, kDocumentGroup);
  Set("minsize", programs || flashOrDocuments ? "1" : "0");
  Set("maxsize", programs ? "100000" : flashOrDocuments ? "5000" : "0");
}

void TXMLTemplate::SetPName(const std::string& value) {
  pName_ = value;
  Set("projectname", value);
}

// Stores the value unencoded. CopyProjectSettings decodes "projecturl" from Base64, so the caller
// must pass it encoded already.
void TXMLTemplate::SetPURL(const std::string& value) {
  pURL_ = value;
  Set("projecturl", value);
}

void TXMLTemplate::SetFolder(const std::string& value) {
  folder_ = value;
  Set("folder", value);
}

// Changes the template's document alone; CurrentMask follows once the project is loaded or saved
// through PDoc.
void TXMLTemplate::SetMask(const std::string& value) {
  mask_ = value;
  Set("mask", value);
}

void TXMLTemplate::SaveToStream(std::string& stream) const {
  stream = document_.SaveToMemory();
}

// Replaces the document but not the members, so Depth(), PName() and the other getters keep their
// earlier values afterwards.
void TXMLTemplate::LoadTemplateFile(const std::string& fileName) {
  try {
    document_.LoadFromMemory(ReadProjectFile(fileName));
  } catch (const platform::EXmlDocumentError& error) {
    throw platform::EXmlDocumentError("Template " + fileName + ": " + error.what());
  }
}

// --- PDoc ------------------------------------------------------------------------

platform::TXmlDocument& PDoc() {
  return State().Document;
}

std::string CurrentMask() {
  // The returned copy is made before the lock is released, so no caller holds a reference into the
  // shared string.
  std::lock_guard lock(State().MaskLock);
  return State().CurrentMask;
}

const std::string& LastPDocFile() {
  return State().LastFile;
}

const std::string& LastPDocError() {
  return State().LastError;
}

void ResetProjectDocument() {
  State().Document.Clear();
  {
    std::lock_guard lock(State().MaskLock);
    State().CurrentMask.clear();
  }
  State().LastFile.clear();
  State().LastError.clear();
}

bool SavePDocToFile(const std::string& fileName) {
  if (TSessionLog* log = SessionLog()) log->Enter("SavePDocToFile");
  Trace("Entering to SavePDoc.Saving PDoc to " + fileName);
  bool saved = false;
  try {
    PDoc().SaveToFile(fileName);
    // Comes after the write, so a save that throws leaves the mask as it was. LastFile is not
    // touched by saving, even under another name.
    RefreshCurrentMask();
    State().LastError.clear();
    saved = true;
  } catch (const std::exception& error) {
    State().LastError = error.what();
    LogFailure("SavePDocToFile: Saving XML to" + fileName + " failed: " + error.what());
  }
  Trace("Exiting from SavePDoc");
  if (TSessionLog* log = SessionLog()) log->Exit("SavePDocToFile");
  return saved;
}

bool LoadPDocFromFile(const std::string& fileName) {
  if (TSessionLog* log = SessionLog()) log->Enter("LoadPDocFromFile");
  Trace("Entering to LoadPDoc.Loading PDoc from " + fileName);
  bool loaded = false;
  try {
    const std::string bytes = ReadProjectFile(fileName);
    PDoc().LoadFromMemory(bytes);
    // By now the new content has replaced the old in PDoc, so a wrong root must go through the
    // handler below, which empties it.
    if (PDoc().DocumentElement().NodeName() != kProjectRoot) {
      throw platform::EXmlDocumentError(std::string("its root element is not \"") + kProjectRoot + "\"");
    }
    // Set once the root has been accepted, so a refused file never becomes the last path.
    State().LastFile = fileName;
    RefreshCurrentMask();
    State().LastError.clear();
    loaded = true;
  } catch (const std::exception& error) {
    // LastFile still names the previous file after this, so it does not tell whether PDoc holds
    // anything.
    PDoc().Clear();
    State().LastError = error.what();
    LogFailure("LoadPDocFromFile: Loading XML from" + fileName + " failed: " + error.what());
  }
  Trace("Exiting from LoadPDoc");
  if (TSessionLog* log = SessionLog()) log->Exit("LoadPDocFromFile");
  return loaded;
}

}  // namespace vt::ui
