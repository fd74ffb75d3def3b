/*
 * Turns a stored language setting into a file name, finds that file in the program folder and
 * switches a running window to it from a menu. Stored numbers go through two lookup tables, while
 * other text passes through as the name. The menu is rebuilt from the folder before it shows, and
 * an item carries its file's path for the click handler to read back. A switch puts the built-in
 * texts back before it loads the new file, so RememberDesignTexts must run before a language
 * reaches the window. Language lines, UI strings and layout direction are application-wide state.
 */
#include "ui/main/shell/languages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/form_translation.h"
#include "foundation/ui/int_file.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "platform/ascii.h"
#include "platform/codepage.h"
#include "ui/desktop/desktop_form.h"
#include "ui/desktop/form_translator.h"
#include "ui/desktop/prompt.h"
#include "ui/main/settings.h"

namespace vt::ui {

namespace {

constexpr char kLanguageExtension[] = ".int";
constexpr char kHeaderSection[] = "Intl File 4.0";
constexpr char kLanguageKey[] = "Language";
constexpr char kUnreadableLanguage[] = "English";
// Where the language code stands in a file name: "vt_de.int".
constexpr size_t kCodeAt = 3;
constexpr size_t kCodeLength = 2;

// UI texts this Part shows.
constexpr int kTextAddressPlaceholder = 116;
constexpr int kTextStartDownload = 172;
constexpr int kTextStopDownload = 193;
constexpr int kTextStop = 44;
// This text holds a "%s" that MainFormShow replaces with the player's name.
constexpr int kTextMissingPlayer = 188;
constexpr int kTextLessFunctionality = 189;
constexpr char kMediaPlayerName[] = "Windows Media Player";
constexpr char kFlashPlayerName[] = "Adobe Flash Player";

// Primary languages of system language identifiers (the low ten bits).
struct TPrimaryLanguage {
  int Primary;
  const char* File;
};
// A primary listed in kKnownSubLanguages needs a row here too. Without one, LanguageFileOfSetting
// falls through to the default file.
constexpr TPrimaryLanguage kPrimaryLanguages[] = {
    {0x01, "vt_ar.int"}, {0x07, "vt_de.int"}, {0x09, "vt_en.int"}, {0x19, "vt_ru.int"}};
// The sub-languages each primary language has a file for; other
// identifiers of the same primary language ("2073", Russian of Moldova) get
// the default.
struct TLanguageRange {
  int Primary;
  // Highest sub-language accepted. The lowest is 1 for each row, so a bare primary such as 7
  // (sub-language 0) is not matched.
  int MaxSub;
};
constexpr TLanguageRange kKnownSubLanguages[] = {{0x01, 16}, {0x07, 5}, {0x09, 13}, {0x19, 1}};

// Right-to-left languages: their codes and the character sets of their
// 8-bit files.
constexpr const char* kRightToLeftCodes[] = {"ar", "he"};
// Checked besides the codes, so a file with another code still turns the layout when its character
// set is one of these.
constexpr int kRightToLeftCharsets[] = {177, 178};

std::string Lower(std::string text) {
  return foundation::LowerAscii(text);
}

// The code sits at a fixed place, so this needs a bare file name, not a path. "VT_de.int" gives
// "de"; a name shorter than five characters gives "", which ListLanguageFiles treats as no
// language.
std::string CodeOf(const std::string& fileName) {
  return fileName.size() >= kCodeAt + kCodeLength ? Lower(fileName.substr(kCodeAt, kCodeLength)) : std::string();
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows symbolic links, so a link to a regular file counts, while a folder named like a
// language file does not.
bool RegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// `folder` must end with a separator, because names are appended to it directly. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && RegularFile(folder + name)) names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order. Sorting by bytes keeps the menu order stable and decides which file
  // wins when several names differ only in letter case.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened and an empty file both give "", and callers treat the two alike as
// unreadable.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(int number, const char* fallback) {
  return foundation::UITextOr(number, fallback);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return Lower(a) == Lower(b);
}

}  // namespace

std::string LanguageFileOfSetting(const std::string& text) {
  int identifier = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, identifier);
  // Only text that is a positive number from end to end counts as an identifier. "1031 " stops
  // before the space, "99999999999" overflows int and "-5" is not positive, so each comes back
  // unchanged as a name.
  if (text.empty() || error != std::errc() || stop != end || identifier <= 0) return text;
  // The low ten bits are the primary language and the rest the sub-language: 1031 is 0x407, so
  // primary 7 and sub-language 1, which gives "vt_de.int". 6151 is 0x1807, sub-language 6, above
  // the limit of 5, and gets the default.
  const int primary = identifier & 0x3FF;
  const int sub = identifier >> 10;
  for (const TLanguageRange& range : kKnownSubLanguages) {
    if (range.Primary != primary || sub < 1 || sub > range.MaxSub) continue;
    for (const TPrimaryLanguage& language : kPrimaryLanguages) {
      if (language.Primary == primary) return language.File;
    }
  }
  return kDefaultLanguageFile;
}

std::string ReadLanguageSetting(const std::string& defaultName, const std::string& valueName) {
  return LanguageFileOfSetting(ReadSettingText(valueName, defaultName));
}

std::string FindLanguageFile(const std::string& folder, const std::string& name) {
  // A stored name never leads out of the program folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return {};
  }
  // The exact spelling is tried first, so the folder is scanned only when the stored case differs
  // from the file's. The scan returns the name as the folder spells it.
  if (RegularFile(folder + name)) return folder + name;
  for (const std::string& file : FolderFiles(folder)) {
    if (SameIgnoringCase(file, name)) return folder + file;
  }
  return {};
}

std::string StoredLanguageName(const std::string& fileName) {
  return std::string(kStoredLanguagePrefix) + (fileName.size() > 2 ? fileName.substr(2) : std::string());
}

std::vector<TLanguageEntry> ListLanguageFiles(const std::string& folder, const std::string& currentLanguageFile) {
  std::vector<TLanguageEntry> entries;
  // Only the code is compared, so the stored "VT_de.int" checks the entry of "vt_de.int". An empty
  // code checks nothing.
  const std::string current = CodeOf(currentLanguageFile);
  for (const std::string& name : FolderFiles(folder)) {
    if (!platform::EndsWithNoCase(name, kLanguageExtension)) continue;
    TLanguageEntry entry;
    entry.Path = folder + name;
    const foundation::TIntFile file(foundation::Utf8ToWide(entry.Path));
    // A file without the header or the key is still listed, under the fallback name.
    const std::string raw = file.ReadString(kHeaderSection, kLanguageKey, kUnreadableLanguage);
    // The name is in the file's own character set.
    std::u16string display;
    platform::CodePageToWide(foundation::LanguageFileCodePage(ReadBytes(entry.Path)), raw, display);
    // Covers a name that is empty, or that converts to nothing, so that no menu item is left
    // without a caption.
    entry.DisplayName = display.empty() ? kUnreadableLanguage : foundation::WideToUtf8(display);
    entry.Checked = !current.empty() && CodeOf(name) == current;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The unreadable case returns before anything global is touched, so the texts and direction in use
// stay consistent with each other.
bool LoadProgramLanguage(const std::string& path) {
  if (path.empty() || ReadBytes(path).empty()) return false;
  foundation::LoadLanguageFile(foundation::Utf8ToWide(path));
  const std::string code = CodeOf(NameOf(path));
  // Asked after the load, so that it describes the file just loaded and not the previous one.
  const int charset = foundation::LanguageCharset();
  const bool rightToLeft = std::any_of(std::begin(kRightToLeftCodes), std::end(kRightToLeftCodes),
                                       [&](const char* c) { return code == c; }) ||
                           std::find(std::begin(kRightToLeftCharsets), std::end(kRightToLeftCharsets), charset) !=
                               std::end(kRightToLeftCharsets);
  QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  return true;
}

// ----------------------------------------------------------------------------
// The sub-menu.

TLanguagesMenu::TLanguagesMenu(QMenu& menu, TLanguageParts parts)
    : QObject(&menu), menu_(menu), parts_(std::move(parts)) {
  menu_.setObjectName(QStringLiteral("Languages1"));
  connect(&menu_, &QMenu::aboutToShow, this, [this] {
    if (parts_.ProgramFolder) BuildLanguagesMenu(parts_.ProgramFolder());
  });
}

void TLanguagesMenu::RememberDesignTexts() {
  if (parts_.Window == nullptr) return;
  // The saved lines are laid out like a language file, header first, so RestoreDesignTexts can
  // hand them to the same Translate that applies a real one.
  designLines_ = {u"[Intl File 4.0]", u"Language=English"};
  for (const std::string& line : LanguageSectionOf(*parts_.Window)) {
    // Boxes the user types in keep what they hold.
    const size_t dot = line.find('.');
    if (dot != std::string::npos && line[0] != '[') {
      // The part before the dot is the control's object name: "View1.Caption=..." belongs to
      // "View1".
      const auto* box = parts_.Window->findChild<QComboBox*>(QString::fromStdString(line.substr(0, dot)));
      if (box != nullptr && box->isEditable()) continue;
    }
    designLines_.push_back(foundation::Utf8ToWide(line));
  }
}

// Must run before the new file is loaded, since it overwrites the shared UI strings and ends with
// the language lines empty.
void TLanguagesMenu::RestoreDesignTexts() {
  foundation::LoadBuiltinUIStrings();
  if (designLines_.empty() || parts_.Window == nullptr) return;
  // The saved lines pose as the loaded language just long enough for one Translate, then are
  // cleared so that they do not linger as a language.
  foundation::LanguageLines() = designLines_;
  parts_.Window->Translate();
  foundation::LanguageLines().clear();
}

void TLanguagesMenu::BuildLanguagesMenu(const std::string& folder) {
  // actions() returns a copy of the list, so removing inside the loop does not disturb it.
  // deleteLater keeps an old item alive until control returns to the event loop, in case one of
  // its signals is still being delivered.
  for (QAction* old : menu_.actions()) {
    menu_.removeAction(old);
    old->deleteLater();
  }
  const std::string current = parts_.CurrentLanguageFile ? parts_.CurrentLanguageFile() : std::string();
  for (const TLanguageEntry& entry : ListLanguageFiles(folder, current)) {
    auto* item = new QAction(QString::fromStdString(entry.DisplayName), &menu_);
    item->setCheckable(true);
    item->setChecked(entry.Checked);
    item->setData(QString::fromStdString(entry.Path));
    connect(item, &QAction::triggered, this, [this, item] { LangItemClick(item); });
    menu_.addAction(item);
  }
}

void TLanguagesMenu::LangItemClick(QAction* item) {
  const std::string path = item->data().toString().toStdString();
  // The chosen language alone is checked, the clicked one included.
  for (QAction* other : menu_.actions()) {
    if (!SameIgnoringCase(other->data().toString().toStdString(), path)) other->setChecked(false);
  }
  // A click toggles a checkable action, so choosing the language already in use would otherwise
  // uncheck it.
  item->setChecked(true);
  if (parts_.SetCurrentLanguageFile) parts_.SetCurrentLanguageFile(StoredLanguageName(NameOf(path)));
  // Read before the strings are replaced; afterwards there would be no way to tell an untouched
  // address box from one the user typed in.
  const std::string oldPlaceholder = Text(kTextAddressPlaceholder, "");
  // A file that cannot be read leaves the texts as they are.
  if (!ReadBytes(path).empty()) {
    RestoreDesignTexts();
    LoadProgramLanguage(path);
  }
  // Translates again, because the pass inside RestoreDesignTexts only brought the built-in texts
  // back.
  if (parts_.Window != nullptr) parts_.Window->Translate();
  SetDownloadControlCaption();
  if (TDesktopForm* panel = parts_.ShowingBrowserPanel ? parts_.ShowingBrowserPanel() : nullptr) {
    panel->Translate();
    if (panel->OnShow) panel->OnShow();
  }
  if (parts_.AdjustBarButtonWidths) parts_.AdjustBarButtonWidths();
  if (parts_.TranslateStatLabels) parts_.TranslateStatLabels();
  const std::string newPlaceholder = Text(kTextAddressPlaceholder, "");
  if (parts_.AddressText && parts_.SetAddressText) {
    // A box still showing the old placeholder gets the new one, and the start page is then
    // refreshed. A typed address matches neither text and is left alone.
    if (!oldPlaceholder.empty() && SameIgnoringCase(parts_.AddressText(), oldPlaceholder)) {
      parts_.SetAddressText(newPlaceholder);
    }
    if (!newPlaceholder.empty() && SameIgnoringCase(parts_.AddressText(), newPlaceholder) && parts_.RefreshStartPage) {
      parts_.RefreshStartPage();
    }
  }
  if (parts_.SetStopCaption) parts_.SetStopCaption(Text(kTextStop, "Stop"));
}

void TLanguagesMenu::SetDownloadControlCaption() {
  if (!parts_.SetDownloadControlCaption) return;
  // Without a tag callback the download counts as idle.
  const bool running = parts_.DownloadControlTag && parts_.DownloadControlTag() != 0;
  parts_.SetDownloadControlCaption(running ? Text(kTextStopDownload, "Stop download")
                                           : Text(kTextStartDownload, "Start download"));
}

void TLanguagesMenu::MainFormShow() {
  if (parts_.Window != nullptr) parts_.Window->Translate();
  SetDownloadControlCaption();
  if (parts_.AdjustBarButtonWidths) parts_.AdjustBarButtonWidths();
  // Pointers are stored so that the callbacks are not copied into the table.
  const std::pair<const std::function<bool()>*, const char*> players[] = {
      {&parts_.MediaPlayerPresent, kMediaPlayerName}, {&parts_.FlashPlayerPresent, kFlashPlayerName}};
  for (const auto& [present, name] : players) {
    // An empty callback is skipped just like a player that is present; only a callback returning
    // false leads to a warning.
    if (!*present || (*present)()) continue;
    std::string warning = Text(kTextMissingPlayer,
                               "Vistrel cannot find any version of %s component installed on "
                               "your computer!");
    // A translated text without "%s" is shown as it stands, without the player's name.
    if (const size_t at = warning.find("%s"); at != std::string::npos) warning.replace(at, 2, name);
    warning += "\r\n" + Text(kTextLessFunctionality, "This will reduce functionality of Vistrel.");
    Prompt().MessageBox(warning, MB_OK | MB_ICONWARNING);
  }
}

}  // namespace vt::ui
