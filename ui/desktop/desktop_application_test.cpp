/*
 * Exercises the application object through real events: where exceptions from slots and timers go,
 * when the main form becomes visible to other code, and how the event hook sees and swallows keys.
 * The tests share the application's hooks and title, so whatever a test sets has to be put back.
 */
#include "ui/desktop/desktop_application.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/desktop_form.h"

namespace vt::ui {
namespace {

class DesktopApplicationTest : public vt::testing::TDesktopTest {
 protected:
  // The hooks capture locals of the test by reference, and those are gone by now, so both are
  // cleared before anything else is torn down.
  void TearDown() override {
    App().SetExceptionHook({});
    App().SetEventHook({});
    TDesktopTest::TearDown();
  }
  static TDesktopApplication& App() { return *TDesktopApplication::Instance(); }
};

TEST_F(DesktopApplicationTest, TitleIsTheProductTitle) {
  EXPECT_EQ(ProductTitle(), "Quorvane Vistrel");
  App().SetTitle("Other");
  EXPECT_EQ(ProductTitle(), "Other");
  App().SetTitle(kProductTitle);
}

TEST_F(DesktopApplicationTest, ExceptionsFromTwoSlotsReachTheHookOnceEachAndTheProgramGoesOn) {
  std::vector<std::string> errors;
  App().SetExceptionHook([&](std::exception_ptr error) { errors.push_back(ExceptionText(error)); });
  auto form = MakeForm<TDesktopForm>(QStringLiteral("ThrowingForm"));
  auto* button = new QPushButton(QStringLiteral("Go"), form.get());
  // A command slot is shielded; the timer's slot is not and is caught by notify().
  QObject::connect(button, &QPushButton::clicked, Shielded([] { throw std::runtime_error("from a click"); }));
  form->show();
  bool later = false;
  // A queued slot runs from the event loop, a click's slot from a mouse event.
  QTimer::singleShot(0, [] { throw std::logic_error("from a timer"); });
  QTest::mouseClick(button, Qt::LeftButton);
  // Waiting for this flag runs the event loop, which is where the throwing timer gets its turn.
  QTimer::singleShot(0, [&] { later = true; });
  EXPECT_TRUE(WaitFor([&] { return later; }));
  // Sorting keeps the check independent of which of the two slots ran first.
  std::sort(errors.begin(), errors.end());
  // The exact list also rules out double reports: Shielded stops the click's exception, so
  // notify() does not see it again.
  EXPECT_EQ(errors, (std::vector<std::string>{"from a click", "from a timer"}));
}

TEST_F(DesktopApplicationTest, WithoutAHookAnExceptionIsLogged) {
  QTimer::singleShot(0, [] { throw std::runtime_error("nobody listens"); });
  bool later = false;
  QTimer::singleShot(0, [&] { later = true; });
  EXPECT_TRUE(WaitFor([&] { return later; }));
  EXPECT_TRUE(Logged("nobody listens"));
}

class TProbeMainForm : public TDesktopForm {
 public:
  TProbeMainForm() : TDesktopForm(QStringLiteral("ProbeMainForm")) {
    SawItselfAsMainForm = TDesktopApplication::Instance()->MainForm() == this;
    // Only stored here. FinishCreate fires it after the whole constructor has returned.
    OnCreate = [this] { CreateSawMainForm = TDesktopApplication::Instance()->MainForm() == this; };
  }
  bool SawItselfAsMainForm = false;
  bool CreateSawMainForm = false;
};

TEST_F(DesktopApplicationTest, TheMainFormIsSetBeforeItsConstructorRuns) {
  EXPECT_EQ(App().MainForm(), nullptr);
  TProbeMainForm* form = App().CreateMainForm<TProbeMainForm>();
  EXPECT_TRUE(form->SawItselfAsMainForm);
  EXPECT_TRUE(form->CreateSawMainForm);
  EXPECT_EQ(App().MainForm(), form);
  // Later forms are not the main form.
  auto other = MakeForm<TDesktopForm>(QStringLiteral("OtherForm"));
  EXPECT_EQ(App().MainForm(), form);
  // No event is being delivered and the form is neither modal nor closing, so Free deletes it at
  // once. A deferred deletion would leave MainForm set at the next check. `form` must not be used
  // after this.
  form->Free();
  EXPECT_EQ(App().MainForm(), nullptr);
}

TEST_F(DesktopApplicationTest, TheEventHookSeesEventsFirstAndMayConsumeThem) {
  auto form = MakeForm<TDesktopForm>(QStringLiteral("HookForm"));
  auto* edit = new QLineEdit(form.get());
  form->show();
  int seen = 0;
  App().SetEventHook([&](QObject* receiver, QEvent* event) {
    // Other receivers and event types pass untouched; key releases, for one, would otherwise add
    // to the count.
    if (receiver != edit || event->type() != QEvent::KeyPress) return false;
    ++seen;
    return static_cast<QKeyEvent*>(event)->key() == Qt::Key_X;
  });
  QTest::keyClicks(edit, QStringLiteral("axb"));
  // All three presses reach the hook, but true is returned for the x alone, so the edit receives
  // only a and b.
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(edit->text(), QStringLiteral("ab"));
}

}  // namespace
}  // namespace vt::ui
