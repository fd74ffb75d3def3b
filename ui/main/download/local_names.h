// The local names of saved files: the project's local-name hook, which the
// crawl engine calls for every URL it admits, on whichever thread admits it
// (parser threads included), and which renames the file after the project's
// naming mask, saves a re-download beside the earlier file under a "Temp"
// name, and names the pictures of the image searches after their URLs.
//
// The hook reads nothing of the window: the main thread publishes, for each
// project, a snapshot of what naming needs (TLocalNameSettings) when the
// project starts and whenever one of those values changes, and the hook
// takes the snapshot of its project under a short lock. The "<i>" counter is
// the session's atomic MaskFileCounter: each masked name takes its own
// number, however many threads name files at once.
//
// A name made here never leaves its folder: the values put into a mask and
// the names decoded from URLs lose separators and NUL bytes, and a name
// that comes out empty, "." or ".." leaves the engine's own name in place.
//
// No Qt: this file pair is shared with the ThreadSanitizer tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vt::engine {
class TDClass;
class TGetRec;
}  // namespace vt::engine

namespace vt::ui {

// What the hook knows of a project, taken on the main thread.
struct TLocalNameSettings {
  // The folder (with trailing separator) where the project's XML file lies:
  // the selected project's folder, or the "PDir" setting without one.
  std::string BaseFolder;
  // The project's caption and start URL text.
  std::string Caption;
  std::string StartURL;
  // The "folder" element of the project XML (nothing when the element is
  // missing): where masked names go.
  std::optional<std::string> Folder;
  // The naming mask ("" none) and the session's ProjectMode.
  std::string Mask;
  int32_t Mode = 0;
  // The program's temporary folder (trailing separator), the home of a
  // "TempDownload" project's pictures.
  std::string TempFolder;
  // The engine's default page name: a page of that name keeps it.
  std::string DefaultPage = "default.htm";
};

// Puts `settings` in force for `project` (replacing earlier ones). Any
// thread; a hook call in progress finishes with the snapshot it took.
void PublishLocalNameSettings(const engine::TDClass& project, TLocalNameSettings settings);
// Forgets the project's snapshot (the project is freed). Its later hook
// calls keep the engine's names.
void ForgetLocalNameSettings(const engine::TDClass& project);

// The local-name hook (TDClass::OnMakeFileName): may replace `fileName`, the
// engine's choice for `record`. Without a snapshot for `project` the name
// stays. Any thread.
void MakeLocalFileName(engine::TDClass& project, engine::TGetRec& record, std::string& fileName);

// The engine may place a file of a name handed out here in an overflow
// folder of the name's folder (a full folder's "%&ovr0", nested ones too):
// the functions below take such a placed path for the name it came from.
//
// A copy the hook named "Temp" + the earlier file's name in this run: the
// earlier file's path (where it was saved, once it is). Nothing for any
// other path, whatever "Temp" it holds (a folder "Templates", a file the
// user called "Temperature.jpg"). Any thread.
std::optional<std::string> EarlierFileOfCopy(const std::string& copyPath);
// The file of `path`, a name handed out in this run, is saved (at `path`).
// Returns what EarlierFileOfCopy(path) returns, in the same step (the main
// thread asks both for every saved file). Any thread.
std::optional<std::string> NoteFileSaved(const std::string& path);
// True while the file of `path`, a name handed out in this run, is not
// saved yet. Any thread.
bool AwaitsSave(const std::string& path);
// Where the file of the handed-out name `path` was saved; `path` itself
// when it was saved there or is not known. Any thread.
std::string SavedPlace(const std::string& path);
// Forgets the copies and names handed out so far and the names a
// "TempDownload" run gave its pictures (a new run starts). Any thread.
void ForgetCopyNames();

// The pieces of the naming, for the hook and its tests. No state.
//
// The mask with "&lt;"/"&gt;" read as "<"/">" and each placeholder
// ("<i>", "<filename>", "<projectname>", "<projecturl>", in that order)
// replaced once by its value made file-name-safe; the result itself then
// loses separators and NUL bytes. Nothing when no usable name is left
// (empty, "." or "..").
std::optional<std::string> ApplyNameMask(const std::string& mask, int32_t counter, const std::string& fileName,
                                         const std::string& caption, const std::string& startURL);
// The file name a URL ends with ("" for none), form-decoded while it holds
// "%", separators and NUL bytes dropped. Nothing when no usable name is left.
std::optional<std::string> FileNameOfURL(const std::string& url);

}  // namespace vt::ui
