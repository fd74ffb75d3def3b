// Test support: a project with its saved files and file map opened in a
// real main window; and the small project "P" so opened, for the tests of
// the results' commands that change files: a folder x holding an 800 by 600
// picture, a file and a subfolder with a picture, and a picture beside x,
// each with its file map row.
#pragma once

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/desktop/loop_bridge.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/results/results_fixture.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/store/results_tables.h"

namespace vt::testing {

using vt::ui::TMainForm;
using vt::ui::TMapNode;
using vt::ui::TPromptAnswer;
using vt::ui::TPromptKind;
using vt::ui::TResultsPage;
using vt::ui::TResultsTables;
using vt::ui::TResultsTree;
namespace fs = std::filesystem;

// A window test whose project has saved files.
class TProjectFilesTest : public TWindowTest {
 protected:
  // Stores files_ as the file map of the project `name` (written loose),
  // packs the project, starts the window and opens the archive through
  // File > Open.
  TMainForm& OpenWithFiles(const std::string& name) {
    fs::create_directories(Path("fixture-tmp"));
    vt::testing::StoreFixtureRows(Path("fixture-tmp") + "/", ProjectsFolder(), name, files_);
    vt::ui::ZipProject(Archive(name), true);
    TMainForm& form = Start();
    OpenArchive(name);
    return form;
  }

  TFixtureFiles files_;
};

// The project "P": a picture folder x with a subfolder, a file beside it.
class TSmallProjectTest : public TProjectFilesTest {
 protected:
  TMainForm& OpenProject() {
    MakeProject("P", "http://127.0.0.1:1/", Path("dl"), {}, true);
    files_.DownloadFolder = Path("dl") + "/";
    const auto picture = [this](const std::string& relative, QSize size) {
      const std::string path = Path("dl/" + relative);
      vt::testing::WriteFixturePicture(path, Qt::red, size, "JPEG");
      files_.Pictures.push_back({path, Qt::red, size});
    };
    picture("x/a.jpg", {800, 600});
    picture("x/sub/c.jpg", {20, 10});
    picture("other.jpg", {30, 20});
    files_.OtherFiles.push_back(Path("dl/x/d.bin"));
    vt::testing::WriteFixtureFile(files_.OtherFiles.back(), "data");
    return OpenWithFiles("P");
  }

  TResultsPage& Page() const { return *form_->ResultsPage(); }
  TResultsTree& Tree() const { return Page().Tree(); }
  TResultsTables& Tables() const { return *form_->ResultsTables(); }
  TMapNode* NodeOf(const std::string& relative) const {
    return Tree().NodeAt(TResultsTree::FindMapNodeIndex(Page().ProjectMap(), Path("dl/" + relative)));
  }
  void Select(TMapNode* node) {
    ASSERT_NE(node, nullptr);
    Page().ProjectMap()->setCurrentItem(node);
    Tree().FlushChange();
  }
  // F2 in the tree on `node`, answering the name prompt with `name`.
  // `refusal`: the message expected about it.
  void RenameByKey(TMapNode* node, const std::string& prompt, const std::string& name, const char* refusal = nullptr) {
    Select(node);
    TPromptAnswer answer;
    answer.Text = name;
    Script().Expect(TPromptKind::kInput, prompt, answer);
    if (refusal != nullptr) Script().ExpectMessage(refusal, vt::ui::IDOK);
    QTest::keyClick(Page().ProjectMap(), Qt::Key_F2);
  }
  // Runs what Qt and the platform loop have queued (posted messages too).
  static void Settle() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      if (vt::ui::TLoopBridge* bridge = vt::ui::TLoopBridge::Current()) bridge->DispatchNow();
    }
  }

  // Everything a rename changes: the download folder's entries, every node
  // (caption and folder), the plain list, the file map's paths and the path
  // cache's answers for the folders.
  std::vector<std::string> State() {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(Path("dl"))) {
      lines.push_back("disk " + entry.path().string());
    }
    std::sort(lines.begin(), lines.end());
    for (QTreeWidgetItemIterator it(Page().ProjectMap()); *it != nullptr; ++it) {
      const auto* node = static_cast<const TMapNode*>(*it);
      lines.push_back("node " + node->Caption() + "|" + node->Folder());
    }
    for (int i = 0; i < Page().PlainList()->count(); ++i) {
      lines.push_back("item " + Page().PlainList()->item(i)->text().toStdString());
    }
    for (const std::string& path : Tables().FileMapPaths()) lines.push_back("row " + path);
    for (const char* folder : {"dl/", "dl/x/", "dl/x/sub/"}) {
      lines.push_back(std::string("cache ") + folder + " " + std::to_string(Tables().GetPathCacheParent(Path(folder))));
    }
    return lines;
  }
  bool OnDisk(const std::string& relative) const { return fs::exists(Path("dl/" + relative)); }
};

}  // namespace vt::testing
