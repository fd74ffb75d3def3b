/*
 * Checks how a language file reaches forms, the UI string table and the font settings. Each test
 * writes a small file into a temporary folder, loads it, and then translates fake forms whose
 * components record what was set on them. Loading by itself already fills the strings and the font
 * settings; a form takes its texts only when TranslateForm is called with it. The lines, the
 * string table and the Vista flag are process-wide, so the fixture resets them around each test.
 */
#include "foundation/ui/form_translation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "foundation/text/encoding.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

// A component that records what translation set.
class TFakeComponent : public TTranslatableComponent {
 public:
  // The items start as empty strings, so an entry that translation did not touch still reads "".
  TFakeComponent(std::string name, TComponentKind kind, int itemCount = 0)
      : items(static_cast<size_t>(itemCount)), name_(std::move(name)), kind_(kind) {}
  std::string Name() const override { return name_; }
  TComponentKind Kind() const override { return kind_; }
  void SetCaption(const std::string& text) override { caption = text; }
  void SetHint(const std::string& text) override { hint = text; }
  void SetTitle(const std::string& text) override { title = text; }
  void SetFilter(const std::string& text) override { filter = text; }
  int ItemCount() const override { return static_cast<int>(items.size()); }
  void SetItem(int index, const std::string& text) override { items[static_cast<size_t>(index)] = text; }
  // Returns a font for every kind, which lets a test see whether translation passes over the kinds
  // that should keep theirs.
  std::vector<TFontSettings*> Fonts() override { return {&font}; }

  std::string caption, hint, title, filter;
  std::vector<std::string> items;
  TFontSettings font;

 private:
  std::string name_;
  TComponentKind kind_;
};

class TFakeForm : public TTranslatableForm {
 public:
  explicit TFakeForm(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  void SetCaption(const std::string& text) override { caption = text; }
  TFontSettings& Font() override { return font; }
  std::vector<TTranslatableComponent*> Components() override {
    std::vector<TTranslatableComponent*> list;
    for (auto& component : components) list.push_back(component.get());
    return list;
  }
  // The reference stays valid while more components are added: the vector holds pointers, and its
  // growth moves those, not the components.
  TFakeComponent& Add(const std::string& name, TComponentKind kind, int items = 0) {
    components.push_back(std::make_unique<TFakeComponent>(name, kind, items));
    return *components.back();
  }

  std::string caption;
  TFontSettings font;
  std::vector<std::unique_ptr<TFakeComponent>> components;

 private:
  std::string name_;
};

class FormTranslationTest : public vt::testing::TempFolderTest {
 protected:
  // The temporary folder comes first and the shared state after it; TearDown goes the other way
  // round. Resetting on both sides keeps a test independent of what ran before and leaves nothing
  // behind for the next one.
  void SetUp() override {
    TempFolderTest::SetUp();
    LoadBuiltinUIStrings();
    LanguageLines().clear();
    SetWinVista(false);
  }
  void TearDown() override {
    LanguageLines().clear();
    SetWinVista(false);
    LoadBuiltinUIStrings();
    TempFolderTest::TearDown();
  }
  // Reuses one file name, so a second call in a test overwrites the first file and loads the new
  // content.
  void Load(const std::string& text) {
    WriteFile("lang.int", text);
    LoadLanguageFile(Utf8ToWide(Path("lang.int")));
  }
};

using K = TComponentKind;

TEST_F(FormTranslationTest, FormSectionSetsCaptionsHintsFiltersAndItems) {
  Load(
      "[Intl File 4.0]\r\nLanguage=Test\r\n"
      "[TOptionsForm]\r\n"
      "Caption=Options\r\n"
      "lblName.Caption=Name:\r\n"
      "lblName.Hint=The name\r\n"
      "tabGeneral.Caption=  General \r\n"
      "barSave.Caption=&Save as...\r\n"
      "dlgOpen.Caption=Pick a file\r\n"
      "dlgOpen.Filter=Pictures|*.jpg\r\n"
      "dlgFolder.Caption=Folders\r\n"
      "dlgFolder.Hint=Choose a folder\r\n"
      "lsvFiles.1=Size\r\n"
      "lsvFiles.3=Beyond the columns\r\n"
      "lsvFiles.-1=Negative\r\n"
      "lsvFiles.x=Not a number\r\n"
      "lblName .Caption=blank before the dot names another component\r\n"
      "lblName.Caption =blank before the equals sign names another property\r\n"
      "lblMissing.Caption=ignored\r\n"
      "lblName.Color=ignored\r\n"
      "[TOtherForm]\r\n"
      "Caption=Other\r\n");
  // The suffix "_1" is cut off before the comparison, so this form takes the section
  // [TOptionsForm].
  TFakeForm form("TOptionsForm_1");
  auto& label = form.Add("lblName", K::kLabel);
  auto& tab = form.Add("tabGeneral", K::kTabSheet);
  auto& bar = form.Add("barSave", K::kBarItem);
  auto& open = form.Add("dlgOpen", K::kOpenDialog);
  auto& folder = form.Add("dlgFolder", K::kFolderDialog);
  // With 3 columns the valid indexes are 0 to 2, which makes "lsvFiles.3" the first one out of
  // range.
  auto& files = form.Add("lsvFiles", K::kListView, 3);
  TranslateForm(&form);

  EXPECT_EQ(form.caption, "Options");
  EXPECT_EQ(label.caption, "Name:");
  EXPECT_EQ(label.hint, "The name");
  EXPECT_EQ(tab.caption, " General ");
  EXPECT_EQ(bar.caption, "&Save as...");
  // No "Hint" line exists for the bar item; this one comes from its caption, less the "&" and the
  // dots.
  EXPECT_EQ(bar.hint, "Save as");
  EXPECT_EQ(open.title, "Pick a file");
  EXPECT_EQ(open.filter, "Pictures|*.jpg");
  EXPECT_EQ(folder.caption, "Folders");
  // A folder dialog has both texts: the "Caption" key sets its caption and the "Hint" key its
  // title.
  EXPECT_EQ(folder.title, "Choose a folder");
  EXPECT_EQ(files.items, (std::vector<std::string>{"", "Size", ""}));
}

TEST_F(FormTranslationTest, OneLanguageFileTranslatesTheFormAndFillsTheStringTable) {
  // Saved before loading, because the file has only two strings and the third must keep its
  // built-in text.
  const std::u16string third = UIText(2);
  Load(
      "[Intl File 4.0]\r\nFormat=UTF8\r\n"
      "Language=Deutsch\r\n"
      "Font=DejaVu Sans\r\nFontSize=10\r\n"
      "[TMainForm]\r\n"
      "Caption=Hauptfenster\r\n"
      "btnGo.Caption=Los \xE2\x80\x94 weiter\r\n"
      "btnGo.Hint=Startet\r\n"
      "[Strings]\r\n"
      "Erste\r\n"
      "Zweite\r\n");
  // Loading alone fills the table; the form takes its section when it is shown.
  EXPECT_EQ(UIText(0), u"Erste");
  EXPECT_EQ(UIText(1), u"Zweite");
  EXPECT_EQ(UIText(2), third);
  TFakeForm form("TMainForm");
  auto& go = form.Add("btnGo", K::kButton);
  auto& label = form.Add("lblInfo", K::kLabel);
  TranslateForm(&form);
  EXPECT_EQ(form.caption, "Hauptfenster");
  // The dash is three bytes in the file, one character in the loaded lines and the same three
  // bytes again in the caption.
  EXPECT_EQ(go.caption, "Los \xE2\x80\x94 weiter");
  EXPECT_EQ(go.hint, "Startet");
  EXPECT_EQ(form.Font().name, "DejaVu Sans");
  // FontSize changes only a font of size 8, so this counts on a new TFontSettings starting at that
  // size.
  EXPECT_EQ(form.Font().size, 10);
  EXPECT_EQ(label.font.name, "DejaVu Sans");
}

TEST_F(FormTranslationTest, SectionNamesMatchExactly) {
  Load("[tmainform]\r\nCaption=lower case\r\n[TMainForm]\r\nCaption=Main\r\n");
  TFakeForm form("TMainForm");
  TranslateForm(&form);
  EXPECT_EQ(form.caption, "Main");
  // "TMain" is the beginning of a section name, which is not enough for a match.
  TFakeForm other("TMain");
  TranslateForm(&other);
  EXPECT_EQ(other.caption, "");
}

TEST_F(FormTranslationTest, StringsSectionsReplaceTextsFromTheStart) {
  const std::u16string kept = UIText(2);
  Load(
      "[Strings]\r\n"
      "First\r\n"
      "# a comment takes no number\r\n"
      "\r\n"
      "Second\r\n"
      "[Strings]\r\n"
      "Again first\r\n");
  // The second section starts again at text 0 and replaces "First", while "Second" from the first
  // section stays at 1.
  EXPECT_EQ(UIText(0), u"Again first");
  EXPECT_EQ(UIText(1), u"Second");
  EXPECT_EQ(UIText(2), kept);
  EXPECT_EQ(UIStrings().size(), static_cast<size_t>(kBuiltinUITextCount));
}

TEST_F(FormTranslationTest, StringsBeyondTheTableAreAppended) {
  // With the table cut to one text, "a" replaces it and "b" and "c" are appended. TearDown brings
  // the built-in table back.
  UIStrings().resize(1);
  Load("[Strings]\r\na\r\nb\r\nc\r\n");
  EXPECT_EQ(UIStrings(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

TEST_F(FormTranslationTest, EncodingFollowsTheFormatLine) {
  // Ä in UTF-8 is two bytes; read either way it arrives as one character here,
  // because the system code page of this platform is UTF-8 too.
  Load("[Intl File 4.0]\r\nFormat=UTF8\r\n[Strings]\r\n\xC3\x84pfel\r\n");
  EXPECT_EQ(UIText(0), u"\u00C4pfel");
  Load("[Intl File 4.0]\r\nLanguage=x\r\n[Strings]\r\n\xC3\x84pfel\r\n");
  EXPECT_EQ(UIText(0), u"\u00C4pfel");
  // The marker line must stand between two CR LF pairs.
  Load("Format=UTF8\r\n[Strings]\r\nx\r\n");
  // Read as an ordinary line, "Format" is a global setting of no known name and is ignored, so "x"
  // is still the first string.
  EXPECT_EQ(UIText(0), u"x");
}

TEST_F(FormTranslationTest, FontSettingsReachLabelsAndBars) {
  Load(
      "Charset=204\r\n"
      "Font=Arial\r\n"
      "FontSize=10\r\n"
      "[TMainForm]\r\n"
      "[TLater]\r\n"
      "Font=Verdana\r\n");
  // The three global lines stand before [TMainForm] and are applied at its header. "Font=Verdana"
  // comes later and so cannot change this form any more.
  TFakeForm form("TMainForm");
  auto& label = form.Add("lblTitle", K::kLabel);
  auto& bars = form.Add("barManager", K::kBarManager);
  auto& button = form.Add("btnGo", K::kButton);
  // One size that FontSize applies to and one that it does not, so that both outcomes are seen in
  // the same run.
  label.font.size = 8;
  bars.font.size = 12;
  TranslateForm(&form);
  EXPECT_EQ(form.font.name, "Arial");
  EXPECT_EQ(form.font.charset, 204);
  EXPECT_EQ(form.font.size, 10);
  EXPECT_EQ(label.font.name, "Arial");
  EXPECT_EQ(label.font.size, 10);
  EXPECT_EQ(bars.font.name, "Arial");
  EXPECT_EQ(bars.font.size, 12);  // only size 8 follows
  // The name is still empty although the fake offers its font, because a button is not one of the
  // kinds that follow the language.
  EXPECT_EQ(button.font.name, "");
  // Global lines inside another form's section count for later forms.
  EXPECT_EQ(LanguageFontName(), "Verdana");

  // Bad numbers: charset 1, size 0 (sizes left alone).
  Load("Charset=x\r\nFontSize=big\r\n");
  // The fallback replaces the 204 from the first file instead of leaving it in place.
  EXPECT_EQ(LanguageCharset(), 1);
  EXPECT_EQ(LanguageFontSize(), 0);
}

TEST_F(FormTranslationTest, VistaKeepsSegoeUi) {
  Load("Font=Tahoma\r\n");
  EXPECT_EQ(LanguageFontName(), "Tahoma");
  SetWinVista(true);
  // The flag alone changes no font settings; they are worked out again only by a new run over the
  // lines already loaded. In that run the "Font=Tahoma" line is passed over, and with no FontSize
  // line the 9 points stand.
  TranslateForm(nullptr);
  EXPECT_EQ(LanguageFontName(), "Segoe UI");
  EXPECT_EQ(LanguageFontSize(), 9);
}

TEST_F(FormTranslationTest, MissingOrUnreadableFiles) {
  Load("[Strings]\r\nLoaded\r\n");
  LoadLanguageFile(Utf8ToWide(Path("missing.int")));
  // The two lines are the section header and "Loaded"; the line break at the end does not add a
  // third.
  EXPECT_EQ(LanguageLines().size(), 2u);  // a missing file changes nothing

  // A folder exists but cannot be read as a file: no lines, texts kept.
  std::filesystem::create_directories(Path("folder.int"));
  LoadLanguageFile(Utf8ToWide(Path("folder.int")));
  EXPECT_TRUE(LanguageLines().empty());
  // Emptying the lines does not undo what they did: the string table keeps its texts until
  // something else is written to it.
  EXPECT_EQ(UIText(0), u"Loaded");
  TFakeForm form("TMainForm");
  TranslateForm(&form);  // nothing loaded: nothing happens
  EXPECT_EQ(form.caption, "");
}

}  // namespace
}  // namespace vt::foundation
