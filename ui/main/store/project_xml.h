// The project XML document: one small UTF-8 file per project, named after
// the project with the extension ".xml" in the projects folder, which holds
// the project's settings and the statistics of its last download.
//
// File shape (one format, read and written here and through the helpers
// below only):
//
//   <?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
//   <project>
//     projecturl  projectname  loadwithinstartingurl  loadfromstartingserver
//     followlinks  depth  subdir  graphics  video  audio  other  rfilesin
//     rfilesout  skip  folder  minsize  maxsize  minheight  maxheight
//     minwidth  maxwidth  banners  imageindex  version  mask  status  date
//     psize  nfiles  dsize  dfiles  queue  errors
//   </project>
//
// Exactly these 33 child elements of the root, in this order, each holding
// plain text only. Readers and writers find an element by name among the
// root's children (the first match) and read or replace its whole text;
// writers never add or remove elements, so a file keeps the template's
// order. "projecturl", "rfilesin", "rfilesout" and "skip" hold Base64 of
// their 8-bit text (lines separated by CR LF); flags are "1" or "0"; sizes
// and dimensions are texts as the user typed them, so a reader must take any
// text and fall back to its default.
//
// Nothing here changes the working directory: parser threads run meanwhile
// and resolve relative names against it.
//
// Main thread only, except CurrentMask.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xml_document.h"

namespace vt::ui {

// The root element and its 33 children, in file order.
inline constexpr char kProjectRoot[] = "project";
inline constexpr std::array<const char*, 33> kProjectElements = {"projecturl",
                                                                 "projectname",
                                                                 "loadwithinstartingurl",
                                                                 "loadfromstartingserver",
                                                                 "followlinks",
                                                                 "depth",
                                                                 "subdir",
                                                                 "graphics",
                                                                 "video",
                                                                 "audio",
                                                                 "other",
                                                                 "rfilesin",
                                                                 "rfilesout",
                                                                 "skip",
                                                                 "folder",
                                                                 "minsize",
                                                                 "maxsize",
                                                                 "minheight",
                                                                 "maxheight",
                                                                 "minwidth",
                                                                 "maxwidth",
                                                                 "banners",
                                                                 "imageindex",
                                                                 "version",
                                                                 "mask",
                                                                 "status",
                                                                 "date",
                                                                 "psize",
                                                                 "nfiles",
                                                                 "dsize",
                                                                 "dfiles",
                                                                 "queue",
                                                                 "errors"};

// The template file's name in the temporary folder.
inline constexpr char kTemplateFileName[] = "default.xml";

// The template text: the declaration, "<project>", every element as an empty
// start and end tag pair ("other" holding ","), "</project>", on one line.
std::string ProjectTemplateText();

// Writes the template text whole into `path`. False, with the reason in
// `reason` when given, when it cannot.
bool WriteProjectTemplate(const std::string& path, std::string* reason = nullptr);

// The build number of the running program (the fourth part of its version,
// else the last one), written into "version".
std::string ProgramBuildNumber();

// The text of the root's first child named `name`; nothing when the document
// has no root or the root no such child.
std::optional<std::string> ProjectElementText(const platform::TXmlDocument& document, std::string_view name);

// Replaces the text of the root's first child named `name`. False, and
// nothing written, when there is no root or no such child. Raises
// platform::EXmlDocumentError for a text the file cannot carry (not UTF-8, or
// a control character other than tab, CR and LF).
bool SetProjectElementText(const platform::TXmlDocument& document, std::string_view name, std::string_view text);

// The integer an element's text stands for, or `fallback` when the element
// is missing or its text is no decimal integer (blanks around it allowed) in
// the 32-bit range.
int32_t ProjectElementInt(const platform::TXmlDocument& document, std::string_view name, int32_t fallback);

// TXMLTemplate: the template from which every new project XML starts, and
// the setters a new project's creator fills it with. Each setter writes its
// element into the document at once (nothing when the element is missing).
// Setting a flag to false never resets "minsize" or "maxsize"; later setters
// overwrite earlier ones, so the caller's order decides.
class TXMLTemplate {
 public:
  // Writes a fresh template file "default.xml" in `tempDir` (with trailing
  // separator; empty: the program's temporary folder of the engine options,
  // else the system's in its actual spelling),
  // whole, over any older one; loads it and sets the template's values
  // ("other" then empty, "version" the build number, ...). Raises
  // platform::EXmlDocumentError when the file cannot be written or read.
  explicit TXMLTemplate(std::string tempDir = {});
  TXMLTemplate(const TXMLTemplate&) = delete;
  TXMLTemplate& operator=(const TXMLTemplate&) = delete;

  const std::string& TempDir() const { return tempDir_; }
  bool Video() const { return video_; }
  bool Audio() const { return audio_; }
  bool Pictures() const { return pictures_; }
  int32_t Depth() const { return depth_; }
  const std::string& FTypes() const { return fTypes_; }
  const std::string& PName() const { return pName_; }
  const std::string& PURL() const { return pURL_; }
  const std::string& Folder() const { return folder_; }
  const std::string& Mask() const { return mask_; }

  // Only remembered.
  void SetTempDir(const std::string& value) { tempDir_ = value; }
  // "graphics", "video", "audio": "1" or "0"; when true also "minsize" "1"
  // and "maxsize" 1500, 10000 and 4000 kilobytes.
  void SetPictures(bool value);
  void SetVideo(bool value);
  void SetAudio(bool value);
  // "depth": the decimal.
  void SetDepth(int32_t value);
  // "other": the value, "," for an empty one. A non-empty value also sets
  // "minsize" ("1" when it holds the program, Flash or document group, else
  // "0") and "maxsize" ("100000" with the program group, else "5000" with
  // the Flash or document group, else "0").
  void SetFTypes(const std::string& value);
  // "projectname", "projecturl", "folder", "mask": the value as given.
  void SetPName(const std::string& value);
  void SetPURL(const std::string& value);
  void SetFolder(const std::string& value);
  void SetMask(const std::string& value);

  // The document as UTF-8 bytes (what PDoc is loaded from).
  void SaveToStream(std::string& stream) const;
  // Loads a file into the template's document. Raises
  // platform::EXmlDocumentError when it cannot be read or is no XML.
  void LoadTemplateFile(const std::string& fileName);
  const platform::TXmlDocument& Document() const { return document_; }

 private:
  void Set(std::string_view element, std::string_view text);

  std::string tempDir_;
  bool video_ = false;
  bool audio_ = false;
  bool pictures_ = false;
  int32_t depth_ = 0;
  std::string fTypes_, pName_, pURL_, folder_, mask_;
  platform::TXmlDocument document_{platform::TXmlDocumentOptions{.nodeAutoCreate = false}};
};

// --- the window's project document -------------------------------------------

// PDoc: the XML of the current project, one document for the whole window.
platform::TXmlDocument& PDoc();
// The "mask" text of the project XML last loaded or saved through PDoc. Any
// thread: the local-name hook reads it on parser threads while the main
// thread loads and saves (a copy, taken under a lock).
std::string CurrentMask();
// The path last loaded by LoadPDocFromFile.
const std::string& LastPDocFile();
// Why the last LoadPDocFromFile or SavePDocToFile failed ("" after success).
const std::string& LastPDocError();
// Empties PDoc and clears CurrentMask, LastPDocFile and LastPDocError (at
// start-up and at the end).
void ResetProjectDocument();

// Writes PDoc whole to `fileName` (a temporary file beside it, flushed,
// renamed over it), then CurrentMask := its "mask" text. False when PDoc is
// empty or the file cannot be written (a missing folder, a full disk): the
// line "SavePDocToFile: Saving XML to<file> failed" and the reason then go to
// "vt.log" and the session log, the file is as it was and CurrentMask
// unchanged.
bool SavePDocToFile(const std::string& fileName);

// Loads `fileName` into PDoc, LastPDocFile := fileName, and CurrentMask :=
// its "mask" text when it has one. False when the file cannot be read, is no
// well-formed XML or its root is not "project": "LoadPDocFromFile: Loading
// XML from<file> failed" and the reason go to "vt.log" and the session log,
// PDoc is left empty (so no later save can write another project's settings
// into this file), LastPDocFile and CurrentMask are unchanged and the file
// is not touched.
bool LoadPDocFromFile(const std::string& fileName);

}  // namespace vt::ui
