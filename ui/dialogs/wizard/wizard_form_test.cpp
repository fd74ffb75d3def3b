// The new-project wizard as the user drives it: its checks, its "Default*"
// values, the destination folder rules, the page moves, OK and Apply, the
// browse button, its language section, and (under Xvfb) how it looks.
#include "ui/dialogs/wizard/wizard_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "foundation/files/trace_log.h"
#include "foundation/system/registry_routines.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "platform/registry.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/dialogs/wizard/up_down.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_names.h"

namespace vt::ui {
namespace {

// ----------------------------------------------------------------------------
// The rules alone.

// A folder rule's case: the download folder, the project's name and its old
// name, and the folder the rule makes of them.
struct TFolderCase {
  // The strings are UTF-8 literals, turned into QString in the loops. An empty OldName stands for
  // a project with no earlier name to take off the folder.
  const char* Folder;
  const char* Name;
  const char* OldName;
  const char* Expected;
};

// Each row gives folder, name, old name and result. For "/Down/Cats.images/" with Dogs and old
// name Cats, "Cats.images/" comes off the end and "Dogs.images/" goes on, giving
// "/Down/Dogs.images/". The BigCats row needs the match to cover a whole path component: a bare
// ends-with test would cut it to "/Down/Big" and give "/Down/BigDogs.images/". An empty folder
// stays empty instead of becoming the relative path "Cats.images/".
TEST(WizardRulesTest, TheMaskRuleReplacesOnlyTheProjectsOwnFolder) {
  const TFolderCase cases[] = {
      {"/Down/", "Cats", "", "/Down/Cats.images/"},
      {"/Down", "Cats", "", "/Down/Cats.images/"},
      {"/Down/Cats.images/", "Dogs", "Cats", "/Down/Dogs.images/"},
      {"/Down/Cats.images/", "Cats", "", "/Down/Cats.images/"},
      // The old name elsewhere in the path is the user's folder, not ours.
      {"/home/cats/Down/", "dogs", "cats", "/home/cats/Down/dogs.images/"},
      {"/home/cats/Down/cats.images/", "dogs", "cats", "/home/cats/Down/dogs.images/"},
      // Another project's folder stays; only this project's own is replaced.
      {"/Down/Birds.images/", "Dogs", "Cats", "/Down/Birds.images/Dogs.images/"},
      {"/Down/BigCats.images/", "Dogs", "Cats", "/Down/BigCats.images/Dogs.images/"},
      {"", "Cats", "", ""},
  };
  for (const TFolderCase& c : cases) {
    EXPECT_EQ(MaskFolder(QString::fromUtf8(c.Folder), QString::fromUtf8(c.Name), QString::fromUtf8(c.OldName)),
              QString::fromUtf8(c.Expected))
        << c.Folder << " " << c.Name << " " << c.OldName;
  }
}

// Only the last component may come off, under either the present or the old name, so a rename
// followed by a switch to the structure rule still gets back to "/Down/". With "sub/" after it,
// "Cats.images/" is no longer last and the folder stays as it is.
TEST(WizardRulesTest, TheStructureRuleTakesOffTheProjectsFolderOnly) {
  const TFolderCase cases[] = {
      {"/Down/Cats.images/", "Cats", "", "/Down/"},
      {"/Down/Cats.images/", "Dogs", "Cats", "/Down/"},
      {"/Down/", "Cats", "", "/Down/"},
      {"/Down/Cats.images/sub/", "Cats", "", "/Down/Cats.images/sub/"},
      {"/Down/BigCats.images/", "Cats", "", "/Down/BigCats.images/"},
  };
  for (const TFolderCase& c : cases) {
    EXPECT_EQ(StructureFolder(QString::fromUtf8(c.Folder), QString::fromUtf8(c.Name), QString::fromUtf8(c.OldName)),
              QString::fromUtf8(c.Expected))
        << c.Folder;
  }
}

TEST(WizardRulesTest, AStartAddressNeedsAKnownSchemeAndSomethingAfterIt) {
  const std::pair<const char*, bool> cases[] = {
      {"http://", false},   {"http://a", true},       {"HTTP://A", true},
      {"https://", false},  {"https://a", true},      {"ftp://", false},
      {"ftp://a", true},    {"FTP://a", true},        {"", false},
      {"www.a.com", false}, {"file:///etc/x", false}, {"mailto:a@b", false},
      {"http:/a", false},   {" http://a", false},     {"javascript:alert(1)", false},
  };
  for (const auto& [url, acceptable] : cases)
    EXPECT_EQ(StartAddressAcceptable(QString::fromUtf8(url)), acceptable) << url;
}

// The limit lies between the rows of 200 and 201 letters. "." and ".." are refused as whole names
// only, which is why "..." and ".hidden" pass. The NUL row gives its length, 3, because a
// std::string built from the bare literal would stop at the NUL and hold "x", a fine name.
TEST(ProjectNameCheckTest, NamesThatLeaveTheProjectsFolderOrCannotBeStoredAreRefused) {
  const std::pair<std::string, bool> cases[] = {
      {"Cats", true},
      {"Cats 2", true},
      {"Kätzchen", true},
      {"...", true},
      {".hidden", true},
      {std::string(200, 'a'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"../x", false},
      {"/x", false},
      {std::string("x\0y", 3), false},
      {"a\tb", false},
      {"a:b", false},
      {"a\\b", false},
      {std::string(201, 'a'), false},
  };
  for (const auto& [name, acceptable] : cases) {
    // The answer is the reason for a refusal, so an empty string means that the name is
    // acceptable.
    const std::string problem = ProjectNameProblem(name);
    EXPECT_EQ(problem.empty(), acceptable) << name;
  }
}

// ----------------------------------------------------------------------------
// The form.

class WizardFormTest : public vt::testing::TDesktopTest {
 protected:
  // The tests compare English captions such as "Start" and "Project settings", so the built-in
  // strings are loaded before a test makes its form.
  void SetUp() override {
    TDesktopTest::SetUp();
    foundation::LoadBuiltinUIStrings();
  }

  static TFormPtr<TWizardForm> NewWizard() { return MakeForm<TWizardForm>(); }

  // Shows the wizard modally and runs `steps` in its loop; a wizard still
  // open afterwards is cancelled. The modal result.
  static int Drive(TWizardForm& wizard, const std::function<void()>& steps) {
    // ShowModal does not return until the form closes, so the steps are queued first and the zero
    // timer runs them inside the modal loop. The wizard is the timer's context object, which drops
    // the call should the form be destroyed before it fires.
    QTimer::singleShot(0, &wizard, [&wizard, steps] {
      // Keys reach the active window only.
      wizard.activateWindow();
      // This has to be an EXPECT: an ASSERT would return from the lambda here, before the line
      // that closes the form, and ShowModal would go on waiting.
      EXPECT_TRUE(QTest::qWaitForWindowActive(&wizard));
      steps();
      // An ASSERT that fails in the steps returns from the steps alone, so control still gets here
      // and the form is closed. When the steps have closed the form themselves it is no longer
      // visible, and the result they gave it is kept.
      if (wizard.isVisible()) wizard.SetModalResult(mrCancel);
    });
    return wizard.ShowModal();
  }
  // Keys go where the user's keys go: the focused control.
  static QWidget* Focused(TWizardForm& wizard) {
    // With no focused widget in the application the key goes to the form itself, so the helpers
    // have a target to send to.
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr ? focused : &wizard;
  }
  // The key goes to whichever control has the focus, not to one the test names, so tab order and
  // the handling of Enter are part of what is tested.
  static void Press(TWizardForm& wizard, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(Focused(wizard), key, modifiers);
  }
  static void Type(TWizardForm& wizard, const QString& text) { QTest::keyClicks(Focused(wizard), text); }
  // The focus comes first because entering the name box records OldName; clearing the box before
  // that would record an empty name. Typing key by key raises textEdited as well as textChanged,
  // as a user's typing does, while setText raises only textChanged. With an empty text the box is
  // simply left empty.
  static void Retype(QLineEdit* box, const QString& text) {
    box->setFocus(Qt::TabFocusReason);
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
  }
  // Negative settings are stored as their 32-bit two's complement pattern: -1 goes in as
  // 0xFFFFFFFF and -2 as 0xFFFFFFFE.
  static void SetDWord(const char* name, int32_t value) { WriteSettingDWord(name, static_cast<uint32_t>(value)); }
  // Deletes the value itself, since a setting that is absent is a different case from one that
  // holds a number.
  static void Forget(const char* name) {
    platform::RegDeleteValue(platform::TRegRoot::kCurrentUser, foundation::kSettingsKey, name);
  }
};

TEST_F(WizardFormTest, TheAddressAndTheNameDecideNextWithAHintSayingWhy) {
  auto wizard = NewWizard();
  Drive(*wizard, [&] {
    // The focus starts in the address box, which shows "http://".
    ASSERT_EQ(QApplication::focusWidget(), wizard->edtURL());
    EXPECT_EQ(wizard->edtURL()->text(), QStringLiteral("http://"));
    EXPECT_FALSE(wizard->btnNext()->isEnabled());
    EXPECT_TRUE(wizard->lblURLHint()->isVisible());
    // Tab must lead from the address straight to the name; the text typed next goes wherever the
    // focus has landed.
    Press(*wizard, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), wizard->edtName());
    Type(*wizard, QStringLiteral("Cats"));
    // A fine name does not make a bare scheme a start address.
    EXPECT_FALSE(wizard->btnNext()->isEnabled());

    // The name box holds "Cats" through this whole table, so the address alone decides whether
    // Next is enabled.
    struct TAddress {
      const char* Typed;
      bool Next;
    };
    const TAddress addresses[] = {{"http://", false}, {"http://a", true},  {"HTTP://", false},  {"HTTP://A", true},
                                  {"ftp://a", true},  {"https://", false}, {"https://a", true}, {"www.a.com", false}};
    for (const TAddress& a : addresses) {
      Retype(wizard->edtURL(), QString::fromLatin1(a.Typed));
      EXPECT_EQ(wizard->btnNext()->isEnabled(), a.Next) << a.Typed;
      EXPECT_EQ(wizard->lblURLHint()->isVisible(), !a.Next) << a.Typed;
    }

    Retype(wizard->edtURL(), QStringLiteral("http://a"));
    // The name is a QString, not a C string, because one row holds a NUL character in the middle.
    struct TName {
      QString Name;
      bool Next;
    };
    const TName names[] = {{QString(), false},
                           {QStringLiteral("x"), true},
                           {QStringLiteral("a/b"), false},
                           {QStringLiteral(".."), false},
                           {QStringLiteral("."), false},
                           {QStringLiteral("x") + QChar(0) + QStringLiteral("y"), false},
                           {QStringLiteral("Dogs"), true}};
    for (const TName& n : names) {
      // Typed where it can be typed; a NUL only arrives by pasting.
      if (n.Name.contains(QChar(0))) {
        wizard->edtName()->setText(n.Name);
      } else {
        Retype(wizard->edtName(), n.Name);
      }
      EXPECT_EQ(wizard->btnNext()->isEnabled(), n.Next) << n.Name.toStdString();
      EXPECT_EQ(wizard->lblNameHint()->isVisible(), !n.Next) << n.Name.toStdString();
      // Visibility and text are checked apart: the hint must say something when a name is refused
      // and be emptied again when the name is fine. The last row, "Dogs", follows a refused one to
      // show the recovery.
      EXPECT_EQ(wizard->lblNameHint()->text().isEmpty(), n.Next) << n.Name.toStdString();
    }
  });
  // Nothing in the steps accepts the form, so closing it through Drive must leave Cancelled as it
  // was at creation.
  EXPECT_TRUE(wizard->Cancelled);
}

TEST_F(WizardFormTest, AnEmptyOrBlankPageAddressOpensAsTheSchemeAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "http://"}, {"about:blank", "http://"}, {"ABOUT:BLANK", "http://"}, {"ftp://a/", "ftp://a/"}};
  for (const auto& [given, shown] : cases) {
    auto wizard = NewWizard();
    // The address is set before the form is shown, as a caller would do it; the bare scheme must
    // stand in the box by the time the steps run.
    wizard->edtURL()->setText(QString::fromLatin1(given));
    wizard->edtName()->setText(QStringLiteral("Cats"));
    Drive(*wizard, [&] {
      // The tool tip is compared with the address as shown, not as given, so the location page
      // must be filled after "about:blank" has been replaced.
      EXPECT_EQ(wizard->edtURL()->text(), QString::fromLatin1(shown)) << given;
      // The location page names the address and its server.
      EXPECT_EQ(wizard->lblStartURL()->toolTip(), QString::fromLatin1(shown)) << given;
    });
  }
}

// The settings are not reset between rows: what one row stores is still there for the rows after
// it. A check may therefore rely only on values its own row writes, or on ones no earlier row has
// touched, such as the maximum width in the last row.
TEST_F(WizardFormTest, DefaultValuesOfNewProjectsReachTheBoxes) {
  struct TCase {
    const char* What;
    std::function<void()> Store;
    std::function<void(TWizardForm&)> Check;
  };
  const TCase cases[] = {
      {"DefaultDepth missing", [] { Forget("DefaultDepth"); },
       [](TWizardForm& w) {
         // With no stored depth, links are followed and the depth is 0.
         EXPECT_TRUE(w.cbxFollowLinks()->isChecked());
         EXPECT_EQ(w.edtDepth()->text(), QStringLiteral("0"));
         EXPECT_TRUE(w.edtDepth()->isEnabled());
       }},
      {"DefaultDepth -1", [] { SetDWord("DefaultDepth", -1); },
       [](TWizardForm& w) {
         // Exactly -1 turns link following off, and the depth box and its spin buttons go off with
         // the check box.
         EXPECT_FALSE(w.cbxFollowLinks()->isChecked());
         EXPECT_FALSE(w.edtDepth()->isEnabled());
         EXPECT_FALSE(w.udDepth()->isEnabled());
       }},
      {"DefaultDepth -2", [] { SetDWord("DefaultDepth", -2); },
       [](TWizardForm& w) {
         // Other negative numbers do not share the meaning of -1: here -2 leaves link following on
         // and is shown as depth 0.
         EXPECT_TRUE(w.cbxFollowLinks()->isChecked());
         EXPECT_EQ(w.edtDepth()->text(), QStringLiteral("0"));
       }},
      {"DefaultDepth 7", [] { SetDWord("DefaultDepth", 7); },
       [](TWizardForm& w) {
         EXPECT_TRUE(w.cbxFollowLinks()->isChecked());
         EXPECT_EQ(w.edtDepth()->text(), QStringLiteral("7"));
         // The spin control must hold the same number as the box, or the first step would start
         // from a stale value.
         EXPECT_EQ(w.udDepth()->Position(), 7);
       }},
      {"DefaultLoadFrom 0", [] { SetDWord("DefaultLoadFrom", 0); },
       [](TWizardForm& w) {
         EXPECT_TRUE(w.rbtStartServer()->isChecked());
         EXPECT_FALSE(w.rbtStartURL()->isChecked());
       }},
      {"DefaultLoadFrom 2", [] { SetDWord("DefaultLoadFrom", 2); },
       [](TWizardForm& w) {
         // 0 picks the server; 2 is treated as the start address, so a number above 1 does not
         // leave both buttons off.
         EXPECT_TRUE(w.rbtStartURL()->isChecked());
         EXPECT_FALSE(w.rbtStartServer()->isChecked());
       }},
      {"DefaultMask empty", [] { WriteSettingText("DefaultMask", "  "); },
       [](TWizardForm& w) {
         // The stored mask is two blanks. It counts as empty after trimming, which selects the
         // structure rule and disables the mask box.
         EXPECT_TRUE(w.rbtStructure()->isChecked());
         EXPECT_EQ(w.edtMask()->text(), QString());
         EXPECT_FALSE(w.edtMask()->isEnabled());
       }},
      {"DefaultMask given", [] { WriteSettingText("DefaultMask", " <filename>-<i> "); },
       [](TWizardForm& w) {
         EXPECT_TRUE(w.rbtMask()->isChecked());
         EXPECT_EQ(w.edtMask()->text(), QStringLiteral("<filename>-<i>"));
         EXPECT_TRUE(w.edtMask()->isEnabled());
       }},
      {"DefaultOther and sizes",
       [] {
         // The blanks around the list are there to be trimmed, and a list that is not empty ticks
         // its check box.
         WriteSettingText("DefaultOther", " swf,flv ");
         SetDWord("DefaultMinSize", 0);
         SetDWord("DefaultMaxSize", 900);
         SetDWord("DefaultMinWidth", 64);
       },
       [](TWizardForm& w) {
         EXPECT_TRUE(w.cbxOther()->isChecked());
         EXPECT_EQ(w.edtTypes()->text(), QStringLiteral("swf,flv"));
         EXPECT_TRUE(w.edtTypes()->isEnabled());
         // A stored 0 means no limit: the box is unticked and its edit disabled, but the edit
         // shows 20, not 0, so there is a usable number as soon as the user ticks the box.
         EXPECT_FALSE(w.cbxSmallFiles()->isChecked());
         EXPECT_EQ(w.edtSmallSize()->text(), QStringLiteral("20"));
         EXPECT_FALSE(w.edtSmallSize()->isEnabled());
         EXPECT_TRUE(w.cbxLargeFiles()->isChecked());
         EXPECT_EQ(w.edtLargeSize()->text(), QStringLiteral("900"));
         EXPECT_TRUE(w.cbxMinWidth()->isChecked());
         EXPECT_EQ(w.edtMinWidth()->text(), QStringLiteral("64"));
         EXPECT_TRUE(w.edtMinWidth()->isEnabled());
         EXPECT_FALSE(w.cbxMaxWidth()->isChecked());
         EXPECT_EQ(w.edtMaxWidth()->text(), QStringLiteral("1280"));
         EXPECT_FALSE(w.edtMaxWidth()->isEnabled());
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Stored before the form is made, so the values are in place whether the form reads them at
    // creation or on showing.
    c.Store();
    auto wizard = NewWizard();
    Drive(*wizard, [&] { c.Check(*wizard); });
  }
}

TEST_F(WizardFormTest, TheDestinationFolderFollowsTheNameAndTheMaskChoice) {
  const QString down = QString::fromStdString(Path("Down")) + QLatin1Char('/');
  // The folder box starts from this setting, and the checks below build their expected paths on
  // the same string.
  WriteSettingText("DDir", down.toStdString());
  auto wizard = NewWizard();
  Drive(*wizard, [&] {
    EXPECT_EQ(wizard->edtFolder()->text(), down);
    Retype(wizard->edtURL(), QStringLiteral("http://a"));
    Retype(wizard->edtName(), QStringLiteral("Cats"));
    // Leaving the address page applies the mask rule, so the new name's own folder is appended to
    // the download folder.
    wizard->btnNext()->click();
    EXPECT_EQ(wizard->edtFolder()->text(), down + QStringLiteral("Cats.images/"));
    // Back to the name: entering the box notes the old name.
    wizard->btnBack()->click();
    // Entering the box sets OldName to "Cats" before the text changes. Next can then swap
    // "Cats.images/" for "Dogs.images/"; without the old name the rule would take the first folder
    // for someone else's and give "Cats.images/Dogs.images/".
    Retype(wizard->edtName(), QStringLiteral("Dogs"));
    EXPECT_EQ(wizard->OldName, QStringLiteral("Cats"));
    wizard->btnNext()->click();
    EXPECT_EQ(wizard->edtFolder()->text(), down + QStringLiteral("Dogs.images/"));
    wizard->WizardPages()->setCurrentIndex(kPageFolder);
    // The click lands near the left edge, on the indicator. QTest clicks the widget's centre by
    // default, and a radio button stretched by its layout ignores clicks beyond its label.
    QTest::mouseClick(wizard->rbtStructure(), Qt::LeftButton, {}, QPoint(4, wizard->rbtStructure()->height() / 2));
    EXPECT_TRUE(wizard->rbtStructure()->isChecked());
    EXPECT_EQ(wizard->edtFolder()->text(), down);
    EXPECT_FALSE(wizard->edtMask()->isEnabled());
    // A doubled separator at the end loses one on Next.
    wizard->edtFolder()->setText(down + QLatin1Char('/'));
    wizard->btnNext()->click();
    EXPECT_EQ(wizard->edtFolder()->text(), down);
  });
}

TEST_F(WizardFormTest, BrowsingGivesAFolderWithASeparatorAndRefusesAMissingOne) {
  std::filesystem::create_directories(Path("Pictures"));
  struct TCase {
    const char* What;
    TPromptAnswer Answer;
    bool Warned;
    std::string Expected;
  };
  TPromptAnswer cancel;
  cancel.Accepted = false;
  TPromptAnswer missing;
  // This folder is not created, unlike "Pictures" above, so choosing it must bring up the warning
  // and leave the box with its earlier folder.
  missing.Files = {Path("nowhere")};
  TPromptAnswer chosen;
  chosen.Files = {Path("Pictures")};
  const TCase cases[] = {
      {"cancelled", cancel, false, Path("Down") + "/"},
      {"missing folder", missing, true, Path("Down") + "/"},
      {"chosen", chosen, false, Path("Pictures") + "/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The answers are queued before the form runs, because the click on Browse opens the prompt
    // and needs its answer at once. The warning is expected only in the row that picks the folder
    // that does not exist.
    Script().Expect(TPromptKind::kFolder, "Select destination folder", c.Answer);
    if (c.Warned) Script().ExpectMessage("Invalid path selected", IDOK);
    auto wizard = NewWizard();
    Drive(*wizard, [&] {
      wizard->WizardPages()->setCurrentIndex(kPageFolder);
      // Set without a trailing separator on purpose: the cancelled row expects "Down/" and so
      // shows that the separator is added even when the user picks nothing.
      wizard->edtFolder()->setText(QString::fromStdString(Path("Down")));
      wizard->btnBrowse()->click();
      EXPECT_EQ(wizard->edtFolder()->text().toStdString(), c.Expected);
    });
    EXPECT_TRUE(Script().Verify());
  }
}

TEST_F(WizardFormTest, NextWalksThePagesAndStartOnTheLastClosesAccepted) {
  auto wizard = NewWizard();
  const int result = Drive(*wizard, [&] {
    Retype(wizard->edtURL(), QStringLiteral("http://a"));
    Retype(wizard->edtName(), QStringLiteral("Cats"));
    EXPECT_FALSE(wizard->btnBack()->isEnabled());
    // Six clicks lead from page 1 to page 6. Back was disabled on page 0 and must be enabled on
    // each of these, and the caption turns to "Start" on page 6 alone.
    for (int page = kPageLocation; page <= kPageFinish; ++page) {
      wizard->btnNext()->click();
      EXPECT_EQ(wizard->WizardPages()->currentIndex(), page);
      EXPECT_TRUE(wizard->btnBack()->isEnabled());
      EXPECT_EQ(wizard->btnNext()->text(), page == kPageFinish ? QStringLiteral("Start") : QStringLiteral("Next >"))
          << page;
    }
    // Reaching the last page accepts nothing; that takes one more Next.
    EXPECT_TRUE(wizard->Cancelled);
    // Enter presses the button that has the focus; elsewhere it is Next.
    wizard->btnBack()->setFocus(Qt::TabFocusReason);
    Press(*wizard, Qt::Key_Return);
    EXPECT_EQ(wizard->WizardPages()->currentIndex(), kPageFolder);
    EXPECT_EQ(wizard->btnNext()->text(), QStringLiteral("Next >"));
    // With the focus in an edit, Enter acts as Next and leads from page 5 to page 6, whereas with
    // Back focused it has just led from 6 to 5.
    wizard->edtFolder()->setFocus(Qt::TabFocusReason);
    Press(*wizard, Qt::Key_Return);
    EXPECT_EQ(wizard->WizardPages()->currentIndex(), kPageFinish);
    wizard->btnBack()->click();
    wizard->btnNext()->click();
    // The click before this one returned to the finish page; this one is the "Start" that closes
    // the form. Drive then finds the form hidden and does not overwrite mrOk with mrCancel.
    wizard->btnNext()->click();
    EXPECT_FALSE(wizard->isVisible());
  });
  EXPECT_EQ(result, mrOk);
  EXPECT_FALSE(wizard->Cancelled);
}

TEST_F(WizardFormTest, TheEditsOfAFilterPageStandInOneColumn) {
  auto wizard = NewWizard();
  Drive(*wizard, [&] {
    const std::pair<int, std::vector<QLineEdit*>> pages[] = {
        {kPageSizeFilters, {wizard->edtSmallSize(), wizard->edtLargeSize()}},
        {kPageDimFilters,
         {wizard->edtMinHeight(), wizard->edtMaxHeight(), wizard->edtMinWidth(), wizard->edtMaxWidth()}},
    };
    for (const auto& [page, edits] : pages) {
      SCOPED_TRACE(page);
      wizard->WizardPages()->setCurrentIndex(page);
      // Pending layout events are run first, since a page that has just become current may not
      // have its final geometry yet.
      QApplication::processEvents();
      QWidget* shown = wizard->WizardPages()->currentWidget();
      // Positions are taken relative to the page, because x() is relative to the direct parent and
      // edits in different containers could not be compared by it.
      const int left = edits.front()->mapTo(shown, QPoint(0, 0)).x();
      for (QLineEdit* edit : edits) {
        EXPECT_TRUE(edit->isVisible()) << edit->objectName().toStdString();
        EXPECT_EQ(edit->mapTo(shown, QPoint(0, 0)).x(), left) << edit->objectName().toStdString();
      }
    }
  });
}

// "07" and "+3" can be read as integers, but writing 7 and 3 back gives other text, so both become
// "1". "500" is kept although the spin buttons stop at 100: leaving the box checks the form of the
// number, not its range.
TEST_F(WizardFormTest, ADepthThatIsNoPlainIntegerBecomesOneWhenTheBoxIsLeft) {
  const std::pair<const char*, const char*> cases[] = {{"abc", "1"}, {"07", "1"},  {"", "1"},     {"1.5", "1"},
                                                       {"+3", "1"},  {"12", "12"}, {"500", "500"}};
  auto wizard = NewWizard();
  Drive(*wizard, [&] {
    wizard->WizardPages()->setCurrentIndex(kPageLocation);
    wizard->cbxFollowLinks()->setChecked(true);
    for (const auto& [typed, kept] : cases) {
      Retype(wizard->edtDepth(), QString::fromLatin1(typed));
      Press(*wizard, Qt::Key_Tab);
      // Lets events queued by the focus change run before the text is read.
      QTest::qWait(0);
      EXPECT_EQ(wizard->edtDepth()->text(), QString::fromLatin1(kept)) << typed;
    }
    // The spin button steps from the typed number and stops at its limit.
    Retype(wizard->edtDepth(), QStringLiteral("99"));
    // The first key goes from 99 to 100; the second must leave it at 100.
    QTest::keyClick(wizard->edtDepth(), Qt::Key_Up);
    QTest::keyClick(wizard->edtDepth(), Qt::Key_Up);
    EXPECT_EQ(wizard->edtDepth()->text(), QStringLiteral("100"));
  });
}

TEST_F(WizardFormTest, InPropertiesModeApplyClearsCancelledAndAnyChangeEnablesIt) {
  struct TCase {
    const char* What;
    int Page;
    std::function<void(TWizardForm&)> Change;
  };
  const TCase cases[] = {
      {"video box", kPageTypes,
       [](TWizardForm& w) {
         QTest::mouseClick(w.cbxVideo(), Qt::LeftButton, {}, QPoint(4, w.cbxVideo()->height() / 2));
       }},
      {"depth", kPageLocation, [](TWizardForm& w) { Retype(w.edtDepth(), QStringLiteral("4")); }},
      {"mask", kPageFolder, [](TWizardForm& w) { Retype(w.edtMask(), QStringLiteral("<filename>")); }},
      {"smallest size", kPageSizeFilters, [](TWizardForm& w) { QTest::keyClick(w.edtSmallSize(), Qt::Key_Up); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto wizard = NewWizard();
    // From here to the hiding of Label1 the test plays the caller in properties mode: the mode is
    // set and the controls are filled before the form is shown.
    wizard->PropertiesMode = true;
    wizard->edtURL()->setText(QStringLiteral("http://a"));
    wizard->edtName()->setText(QStringLiteral("Cats"));
    wizard->edtFolder()->setText(QStringLiteral("/Down/Cats.images/"));
    // The depth row types into the depth box, which is enabled only while links are followed.
    wizard->cbxFollowLinks()->setChecked(true);
    wizard->rbtStartLater()->setChecked(true);
    wizard->btnOk()->show();
    wizard->btnApply()->show();
    // Disabled after the controls are filled, so that filling them does not count as the user's
    // change.
    wizard->btnApply()->setEnabled(false);
    wizard->btnNext()->hide();
    wizard->btnBack()->hide();
    wizard->Label1()->hide();
    const int result = Drive(*wizard, [&] {
      EXPECT_EQ(wizard->windowTitle(), QStringLiteral("Project settings"));
      EXPECT_FALSE(wizard->WizardPages()->isTabVisible(kPageFinish));
      EXPECT_EQ(wizard->edtFolder()->text(), QStringLiteral("/Down/Cats.images/"));
      // Showing the form must not count as a change either; only the row's own action below may
      // enable Apply.
      EXPECT_FALSE(wizard->btnApply()->isEnabled());
      wizard->WizardPages()->setCurrentIndex(c.Page);
      c.Change(*wizard);
      // A click on a disabled button does nothing, so the steps stop here if Apply did not come
      // on.
      ASSERT_TRUE(wizard->btnApply()->isEnabled());
      wizard->btnApply()->click();
      EXPECT_FALSE(wizard->Cancelled);
      EXPECT_FALSE(wizard->btnApply()->isEnabled());
      EXPECT_TRUE(wizard->isVisible());
      // A refused name keeps OK and Apply off.
      wizard->WizardPages()->setCurrentIndex(kPageAddress);
      // Typing is a change and would enable Apply, but a refused name takes precedence and keeps
      // both buttons off.
      Retype(wizard->edtName(), QStringLiteral("a/b"));
      EXPECT_FALSE(wizard->btnOk()->isEnabled());
      EXPECT_FALSE(wizard->btnApply()->isEnabled());
      wizard->btnCancel()->click();
    });
    EXPECT_EQ(result, mrCancel);
    // After Apply followed by Cancel the modal result is mrCancel while Cancelled stays false. A
    // caller must go by Cancelled, or it would lose the settings that were applied.
    EXPECT_FALSE(wizard->Cancelled);
  }
}

TEST_F(WizardFormTest, InPropertiesModeEnterIsOkUnlessTheNameIsRefused) {
  // With ".." OK is disabled and Enter closes nothing, so Drive ends the form with mrCancel and
  // Cancelled stays true. With "Cats" Enter gives mrOk and clears it.
  for (const bool refused : {true, false}) {
    auto wizard = NewWizard();
    wizard->PropertiesMode = true;
    wizard->edtURL()->setText(QStringLiteral("http://a"));
    wizard->edtName()->setText(refused ? QStringLiteral("..") : QStringLiteral("Cats"));
    wizard->btnOk()->show();
    wizard->btnApply()->show();
    wizard->btnNext()->hide();
    wizard->btnBack()->hide();
    const int result = Drive(*wizard, [&] {
      wizard->edtName()->setFocus(Qt::TabFocusReason);
      Press(*wizard, Qt::Key_Return);
    });
    EXPECT_EQ(result, refused ? mrCancel : mrOk) << refused;
    EXPECT_EQ(wizard->Cancelled, refused) << refused;
  }
}

TEST_F(WizardFormTest, ALanguageSectionRenamesThePagesWhenTheWizardIsShown) {
  WriteFile("VT_xx.int",
            "[Intl File 4.0]\r\nLanguage=Test\r\nFormat=UTF8\r\n"
            "[TWizardForm]\r\n"
            "Caption=Neues Projekt\r\n"
            "tsWelcome.Caption=Adresse\r\n"
            "tsLocation.Caption=Ort und Tiefe\r\n"
            "tsTypes.Caption=Dateiarten\r\n"
            "tsSizeFilters.Caption=Größen\r\n"
            "tsDimFilters.Caption=Maße\r\n"
            "tsFolder.Caption=Zielordner\r\n"
            "tsFinish.Caption=Fertig\r\n"
            "cbxGraphics.Caption=&Bilder\r\n");
  foundation::LoadLanguageFile(foundation::Utf8ToWide(Path("VT_xx.int")));
  auto wizard = NewWizard();
  const QStringList designed = {QStringLiteral("Address"), QStringLiteral("Location and level")};
  // The language file is already loaded, yet the tabs still have their designed captions: the
  // section is applied when the form is shown, not when it is made.
  EXPECT_EQ(wizard->WizardPages()->tabText(0), designed[0]);
  QStringList shown;
  Drive(*wizard, [&] {
    for (int i = 0; i < wizard->WizardPages()->count(); ++i) shown << wizard->WizardPages()->tabText(i).trimmed();
    EXPECT_EQ(wizard->windowTitle(), QStringLiteral("Neues Projekt"));
    EXPECT_EQ(wizard->cbxGraphics()->text(), QStringLiteral("&Bilder"));
  });
  EXPECT_EQ(shown, (QStringList{QStringLiteral("Adresse"), QStringLiteral("Ort und Tiefe"),
                                QStringLiteral("Dateiarten"), QStringLiteral("Größen"), QStringLiteral("Maße"),
                                QStringLiteral("Zielordner"), QStringLiteral("Fertig")}));
  // The language lines are shared by the whole process, so they are emptied and the built-in
  // strings loaded again; otherwise the German captions could reach later tests.
  foundation::LanguageLines().clear();
  foundation::LoadBuiltinUIStrings();
}

// ----------------------------------------------------------------------------
// On a real screen.

class WizardFormXvfbTest : public vt::testing::TXvfbTest {};

TEST_F(WizardFormXvfbTest, EveryPageShowsItsControlsBesideTheTabsOnTheLeft) {
  // This fixture does not share the SetUp of WizardFormTest, so the strings are loaded here.
  foundation::LoadBuiltinUIStrings();
  auto wizard = MakeForm<TWizardForm>();
  wizard->move(30, 30);
  QTimer::singleShot(0, wizard.get(), [&] {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
    wizard->edtURL()->setText(QStringLiteral("http://example.test/"));
    wizard->edtName()->setText(QStringLiteral("Cats"));
    QTabWidget* pages = wizard->WizardPages();
    QTabBar* tabs = pages->tabBar();
    for (int page = 0; page < pages->count(); ++page) {
      SCOPED_TRACE(page);
      pages->setCurrentIndex(page);
      QWidget* shown = pages->currentWidget();
      // Both rectangles are in screen coordinates, so the tab bar and the page can be compared
      // with each other and cut out of the screenshot.
      const QRect tabsOnScreen(tabs->mapToGlobal(QPoint(0, 0)), tabs->size());
      const QRect pageOnScreen(shown->mapToGlobal(QPoint(0, 0)), shown->size());
      // Tabs stacked down the left, the page to their right.
      EXPECT_LT(tabsOnScreen.right(), pageOnScreen.left());
      EXPECT_GT(tabsOnScreen.height(), tabsOnScreen.width());
      // What the page draws of itself; the X server shows it after a few
      // frames (until then, the page shown before).
      const QImage grabbed = vt::testing::GrabPng(*wizard, "page" + std::to_string(page) + "-grab");
      // The same page area in window coordinates, for cutting it out of the grab, which starts at
      // the window's corner and not at the screen's.
      const QRect inWindow(shown->mapTo(wizard.get(), QPoint(0, 0)), shown->size());
      QImage screen;
      int colours = 0;
      double similarity = 0;
      // At 100 ms a try this waits up to about five seconds for each page and stops as soon as the
      // picture is right.
      for (int attempt = 0; attempt < 50; ++attempt) {
        QTest::qWait(100);
        screen = vt::testing::ScreenShot("page" + std::to_string(page));
        ASSERT_FALSE(screen.isNull());
        const QImage region = screen.copy(pageOnScreen);
        std::set<QRgb> seen;
        for (int y = 0; y < region.height(); y += 2) {
          // Every second pixel each way is enough for a count. The mask drops the low four bits of
          // each channel, so near shades count as one: 0xF1F1F1 and 0xFAFAFA both become 0xF0F0F0.
          for (int x = 0; x < region.width(); x += 2) seen.insert(region.pixel(x, y) & 0xF0F0F0);
        }
        colours = static_cast<int>(seen.size());
        similarity = vt::testing::Similarity(grabbed.copy(inWindow), region);
        // Both conditions are needed: a blank grab would resemble a blank screen, and the page
        // shown before also has plenty of colours.
        if (colours > 4 && similarity > 0.8) break;
      }
      // Text and boxes, not a blank area, and the page asked for.
      EXPECT_GT(colours, 4);
      EXPECT_GT(similarity, 0.8);
      // The tab column is drawn at the left of the window.
      EXPECT_NE(vt::testing::DominantColour(screen, tabsOnScreen), QColor(0, 0, 0));
    }
    // Ends the modal loop once the last page is done, so that ShowModal below returns.
    wizard->SetModalResult(mrCancel);
  });
  wizard->ShowModal();
}

}  // namespace
}  // namespace vt::ui
