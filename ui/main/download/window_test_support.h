// The fixtures of the main window's tests: TMainFormTest, a main window in
// the test's own home (its temporary folder under the test folder) with a
// program folder of its own; TWindowTest, for the download and
// project-opening tests, adds projects written as the window keeps them: an
// XML file in the projects folder, packed into its archive; and
// DownloadPanelFaults, what is wrong with the download panel's layout.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QLabel>
#include <QRect>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text/encoding.h"
#include "platform/xml_document.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/picture_project.h"
#include "ui/main/main_form.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::testing {

// What is wrong with the download panel's layout, or "" when nothing is:
// the bar must show whole; every control shown must lie inside the panel at
// no less than its least height and clear of every other one; the panel
// and the pages above it fill their splitter.
inline std::string DownloadPanelFaults(const QWidget& panel) {
  std::vector<const QWidget*> controls = {panel.findChild<QWidget*>(QStringLiteral("LogBar")),
                                          panel.findChild<QWidget*>(QStringLiteral("ProjectLog"))};
  const auto* stats = panel.findChild<QWidget*>(QStringLiteral("DownloadControlPanel"));
  if (controls[0] == nullptr || controls[1] == nullptr || stats == nullptr) return "a control is missing";
  for (const QLabel* label : stats->findChildren<QLabel*>()) controls.push_back(label);
  std::string faults;
  const auto name = [](const QWidget* w) { return w->objectName().toStdString(); };
  const auto rect = [&panel](const QWidget* w) { return QRect(w->mapTo(&panel, QPoint(0, 0)), w->size()); };
  if (!controls[0]->isVisibleTo(&panel)) faults += "the bar is hidden; ";
  for (size_t i = 0; i < controls.size(); ++i) {
    const QWidget* a = controls[i];
    if (!a->isVisibleTo(&panel)) continue;
    if (!panel.rect().contains(rect(a))) faults += name(a) + " reaches out of the panel; ";
    if (a->height() < a->minimumSizeHint().height()) {
      faults += name(a) + " squeezed to " + std::to_string(a->height()) + " px; ";
    }
    for (size_t j = i + 1; j < controls.size(); ++j) {
      if (controls[j]->isVisibleTo(&panel) && rect(a).intersects(rect(controls[j]))) {
        faults += name(a) + " overlaps " + name(controls[j]) + "; ";
      }
    }
  }
  // The pages above and the panel share the whole of their splitter.
  if (const auto* splitter = qobject_cast<const QSplitter*>(panel.parentWidget())) {
    const QWidget* pages = splitter->widget(0);
    if (pages->height() < pages->minimumSizeHint().height()) {
      faults += "the pages squeezed to " + std::to_string(pages->height()) + " px; ";
    }
    const int used = pages->height() + splitter->handleWidth() + panel.height();
    if (used != splitter->height()) {
      faults += "the splitter uses " + std::to_string(used) + " of " + std::to_string(splitter->height()) + " px; ";
    }
  }
  return faults;
}

// The seams of a main window without its browser, version check and media
// player, its program folder `programFolder`.
inline vt::ui::TMainFormSeams QuietMainFormSeams(const std::string& programFolder) {
  vt::ui::TMainFormSeams seams;
  seams.ProgramFolder = programFolder;
  seams.CreateBrowser = [] {};
  seams.StartVersionCheck = [] {};
  seams.CreateMediaPlayer = [] {};
  return seams;
}

class TMainFormTest : public TDesktopTest {
 protected:
  using TDesktopTest::TDesktopTest;

  void SetUp() override {
    TDesktopTest::SetUp();
    UseOwnTempFolder();
    std::filesystem::create_directories(Path("prog"));
  }
  void TearDown() override {
    form_.reset();
    TDesktopTest::TearDown();
  }

  vt::ui::TMainFormSeams QuietSeams() const { return QuietMainFormSeams(Path("prog")); }
  // Makes the window with `seams` and shows it (at `geometry` when one is
  // given); returns once it is on the screen.
  vt::ui::TMainForm& Show(vt::ui::TMainFormSeams seams, const QRect& geometry = {}) {
    form_ = vt::ui::MakeForm<vt::ui::TMainForm>(std::move(seams));
    form_->show();
    if (geometry.isValid()) form_->setGeometry(geometry);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    return *form_;
  }
  QAction* Action(const char* name) const { return form_->findChild<QAction*>(QString::fromLatin1(name)); }

  vt::ui::TFormPtr<vt::ui::TMainForm> form_;
};

class TWindowTest : public TMainFormTest {
 protected:
  using TMainFormTest::TMainFormTest;

  void SetUp() override {
    TMainFormTest::SetUp();
    std::filesystem::create_directories(ProjectsFolder());
  }

  // The window as the program makes it: recent projects packed at the end.
  vt::ui::TMainForm& Start(vt::ui::TCommandLine commandLine = {}) {
    vt::ui::TMainFormSeams seams;
    seams.ProgramFolder = Path("prog");
    seams.ZipProject = [](const std::string& archive) { vt::ui::ZipProject(archive, true); };
    seams.CloseFileMap = [this] {
      if (form_ != nullptr && form_->ResultsTables() != nullptr) form_->ResultsTables()->DeactivateDB();
    };
    if (AdjustSeams) AdjustSeams(seams);
    form_ = vt::ui::MakeForm<vt::ui::TMainForm>(std::move(seams), std::move(commandLine));
    return *form_;
  }
  // The window as Start makes it, at `size`, shown; returns once it is on
  // the screen.
  vt::ui::TMainForm& StartShown(QSize size = {1000, 700}) {
    vt::ui::TMainForm& form = Start();
    form.resize(size);
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    return form;
  }
  // The window with the projects `names` as its recent list, shown, the
  // last one opened on the results page.
  vt::ui::TMainForm& StartShownWith(const std::vector<std::string>& names) {
    std::vector<std::string> recent;
    for (const std::string& name : names) recent.push_back(Xml(name));
    StoreRecentList(recent);
    vt::ui::TMainForm& form = StartShown();
    form.ProjectOpener()->OpenAndShow();
    return form;
  }
  void Quit() { form_.reset(); }
  // File > Open, choosing the archive of the project `name`.
  void OpenArchive(const std::string& name) {
    vt::ui::TPromptAnswer answer;
    answer.Files = {Archive(name)};
    Script().Expect(vt::ui::TPromptKind::kOpenFile, "", answer);
    Action("Open1")->trigger();
    EXPECT_TRUE(Script().Verify());
  }

  std::string ProjectsFolder() const { return Path("home") + "/My Projects/"; }
  std::string Xml(const std::string& name) const { return ProjectsFolder() + name + ".xml"; }
  std::string Archive(const std::string& name) const { return ProjectsFolder() + name + ".vtp"; }

  // Writes the project `name` (start URL `url`, files into `folder`) with
  // `elements` set, and packs it into its archive unless `loose`.
  void MakeProject(const std::string& name, const std::string& url, const std::string& folder,
                   const std::map<std::string, std::string>& elements = {}, bool loose = false) {
    platform::TXmlDocument document;
    document.LoadFromMemory(vt::ui::ProjectTemplateText());
    vt::ui::SetProjectElementText(document, "projectname", name);
    vt::ui::SetProjectElementText(document, "projecturl", foundation::Base64Encode(url));
    vt::ui::SetProjectElementText(document, "folder", folder);
    for (const auto& [element, text] : PictureProjectElements()) vt::ui::SetProjectElementText(document, element, text);
    for (const auto& [element, text] : elements) vt::ui::SetProjectElementText(document, element, text);
    WriteFile(Xml(name).substr(Home().size() + 1), document.SaveToMemory());
    if (!loose) vt::ui::ZipProject(Archive(name), true);
  }

  // The recent list in the registry's form.
  static void StoreRecentList(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) text += (text.empty() ? "" : ";") + entry;
    vt::ui::WriteSettingText("RecentList", foundation::Base64Encode(text));
  }

  // The projects of the tree, as the file names of their nodes, in order.
  std::vector<std::string> TreeProjects() const {
    std::vector<std::string> names;
    const QTreeWidgetItem* root = form_->ProjectTree()->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) {
      const std::string path = root->child(i)->text(0).toStdString();
      names.push_back(path.substr(path.rfind('/') + 1));
    }
    return names;
  }
  std::string Selected() const {
    const QTreeWidgetItem* node = form_->ProjectTree()->currentItem();
    if (node == nullptr) return "";
    const std::string path = node->text(0).toStdString();
    return path.substr(path.rfind('/') + 1);
  }
  QString LabelText(const char* name) const {
    const auto* label = form_->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QStringLiteral("<none>");
  }
  std::string XmlElement(const std::string& name, const std::string& element) const {
    platform::TXmlDocument document;
    try {
      document.LoadFromMemory(ReadFile(Xml(name)));
    } catch (const std::exception&) {
      return "<unreadable>";
    }
    return vt::ui::ProjectElementText(document, element).value_or("<missing>");
  }

  // A test's own seams, set before Start.
  std::function<void(vt::ui::TMainFormSeams&)> AdjustSeams;
};

}  // namespace vt::testing
