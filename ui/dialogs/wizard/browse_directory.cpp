/*
 * Asks for a folder through the prompt and settles what the caller gets back. The choice is
 * checked against the disk; a cancel and a missing folder both fall back to the initial folder,
 * but only the missing one warns. All outcomes share the last step, which gives the path its
 * closing separator.
 */
#include "ui/dialogs/wizard/browse_directory.h"

#include "foundation/files/byte_path_files.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "ui/desktop/prompt.h"
#include "ui/main/session_log.h"

namespace vt::ui {

namespace {

constexpr int kTextInvalidPath = 184;
constexpr char kInvalidPathFallback[] = "Invalid path selected";

}  // namespace

bool BrowseDirectory(QWidget* owner, const std::string& folderLabel, const std::string& title, std::string& path,
                     int rootKind, const std::string& initialFolder) {
  (void)owner;
  // The prompt's folder dialog starts at the initial folder and offers the
  // whole file system, so every root kind browses from there.
  (void)rootKind;
  Trace("Entering in Browse directory");
  Trace("BrowseDirectory:Creating browse dialog");
  TFileDialogOptions options;
  options.Title = title;
  options.Caption = folderLabel;
  options.InitialDir = initialFolder;
  std::string chosen = initialFolder;
  bool ok = Prompt().BrowseFolder(options, chosen);
  // On a cancel the initial folder is taken again, whatever the prompt may have left in `chosen`.
  path = ok ? chosen : initialFolder;
  if (ok && !foundation::WideDirectoryExists(foundation::Utf8ToWide(chosen))) {
    path = initialFolder;
    ok = false;
    Prompt().MessageBox(foundation::UITextOr(kTextInvalidPath, kInvalidPathFallback), MB_OK | MB_ICONWARNING);
  }
  path = foundation::IncludeTrailingSlashA(path);
  Trace("BrowseDirectory:Destroying Browse dialog");
  Trace("Exiting from Browse directory");
  return ok;
}

}  // namespace vt::ui
