// The stored language setting, the language files of the program folder, and
// the switch through View > Languages in a real main window.
#include "ui/main/shell/languages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>
#include <map>

#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/browser_panel.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/main_form.h"
#include "ui/main/settings.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// The numbers sit on the edges of the sub-language table. 5127 is German sub-language 5, the last
// accepted, and 6151 is 6, one too many; 16385 and 17409 do the same for Arabic at 16 and 17. 1036
// has primary 12, which has no file, and 7 has sub-language 0. The last six texts are not positive
// int values from end to end, so they come back untouched.
TEST(LanguageSettingTest, NumbersNameFilesAndOtherTextsAreNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"1031", "vt_de.int"},
      {"2055", "vt_de.int"},
      {"5127", "vt_de.int"},
      {"6151", "vt_en.int"},
      {"1025", "vt_ar.int"},
      {"16385", "vt_ar.int"},
      {"17409", "vt_en.int"},
      {"1033", "vt_en.int"},
      {"13321", "vt_en.int"},
      {"1049", "vt_ru.int"},
      {"2073", "vt_en.int"},
      {"1036", "vt_en.int"},
      {"7", "vt_en.int"},
      {"-5", "-5"},
      {"0", "0"},
      {"VT_de.int", "VT_de.int"},
      {"1031 ", "1031 "},
      {"", ""},
      {"99999999999", "99999999999"},
  };
  for (const auto& [stored, file] : cases) EXPECT_EQ(LanguageFileOfSetting(stored), file) << '"' << stored << '"';
}

class LanguageFilesTest : public vt::testing::TempFolderTest {};

// Results are compared with the spelling on disk, so "VT_en.int" must give "vt_EN.int". That needs
// a file system that tells letter case apart; elsewhere the exact lookup would succeed first and
// return the stored spelling. "other.int" really exists beside the folder, so the empty result for
// "../other.int" comes from the name being refused and not from a missing file.
TEST_F(LanguageFilesTest, TheStoredNameIsFoundIgnoringCaseAndNeverOutsideTheFolder) {
  WriteFile("prog/vt_de.int", "[Intl File 4.0]\r\nLanguage=Deutsch\r\n");
  WriteFile("prog/vt_EN.int", "[Intl File 4.0]\r\nLanguage=English\r\n");
  WriteFile("other.int", "[Intl File 4.0]\r\nLanguage=Other\r\n");
  const std::string folder = Path("prog") + "/";
  const std::pair<const char*, std::string> cases[] = {
      {"VT_de.int", folder + "vt_de.int"},
      {"vt_de.int", folder + "vt_de.int"},
      {"Vt_De.INT", folder + "vt_de.int"},
      {"VT_en.int", folder + "vt_EN.int"},
      {"VT_xx.int", ""},
      {"../other.int", ""},
      {"", ""},
      {"..", ""},
  };
  for (const auto& [stored, found] : cases) EXPECT_EQ(FindLanguageFile(folder, stored), found) << stored;
  // A choice is stored with the prefix "VT" and found again.
  EXPECT_EQ(StoredLanguageName("vt_de.int"), "VT_de.int");
  // The first two characters are replaced whatever they are, not only "vt".
  EXPECT_EQ(StoredLanguageName("qv_ru.int"), "VT_ru.int");
  EXPECT_EQ(FindLanguageFile(folder, StoredLanguageName("vt_de.int")), folder + "vt_de.int");
}

// Covers the filter by extension, the order by name, the decoding by each file's own character set
// and the check mark. "notes.txt" has a proper header, so only its extension keeps it out.
TEST_F(LanguageFilesTest, TheMenuNamesEachFileInItsOwnCharacterSetAndChecksTheLanguageInUse) {
  WriteFile("prog/vt_de.int", "[Intl File 4.0]\r\nLanguage=Deutsch\r\nFormat=UTF8\r\n");
  WriteFile("prog/vt_ar.int",
            "[Intl File 4.0]\r\nLanguage=\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9\r\n"
            "Format=UTF8\r\n");
  // Russian in code page 1251, without "Format=UTF8".
  WriteFile("prog/vt_ru.int", "[Intl File 4.0]\r\nLanguage=\xD0\xF3\xF1\xF1\xEA\xE8\xE9\r\nCharset=204\r\n");
  // "in" occurs in the current name's extension; it is not the language.
  WriteFile("prog/vt_in.int", "[Intl File 4.0]\r\nLanguage=Bahasa\r\n");
  // Without a header the file stays in the list and takes the fallback name "English".
  WriteFile("prog/vt_xx.int", "no header at all\r\n");
  WriteFile("prog/notes.txt", "[Intl File 4.0]\r\nLanguage=Notes\r\n");
  const std::string folder = Path("prog") + "/";
  // The current name has the stored "VT" prefix, so the check on "vt_de.int" shows that only the
  // code is compared.
  const std::vector<TLanguageEntry> entries = ListLanguageFiles(folder, "VT_de.int");
  std::vector<std::tuple<std::string, std::string, bool>> seen;
  // The temporary folder's path is cut off, so that the expected rows can hold bare file names.
  for (const TLanguageEntry& e : entries) seen.emplace_back(e.Path.substr(folder.size()), e.DisplayName, e.Checked);
  const std::vector<std::tuple<std::string, std::string, bool>> expected = {{"vt_ar.int", "العربية", false},
                                                                            {"vt_de.int", "Deutsch", true},
                                                                            {"vt_in.int", "Bahasa", false},
                                                                            {"vt_ru.int", "Русский", false},
                                                                            {"vt_xx.int", "English", false}};
  EXPECT_EQ(seen, expected);
}

// --- the switch in the main window ------------------------------------------

// A language file: its header, the main window's captions and every UI text,
// with `texts` in place of the built-in ones.
std::string LanguageFile(const std::string& header, const std::string& mainForm,
                         const std::map<int, std::string>& texts) {
  // Starts from the built-in texts, because the strings are global and may still be those of a
  // language loaded earlier.
  foundation::LoadBuiltinUIStrings();
  std::string file = "[Intl File 4.0]\r\n" + header + "[TMainForm]\r\n" + mainForm + "[Strings]\r\n";
  // Texts in this section carry no numbers: a line's position is its number. Each text must
  // therefore give exactly one line, as a skipped one would shift all the texts after it.
  for (size_t i = 0; i < foundation::UIStrings().size(); ++i) {
    std::string line = foundation::WideToUtf8(foundation::UIText(static_cast<int>(i)));
    // The reader passes over blank lines and lines that look like comments
    // or sections: such texts get a stand-in.
    if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#' || line[0] == ';' || line[0] == '[') {
      line = "text " + std::to_string(i);
    }
    if (const auto it = texts.find(static_cast<int>(i)); it != texts.end()) line = it->second;
    file += line + "\r\n";
  }
  return file;
}

// 44, 116, 172 and 193 are the numbers the language switch itself asks for: Stop, the address
// placeholder, and starting and stopping a download. 18 and 129 are seen on the downloaded files
// label and the panel's quick download button.
const std::map<int, std::string> kGermanTexts = {{18, "Geladene Dateien:"},           {44, "Anhalten"},
                                                 {116, "Adresse der Seite eingeben"}, {129, "Schnell laden"},
                                                 {172, "Download starten"},           {193, "Download anhalten"}};

// Runs the switch in a real main window against three files of different completeness. German has
// window captions, a wizard section and its own texts; Arabic has one caption and the built-in
// texts; Russian has one caption and no texts at all, which makes it the probe for what a switch
// leaves behind.
class LanguageSwitchTest : public vt::testing::TMainFormTest {
 protected:
  void SetUp() override {
    TMainFormTest::SetUp();
    WriteFile("prog/vt_de.int", LanguageFile("Language=Deutsch\r\nFormat=UTF8\r\n",
                                             "View1.Caption=&Ansicht\r\nFile1.Caption=&Datei\r\n"
                                             "[TWizardForm]\r\nCaption=Neues Projekt\r\n",
                                             kGermanTexts));
    WriteFile("prog/vt_ar.int", LanguageFile("Language=العربية\r\nFormat=UTF8\r\n", "View1.Caption=&عرض\r\n", {}));
    // cp1251: "&Вид", and the name "Русский".
    WriteFile("prog/vt_ru.int",
              "[Intl File 4.0]\r\nLanguage=\xD0\xF3\xF1\xF1\xEA\xE8\xE9\r\nCharset=204\r\n"
              "[TMainForm]\r\nView1.Caption=&\xC2\xE8\xE4\r\n");
  }
  void TearDown() override {
    // The window goes first, then the direction and strings are put back, since both belong to the
    // whole application and would otherwise leak into the next test.
    form_.reset();
    QApplication::setLayoutDirection(Qt::LeftToRight);
    foundation::LoadBuiltinUIStrings();
    TMainFormTest::TearDown();
  }
  TMainForm& Start() { return Show(QuietSeams()); }
  // Needs a live form_; the name is the one TLanguagesMenu gives its menu.
  QMenu& LanguagesMenu() { return *form_->findChild<QMenu*>(QStringLiteral("Languages1")); }
  // Opens View > Languages as the user does and returns its items' captions.
  QStringList OpenLanguages() {
    // Showing the menu emits aboutToShow, which rebuilds the items. Action pointers kept from an
    // earlier opening must not be used after this.
    QMenu& menu = LanguagesMenu();
    menu.popup(form_->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(WaitFor([&] { return menu.isVisible(); }, 5000));
    QStringList captions;
    for (QAction* item : menu.actions()) captions << item->text();
    return captions;
  }
  // Call OpenLanguages first: the items are made only when the menu is about to show. trigger()
  // emits the same signal as a user's click, so the whole switch has run when it returns.
  void Choose(const QString& caption) {
    for (QAction* item : LanguagesMenu().actions()) {
      if (item->text() == caption) {
        item->trigger();
        LanguagesMenu().close();
        return;
      }
    }
    // Records the failure without stopping, so the checks after a missing item fail as well.
    ADD_FAILURE() << "no language item " << caption.toStdString();
  }
  QString ViewTitle() const { return form_->findChild<QMenu*>(QStringLiteral("View1"))->title(); }
};

// Follows one choice through everything the switch touches: window captions, the showing panel,
// the address box, the stop button, the download link, the check marks and the stored setting. It
// then hides and shows the window and starts a second one.
TEST_F(LanguageSwitchTest, GermanReachesTheWindowAndThePanelAtOnceAndSurvivesARestart) {
  TMainForm& form = Start();
  EXPECT_EQ(ViewTitle(), QStringLiteral("&View"));
  EXPECT_EQ(OpenLanguages(), (QStringList{"العربية", "Deutsch", "Русский"}));
  // Index 1 is Deutsch, because items follow the file names: vt_ar, vt_de, vt_ru.
  EXPECT_FALSE(LanguagesMenu().actions()[1]->isChecked());
  // The panel is up over the browser page, the address box holds the
  // placeholder, and a download runs (the link's tag).
  form.BrowserPanel()->ShowPanel();
  ASSERT_TRUE(form.BrowserPanel()->isVisible());
  form.ProjectLog()->setFocus();
  // Has to equal the built-in text 116, letter case aside; otherwise the switch takes it for a
  // typed address and leaves it.
  form.BrowserPage()->AddressBox()->setEditText(QStringLiteral("Type URL of the site to download media from it"));
  QPushButton* link = form.DownloadControl()->DownloadControlLabel();
  // A tag other than 0 selects text 193 over 172, hence "Download anhalten" below.
  link->setProperty("Tag", 1);
  // A wizard made before the switch takes the language when it is shown.
  auto wizard = MakeForm<TWizardForm>(&form);
  const QString wizardTitle = wizard->windowTitle();

  Choose(QStringLiteral("Deutsch"));
  EXPECT_EQ(ViewTitle(), QStringLiteral("&Ansicht"));
  EXPECT_EQ(form.BrowserPanel()->btnQDown()->text(), QStringLiteral("Schnell laden"));
  EXPECT_EQ(form.BrowserPage()->AddressBox()->currentText(), QStringLiteral("Adresse der Seite eingeben"));
  EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("tbnStopD"))->text(), QStringLiteral("Anhalten"));
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("lblDownloadedFiles"))->text(), QStringLiteral("Geladene Dateien:"));
  EXPECT_EQ(link->text(), QStringLiteral("Download anhalten"));
  EXPECT_EQ(form.CurrentLanguageFile(), "VT_de.int");
  // The switch translates the main window and the browser panel only, so the wizard keeps its old
  // title until it is shown.
  EXPECT_EQ(wizard->windowTitle(), wizardTitle);
  wizard->show();
  EXPECT_EQ(wizard->windowTitle(), QStringLiteral("Neues Projekt"));
  wizard.reset();
  // Opening again rebuilds the items, so the marks checked next come from the current language
  // file's code and not from the click handler.
  OpenLanguages();
  const QList<QAction*> items = LanguagesMenu().actions();
  EXPECT_TRUE(items[1]->isChecked());
  EXPECT_FALSE(items[0]->isChecked() || items[2]->isChecked());
  LanguagesMenu().close();

  // The window shown again keeps the running download's caption.
  form.hide();
  // Showing runs the caption step again, and with the tag still 1 it must not fall back to the
  // start text.
  form.show();
  EXPECT_EQ(link->text(), QStringLiteral("Download anhalten"));

  // Stored as "VT_de.int"; the file is "vt_de.int" on a file system that
  // tells the two apart, and the next start finds it.
  form_.reset();
  // `form` and `link` refer to the destroyed window from here on, so the remaining checks go
  // through form_.
  EXPECT_EQ(ReadSettingText("CurrentLanguage", ""), "VT_de.int");
  Start();
  EXPECT_EQ(ViewTitle(), QStringLiteral("&Ansicht"));
  EXPECT_EQ(form_->findChild<QAction*>(QStringLiteral("tbnStopD"))->text(), QStringLiteral("Anhalten"));
}

// Goes through three languages in a row to show that nothing of one is left in the next. Arabic
// turns right to left by its code alone, as its file names no Charset.
TEST_F(LanguageSwitchTest, ArabicTurnsTheWindowRightToLeftAndAnEightBitRussianFileReads) {
  Start();
  OpenLanguages();
  Choose(QStringLiteral("العربية"));
  EXPECT_EQ(ViewTitle(), QStringLiteral("&عرض"));
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
  EXPECT_TRUE(form_->isRightToLeft());
  OpenLanguages();
  Choose(QStringLiteral("Deutsch"));
  // Puts a German caption on File1, which the Russian file lacks, so that the last step has
  // something to clear.
  EXPECT_EQ(form_->findChild<QMenu*>(QStringLiteral("File1"))->title(), QStringLiteral("&Datei"));
  OpenLanguages();
  Choose(QStringLiteral("Русский"));
  EXPECT_EQ(ViewTitle(), QStringLiteral("&Вид"));
  // What the Russian file leaves out is the built-in text again, not the
  // German one.
  EXPECT_EQ(form_->findChild<QMenu*>(QStringLiteral("File1"))->title(), QStringLiteral("&File"));
  // The Russian file has no [Strings] section, so text 44 must be the built-in one again.
  EXPECT_EQ(form_->findChild<QAction*>(QStringLiteral("tbnStopD"))->text(), QStringLiteral("Stop"));
  EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(form_->CurrentLanguageFile(), "VT_ru.int");
}

// 1031 loads the German file, 2073 resolves to the default "vt_en.int" and "-5" is taken as a file
// name, so the last two keep the built-in title.
TEST_F(LanguageSwitchTest, ANumericSettingChoosesTheFileAndIsStoredAsItsName) {
  const std::pair<const char*, QString> cases[] = {
      {"1031", QStringLiteral("&Ansicht")}, {"2073", QStringLiteral("&View")}, {"-5", QStringLiteral("&View")}};
  for (const auto& [stored, title] : cases) {
    // Written before the window is made, so that start-up is what reads it.
    WriteSettingText("CurrentLanguage", stored);
    Start();
    EXPECT_EQ(ViewTitle(), title) << stored;
    form_.reset();
    // Without a choice from the menu the resolved name is stored as it is: "1031" becomes
    // "vt_de.int", not "VT_de.int".
    EXPECT_EQ(ReadSettingText("CurrentLanguage", ""), LanguageFileOfSetting(stored)) << stored;
  }
}

// Two rounds, because the warning belongs to each showing of the window and not just to the first.
TEST_F(LanguageSwitchTest, AMissingMediaPlayerIsReportedEachTimeTheWindowIsShown) {
  TMainFormSeams seams = QuietSeams();
  // A factory that throws plays the part of a system without the player.
  seams.CreateMediaPlayer = [] { throw std::runtime_error("no media backend"); };
  form_ = MakeForm<TMainForm>(std::move(seams));
  for (int shown = 0; shown < 2; ++shown) {
    // Set up before show(), since the message box appears while the window is being shown.
    Script().ExpectMessage("cannot find any version of Windows Media Player component", IDOK);
    form_->show();
    EXPECT_TRUE(Script().Verify());
    const std::vector<TPromptRecord>& records = Script().Records();
    ASSERT_FALSE(records.empty());
    EXPECT_NE(records.back().Text.find("\r\nThis will reduce functionality of Vistrel."), std::string::npos);
    // Hidden again so that the next show() is a real showing and brings the warning back.
    form_->hide();
  }
}

}  // namespace
}  // namespace vt::ui
