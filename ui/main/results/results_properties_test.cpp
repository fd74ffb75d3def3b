// The Properties command through a real main window: the dialog's layouts
// and facts for a picture, a file and a folder, a folder's size past 32 bits,
// a new name confirmed with OK, the root's project properties, and the
// language file's section for the dialog.
#include "ui/main/results/results_properties.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/system/size_texts.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "ui/dialogs/property_form.h"
#include "ui/main/results/small_project_fixture.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Drives the command by its real key, with a scripted answer in the user's place, so key handling,
// form filling and the rename run together.
class PropertiesWindowTest : public vt::testing::TSmallProjectTest {
 protected:
  // The language lines and UI strings are shared by all tests of the process. Without this reset
  // the German captions loaded below would reach whichever test runs next.
  void TearDown() override {
    foundation::LanguageLines().clear();
    foundation::LoadBuiltinUIStrings();
    TSmallProjectTest::TearDown();
  }
  // Alt+Enter on `node`; the dialog is shown (so its layout and language
  // apply), handed to `look`, and closed with `result`.
  void ShowProperties(TMapNode* node, const std::function<void(TPropertyForm&)>& look, int result = mrCancel) {
    Select(node);
    TPromptAnswer answer;
    answer.ModalResult = result;
    // Capturing by reference is enough here: the dialog opens and closes within the key press
    // below, while the caller's callable is still alive.
    answer.Fill = [&look](TDesktopForm& dialog) {
      auto* form = dynamic_cast<TPropertyForm*>(&dialog);
      // ASSERT_NE leaves only this lambda, which is enough to keep a null form from being used
      // below.
      ASSERT_NE(form, nullptr);
      form->show();
      Settle();
      look(*form);
      form->hide();
    };
    // The answer has to be in place before the key press, since the dialog asks for it during that
    // call.
    Script().Expect(TPromptKind::kDialog, "TPropertyForm", answer);
    QTest::keyClick(Page().ProjectMap(), Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(Script().Verify());
  }
  static std::string Text(const QLineEdit* box) { return box->text().toStdString(); }
  // Uses the formatter the form uses, so the expected text follows its units and rounding.
  static std::string SizeText(int64_t size) {
    return foundation::WideToUtf8(foundation::FormatSizeText(static_cast<double>(size)));
  }
};

TEST_F(PropertiesWindowTest, EachKindShowsItsLayoutAndFacts) {
  OpenProject();
  // One URL is stored with the mark and one without: the first must lose it in the box, the second
  // must come through unchanged.
  Tables().SetFileMapURL(Path("dl/x/a.jpg"), "big:http://example.org/full/a.jpg");
  Tables().SetFileMapURL(Path("dl/x/d.bin"), "http://example.org/d.bin");
  using T = TPropertyForm;
  struct TCase {
    const char* Node;
    bool ShowsDims, ShowsUrl;
    int FormHeight;
    std::string Name, Url, Size, Width, Height;
  };
  // The heights add up the sections each layout shows: a picture has them all, a plain file lacks
  // the dimensions, a folder lacks the URL as well. The folder's size counts a.jpg, the 4 bytes of
  // d.bin and c.jpg one level down, so the walk must enter subfolders.
  const TCase cases[] = {
      {"x/a.jpg", true, true, T::kTitleHeight + T::kUrlHeight + T::kCommonHeight + T::kDimsHeight + T::kFooterHeight,
       "a.jpg", "http://example.org/full/a.jpg", SizeText(fs::file_size(Path("dl/x/a.jpg"))), "800 Pixel(s)",
       "600 Pixel(s)"},
      {"x/d.bin", false, true, T::kTitleHeight + T::kUrlHeight + T::kCommonHeight + T::kFooterHeight, "d.bin",
       "http://example.org/d.bin", "4 Byte(s)", "", ""},
      {"x", false, false, T::kTitleHeight + T::kCommonHeight + T::kFooterHeight, "x", "",
       SizeText(fs::file_size(Path("dl/x/a.jpg")) + fs::file_size(Path("dl/x/sub/c.jpg")) + 4), "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Node);
    // Boxes in hidden sections are read too: a folder's URL and a plain file's width must be
    // empty, not merely out of sight.
    ShowProperties(NodeOf(c.Node), [&](TPropertyForm& form) {
      EXPECT_EQ(form.pnDims()->isVisible(), c.ShowsDims);
      EXPECT_EQ(form.pnURL()->isVisible(), c.ShowsUrl);
      EXPECT_EQ(form.height(), c.FormHeight);
      EXPECT_EQ(Text(form.edtFName()), c.Name);
      EXPECT_EQ(Text(form.edtURL()), c.Url);
      EXPECT_EQ(Text(form.edtSize()), c.Size);
      EXPECT_EQ(Text(form.edtWidth()), c.Width);
      EXPECT_EQ(Text(form.edtHeight()), c.Height);
      const std::string node = Path("dl/") + c.Node;
      // The destination keeps its closing separator and for a folder names the parent, so "x"
      // expects the path that ends in "dl/".
      EXPECT_EQ(Text(form.edtDest()), node.substr(0, node.rfind('/') + 1));
      EXPECT_FALSE(Text(form.edtType()).empty());
      // The date depends on when the fixture wrote the file, so only its presence can be checked.
      EXPECT_FALSE(Text(form.edtCDate()).empty());
      EXPECT_FALSE(form.Image1()->pixmap().isNull());
      EXPECT_FALSE(form.edtFName()->isReadOnly());
      EXPECT_TRUE(form.edtSize()->isReadOnly());
    });
  }
}

TEST_F(PropertiesWindowTest, AFolderOfThreeGibibytesShowsThreeGibibytes) {
  OpenProject();
  // Three of these make 3,221,225,472 bytes, more than the 2,147,483,647 a signed 32-bit number
  // holds. The 64-bit type keeps the product below exact.
  constexpr int64_t kGiB = int64_t{1} << 30;
  for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
    const std::string path = Path("dl/huge/") + name;
    vt::testing::WriteFixtureFile(path, "");
    fs::resize_file(path, kGiB);  // sparse: no blocks are written
    Page().AddSavedFile(path, Path("dl"), false);
  }
  ShowProperties(NodeOf("huge"), [&](TPropertyForm& form) {
    // Shown after the running totals posted by the walk have all arrived.
    EXPECT_EQ(Text(form.edtSize()), SizeText(3 * kGiB));
    // The literal pins the text itself; the line above alone would still pass if the formatter and
    // the form were wrong in the same way.
    EXPECT_EQ(Text(form.edtSize()), "3.00 GByte(s)");
  });
}

TEST_F(PropertiesWindowTest, ANewNameConfirmedWithOkRenamesButACaseChangeAloneDoesNot) {
  OpenProject();
  // One pointer serves all the cases, because a rename changes the node's text and leaves the node
  // object in place.
  TMapNode* node = NodeOf("x/a.jpg");
  struct TCase {
    const char* Typed;
    int Result;
    const char* OnDisk;
  };
  // The cases share one project and their order matters: the first two must leave a.jpg alone so
  // that the last can still rename it.
  const TCase cases[] = {{"A.JPG", mrOk, "x/a.jpg"}, {"z.jpg", mrCancel, "x/a.jpg"}, {"z.jpg", mrOk, "x/z.jpg"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Typed) + " " + std::to_string(c.Result));
    ShowProperties(
        node, [&](TPropertyForm& form) { form.edtFName()->setText(QString::fromLatin1(c.Typed)); }, c.Result);
    // Disk, tree and file map are checked one by one, since a rename has to move all three
    // together.
    EXPECT_TRUE(OnDisk(c.OnDisk));
    EXPECT_EQ(node->Caption(), fs::path(c.OnDisk).filename().string());
    EXPECT_TRUE(Tables().FileMapHasPath(Path("dl/") + c.OnDisk));
  }
}

TEST_F(PropertiesWindowTest, TheRootOpensTheProjectProperties) {
  OpenProject();
  int opened = 0;
  // Replaces the page's own hook with a counter, so the test sees the call without a project
  // dialog to answer.
  Page().Properties().Hooks().ProjectProperties = [&] { ++opened; };
  Select(Tree().Root());
  QTest::keyClick(Page().ProjectMap(), Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(opened, 1);
}

TEST_F(PropertiesWindowTest, TheLanguageFilesSectionChangesTheDialogsCaptionsWhenShown) {
  OpenProject();
  WriteFile("VT_de.int",
            "[Intl File 4.0]\r\nLanguage=Test\r\nFormat=UTF8\r\n[TPropertyForm]\r\nCaption=Eigenschaften:\r\n"
            "lblType.Caption=Typ:\r\nlblWidth.Caption=Breite:\r\nbtnCancel.Caption=Abbrechen\r\n");
  foundation::LoadLanguageFile(foundation::Utf8ToWide(Path("VT_de.int")));
  ShowProperties(NodeOf("x/a.jpg"), [](TPropertyForm& form) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Eigenschaften:"));
    EXPECT_EQ(form.Component<QLabel>(QStringLiteral("lblType"))->text(), QStringLiteral("Typ:"));
    EXPECT_EQ(form.Component<QLabel>(QStringLiteral("lblWidth"))->text(), QStringLiteral("Breite:"));
    EXPECT_EQ(form.btnCancel()->text(), QStringLiteral("Abbrechen"));
    // The section has no line for this button, so it keeps the text it had.
    EXPECT_EQ(form.btnOk()->text(), QStringLiteral("OK"));
  });
}

}  // namespace
}  // namespace vt::ui
