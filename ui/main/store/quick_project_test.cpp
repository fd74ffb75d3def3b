// The quick project: its name from the address, and Quick Download in the
// real main window over pages on nginx, down to the files that arrive.
#include "ui/main/store/quick_project.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <map>
#include <string>

#include "engine/model/project.h"
#include "foundation/text/encoding.h"
#include "tests/support/nginx_server.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/browser_panel.h"
#include "ui/main/browser/page_switch.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_commands.h"
#include "ui/main/store/project_names.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// A crawl on a loaded machine: many times what it needs when idle.
constexpr int kCrawlMs = 240000;

TEST(QuickProjectNameTest, TheNameIsTheAddressAfterItsSlashesMadeSafe) {
  // Longer than the name limit: "site_" takes 5 bytes of it, so kMaxProjectNameLength - 5 letters
  // remain.
  const std::string longPath(300, 'a');
  struct {
    std::string address, name;
  } cases[] = {
      {"http://site/gallery/", "site_gallery"},
      {"https://site/gallery/", "site_gallery"},
      {"ftp://site/gallery/", "site_gallery"},
      {"HTTP://Site/Gallery/", "Site_Gallery"},
      {"site/gallery", "site_gallery"},
      {"http://user:pw@site:8080/a?b=c|d", "user_pw_site_8080_a_b=c_d"},
      // Only one trailing "_" goes.
      {"http://site//", "site_"},
      {"http://", ""},
      {"", ""},
      {"   ", ""},
      // Never the folder itself or its parent, never a separator.
      {"http://..", "_"},
      {"http://../", "__"},
      {"http://./", "_"},
      {"http://a/../../etc/passwd", "a_.._.._etc_passwd"},
      {std::string("http://a\0b/", 11), "a_b"},
      {"http://site/" + longPath, "site_" + std::string(kMaxProjectNameLength - 5, 'a')},
      // A cut never splits a character.
      {"http://" + std::string(199, 'x') + "\xC3\xA9z", std::string(199, 'x')},
  };
  // In the last row the two-byte character fills bytes 199 and 200. A cut at 200 would land on its
  // second byte, so CutUtf8 steps back to 199 and drops the character whole.
  for (const auto& c : cases) EXPECT_EQ(QuickProjectName(c.address), c.name) << c.address;
}

// "about:blank" and the placeholder would both give a name that isn't empty, so QuickAddressUsable
// has to compare them itself. The capital spelling passes only because the address is lowered
// first.
TEST(QuickProjectNameTest, OnlyAnAddressWithANameMakesAProject) {
  const std::string placeholder = "Type URL of the site to download media from it";
  struct {
    std::string address;
    bool usable;
  } cases[] = {
      {"http://site/", true}, {"site", true},         {"", false},          {"http://", false}, {"https://", false},
      {"about:blank", false}, {"ABOUT:BLANK", false}, {placeholder, false},
  };
  for (const auto& c : cases) EXPECT_EQ(QuickAddressUsable(c.address, placeholder), c.usable) << c.address;
}

// A picture of random pixels: well above the quick project's 1 KB minimum.
void WriteNoisePicture(const std::string& path) {
  // 64 x 64 pixels with three random colour bytes each make 12288 bytes that PNG can hardly
  // compress, so the saved file stays well over the minimum.
  QImage image(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, QRandomGenerator::global()->generate());
  }
  // A fatal assertion leaves only this helper, which has to return void for it. The caller goes on
  // after a failure.
  ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

// Serves a small site from the test's own folder and drives the real window over it. A test calls
// StartWithBrowser first, as Load and Tick work on the window it shows.
class QuickProjectWindowTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // One folder for each page: the folder is part of the address and so of the project name,
    // which keeps the projects apart although their files are named alike.
    for (const char* page : {"one", "two", "three", "four", "five"}) {
      const std::string folder = std::string("site/") + page;
      fs::create_directories(Path(folder));
      WriteNoisePicture(Path(folder + "/a.png"));
      // 4 KB, above the 1 KB minimum. Its extension is in kProgramTypes, so it is taken only when
      // programs are ticked.
      WriteFile(folder + "/setup.zip", std::string(4096, 'z'));
      WriteFile(folder + "/pics.html",
                "<html><head><title>Pictures</title></head><body><img src=\"a.png\">"
                "<a href=\"setup.zip\">setup</a></body></html>");
    }
    // A page of many pictures that come slowly, so that its project runs
    // for a while.
    fs::create_directories(Path("site/slow"));
    std::string pictures;
    for (int i = 0; i < 20; ++i) {
      WriteNoisePicture(Path("site/slow/p" + std::to_string(i) + ".png"));
      pictures += "<img src=\"p" + std::to_string(i) + ".png\">";
    }
    WriteFile("site/slow/pics.html", "<html><body>" + pictures + "</body></html>");
    // The rate limit covers only the pictures under /slow/. At 1 KB a second, a picture of some 12
    // KB takes about ten seconds, while the page itself and the other folders come at full speed.
    ASSERT_TRUE(server_.Start(Path("site"),
                              "    types { text/html html; image/png png; application/zip zip; }\n"
                              "    location ~ ^/slow/.*\\.png$ { limit_rate 1k; }\n"));
    // The trailing separator is needed: FillQuickTemplate joins folder and name as they are, and
    // without it "dl" and "site" would give "dlsite.images/".
    WriteSettingText("DDir", Path("dl") + "/");
    // No note at the end of a download.
    WriteSettingDWord("ConfirmHideDPanel", 0);
  }

  // Sets browser_, which is null before this. The check is a non-fatal one because a fatal
  // assertion can't be used in a function that returns a value.
  TMainForm& StartWithBrowser() {
    TMainForm& form = StartShown();
    browser_ = form.BrowserPage()->Browser();
    EXPECT_NE(browser_, nullptr);
    return form;
  }
  void Load(const std::string& url) { EXPECT_TRUE(LoadPage(browser_, url)) << url; }
  // Sets all six boxes, so kinds left out are unticked: Tick({.Programs = true}) after
  // Tick({.Images = true}) leaves programs alone ticked.
  void Tick(const TQuickKinds& kinds) {
    TBrowserPnl& panel = *form_->BrowserPanel();
    panel.cbxImages()->setChecked(kinds.Images);
    panel.cbxFlash()->setChecked(kinds.Flash);
    panel.cbxAudio()->setChecked(kinds.Audio);
    panel.cbxPrgs()->setChecked(kinds.Programs);
    panel.cbxVideo()->setChecked(kinds.Video);
    panel.cbxDocs()->setChecked(kinds.Documents);
  }
  // The project name of a page of the site.
  std::string NameOf(const std::string& page) const {
    return "127.0.0.1_" + std::to_string(server_.Port()) + "_" + page + "_pics.html";
  }
  bool Ended() const {
    return form_->DownloadControl()->StatusLabel()->text().endsWith(QStringLiteral("Download complete"));
  }
  // A snapshot of the projects folder, names with contents. Comparing two of them finds a file
  // added, removed or changed; subfolders are not walked.
  std::map<std::string, std::string> ProjectFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(ProjectsFolder())) {
      files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
  }

  vt::testing::TNginxServer server_;
  // Not owned: it belongs to the window and must not be used after the window is gone.
  TWebBrowser* browser_ = nullptr;
};

// The cases share one window and run one after another, each on its own page. Pictures alone stop
// at a maxsize of 1500, but with programs ticked too the limit is 100000. With no file group
// ticked, FillQuickTemplate passes an empty list and the project holds ",".
TEST_F(QuickProjectWindowTest, TheTickedKindsMakeTheProjectThatStartsAtOnce) {
  struct {
    const char* page;
    TQuickKinds kinds;
    std::map<std::string, std::string> elements;
    // Of the page's picture and program, what arrives.
    bool picture, program;
  } cases[] = {
      {"one",
       {.Images = true},
       {{"graphics", "1"},
        {"video", "0"},
        {"audio", "0"},
        {"other", ","},
        {"minsize", "1"},
        {"maxsize", "1500"},
        {"depth", "10000"},
        {"followlinks", "1"},
        {"mask", "<filename>"}},
       true,
       false},
      {"two",
       {.Images = true, .Programs = true},
       {{"graphics", "1"}, {"other", "exe,rar,zip,cab,jar,com,arj,7z,"}, {"minsize", "1"}, {"maxsize", "100000"}},
       true,
       true},
      // Video's limits win over audio's; documents' over both.
      {"three", {.Audio = true, .Video = true}, {{"video", "1"}, {"audio", "1"}, {"maxsize", "10000"}}, false, false},
      {"four",
       {.Flash = true, .Documents = true},
       {{"other", "swf,flv,doc,wri,xls,ppt,txt,rtf,pdf,odt,odp,"}, {"minsize", "1"}, {"maxsize", "5000"}},
       false,
       false},
      // Nothing ticked: the button waits, the command still makes and
      // starts the project.
      {"five",
       {},
       {{"graphics", "0"}, {"video", "0"}, {"audio", "0"}, {"other", ","}, {"minsize", "0"}, {"maxsize", "0"}},
       false,
       false},
  };
  TMainForm& form = StartWithBrowser();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string url = server_.Url(std::string("/") + c.page + "/pics.html");
    Load(url);
    ASSERT_TRUE(form.BrowserPanel()->isVisible());
    Tick(c.kinds);
    if (c.kinds.Any()) {
      ASSERT_TRUE(form.BrowserPanel()->btnQDown()->isEnabled());
      QTest::mouseClick(form.BrowserPanel()->btnQDown(), Qt::LeftButton);
    } else {
      ASSERT_FALSE(form.BrowserPanel()->btnQDown()->isEnabled());
      form.ProjectCommands()->btnAllClick();
    }
    // The checks from here to the wait look at what the click left behind at once, before the
    // download has ended.
    const std::string name = NameOf(c.page);
    EXPECT_EQ(XmlElement(name, "projectname"), name);
    // FillQuickTemplate stores the address in Base64, so it is decoded before comparing.
    EXPECT_EQ(foundation::Base64Decode(XmlElement(name, "projecturl")), url);
    EXPECT_EQ(XmlElement(name, "folder"), Path("dl") + "/" + name + ".images/");
    // Only the elements a case names are compared; the others are not checked.
    for (const auto& [element, text] : c.elements) EXPECT_EQ(XmlElement(name, element), text) << element;
    EXPECT_TRUE(fs::exists(Archive(name)));
    EXPECT_EQ(Selected(), name + ".xml");
    EXPECT_EQ(form.RecentProjectList().back(), Xml(name));
    // In the settings at once, as the Wizard's projects are: a crash before
    // the window closes does not lose it.
    EXPECT_TRUE(foundation::Base64Decode(ReadSettingText("RecentList", "")).ends_with(Xml(name)));
    EXPECT_FALSE(form.BrowserPanel()->isVisible());
    EXPECT_EQ(form.Pages()->currentIndex(), 1);
    // The files can be judged only after the crawl: a missing one would otherwise just be late.
    ASSERT_TRUE(WaitFor([this] { return Ended(); }, kCrawlMs))
        << form.DownloadControl()->StatusLabel()->text().toStdString();
    const std::string saved = Path("dl") + "/" + name + ".images/";
    EXPECT_EQ(fs::exists(saved + "a.png"), c.picture);
    EXPECT_EQ(fs::exists(saved + "setup.zip"), c.program);
    // The download moved the window to another page; the next case needs the browser and its panel
    // visible again.
    form.PageSwitch()->tbnBrowserClick();
  }
  EXPECT_TRUE(Script().Verify());
}

TEST_F(QuickProjectWindowTest, AnAddressWithoutANameIsRefusedAndNothingIsWritten) {
  TMainForm& form = StartWithBrowser();
  Load(server_.Url("/one/pics.html"));
  Tick({.Images = true});
  ASSERT_TRUE(form.BrowserPanel()->btnQDown()->isEnabled());
  // Taken before the loop, so every refusal is measured against the same untouched state.
  const std::map<std::string, std::string> before = ProjectFiles();
  for (const std::string& address :
       {std::string(), std::string("http://"), std::string("about:blank"), std::string(kAddressPlaceholder)}) {
    SCOPED_TRACE(address);
    // Only the box's text changes and the loaded page stays, so the refusal must come from the
    // text.
    form.BrowserPage()->AddressBox()->setEditText(QString::fromStdString(address));
    EXPECT_FALSE(form.BrowserPanel()->btnQDown()->isEnabled());
    // The answer is set up before the click, because the message appears while btnAllClick runs.
    Script().ExpectMessage("no page address", IDOK);
    form.ProjectCommands()->btnAllClick();
    EXPECT_TRUE(Script().Verify());
    EXPECT_EQ(ProjectFiles(), before);
    EXPECT_FALSE(fs::exists(ProjectsFolder() + ".xml"));
  }
  // An address typed again wakes the button.
  form.BrowserPage()->AddressBox()->setEditText(QString::fromStdString(server_.Url("/one/pics.html")));
  EXPECT_TRUE(form.BrowserPanel()->btnQDown()->isEnabled());
}

TEST_F(QuickProjectWindowTest, AnExistingProjectIsReplacedOnlyWhenTheUserSaysSo) {
  TMainForm& form = StartWithBrowser();
  const std::string url = server_.Url("/one/pics.html");
  const std::string name = NameOf("one");
  Load(url);
  Tick({.Images = true});
  form.ProjectCommands()->btnAllClick();
  ASSERT_TRUE(WaitFor([this] { return Ended(); }, kCrawlMs));
  form.PageSwitch()->tbnBrowserClick();
  Load(url);
  const std::map<std::string, std::string> before = ProjectFiles();
  const std::string status = form.DownloadControl()->StatusLabel()->text().toStdString();

  // Other kinds than the first time, so the project's XML tells which of the two was kept: "other"
  // is "," for pictures and the program list for programs.
  Tick({.Programs = true});
  Script().ExpectMessage("owerwrite Project named " + name + "?", IDNO);
  form.ProjectCommands()->btnAllClick();
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(ProjectFiles(), before);
  EXPECT_EQ(form.Pages()->currentIndex(), 0);
  EXPECT_EQ(XmlElement(name, "other"), ",");

  Script().ExpectMessage("owerwrite Project named " + name + "?", IDYES);
  form.ProjectCommands()->btnAllClick();
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(XmlElement(name, "other"), "exe,rar,zip,cab,jar,com,arj,7z,");
  // Pictures were on in the replaced project. A 0 here shows that the new kinds replace the old
  // ones and are not added to them.
  EXPECT_EQ(XmlElement(name, "graphics"), "0");
  EXPECT_EQ(form.Pages()->currentIndex(), 1);
  ASSERT_TRUE(WaitFor([this] { return Ended(); }, kCrawlMs));
  EXPECT_TRUE(fs::exists(Path("dl") + "/" + name + ".images/setup.zip"));
  // One entry for the project.
  EXPECT_EQ(std::count(form.RecentProjectList().begin(), form.RecentProjectList().end(), Xml(name)), 1);
}

TEST_F(QuickProjectWindowTest, AProjectOfTheNameInAnotherCaseIsTheOneReplaced) {
  const std::string upper = "127.0.0.1_" + std::to_string(server_.Port()) + "_ONE_pics.html";
  // Made before the window starts, with an address and folder of its own, so what the replacement
  // changes can be told from what was there.
  MakeProject(upper, "http://127.0.0.1:1/", Path("dl/old"));
  TMainForm& form = StartWithBrowser();
  form.BrowserPage()->AddressBox()->setEditText(QString::fromStdString(server_.Url("/one/pics.html")));
  Tick({.Images = true});
  Script().ExpectMessage("owerwrite Project named " + upper + "?", IDYES);
  form.ProjectCommands()->btnAllClick();
  EXPECT_TRUE(Script().Verify());
  ASSERT_TRUE(WaitFor([this] { return Ended(); }, kCrawlMs));
  // One spelling of every file: the existing one.
  for (const auto& [file, content] : ProjectFiles()) {
    EXPECT_EQ(file.substr(0, upper.size()), upper) << file;
  }
  EXPECT_EQ(XmlElement(upper, "projectname"), upper);
  EXPECT_EQ(XmlElement(upper, "graphics"), "1");
  EXPECT_EQ(Selected(), upper + ".xml");
  // The download folder follows the existing spelling too, and the new project no longer saves
  // into "dl/old".
  EXPECT_TRUE(fs::exists(Path("dl") + "/" + upper + ".images/a.png"));
}

TEST_F(QuickProjectWindowTest, ADownloadingProjectIsNeitherMadeAnewNorRenamed) {
  TMainForm& form = StartWithBrowser();
  const std::string name = "127.0.0.1_" + std::to_string(server_.Port()) + "_slow_pics.html";
  form.BrowserPage()->AddressBox()->setEditText(QString::fromStdString(server_.Url("/slow/pics.html")));
  Tick({.Images = true});
  form.ProjectCommands()->btnAllClick();
  // Kept for the whole test: the same pointer later shows that the project object was not
  // replaced, and tells when its download has stopped.
  engine::TDClass* project = ProjectOfNode(form.ProjectTree()->currentItem());
  ASSERT_NE(project, nullptr);
  ASSERT_TRUE(ProjectRunning(*project));
  const std::string xml = ReadFile(Xml(name));

  // Quick Download on the same page again: refused before any question.
  form.PageSwitch()->tbnBrowserClick();
  Tick({.Programs = true});
  Script().ExpectMessage("downloads now", IDOK);
  form.ProjectCommands()->btnAllClick();
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(ReadFile(Xml(name)), xml);
  EXPECT_EQ(ProjectOfNode(form.ProjectTree()->currentItem()), project);

  // A new name in its properties: refused, and the form shows again.
  form.PageSwitch()->tbnResultsClick();
  TPromptAnswer rename;
  rename.Fill = [](TDesktopForm& dialog) {
    auto& wizard = dynamic_cast<TWizardForm&>(dialog);
    wizard.edtName()->setText(QStringLiteral("Other"));
    wizard.btnOkClick();
  };
  // Expectations are listed in the order the prompts come: the form, the refusal, the form again.
  // Properties2Click meets all three before it returns.
  Script().Expect(TPromptKind::kDialog, "TWizardForm", rename);
  Script().ExpectMessage("cannot be renamed while it downloads", IDOK);
  TPromptAnswer cancel;
  cancel.Fill = [](TDesktopForm& dialog) {
    // The second form still holds the refused name, so the user's typing is not lost.
    EXPECT_EQ(dynamic_cast<TWizardForm&>(dialog).edtName()->text(), QStringLiteral("Other"));
  };
  Script().Expect(TPromptKind::kDialog, "TWizardForm", cancel);
  form.ProjectCommands()->Properties2Click();
  EXPECT_TRUE(Script().Verify());
  EXPECT_TRUE(fs::exists(Archive(name)));
  EXPECT_FALSE(fs::exists(Archive("Other")));
  EXPECT_FALSE(fs::exists(Xml("Other")));
  EXPECT_EQ(ReadFile(Xml(name)), xml);
  EXPECT_EQ(Selected(), name + ".xml");

  // The slow pictures would keep the project running, so it is stopped and waited for before the
  // fixture is taken down.
  form.DownloadControl()->tbnStopDClick();
  EXPECT_TRUE(WaitFor([project] { return !ProjectRunning(*project); }, kCrawlMs));
}

}  // namespace
}  // namespace vt::ui
