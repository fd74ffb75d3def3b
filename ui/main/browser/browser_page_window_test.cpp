// The browser page in the main window as the program makes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <string>

#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "tests/support/access_log.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_paths.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/browser/browser_fixture.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_open.h"

namespace vt::ui {
namespace {

// Serves a small site from nginx for each test. The page's only picture is asked for as /pic.png,
// so whether the browser fetches pictures can be read from the server's access log.
class BrowserPageWindowTest : public testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // QImage::save makes no folders, so this one has to exist before the picture is written.
    std::filesystem::create_directories(Path("site"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.save(QString::fromStdString(Path("site/pic.png")));
    WriteFile("site/pictures.html", testing::HtmlPage("Pictures here", "<img src=\"/pic.png\">"));
    // The types block gives .html and .png their content types, so the page is sent as HTML and
    // the picture as PNG. A failed start ends the set-up here, and gtest then skips the test body.
    ASSERT_TRUE(nginx_.Start(Path("site"), "    types { text/html html; image/png png; }\n"));
  }

  // Loads `path` by typing its address and Enter, as the user does.
  bool TypeAndEnter(TMainForm& form, const std::string& path) {
    TBrowserPagePanel& page = *form.BrowserPage();
    std::string done;
    page.Browser()->OnDocumentComplete = [&](const std::string& url) {
      // The default handler runs before `done` is set, so the page's own reaction to the load is
      // over when the wait below ends.
      page.DefaultDocumentComplete(url);
      done = url;
    };
    page.AddressBox()->setEditText(QString::fromStdString(nginx_.Url(path)));
    QTest::keyClick(page.AddressBox()->lineEdit(), Qt::Key_Return);
    // Only a completion with exactly the typed address ends the wait; one for another page leaves
    // it running.
    return WaitFor([&] { return done == nginx_.Url(path); });
  }

  testing::TNginxServer nginx_;
};

// The window's caption follows the page, and "ShowPictures" decides whether
// the page's pictures are asked of the server.
TEST_F(BrowserPageWindowTest, ThePageLoadsWithItsCaptionAndThePictureSetting) {
  for (uint32_t show : {0u, 1u}) {
    SCOPED_TRACE(show);
    // Written before Start, so the window of this pass is made under the new value; Quit at the
    // end of the pass makes room for the next window.
    WriteSettingDWord("ShowPictures", show);
    TMainForm& form = Start();
    ASSERT_NE(form.BrowserPage()->Browser(), nullptr);
    EXPECT_EQ(form.BrowserPage()->Browser()->DownloadControl(),
              show == 1 ? kDownloadControlImages : kDownloadControlNoImages);
    // The same log grows through both passes. Its length before the load is the starting point for
    // Requests below, which keeps earlier requests out of this pass's result.
    const size_t before = testing::TextLines(ReadFile(nginx_.ConfigFolder() + "/access.log")).size();
    ASSERT_TRUE(TypeAndEnter(form, "/pictures.html"));
    EXPECT_EQ(form.windowTitle().toStdString(), "Pictures here - " + ProductTitle());
    bool picture = false;
    for (const testing::TLogged& request : testing::Requests(ReadFile(nginx_.ConfigFolder() + "/access.log"), before)) {
      picture = picture || request.path == "/pic.png";
    }
    // Checked both ways: with 0 the picture must not be asked for, with 1 it must be.
    EXPECT_EQ(picture, show == 1);
    Quit();
  }
}

TEST_F(BrowserPageWindowTest, F1OpensTheContentsPage) {
  const std::string contents = testing::SourcePath("resources/help/index.html");
  TDesktopApplication::Instance()->SetHelpFile(contents);
  TMainForm& form = Start();
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // The script has to expect the opening of the help file before the key is pressed, because the
  // key press is what sets it off.
  Script().Expect(TPromptKind::kShellOpen, contents);
  QTest::keyClick(&form, Qt::Key_F1);
  EXPECT_TRUE(Script().Verify());
  // The help file belongs to the application object and not to this form, so it is cleared by
  // hand.
  TDesktopApplication::Instance()->SetHelpFile("");
}

// "Copy settings to clipboard" puts the selected project's settings there,
// and nothing (the clipboard kept) with no project selected.
TEST_F(BrowserPageWindowTest, CopySettingsPutsTheSelectedProjectOnTheClipboard) {
  MakeProject("Cats", "http://127.0.0.1:1/cats/", Path("dl"));
  StoreRecentList({Xml("Cats")});
  TMainForm& form = Start();
  QMenu menu;
  QAction* copy = form.BrowserPage()->AddCopySettingsItem(menu, "CopySettings1");
  // A known text makes "nothing was copied" visible: had the action written anything, even an
  // empty text, "kept" would be gone.
  QApplication::clipboard()->setText(QStringLiteral("kept"));
  form.ProjectTree()->setCurrentItem(nullptr);
  copy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));

  form.ProjectOpener()->OpenAndShow();
  engine::TDClass* project = ProjectOfNode(form.ProjectTree()->currentItem());
  ASSERT_NE(project, nullptr);
  copy->trigger();
  const std::string text = QApplication::clipboard()->text().toStdString();
  EXPECT_EQ(text, engine::SaveObjectToText(*project));
  // Two empty texts would also be equal above, so the project's name must be found in the copied
  // one.
  EXPECT_NE(text.find("Cats"), std::string::npos) << text;
}

}  // namespace
}  // namespace vt::ui
