// The Options dialog as the user drives it: what it shows of stored values
// and what OK stores back, Cancel storing nothing, the category tree and
// its caption bar, the enable rules, the numeric boxes, and its pages as
// drawn.
#include "ui/dialogs/options/option_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <variant>

#include "foundation/system/registry_routines.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/dialogs/wizard/up_down.h"
#include "ui/main/settings.h"

namespace vt::ui {
namespace {

// Calls the rule directly on a box with no handlers attached, so a result comes from
// CheckIntegerEdit alone and not from the dialog's own wiring.
TEST(OptionRulesTest, ANumericBoxKeepsOnlyPlainIntegersAndMayStandEmpty) {
  // Pairs of typed text and text left afterwards. The fallback 7 appears in no typed text, so a 7
  // can only mean a replacement. "045" is refused although it parses, because 45 would be written
  // "45"; 99999999999 stays because the rule works on 64-bit integers.
  const std::pair<const char*, const char*> cases[] = {
      {"45", "45"}, {"-3", "-3"}, {"", ""},    {"abc", "7"}, {"4a", "7"},
      {"045", "7"}, {"+4", "7"},  {" 4", "7"}, {"4.0", "7"}, {"99999999999", "99999999999"},
  };
  QLineEdit box;
  for (const auto& [typed, kept] : cases) {
    box.setText(QString::fromLatin1(typed));
    CheckIntegerEdit(&box, 7);
    EXPECT_EQ(box.text(), QString::fromLatin1(kept)) << typed;
  }
}

TEST(OptionRulesTest, TheCheckIntervalRunsFromTwoToNinetyDays) {
  // Positions outside 0 to 10 take the nearest end: -1 gives 2 days as 0 does, and 11 gives 90 as
  // 10 does.
  const std::pair<int, int> cases[] = {{0, 2}, {1, 4}, {6, 30}, {10, 90}, {-1, 2}, {11, 90}};
  for (const auto& [position, days] : cases) EXPECT_EQ(CheckIntervalDays(position), days) << position;
}

// Runs the real dialog inside its own modal loop. Drive shows it and hands it to the test's steps,
// which find controls by name and act on them with mouse and key events, so the handlers run as
// they would for a user.
class OptionDlgTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    // The tests compare English captions, so the built-in strings are loaded afresh before each
    // test, whatever an earlier one put in the table.
    foundation::LoadBuiltinUIStrings();
  }

  // Shows a fresh dialog modally and runs `steps` in its loop; a dialog
  // still open afterwards is cancelled. The modal result.
  static int Drive(const std::function<void(TOptionDlg&)>& steps) {
    auto dialog = MakeForm<TOptionDlg>();
    // Set before showing, because the dialog reads its values when shown; a missing PDir then
    // appears as "/Projects/".
    dialog->DefaultDownloadFolder = "/Down/";
    dialog->DefaultProjectsFolder = "/Projects/";
    TOptionDlg& d = *dialog;
    // ShowModal blocks until the dialog closes, so the steps are queued first and run once its
    // loop turns. With &d as context the call is dropped if the dialog is gone by then. `steps` is
    // captured by copy, the dialog by reference.
    QTimer::singleShot(0, &d, [&d, steps] {
      d.activateWindow();
      // Typed keys and focus checks need an active window, so the steps wait for it.
      EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
      steps(d);
      // A step that clicked OK or Cancel has already closed the dialog and its result must stand.
      // Otherwise this ends the loop, also after a failed ASSERT, which leaves only the steps'
      // lambda and not this one.
      if (d.isVisible()) d.SetModalResult(mrCancel);
    });
    return d.ShowModal();
  }
  template <typename T>
  static T* C(TOptionDlg& d, const char* name) {
    // The name must belong to a control of type T. EXPECT is used because ASSERT cannot leave a
    // function that returns a value; a wrong name is reported here before the caller uses the null
    // pointer.
    T* control = d.Component<T>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  // Clicks a check box or radio button where the user would.
  static void Click(TOptionDlg& d, const char* name) {
    // QAbstractButton covers check boxes, radio buttons and push buttons alike. The click lands 6
    // pixels from the left edge at half height, on the indicator; the middle of a wide check box
    // can lie beyond its caption, where a click does nothing.
    auto* button = C<QAbstractButton>(d, name);
    ShowPageOf(d, button);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
  }
  static void Retype(TOptionDlg& d, const char* name, const QString& text) {
    // Replaces the text key by key, so the check on typing runs after each character and not once
    // on the final text. The Backspace empties the box first, which is also how an empty `text`
    // leaves it blank.
    auto* box = C<QLineEdit>(d, name);
    ShowPageOf(d, box);
    box->setFocus(Qt::TabFocusReason);
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
  }
  // Makes the notebook page holding `control` current, since controls on other pages are hidden.
  // For a control outside the notebook no page matches and the current one stays.
  static void ShowPageOf(TOptionDlg& d, QWidget* control) {
    for (int i = 0; i < d.Notebook()->count(); ++i) {
      if (d.Notebook()->widget(i)->isAncestorOf(control)) d.Notebook()->setCurrentIndex(i);
    }
  }
  // The cast keeps the bits of negative values: -10 is written as 4294967286.
  static void SetDWord(const char* name, int32_t value) { WriteSettingDWord(name, static_cast<uint32_t>(value)); }
  // The raw bytes of the file behind the current user's settings, so that a comparison notices a
  // change to any value, not just those a test thinks of. A file that cannot be opened gives an
  // empty string, which callers must rule out.
  static std::string StoreBytes() {
    std::ifstream in(platform::RegistryFilePath(platform::TRegRoot::kCurrentUser), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
};

// A stored value, what the dialog shows of it, and what OK stores back.
struct TRoundTrip {
  const char* What;
  // Runs on an emptied settings key, before the dialog is created.
  std::function<void()> Store;
  // Checks made before Change; empty when a case is only about what gets stored.
  std::function<void(TOptionDlg&)> Shown;
  std::function<void(TOptionDlg&)> Change;  // may be empty
  const char* Value;
  // The type held also decides how the value is read back: as a number or as text.
  std::variant<int32_t, std::string> Stored;
};

TEST_F(OptionDlgTest, StoredValuesAreShownAndOkStoresWhatIsShown) {
  using S = std::string;
  // Each case starts from an emptied key, so the order does not matter. Cases without a Change
  // show that OK alone corrects an unusable value: Speed 7 is shown as High and stored as 3.
  // Timeout is stored in milliseconds but edited in seconds; a typed 2 is raised to the minimum of
  // 10 and stored as 10000.
  const TRoundTrip cases[] = {
      {"timeout in seconds",
       [] { SetDWord("Timeout", 45000); },
       [](TOptionDlg& d) { EXPECT_EQ(C<QLineEdit>(d, "edtTimeout")->text(), "45"); },
       {},
       "Timeout",
       45000},
      {"timeout left empty",
       [] { SetDWord("Timeout", 45000); },
       {},
       [](TOptionDlg& d) { Retype(d, "edtTimeout", ""); },
       "Timeout",
       30000},
      // Typed letters go back to the spin button's value at once.
      {"timeout typed as letters",
       [] { SetDWord("Timeout", 45000); },
       {},
       [](TOptionDlg& d) {
         // Each letter is undone on its own: "a" becomes "45", then "45b" and "45c" become "45"
         // again.
         Retype(d, "edtTimeout", "abc");
         EXPECT_EQ(C<QLineEdit>(d, "edtTimeout")->text(), "45");
       },
       "Timeout",
       45000},
      {"timeout below its range",
       [] { SetDWord("Timeout", 45000); },
       {},
       [](TOptionDlg& d) { Retype(d, "edtTimeout", "2"); },
       "Timeout",
       10000},
      {"retries unchecked", [] { SetDWord("Retries", 7); },
       [](TOptionDlg& d) {
         // A positive count checks the box and fills in the number. Unchecking gives up the 7 and
         // stores -10 in the same value, which the next case reads back as unchecked.
         EXPECT_TRUE(C<QCheckBox>(d, "cbxRetries")->isChecked());
         EXPECT_EQ(C<QLineEdit>(d, "edtRetries")->text(), "7");
       },
       [](TOptionDlg& d) { Click(d, "cbxRetries"); }, "Retries", -10},
      {"retries shown unchecked again",
       [] { SetDWord("Retries", -10); },
       [](TOptionDlg& d) {
         EXPECT_FALSE(C<QCheckBox>(d, "cbxRetries")->isChecked());
         EXPECT_FALSE(C<QLineEdit>(d, "edtRetries")->isEnabled());
       },
       {},
       "Retries",
       -10},
      {"agent with MSIE",
       [] { WriteSettingText("UAgent", "Mozilla/4.0 (compatible; MSIE 5.5)"); },
       [](TOptionDlg& d) {
         // The text itself decides which radio button is chosen: one containing "MSIE" goes to the
         // free edit box, any other to the list. The search is case-sensitive, as the lower-case
         // "msie" case below shows.
         EXPECT_TRUE(C<QRadioButton>(d, "rbtUA2")->isChecked());
         EXPECT_EQ(C<QLineEdit>(d, "edtUAgent")->text(), "Mozilla/4.0 (compatible; MSIE 5.5)");
         EXPECT_FALSE(C<QComboBox>(d, "cbUAgents")->isEnabled());
       },
       {},
       "UAgent",
       S("Mozilla/4.0 (compatible; MSIE 5.5)")},
      {"agent from the list",
       [] { WriteSettingText("UAgent", "Anonymous"); },
       [](TOptionDlg& d) {
         EXPECT_TRUE(C<QRadioButton>(d, "rbtUA1")->isChecked());
         EXPECT_EQ(C<QComboBox>(d, "cbUAgents")->currentText(), "Anonymous");
         EXPECT_FALSE(C<QLineEdit>(d, "edtUAgent")->isEnabled());
       },
       {},
       "UAgent",
       S("Anonymous")},
      {"agent with msie in lower case",
       [] { WriteSettingText("UAgent", "mozilla (msie)"); },
       [](TOptionDlg& d) {
         EXPECT_TRUE(C<QRadioButton>(d, "rbtUA1")->isChecked());
         EXPECT_EQ(C<QComboBox>(d, "cbUAgents")->currentText(), "mozilla (msie)");
       },
       {},
       "UAgent",
       S("mozilla (msie)")},
      {"speed out of range",
       [] { SetDWord("Speed", 7); },
       [](TOptionDlg& d) { EXPECT_TRUE(C<QRadioButton>(d, "rbtHigh")->isChecked()); },
       {},
       "Speed",
       3},
      {"speed chosen", [] { SetDWord("Speed", 3); }, {}, [](TOptionDlg& d) { Click(d, "rbtSlow"); }, "Speed", 1},
      {"proxy type out of range",
       [] { SetDWord("ProxyType", 9); },
       [](TOptionDlg& d) { EXPECT_TRUE(C<QRadioButton>(d, "rbtHTTP")->isChecked()); },
       {},
       "ProxyType",
       0},
      {"thumbnail size out of range",
       [] { SetDWord("ThumbSize", 5); },
       [](TOptionDlg& d) { EXPECT_TRUE(C<QRadioButton>(d, "rbtThumbLarge")->isChecked()); },
       {},
       "ThumbSize",
       0},
      {"moved address out of range",
       [] { SetDWord("ConfirmURLMoved", 5); },
       [](TOptionDlg& d) { EXPECT_TRUE(C<QRadioButton>(d, "rbtURLMovedAsk")->isChecked()); },
       {},
       "ConfirmURLMoved",
       2},
      {"slide-show pause off the steps",
       [] { SetDWord("SlideShowPause", 17); },
       [](TOptionDlg& d) {
         // The track bar moves in steps of 5 seconds and the division drops the rest: 17 / 5 gives
         // position 3, shown as 15. OK therefore stores 15 even though nothing was touched.
         EXPECT_EQ(C<QSlider>(d, "tbrSlideshowPause")->value(), 3);
         EXPECT_EQ(C<QLabel>(d, "lblSlideshowPause")->text(), "15 Second(s)");
       },
       {},
       "SlideShowPause",
       15},
      {"shortest check interval",
       [] { SetDWord("NVCheck", 0); },
       [](TOptionDlg& d) { EXPECT_EQ(C<QLabel>(d, "lblNVInterval")->text(), "Every 2 Day(s)"); },
       {},
       "NVCheck",
       0},
      {"longest check interval",
       [] { SetDWord("NVCheck", 10); },
       [](TOptionDlg& d) { EXPECT_EQ(C<QLabel>(d, "lblNVInterval")->text(), "Every 90 Day(s)"); },
       {},
       "NVCheck",
       10},
      {"port with a letter", [] { SetDWord("ProxyPort", 3128); },
       [](TOptionDlg& d) { EXPECT_EQ(C<QLineEdit>(d, "edtPort")->text(), "3128"); },
       [](TOptionDlg& d) {
         // Without a stored UseProxy the proxy is off and its boxes are disabled, so it must be
         // switched on before anything can be typed.
         Click(d, "cbxUseProxy");
         // "8" and "80" stand, then "80a" is replaced by this box's fallback 808, not by the
         // stored 3128.
         Retype(d, "edtPort", "80a");
       },
       "ProxyPort", 808},
      {"password", [] { WriteSettingText("ProxyPassword", foundation::Base64Encode("s3cret")); },
       [](TOptionDlg& d) { EXPECT_EQ(C<QLineEdit>(d, "edtPassword")->text(), "s3cret"); },
       [](TOptionDlg& d) {
         // The box holds the plain text while the store holds its Base64 form, so OK has to encode
         // what was typed.
         Click(d, "cbxUseProxy");
         Retype(d, "edtPassword", "n3w");
       },
       "ProxyPassword", S(foundation::Base64Encode("n3w"))},
      {"download folder gets its separator",
       [] { WriteSettingText("DDir", "/Pictures"); },
       [](TOptionDlg& d) { EXPECT_EQ(C<QLineEdit>(d, "edtDDir")->text(), "/Pictures"); },
       {},
       "DDir",
       S("/Pictures/")},
      {"missing projects folder",
       [] {},
       [](TOptionDlg& d) { EXPECT_EQ(C<QLineEdit>(d, "edtPDir")->text(), "/Projects/"); },
       {},
       "PDir",
       S("/Projects/")},
      {"default depth unlimited",
       [] { SetDWord("DefaultDepth", -1); },
       [](TOptionDlg& d) {
         // Unlimited is stored as -1 but shown as an unchecked box with 0 beside it. OK must go by
         // the check box and write -1 back, not the 0.
         EXPECT_FALSE(C<QCheckBox>(d, "cbDepth")->isChecked());
         EXPECT_EQ(C<QLineEdit>(d, "edtDepth")->text(), "0");
       },
       {},
       "DefaultDepth",
       -1},
      {"default maximum size switched on", [] {},
       [](TOptionDlg& d) { EXPECT_EQ(C<QLineEdit>(d, "edtMaxSize")->text(), "500"); },
       [](TOptionDlg& d) { Click(d, "cbMaxSize"); }, "DefaultMaxSize", 500},
      {"default mask cleared by structure", [] { WriteSettingText("DefaultMask", " <name> "); },
       [](TOptionDlg& d) { EXPECT_EQ(C<QLineEdit>(d, "edtMask")->text(), "<name>"); },
       [](TOptionDlg& d) { Click(d, "rbStructure"); }, "DefaultMask", S("")},
  };
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE(c.What);
    // OK writes all the dialog's values, so without this a case would inherit what the previous
    // one stored, and the missing-value cases would find a value.
    platform::RegDeleteKey(platform::TRegRoot::kCurrentUser, foundation::kSettingsKey);
    c.Store();
    const int result = Drive([&](TOptionDlg& d) {
      if (c.Shown) c.Shown(d);
      if (c.Change) c.Change(d);
      C<QPushButton>(d, "btnOK")->click();
    });
    // Checked before the stored value, so a dialog that closed some other way is not mistaken for
    // a bad write.
    EXPECT_EQ(result, mrOk);
    if (const auto* number = std::get_if<int32_t>(&c.Stored)) {
      // No case expects 12345, so a value that was never written fails. The "(missing)" below does
      // the same for text and tells an absent value from a stored empty one, as DefaultMask needs.
      EXPECT_EQ(ReadSettingDWord(c.Value, 12345), *number);
    } else {
      EXPECT_EQ(ReadSettingText(c.Value, "(missing)"), std::get<std::string>(c.Stored));
    }
  }
}

TEST_F(OptionDlgTest, CancelAfterChangesLeavesTheStoreByteForByte) {
  SetDWord("Timeout", 45000);
  WriteSettingText("UAgent", "Anonymous");
  const std::string before = StoreBytes();
  // An empty snapshot would let the comparisons pass without proving anything.
  ASSERT_FALSE(before.empty());
  // The second round needs no reset: if the first wrote nothing, it starts from the same store.
  for (const bool escape : {false, true}) {
    const int result = Drive([&](TOptionDlg& d) {
      Retype(d, "edtTimeout", "90");
      Click(d, "cbxRetries");
      Click(d, "rbtBackground");
      Click(d, "rbtThumbSmall");
      Click(d, "cbxUseProxy");
      Retype(d, "edtPort", "1080");
      Retype(d, "edtDDir", "/elsewhere");
      if (escape) {
        // The focus is in the folder box that was typed into last, so Escape has to travel from an
        // edit box up to the dialog.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      } else {
        C<QPushButton>(d, "btnCancel")->click();
      }
    });
    EXPECT_EQ(result, mrCancel) << escape;
    // Compared inside EXPECT_TRUE so that a failure does not print the whole store.
    EXPECT_TRUE(StoreBytes() == before) << escape;
  }
  // OK stores once; the dialog's end stores nothing more.
  Drive([&](TOptionDlg& d) {
    Retype(d, "edtTimeout", "90");
    C<QPushButton>(d, "btnOK")->click();
    // OK has just stored 90000. This overwrites it while the steps are still running, so a second
    // write as the dialog closes would show up as 90000 instead of 1000.
    WriteSettingDWord("Timeout", 1000);
  });
  EXPECT_EQ(ReadSettingDWord("Timeout", 0), 1000);
}

TEST_F(OptionDlgTest, ArrowKeysWalkTheTreeAndTheCaptionBarNamesTheCategory) {
  Drive([&](TOptionDlg& d) {
    // Shown with every node open and Connection selected.
    EXPECT_EQ(d.OptionsTree()->currentItem()->text(0), "Connection");
    EXPECT_EQ(d.CaptionBar()->text(), "Internet - Connection");
    // An ASSERT, because the walk depends on the tree being ready for keys as soon as the dialog
    // opens.
    ASSERT_EQ(QApplication::focusWidget(), d.OptionsTree());
    // The nodes in the order the Down key meets them with all branches open. A child's caption is
    // its parent's name, " - " and its own; a top-level node stands alone.
    const std::pair<const char*, const char*> walk[] = {
        {"Speed", "Internet - Speed"},
        {"Proxy Server", "Internet - Proxy Server"},
        {"Advanced", "Advanced"},
        {"File Locations", "Advanced - File Locations"},
        {"Confirmations", "Advanced - Confirmations"},
        {"View", "Advanced - View"},
        {"Default settings", "Default settings"},
        {"Target types", "Default settings - Target types"},
        {"Filters", "Default settings - Filters"},
    };
    for (const auto& [node, caption] : walk) {
      QTest::keyClick(d.OptionsTree(), Qt::Key_Down);
      EXPECT_EQ(d.OptionsTree()->currentItem()->text(0), node);
      EXPECT_EQ(d.CaptionBar()->text(), caption);
      // The page's window title carries the node's name, so this shows that the right page came up
      // and not only the right caption.
      EXPECT_EQ(d.Notebook()->currentWidget()->windowTitle(), node);
    }
    // Home selects the first node, "Internet", which only groups its children and so shows the
    // empty page.
    QTest::keyClick(d.OptionsTree(), Qt::Key_Home);
    EXPECT_EQ(d.CaptionBar()->text(), "Internet");
    EXPECT_EQ(d.Notebook()->currentIndex(), kOptionsEmpty);
  });
}

TEST_F(OptionDlgTest, ALanguageSectionRenamesNodesAndPagesAndSelectionStillFindsThePage) {
  // The numbers in OptionsTree.N count the nodes from top to bottom with children included: 0
  // Internet, 1 Connection, 4 Advanced, 7 View. Notebook.N counts pages. View gets a tree name but
  // no Notebook.7, so node and page names differ on purpose.
  WriteFile("VT_xx.int",
            "[Intl File 4.0]\r\nLanguage=Test\r\nFormat=UTF8\r\n"
            "[TOptionDlg]\r\n"
            "Caption=Einstellungen\r\n"
            "OptionsTree.0=Netz\r\n"
            "OptionsTree.1=Verbindung\r\n"
            "OptionsTree.4=Erweitert\r\n"
            "OptionsTree.7=Ansicht\r\n"
            "Notebook.1=Verbindung\r\n"
            "cbxCookies.Caption=Kekse\r\n");
  foundation::LoadLanguageFile(foundation::Utf8ToWide(Path("VT_xx.int")));
  // The table's "Internet" names the node that shows the empty page.
  foundation::UIStrings()[47] = u"Netz";
  Drive([&](TOptionDlg& d) {
    EXPECT_EQ(d.windowTitle(), "Einstellungen");
    EXPECT_EQ(C<QCheckBox>(d, "cbxCookies")->text(), "Kekse");
    EXPECT_EQ(d.CaptionBar()->text(), "Netz - Verbindung");
    EXPECT_EQ(d.Notebook()->currentIndex(), kOptionsConnection);
    // "View" was renamed in the tree only: its page is found all the same.
    QTreeWidgetItem* view = d.OptionsTree()->topLevelItem(1)->child(2);
    ASSERT_EQ(view->text(0), "Ansicht");
    // Selecting from code must update page and caption just as the arrow keys do.
    d.OptionsTree()->setCurrentItem(view);
    EXPECT_EQ(d.Notebook()->currentIndex(), kOptionsView);
    EXPECT_EQ(d.CaptionBar()->text(), "Erweitert - Ansicht");
    d.OptionsTree()->setCurrentItem(d.OptionsTree()->topLevelItem(0));
    EXPECT_EQ(d.Notebook()->currentIndex(), kOptionsEmpty);
    EXPECT_EQ(d.CaptionBar()->text(), "Netz");
  });
  // The language lines and the string table are shared by the whole process, and SetUp reloads
  // only the strings, so the lines must be cleared here or later tests would see the German names.
  foundation::LanguageLines().clear();
  foundation::LoadBuiltinUIStrings();
}

TEST_F(OptionDlgTest, DependentControlsFollowTheBoxesTheyDependOn) {
  // One starting store, an optional user action, and the enabled state expected of the named
  // controls afterwards.
  struct TRule {
    const char* What;
    std::function<void()> Store;
    std::function<void(TOptionDlg&)> Change;
    // Looked up as plain QWidget, so labels can be listed beside edit boxes and buttons.
    std::vector<std::pair<const char*, bool>> Enabled;
  };
  const TRule rules[] = {
      {"no proxy",
       [] { SetDWord("UseProxy", 0); },
       {},
       {{"rbtHTTP", false}, {"edtAddress", false}, {"edtPort", false}, {"cbxNTLM", false}, {"edtPassword", false}}},
      {"proxy on",
       [] { SetDWord("UseProxy", 0); },
       [](TOptionDlg& d) { Click(d, "cbxUseProxy"); },
       {{"rbtHTTP", true}, {"edtAddress", true}, {"cbxNTLM", true}, {"edtUsername", true}, {"edtPassword", true}}},
      {"SOCKS4 has no password",
       [] {
         // The proxy must be on here, or the boxes would be disabled whatever its type and the
         // case would prove nothing.
         SetDWord("UseProxy", 1);
         SetDWord("ProxyType", 1);
       },
       {},
       {{"edtAddress", true}, {"edtUsername", false}, {"edtPassword", false}, {"lblPassword", false}}},
      {"SOCKS5 has one",
       [] {
         SetDWord("UseProxy", 1);
         SetDWord("ProxyType", 3);
       },
       [](TOptionDlg& d) { Click(d, "rbtSOCKS5"); },
       {{"edtUsername", true}, {"edtPassword", true}}},
      {"tray off", [] { SetDWord("RunSysTray", 0); }, {}, {{"cbxXMinButton", false}}},
      {"no automatic check", [] { SetDWord("NVCheckEnabled", 0); }, {}, {{"tbrNVCheck", false}}},
      {"exit not confirmed", [] { SetDWord("ConfirmExit", 0); }, {}, {{"cbxConfirmActD", false}}},
      {"size limits", [] { SetDWord("DefaultMinSize", 3); }, {}, {{"edtMinSize", true}, {"edtMaxSize", false}}},
      {"structure kept", [] { WriteSettingText("DefaultMask", ""); }, {}, {{"edtMask", false}}},
      {"other kinds", [] { WriteSettingText("DefaultOther", "iso"); }, {}, {{"edtOther", true}}},
  };
  for (const TRule& rule : rules) {
    SCOPED_TRACE(rule.What);
    platform::RegDeleteKey(platform::TRegRoot::kCurrentUser, foundation::kSettingsKey);
    rule.Store();
    Drive([&](TOptionDlg& d) {
      if (rule.Change) rule.Change(d);
      // isEnabled does not depend on the control being visible, so its page need not be shown.
      for (const auto& [name, enabled] : rule.Enabled) EXPECT_EQ(C<QWidget>(d, name)->isEnabled(), enabled) << name;
    });
  }
  // Turning the tray off also turns the close button's minimising off.
  SetDWord("RunSysTray", 1);
  // Both values start switched on, so the unchecked box below can only come from the click on the
  // tray box.
  SetDWord("XMinButton", 1);
  Drive([&](TOptionDlg& d) {
    EXPECT_TRUE(C<QCheckBox>(d, "cbxXMinButton")->isChecked());
    Click(d, "cbxRunSysTray");
    EXPECT_FALSE(C<QCheckBox>(d, "cbxXMinButton")->isChecked());
    C<QPushButton>(d, "btnOK")->click();
  });
  // The default 9 tells a stored 0 from a value that was not written.
  EXPECT_EQ(ReadSettingDWord("XMinButton", 9), 0);
}

TEST_F(OptionDlgTest, TypingIntoANumericBoxKeepsIntegersOnly) {
  SetDWord("Channels", 12);
  Drive([&](TOptionDlg& d) {
    QLineEdit* channels = C<QLineEdit>(d, "edtChannels");
    Retype(d, "edtChannels", "4");
    EXPECT_EQ(channels->text(), "4");
    // "4x" goes back to 12, not to the 4 typed a moment ago: typing alone does not move the spin
    // button. That is why Up then gives 13 and not 5.
    QTest::keyClicks(channels, "x");
    // Back to the spin button's value, which the arrows move.
    EXPECT_EQ(channels->text(), "12");
    QTest::keyClick(channels, Qt::Key_Up);
    EXPECT_EQ(channels->text(), "13");
    // The second character is the letter o, so "1o" is refused; nothing is stored for the pause
    // and its box returns to 0.
    Retype(d, "edtPause", "1o");
    EXPECT_EQ(C<QLineEdit>(d, "edtPause")->text(), "0");
    // 900 is a plain integer and may stand in the box; the range is applied only when OK stores
    // it.
    Retype(d, "edtChannels", "900");
    C<QPushButton>(d, "btnOK")->click();
  });
  // Beyond the spin button's range the nearest end is stored.
  EXPECT_EQ(ReadSettingDWord("Channels", 0), 500);
}

TEST_F(OptionDlgTest, FolderBoxesBrowseAndTheFreeSpaceFollowsTheDownloadFolder) {
  // "nowhere", typed further down, is deliberately not among the folders created.
  std::filesystem::create_directories(Path("Down"));
  std::filesystem::create_directories(Path("Pictures"));
  std::filesystem::create_directories(Path("Projects2"));
  WriteSettingText("DDir", Path("Down") + "/");
  // The scripted answers are listed in the order the Browse buttons are clicked: a cancel, then
  // Pictures, then Projects2.
  TPromptAnswer cancel;
  cancel.Accepted = false;
  TPromptAnswer pictures;
  pictures.Files = {Path("Pictures")};
  TPromptAnswer projects;
  projects.Files = {Path("Projects2")};
  Script().Expect(TPromptKind::kFolder, "Select download directory", cancel);
  Script().Expect(TPromptKind::kFolder, "Select download directory", pictures);
  Script().Expect(TPromptKind::kFolder, "Select projects directory", projects);
  // The disk is shared with other tests: its free space moves a little.
  const auto showsFreeSpace = [this](const QLineEdit* box) {
    bool number = false;
    const int64_t shown = box->text().toLongLong(&number);
    // 1048576 bytes make one megabyte, the unit the box shows. Down is measured even after
    // Pictures is chosen; both lie in the same test folder.
    const int64_t now = platform::DiskFreeSpace(Path("Down")) / 1048576;
    return number && std::llabs(shown - now) < 1024;
  };
  Drive([&](TOptionDlg& d) {
    QLineEdit* free = C<QLineEdit>(d, "edtFreeSpace");
    EXPECT_TRUE(showsFreeSpace(free)) << free->text().toStdString();
    // A folder that is not there keeps the figure.
    free->setText(QStringLiteral("7"));
    // The 7 is a marker: any refresh of the figure would overwrite it.
    Retype(d, "edtDDir", QString::fromStdString(Path("nowhere")));
    // Tab takes the focus away and so ends the edit, which gives the dialog its occasion to look
    // the folder up.
    QTest::keyClick(C<QLineEdit>(d, "edtDDir"), Qt::Key_Tab);
    EXPECT_EQ(free->text(), "7");
    Retype(d, "edtDDir", QString::fromStdString(Path("Down")));
    C<QPushButton>(d, "btnBrowseDDir")->click();
    // After a cancelled prompt the box keeps exactly what was typed, still without a separator.
    EXPECT_EQ(C<QLineEdit>(d, "edtDDir")->text().toStdString(), Path("Down"));
    C<QPushButton>(d, "btnBrowseDDir")->click();
    // A folder that was picked gets its closing separator at once, whereas a typed one waits for
    // OK.
    EXPECT_EQ(C<QLineEdit>(d, "edtDDir")->text().toStdString(), Path("Pictures") + "/");
    // Also shows that the marker 7 is gone: choosing an existing folder refreshed the figure.
    EXPECT_TRUE(showsFreeSpace(free)) << free->text().toStdString();
    C<QPushButton>(d, "btnBrowsePDir")->click();
    EXPECT_EQ(C<QLineEdit>(d, "edtPDir")->text().toStdString(), Path("Projects2") + "/");
    // The temporary folder is shown, not chosen.
    EXPECT_FALSE(C<QLineEdit>(d, "edtTempDir")->isEnabled());
    // isVisible is also false for anything on a hidden page; the page with the folder boxes is
    // current here.
    EXPECT_FALSE(C<QPushButton>(d, "btnBrowseTempDir")->isVisible());
    C<QPushButton>(d, "btnOK")->click();
  });
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(ReadSettingText("DDir", ""), Path("Pictures") + "/");
  EXPECT_EQ(ReadSettingText("PDir", ""), Path("Projects2") + "/");
}

TEST_F(OptionDlgTest, CheckNowRunsTheOwnersCheckWhileTheDialogStaysOpen) {
  int checks = 0;
  // Built without Drive, because OnCheckNow has to be set before the dialog is shown.
  auto dialog = MakeForm<TOptionDlg>();
  dialog->OnCheckNow = [&] { ++checks; };
  TOptionDlg& d = *dialog;
  // Capturing locals by reference is fine here: ShowModal returns only after these steps have
  // closed the dialog.
  QTimer::singleShot(0, &d, [&] {
    Click(d, "btnCheckNow");
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(d.isVisible());
    // Nothing else closes the dialog, so without this ShowModal would not return.
    d.SetModalResult(mrCancel);
  });
  d.ShowModal();
}

TEST_F(OptionDlgTest, EveryPageDrawsItsControls) {
  Drive([&](TOptionDlg& d) {
    // Starts at Connection because the empty page has nothing to draw.
    for (int page = kOptionsConnection; page < kOptionsPageCount; ++page) {
      SCOPED_TRACE(page);
      d.Notebook()->setCurrentIndex(page);
      const QImage shot = vt::testing::GrabPng(d, "page" + std::to_string(page));
      QWidget* shown = d.Notebook()->currentWidget();
      // Cuts the page out of the picture of the whole dialog, so that the tree and the buttons
      // cannot make an empty page look filled. Widget positions are used as image pixels one to
      // one.
      const QImage region = shot.copy(QRect(shown->mapTo(&d, QPoint(0, 0)), shown->size()));
      std::set<QRgb> colours;
      int dark = 0;
      // Every second row and column is enough, so about a quarter of the pixels are looked at.
      for (int y = 0; y < region.height(); y += 2) {
        for (int x = 0; x < region.width(); x += 2) {
          const QRgb pixel = region.pixel(x, y);
          // Keeps the upper four bits of red, green and blue, so close shades count as one colour:
          // F3F1FA becomes F0F0F0. Smoothed edges thus add fewer colours.
          colours.insert(pixel & 0xF0F0F0);
          if (qGray(pixel) < 100) ++dark;
        }
      }
      // Text and boxes, not an empty page.
      EXPECT_GT(colours.size(), 4u);
      // Counted among the sampled pixels only, so it stands for roughly 400 dark pixels on the
      // page.
      EXPECT_GT(dark, 100);
    }
  });
}

}  // namespace
}  // namespace vt::ui
