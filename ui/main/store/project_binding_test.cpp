// Building projects from project XML files: the settings each file gives
// (pinned as settings texts of fixture files), the tree node of a file, the
// project of a replaced node, and the events bound on every project.
#include "ui/main/store/project_binding.h"

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/model/engine_locks.h"
#include "engine/model/folders.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "platform/message_loop.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"
#include "ui/main/session_log.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_xml.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;
using engine::TDClass;

constexpr int kProjectIcon = 7;

class ProjectBindingTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    foundation::SetLogFolder(foundation::Utf8ToWide(Home() + "/"));
    CreateSessionLog();
    ResetProjectDocument();
    ResetDownloadSession();
    InstallProjectEventHandlers({});
    root_.Caption = "Default";
    new QTreeWidgetItem(&tree_, {QStringLiteral("Default")});
    binding_ = std::make_unique<TProjectBinding>(tree_, root_, kProjectIcon);
    engine::NextIID = 1;
  }
  void TearDown() override {
    binding_.reset();
    InstallProjectEventHandlers({});
    ResetProjectDocument();
    FreeSessionLog();
    foundation::SetLogFolder(u"");
    TempFolderTest::TearDown();
  }

  // A copy of a fixture in the test's folder.
  std::string Fixture(const std::string& name, const std::string& as = "") {
    const std::string target = Path(as.empty() ? name : as);
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(vt::testing::SourcePath("testdata/ui/projects/" + name), target,
                  fs::copy_options::overwrite_existing);
    return target;
  }
  int ProjectNodes() const { return tree_.topLevelItem(0)->childCount(); }
  static void SetRunning(TDClass& project, bool running) {
    std::lock_guard lock(engine::EngineLocks().ProjectCounter);
    project.Running = running;
  }

  QTreeWidget tree_;
  engine::TDContainer root_;
  std::unique_ptr<TProjectBinding> binding_;
};

TEST(ProjectModeTest, TheThumbnailPatternWinsOverTheFullSizePattern) {
  const std::pair<const char*, int32_t> cases[] = {
      {"", kOrdinaryProject},
      {"*.jpg*", kOrdinaryProject},
      {"*imgres?imgurl=*", kFullSizeSearchProject},
      {"*q=tbn:*", kThumbnailSearchProject},
      {"*imgres?imgurl=*\r\n*q=tbn:*", kThumbnailSearchProject},
      {"*q=tbn:*\r\n*imgres?imgurl=*", kThumbnailSearchProject},
  };
  for (const auto& [patterns, mode] : cases) EXPECT_EQ(ProjectModeOfPatterns(patterns), mode) << patterns;
}

// Each fixture's project as its settings text, with the mode it gives. The
// dumps were reviewed against the settings table line by line; a change
// shows here as a diff. VT_UPDATE_GOLDEN=1 writes them anew.
TEST_F(ProjectBindingTest, FixtureFilesGiveTheirPinnedSettings) {
  const fs::path folder = vt::testing::SourcePath("testdata/ui/projects");
  const bool update = std::getenv("VT_UPDATE_GOLDEN") != nullptr;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".xml") continue;
    const std::string name = entry.path().filename();
    SCOPED_TRACE(name);
    engine::NextIID = 1;
    TDClass* project = binding_->CreateNewProject(Fixture(name, "projects/" + name));
    ASSERT_NE(project, nullptr) << LastPDocError();
    const std::string dump = "ProjectMode=" + std::to_string(DownloadSession().ProjectMode) + "\r\n" +
                             "ImageIndex=" + std::to_string(ImageIndexOfNode(tree_.currentItem())) + "\r\n" +
                             engine::SaveObjectToText(*project);
    fs::path golden = entry.path();
    golden.replace_extension(".dump");
    if (update) {
      std::ofstream(golden, std::ios::binary) << dump;
    } else {
      EXPECT_EQ(dump, ReadFile(golden)) << "golden " << golden;
    }
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

TEST_F(ProjectBindingTest, OneFileTwiceInAnyCaseKeepsOneNodeAndFreesTheIdleProject) {
  const std::string file = Fixture("01-template-defaults.xml", "projects/Cats.xml");
  TDClass* first = binding_->CreateNewProject(file);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->IID, 1);
  EXPECT_EQ(first->Folder, &root_);
  EXPECT_EQ(ProjectOfNode(tree_.currentItem()), first);
  EXPECT_EQ(tree_.currentItem()->text(0).toStdString(), file);

  // The same file by another spelling of its letters.
  std::string upper = file;
  upper.replace(upper.size() - 8, 8, "CATS.XML");
  fs::rename(file, upper);
  TDClass* second = binding_->CreateNewProject(upper);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ProjectNodes(), 1);
  EXPECT_EQ(ProjectOfNode(tree_.currentItem()), second);
  EXPECT_EQ(second->IID, 2);
  EXPECT_EQ(engine::NextIID, 3);
  // The first project was idle: it is gone from the folder that owned it.
  ASSERT_EQ(root_.Children.size(), 1u);
  EXPECT_EQ(root_.Children[0].get(), second);
  EXPECT_EQ(binding_->WaitingToBeFreed(), 0u);
}

TEST_F(ProjectBindingTest, AReplacedRunningProjectIsFreedAfterItsEnd) {
  const std::string file = Fixture("01-template-defaults.xml", "projects/Cats.xml");
  TDClass* running = binding_->CreateNewProject(file);
  ASSERT_NE(running, nullptr);
  SetRunning(*running, true);
  // The window's end handler runs a nested message loop: the project must
  // outlive the handler and the engine's last steps after it.
  bool aliveInHandler = false;
  TProjectEventHandlers handlers;
  handlers.StateChange = [&](TDClass& project, int32_t kind, int32_t) {
    if (kind != 2) return;
    platform::ProcessMessages();
    aliveInHandler = root_.Children.size() == 2 && project.Caption == "Cats";
  };
  InstallProjectEventHandlers(handlers);

  TDClass* replacement = binding_->CreateNewProject(file);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(ProjectNodes(), 1);
  EXPECT_EQ(binding_->WaitingToBeFreed(), 1u);
  EXPECT_EQ(root_.Children.size(), 2u);
  platform::ProcessMessages();
  EXPECT_EQ(root_.Children.size(), 2u);  // still running

  SetRunning(*running, false);
  running->RaiseStateChange(2, 0);
  EXPECT_TRUE(aliveInHandler);
  EXPECT_EQ(root_.Children.size(), 2u);  // not before the end's message
  platform::ProcessMessages();
  EXPECT_EQ(binding_->WaitingToBeFreed(), 0u);
  ASSERT_EQ(root_.Children.size(), 1u);
  EXPECT_EQ(root_.Children[0].get(), replacement);
}

TEST_F(ProjectBindingTest, MissingAndDamagedFilesBuildNothingAndTouchNothing) {
  const std::string file = Fixture("01-template-defaults.xml", "projects/Cats.xml");
  TDClass* existing = binding_->CreateNewProject(file);
  ASSERT_NE(existing, nullptr);

  EXPECT_EQ(binding_->CreateNewProject(Path("projects/Missing.xml")), nullptr);
  EXPECT_FALSE(fs::exists(Path("projects/Missing.xml")));

  // The project's own file damaged on disk: the open project and its node
  // stay, the file stays as it is, and the reason is told.
  const std::string damaged = "<?xml version=\"1.0\"?><project><projectname>Cats</projectname><depth>";
  WriteFile("projects/Cats.xml", damaged);
  DownloadSession().ProjectMode = kFullSizeSearchProject;
  EXPECT_EQ(binding_->CreateNewProject(file), nullptr);
  EXPECT_NE(LastPDocError().find("XML parse error"), std::string::npos) << LastPDocError();
  EXPECT_EQ(ReadFile(file), damaged);
  EXPECT_EQ(ProjectNodes(), 1);
  EXPECT_EQ(ProjectOfNode(tree_.topLevelItem(0)->child(0)), existing);
  EXPECT_EQ(root_.Children.size(), 1u);
  EXPECT_EQ(engine::NextIID, 2);
  EXPECT_EQ(DownloadSession().ProjectMode, kFullSizeSearchProject);
  EXPECT_TRUE(PDoc().DocumentElement().IsNull());
  EXPECT_NE(ReadFile(Path("vt.log")).find("LoadPDocFromFile: Loading XML from" + file + " failed: "),
            std::string::npos);
}

TEST_F(ProjectBindingTest, EveryEventReachesTheInstalledHandlerWithItsProject) {
  TDClass* project = binding_->CreateNewProject(Fixture("01-template-defaults.xml", "projects/Cats.xml"));
  ASSERT_NE(project, nullptr);
  std::vector<std::string> calls;
  auto note = [&calls, project](const std::string& what, TDClass& sender) {
    calls.push_back(what + (&sender == project ? "" : " (another project)"));
  };
  // Installed after the project was built: it still reaches the handlers.
  InstallProjectEventHandlers({
      .StateChange = [&](TDClass& p, int32_t kind, int32_t) { note("state " + std::to_string(kind), p); },
      .MakeLocalFileName =
          [&](TDClass& p, engine::TGetRec&, std::string& name) {
            note("name", p);
            name = "renamed";
          },
      .URLMoveBlocked = [&](TDClass& p, engine::TGetRec&) { note("moved", p); },
      .CollectImageSearchLink = [&](TDClass& p, engine::TGetRec&, const std::string& link) { note("link " + link, p); },
      .ImageSearchHeaders = [&](TDClass& p, engine::TGetRec&, const std::string&) { note("headers", p); },
  });
  engine::TGetRec record;
  std::string name = "chosen";
  project->OnStateChange(*project, 1, 0);
  project->OnMakeFileName(*project, record, name);
  project->OnURLMoved(record);
  project->OnLinkFound(record, "http://example.com/a.jpg");
  project->OnHeaders(record, "HTTP/1.1 200 OK");
  EXPECT_EQ(name, "renamed");
  EXPECT_EQ(calls, (std::vector<std::string>{"state 1", "name", "moved", "link http://example.com/a.jpg", "headers"}));
  // Without handlers the events do nothing.
  InstallProjectEventHandlers({});
  project->OnMakeFileName(*project, record, name);
  project->OnLinkFound(record, "x");
  EXPECT_EQ(name, "renamed");
  EXPECT_EQ(calls.size(), 5u);
}

}  // namespace
}  // namespace vt::ui
