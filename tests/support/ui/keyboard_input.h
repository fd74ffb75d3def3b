// Keys as a person types them: into the widget that has the focus, and
// modal dialogs answered by driving them from inside their own loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/scripted_prompt.h"
#include "ui/dialogs/wizard/wizard_form.h"

namespace vt::testing {

// Keys go where the user's keys go.
inline void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClick(focused, key, modifiers);
}
inline void Type(const QString& text) {
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClicks(focused, text);
}
// Tab until `target` has the focus (at most a page's worth of controls).
inline void TabTo(QWidget* target) {
  ASSERT_NE(target, nullptr);
  for (int i = 0; i < 20 && QApplication::focusWidget() != target; ++i) Key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), target) << target->objectName().toStdString();
}

// The wizard is answered by `drive`, run inside its modal loop once it is
// the active window; one the drive leaves open is cancelled.
inline void ExpectWizardIn(vt::ui::TScriptedPrompt& script, std::function<void(vt::ui::TWizardForm&)> drive) {
  vt::ui::TPromptAnswer answer;
  answer.Fill = [drive](vt::ui::TDesktopForm& form) {
    auto& wizard = dynamic_cast<vt::ui::TWizardForm&>(form);
    QTimer::singleShot(0, &wizard, [&wizard, drive] {
      // Keys reach the active window only. The wait is for the wizard
      // itself: Qt counts a dialog active while the window it belongs to has
      // the focus (QTest::qWaitForWindowActive would pass at once over an
      // active main window, before the wizard is even on the screen).
      wizard.activateWindow();
      const bool active = QTest::qWaitFor([&wizard] { return QApplication::activeWindow() == &wizard; }, 30000);
      EXPECT_TRUE(active) << "the wizard never became the active window";
      if (active) drive(wizard);
      if (wizard.isVisible()) wizard.SetModalResult(vt::ui::mrCancel);
    });
    wizard.ShowModal();
  };
  script.Expect(vt::ui::TPromptKind::kDialog, "TWizardForm", answer);
}

}  // namespace vt::testing
