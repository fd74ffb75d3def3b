/*
 * Checks form translation in both directions: a language file applied to the widgets of a form,
 * and the form's texts written out as lines of such a file. Three of the tests compare the
 * written-out section before and after a load, so each direction also checks the other. Loading a
 * file changes only shared state in foundation; the form takes it up when it is shown or when
 * Translate is called. The order is therefore load, apply, then compare.
 */
#include "ui/desktop/form_translator.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>
#include <map>
#include <set>

#include "foundation/text/encoding.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "tests/support/ui/control_kinds_form.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui_control_kinds_form.h"

namespace vt::ui {
namespace {

using vt::testing::TControlKindsForm;

// Ends with CR LF, so the first body line follows directly. The UTF8 line matters because the
// tests' translations hold non-ASCII letters such as "Größe".
constexpr char kHeader[] = "[Intl File 4.0]\r\nLanguage=Test\r\nFormat=UTF8\r\n";

// Gives each test a new form and the built-in UI texts. The loaded language and the UI texts live
// outside the fixture, so TearDown has to put them back or the next test in the same process would
// start with them.
class FormTranslatorTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    foundation::LoadBuiltinUIStrings();
    form_ = MakeForm<TControlKindsForm>();
  }
  // The form goes first, while the state set up by the base class still stands. Clearing the
  // language lines does not undo a [Strings] section, so the UI texts are loaded again separately.
  void TearDown() override {
    form_.reset();
    foundation::LanguageLines().clear();
    foundation::LoadBuiltinUIStrings();
    TDesktopTest::TearDown();
  }

  // Writes a language file of `body` lines (CR LF added) after the header.
  std::string WriteLanguage(const std::string& name, const std::vector<std::string>& body) {
    // Body lines before the first "[...]" line still belong to the header, which is how a test
    // sets the global Font and FontSize.
    std::string text = kHeader;
    for (const std::string& line : body) text += line + "\r\n";
    WriteFile(name, text);
    return Path(name);
  }
  static void Load(const std::string& path) { foundation::LoadLanguageFile(foundation::Utf8ToWide(path)); }
  // Shows the form afresh, which applies the loaded language.
  void Reshow() {
    // Calling show() on a visible widget does nothing in Qt, so without the hide no language would
    // be applied.
    form_->hide();
    form_->show();
  }
  // The key=value lines of the form's section as a map.
  std::map<std::string, std::string> Section() {
    std::map<std::string, std::string> values;
    for (const std::string& line : LanguageSectionOf(*form_)) {
      // Splits at the first '=', so a value may contain more of them. The "[ControlKindsForm]"
      // line has none and is skipped.
      const size_t equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
  }

  TFormPtr<TControlKindsForm> form_;
};

TEST_F(FormTranslatorTest, ALanguageReachesTheFormOnShowAndEnglishBringsItBack) {
  const std::string english = Path("VT_en.int");
  // Dumped before any other language is loaded, so the file holds the design texts that the second
  // half of the test brings back.
  ASSERT_TRUE(DumpLanguageSections(QString::fromStdString(english), {form_.get()}));
  const std::map<std::string, std::string> designed = Section();
  // A copy, taken before the first show, since applying the language changes the label's own font.
  const QFont noteFont = form_->Ui().lblNote->font();
  // Item numbers count from 0: "cbxSpeed.0" is the first entry. Tree nodes are numbered depth
  // first, so "tvwFolders.1" is the first child of the first top-level node, not the second
  // top-level node.
  Load(WriteLanguage("VT_de.int", {
                                      "Font=DejaVu Serif",
                                      "FontSize=11",
                                      "[ControlKindsForm]",
                                      "Caption=Steuerelemente",
                                      "lblName.Caption=&Titel:",
                                      "lblName.Hint=Der Name des Projekts",
                                      "tbnBrowse.Hint=Ordner wählen",
                                      "cbxSpeed.0=Langsam",
                                      "tvwFolders.1=Kind A",
                                      "lsvFiles.1=Größe",
                                      "tshAdvanced.Caption=Erweitert",
                                      "tshAdvanced.Hint=Mehr",
                                      "tbsView.1=Liste",
                                      "nbkSteps.1=Ende",
                                      "grpMode.1=V&oll",
                                      "actStart.Caption=&Los...",
                                      "dlgOpen.Caption=Projekt öffnen",
                                      "dlgOpen.Filter=Projekte|*.vtp",
                                      "dlgFolder.Hint=Zielordner",
                                      "[Strings]",
                                      "Fehler beim Lesen!",
                                  }));
  // Nothing moves before the form is shown.
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Control kinds"));
  form_->show();
  Ui::ControlKindsForm& ui = form_->Ui();
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Steuerelemente"));
  EXPECT_EQ(ui.lblName->text(), QStringLiteral("&Titel:"));
  EXPECT_EQ(ui.lblName->toolTip(), QStringLiteral("Der Name des Projekts"));
  EXPECT_EQ(ui.tbnBrowse->toolTip(), QStringLiteral("Ordner wählen"));
  EXPECT_EQ(ui.cbxSpeed->itemText(0), QStringLiteral("Langsam"));
  EXPECT_EQ(ui.tvwFolders->topLevelItem(0)->child(0)->text(0), QStringLiteral("Kind A"));
  EXPECT_EQ(ui.lsvFiles->horizontalHeaderItem(1)->text(), QStringLiteral("Größe"));
  // The file's value has no blanks; the page's tab shows it with one on each side. The plain tab
  // bar checked below shows its text unpadded.
  EXPECT_EQ(ui.pgcPages->tabText(1), QStringLiteral(" Erweitert "));
  EXPECT_EQ(ui.pgcPages->tabToolTip(1), QStringLiteral("Mehr"));
  EXPECT_EQ(form_->ViewTabs->tabText(1), QStringLiteral("Liste"));
  EXPECT_EQ(ui.nbkSteps->widget(1)->windowTitle(), QStringLiteral("Ende"));
  EXPECT_EQ(ui.rbnFull->text(), QStringLiteral("V&oll"));
  QAction* start = form_->Component<QAction>(QStringLiteral("actStart"));
  EXPECT_EQ(start->text(), QStringLiteral("&Los..."));
  // The file has no "actStart.Hint", so the tip comes from the caption: "&Los..." without "&" and
  // "..." gives "Los".
  EXPECT_EQ(start->toolTip(), QStringLiteral("Los"));
  EXPECT_EQ(form_->OpenDialog->Options.Title, "Projekt öffnen");
  EXPECT_EQ(form_->OpenDialog->Options.Filter, "Projekte|*.vtp");
  // For the folder dialog the title comes from the Hint key, whereas the open dialog above takes
  // its title from Caption.
  EXPECT_EQ(form_->FolderDialog->Options.Title, "Zielordner");
  EXPECT_EQ(foundation::UIText(0), u"Fehler beim Lesen!");
  // Fonts: labels take the family; only 8-point fonts take the size.
  EXPECT_EQ(ui.lblNote->font().family(), QStringLiteral("DejaVu Serif"));
  EXPECT_EQ(ui.lblNote->font().pointSize(), 11);
  EXPECT_EQ(ui.lblName->font().family(), QStringLiteral("DejaVu Serif"));
  EXPECT_NE(ui.lblName->font().pointSize(), 11);

  EXPECT_EQ(form_->PopupMenu->font().family(), QStringLiteral("DejaVu Serif"));

  Load(english);
  Reshow();
  const std::map<std::string, std::string> back = Section();
  // at() throws on a missing key, which fails the test; the size check after the loop catches
  // extra keys.
  for (const auto& [key, value] : designed) EXPECT_EQ(back.at(key), value) << key;
  EXPECT_EQ(back.size(), designed.size());
  EXPECT_EQ(ui.lblNote->font(), noteFont);
  EXPECT_EQ(form_->PopupMenu->font().family(), noteFont.family());
  // The design has no tip here. The dump writes empty texts too, and that empty value is what
  // removes "Mehr".
  EXPECT_EQ(ui.pgcPages->tabToolTip(1), QString());
  EXPECT_EQ(foundation::UIText(0), u"Error using pages!");
}

TEST_F(FormTranslatorTest, UnknownNamesAndBrokenLinesChangeNothingAndAreLogged) {
  const std::map<std::string, std::string> before = Section();
  const QFont noteFont = form_->Ui().lblNote->font();
  Load(WriteLanguage("VT_xx.int", {
                                      "[ControlKindsForm]",
                                      "nosuch.Caption=Nothing",
                                      "lblName.Colour=red",
                                      "cbxSpeed.17=beyond the items",
                                      "this line is broken",
                                      "Title=not a form key",
                                      "[OtherForm]",
                                      "lblName.Caption=another form's",
                                  }));
  form_->show();
  // Comparing the whole section also covers the lines with no log check below: the unknown
  // property, item 17 and the caption under [OtherForm].
  EXPECT_EQ(Section(), before);
  EXPECT_EQ(form_->Ui().lblNote->font(), noteFont);
  EXPECT_TRUE(Logged("names no component of the form: nosuch.Caption=Nothing"));
  EXPECT_TRUE(Logged("is not a setting: this line is broken"));
  EXPECT_TRUE(Logged("sets nothing of the form: Title=not a form key"));
}

TEST_F(FormTranslatorTest, ADumpedFileReloadedAndAppliedReachesEveryComponent) {
  const std::vector<std::string> english = LanguageSectionOf(*form_);
  // Every component with a kind appears in the section.
  std::set<std::string> names;
  for (const std::string& line : english) {
    const size_t dot = line.find('.');
    // The dot must come before the '=': "cbxSpeed.0=..." yields "cbxSpeed", while a dot inside the
    // value of the form's own "Caption=" line does not count.
    if (dot != std::string::npos && dot < line.find('=')) names.insert(line.substr(0, dot));
  }
  EXPECT_EQ(names, (std::set<std::string>{
                       "actCopy",     "actExit",    "actOpen",    "actStart", "bmgBars",  "cbxSpeed",  "chkSubfolders",
                       "dlgFolder",   "dlgOpen",    "grpMode",    "lblName",  "lblNote",  "lbxLog",    "lsvFiles",
                       "mnuFile",     "nbkSteps",   "pgcPages",   "rbnFast",  "rbnFull",  "tbnBrowse", "tbsView",
                       "tshAdvanced", "tshGeneral", "tvwFolders", "btnOK",    "btnCancel"}));
  // A translation of every line: each value gets a prefix.
  std::vector<std::string> translated{english.front()};
  // Starts at 1 because the section heading must stay as it is to be recognised. "Caption=Control
  // kinds" becomes "Caption=XControl kinds", and an empty value becomes "X", so every line differs
  // from the design.
  for (size_t i = 1; i < english.size(); ++i) {
    const size_t equals = english[i].find('=');
    translated.push_back(english[i].substr(0, equals + 1) + "X" + english[i].substr(equals + 1));
  }
  const std::string path = Path("VT_x.int");
  ASSERT_TRUE(DumpLanguageSections(QString::fromStdString(path), {form_.get()}));
  Load(WriteLanguage("VT_x.int", translated));
  // Applies the language directly; this test never shows the form.
  form_->Translate();
  const std::vector<std::string> after = LanguageSectionOf(*form_);
  // Stops the test on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(after.size(), english.size());
  for (size_t i = 1; i < english.size(); ++i) {
    const size_t equals = english[i].find('=');
    // A bar item's tip follows its caption (without "&"), then its own line.
    EXPECT_EQ(after[i], english[i].substr(0, equals + 1) + "X" + english[i].substr(equals + 1));
  }
}

TEST_F(FormTranslatorTest, TheDumpedFileIsALanguageFileWithTheUITexts) {
  const std::string path = Path("VT_en.int");
  ASSERT_TRUE(DumpLanguageSections(QString::fromStdString(path), {form_.get()}));
  const std::string text = ReadFile(path);
  // With a start position of 0, rfind can match only at the very beginning, so this checks that
  // the file starts with the header.
  EXPECT_EQ(text.rfind("[Intl File 4.0]\r\nLanguage=English\r\nFormat=UTF8\r\n", 0), 0u);
  EXPECT_NE(text.find("\r\n[ControlKindsForm]\r\nCaption=Control kinds\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n[Strings]\r\nError using pages!\r\n"), std::string::npos);
  // Loaded again, every UI text keeps its number.
  const std::vector<std::u16string> builtin = foundation::UIStrings();
  // Overwrites the live table, of which builtin is a copy, so that a match after loading can come
  // only from the file.
  foundation::UIStrings().assign(builtin.size(), u"?");
  Load(path);
  for (size_t i = 0; i < builtin.size(); ++i) {
    if (!builtin[i].empty()) {
      EXPECT_EQ(foundation::UIStrings()[i], builtin[i]) << "UI text " << i;
    }
  }
  // A folder that cannot take the file leaves nothing behind and says so.
  EXPECT_FALSE(DumpLanguageSections(QString::fromStdString(Path("missing/VT_en.int")), {form_.get()}));
}

}  // namespace
}  // namespace vt::ui
