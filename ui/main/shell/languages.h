// The program's languages: which language file the stored setting names, the
// View menu's Languages sub-menu built from the files in the program folder,
// the switch to a chosen file, and what the main window does each time it is
// shown.
//
// Language files are "<prefix>_<code>.int" in the program folder ("vt_de.int").
// The chosen file is stored with the prefix "VT" ("VT_de.int") and found again
// in the folder ignoring letter case, so the choice survives a restart on a
// file system that tells "VT_de.int" from "vt_de.int".
//
// Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace vt::ui {

class TDesktopForm;

inline constexpr char kLanguageSetting[] = "CurrentLanguage";
inline constexpr char kDefaultLanguageFile[] = "vt_en.int";
inline constexpr char kStoredLanguagePrefix[] = "VT";

// The language file a stored "CurrentLanguage" text names. A positive
// decimal number is a system language identifier, turned into a file name by
// its primary language (Arabic, German, English, Russian; any other number
// gives "vt_en.int"); any other text ("-5", "0", "vt_de.int") is the name
// itself.
std::string LanguageFileOfSetting(const std::string& text);

// Reads `valueName` from the settings key (`defaultName` when missing) and
// turns it into a file name as LanguageFileOfSetting does.
std::string ReadLanguageSetting(const std::string& defaultName = kDefaultLanguageFile,
                                const std::string& valueName = kLanguageSetting);

// The full path of the file `name` in `folder` (with trailing separator),
// letter case aside (an exact match wins). "" when there is none, or when
// `name` is empty or names anything outside the folder.
std::string FindLanguageFile(const std::string& folder, const std::string& name);

// The name stored for a chosen file: "VT" and the name without its first two
// characters ("vt_de.int" -> "VT_de.int").
std::string StoredLanguageName(const std::string& fileName);

// One language file of the folder as the menu offers it.
struct TLanguageEntry {
  std::string Path;         // full path
  std::string DisplayName;  // "Language" of its header; "English" when unreadable
  bool Checked = false;     // the language in use
};

// The ".int" files of `folder` in name order. An entry is checked when its
// language code (the two characters after "<prefix>_") equals, letter case
// aside, the code at the same place of `currentLanguageFile`.
std::vector<TLanguageEntry> ListLanguageFiles(const std::string& folder, const std::string& currentLanguageFile);

// Loads the language file at `path` (foundation/ui/language_file.h) and
// turns the application's layout right to left for a right-to-left
// language (a file whose code is "ar" or "he", or whose "Charset" names an
// Arabic or Hebrew character set), left to right otherwise. A file that
// cannot be read leaves the texts and the direction as they were (false).
bool LoadProgramLanguage(const std::string& path);

// What the switch and the window's OnShow reach of the main window. Empty
// members skip their step.
struct TLanguageParts {
  TDesktopForm* Window = nullptr;
  std::function<std::string()> ProgramFolder;
  std::function<std::string()> CurrentLanguageFile;
  std::function<void(const std::string&)> SetCurrentLanguageFile;
  // The download-control link: its tag (0 idle) and caption.
  std::function<int()> DownloadControlTag;
  std::function<void(const std::string&)> SetDownloadControlCaption;
  // The browser panel while it is showing (null otherwise).
  std::function<TDesktopForm*()> ShowingBrowserPanel;
  std::function<void()> AdjustBarButtonWidths;
  std::function<void()> TranslateStatLabels;
  std::function<std::string()> AddressText;
  std::function<void(const std::string&)> SetAddressText;
  std::function<void()> RefreshStartPage;
  std::function<void(const std::string&)> SetStopCaption;
  // Whether each player was made at start-up; empty: no warning (not
  // checked yet, or a player the system never has).
  std::function<bool()> MediaPlayerPresent;
  std::function<bool()> FlashPlayerPresent;
};

// The Languages sub-menu and the language switch.
class TLanguagesMenu : public QObject {
  Q_OBJECT

 public:
  // Fills `menu` (named "Languages1") from the program folder each time it
  // is about to show.
  TLanguagesMenu(QMenu& menu, TLanguageParts parts);

  // Notes the main window's own texts (before any language reaches it), so
  // that a switch starts from them: a key the new file lacks then shows the
  // built-in text, not the one of the language left.
  void RememberDesignTexts();

  // Rebuilds the sub-menu from `folder`'s language files: one check item
  // per file, captioned with its language and holding its path as data.
  void BuildLanguagesMenu(const std::string& folder);
  // Switches to the language of `item` (one of the sub-menu's): stores its
  // name, loads it, translates the main window and the showing browser
  // panel, and brings the captions that the window sets itself up to date.
  void LangItemClick(QAction* item);
  // The main window's OnShow: translation, the download-control link's
  // caption (Stop download while its tag says a download runs, so that a
  // window shown again from the tray keeps the running state), the bar
  // widths, and a warning for each media player that is missing.
  void MainFormShow();

  QMenu& Menu() const { return menu_; }

 private:
  void SetDownloadControlCaption();
  // The built-in UI texts and the window's own texts back in place.
  void RestoreDesignTexts();

  QMenu& menu_;
  TLanguageParts parts_;
  std::vector<std::u16string> designLines_;
};

}  // namespace vt::ui
