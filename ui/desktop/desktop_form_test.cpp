/*
 * Drives live forms with synthetic keys and clicks and checks event order, modal results, key
 * preview, close actions and component lookup. The modal tests queue their input on a zero-delay
 * timer before calling ShowModal, because that call returns only once the form has closed. The
 * timer's lambda therefore runs inside the modal loop and has to end by closing the form. What it
 * sees goes into locals captured by reference, which the test checks after the loop.
 */
#include "ui/desktop/desktop_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "tests/support/ui/control_kinds_form.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/form_translator.h"
#include "ui_control_kinds_form.h"

namespace vt::ui {
namespace {

using platform::TComponentKind;
using vt::testing::TControlKindsForm;

// The control-kinds form with every event written to a log.
class TLoggedForm : public TControlKindsForm {
 public:
  // The handlers keep a reference to `log`, so the log must outlive the form: Destroy is written
  // while the form is being freed. OnCreate has to be set here in the constructor, since
  // CreateForm fires it directly afterwards.
  explicit TLoggedForm(std::vector<std::string>& log) {
    OnCreate = [&log] { log.push_back("Create"); };
    OnShow = [&log] { log.push_back("Show"); };
    OnActivate = [&log] { log.push_back("Activate"); };
    OnResize = [&log] { log.push_back("Resize"); };
    OnCloseQuery = [&log](bool&) { log.push_back("CloseQuery"); };
    OnClose = [&log](TCloseAction&) { log.push_back("Close"); };
    OnHide = [&log] { log.push_back("Hide"); };
    OnDestroy = [&log] { log.push_back("Destroy"); };
  }
};

// The events of `log` that are in `wanted`, in order (activation and resize
// may come more than once, as the window system decides).
std::vector<std::string> Only(const std::vector<std::string>& log, std::initializer_list<const char*> wanted) {
  std::vector<std::string> kept;
  for (const std::string& event : log) {
    for (const char* name : wanted) {
      // Only neighbouring repeats are merged. With Show and Activate wanted, the log Show,
      // Activate, Resize, Activate gives Show, Activate; an event that comes back after another
      // wanted one is kept and fails the comparison.
      if (event == name && (kept.empty() || kept.back() != event)) kept.push_back(event);
    }
  }
  return kept;
}

class DesktopFormTest : public vt::testing::TDesktopTest {};

TEST_F(DesktopFormTest, AFormOfEveryControlKindIsDrivenByTheKeyboardWithItsEventsInOrder) {
  std::vector<std::string> log;
  auto form = MakeForm<TLoggedForm>(log);
  Ui::ControlKindsForm& ui = form->Ui();
  std::vector<std::string> focusPath;
  bool checkedByMnemonic = false;
  bool radioByMnemonic = false;
  bool buddyFocused = false;
  QTimer::singleShot(0, [&] {
    // The steps below send keys to QApplication::focusWidget(), which is null until a window of
    // the program is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Forces a size change while the form is visible, so that the log has a Resize to find at the
    // end.
    form->resize(form->width() + 40, form->height() + 20);
    ui.edtName->setFocus();
    QTest::keyClicks(ui.edtName, QStringLiteral("Holiday"));
    // Tab walks the Designer tab order.
    for (int i = 0; i < 3; ++i) {
      // Each Tab goes to whatever holds the focus now, so the walk continues from the last stop:
      // edtName, tbnBrowse, chkSubfolders, rbnFast.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      focusPath.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    // Alt mnemonics: a check box toggles, a radio button is chosen, a
    // label's mnemonic focuses its buddy.
    // (A button's mnemonic clicks it the way a press shows: released a
    // moment later.)
    QTest::keyClick(form.get(), Qt::Key_C, Qt::AltModifier);
    checkedByMnemonic = WaitFor([&] { return ui.chkSubfolders->isChecked(); });
    QTest::keyClick(form.get(), Qt::Key_U, Qt::AltModifier);
    radioByMnemonic = WaitFor([&] { return ui.rbnFull->isChecked(); });
    QTest::keyClick(form.get(), Qt::Key_N, Qt::AltModifier);
    // The Tab walk took the focus away from edtName, so finding it there again shows that the
    // label passed it on.
    buddyFocused = QApplication::focusWidget() == ui.edtName;
    // Enter in the edit presses the default button, OK.
    QTest::keyClick(ui.edtName, Qt::Key_Return);
  });
  const int result = form->ShowModal();
  EXPECT_EQ(result, mrOk);
  // The controls can still be read here because closing hides the form by default and does not
  // free it.
  EXPECT_EQ(ui.edtName->text(), QStringLiteral("Holiday"));
  EXPECT_EQ(focusPath, (std::vector<std::string>{"tbnBrowse", "chkSubfolders", "rbnFast"}));
  EXPECT_TRUE(checkedByMnemonic);
  EXPECT_TRUE(radioByMnemonic);
  EXPECT_TRUE(buddyFocused);
  // Frees the form now, so that Destroy is logged before the comparison. `ui` refers into the form
  // and must not be used after this.
  form.reset();
  EXPECT_EQ(Only(log, {"Create", "Show", "Activate", "CloseQuery", "Close", "Hide", "Destroy"}),
            (std::vector<std::string>{"Create", "Show", "Activate", "CloseQuery", "Close", "Hide", "Destroy"}));
  // Only the presence of Resize is checked, as its number and place depend on the window system.
  EXPECT_NE(std::find(log.begin(), log.end(), "Resize"), log.end());
}

TEST_F(DesktopFormTest, EscapeCancelsAModalFormOnceItsCloseQueryAgrees) {
  auto form = MakeForm<TControlKindsForm>();
  int queries = 0;
  // The first query makes `queries` 1, and 1 > 1 refuses the close; the second makes it 2 and
  // agrees.
  form->OnCloseQuery = [&](bool& canClose) { canClose = ++queries > 1; };
  bool stillOpen = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // A refused Escape must leave the window up and the result back at mrNone. The second Escape
    // then ends the loop with mrCancel.
    stillOpen = form->isVisible() && form->ModalResult() == mrNone;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(queries, 2);
}

TEST_F(DesktopFormTest, AButtonsModalResultEndsTheForm) {
  auto form = MakeForm<TControlKindsForm>();
  QTimer::singleShot(0, [&] { QTest::mouseClick(form->Ui().btnCancel, Qt::LeftButton); });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  // The same form is shown a second time, so this also checks that the mrCancel of the first run
  // does not carry over.
  QTimer::singleShot(0, [&] { form->SetModalResult(mrRetry); });
  EXPECT_EQ(form->ShowModal(), mrRetry);
}

TEST_F(DesktopFormTest, KeyPreviewSeesKeysBeforeTheControlAndMayEatThem) {
  auto form = MakeForm<TControlKindsForm>();
  form->KeyPreview = true;
  std::string seen;
  form->OnKeyDown = [&](int& key, Qt::KeyboardModifiers) {
    // Qt's key codes for letters equal the upper-case ASCII codes, so typing "axb" is recorded as
    // "AXB". The cast suits only such keys.
    seen += static_cast<char>(key);
    if (key == Qt::Key_X) key = 0;
  };
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClicks(form->Ui().edtName, QStringLiteral("axb"));
  EXPECT_EQ(seen, "AXB");
  EXPECT_EQ(form->Ui().edtName->text(), QStringLiteral("ab"));
}

TEST_F(DesktopFormTest, CloseActionsHideMinimiseRefuseOrFree) {
  struct TCase {
    TCloseAction Action;
    bool Visible;
    bool Freed;
  };
  // A minimised window still counts as visible to Qt, hence true for caMinimize. Visible is not
  // checked for caFree, where no form is left to ask.
  for (const TCase& c : {TCase{TCloseAction::caHide, false, false}, TCase{TCloseAction::caNone, true, false},
                         TCase{TCloseAction::caMinimize, true, false}, TCase{TCloseAction::caFree, false, true}}) {
    int destroyed = 0;
    // Held by a raw pointer and not by a TFormPtr, because caFree frees the form itself and an
    // owning pointer would free it again.
    TDesktopForm* raw = CreateForm<TDesktopForm>(QStringLiteral("CloseForm"));
    raw->OnClose = [&](TCloseAction& action) { action = c.Action; };
    raw->OnDestroy = [&] { ++destroyed; };
    // QPointer becomes null when the form is deleted, which makes the freeing visible without
    // touching a dead object.
    QPointer<TDesktopForm> form(raw);
    form->show();
    form->close();
    // No event loop runs here, so a deletion put off with deleteLater is carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.isNull(), c.Freed) << static_cast<int>(c.Action);
    if (form) {
      EXPECT_EQ(form->isVisible(), c.Visible) << static_cast<int>(c.Action);
      form->Free();
    }
    // OnDestroy must have fired exactly once on either path: through caFree, or through the Free()
    // just above.
    EXPECT_EQ(destroyed, 1) << static_cast<int>(c.Action);
  }
}

TEST_F(DesktopFormTest, ComponentsAreFoundByNameWithTheirKinds) {
  auto form = MakeForm<TControlKindsForm>();
  EXPECT_EQ(form->Component<QLineEdit>(QStringLiteral("edtName")), form->Ui().edtName);
  // The name exists but belongs to a line edit; the lookup needs both name and type to match.
  EXPECT_EQ(form->Component<QPushButton>(QStringLiteral("edtName")), nullptr);
  EXPECT_EQ(form->Component(QStringLiteral("nothing")), nullptr);
  // Radio group, bar manager and bar popup menu are kinds ComponentKindOf gives only to objects
  // that name them in the "vtKind" property. The line edit is found by name but has no kind of its
  // own, hence kOther.
  const std::pair<const char*, TComponentKind> cases[] = {
      {"lblName", TComponentKind::kLabel},          {"btnOK", TComponentKind::kButton},
      {"tbnBrowse", TComponentKind::kToolButton},   {"chkSubfolders", TComponentKind::kCheckBox},
      {"rbnFast", TComponentKind::kRadioButton},    {"grpMode", TComponentKind::kRadioGroup},
      {"cbxSpeed", TComponentKind::kComboBox},      {"actOpen", TComponentKind::kMenuItem},
      {"mnuFile", TComponentKind::kMenuItem},       {"actStart", TComponentKind::kBarItem},
      {"pmnFiles", TComponentKind::kBarPopupMenu},  {"bmgBars", TComponentKind::kBarManager},
      {"tshGeneral", TComponentKind::kTabSheet},    {"pgcPages", TComponentKind::kSkinPageControl},
      {"tbsView", TComponentKind::kTabSet},         {"nbkSteps", TComponentKind::kNotebook},
      {"tvwFolders", TComponentKind::kTreeView},    {"lsvFiles", TComponentKind::kListView},
      {"lbxLog", TComponentKind::kListBox},         {"dlgOpen", TComponentKind::kOpenDialog},
      {"dlgFolder", TComponentKind::kFolderDialog}, {"edtName", TComponentKind::kOther},
  };
  for (const auto& [name, kind] : cases) {
    QObject* component = form->Component(QString::fromLatin1(name));
    ASSERT_NE(component, nullptr) << name;
    EXPECT_EQ(ComponentKindOf(component), kind) << name;
  }
}

}  // namespace
}  // namespace vt::ui
