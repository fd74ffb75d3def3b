// Backups written on one machine and restored on another: what an outside
// reader (unzip) sees, where the files land, the conflict questions, and
// hostile backups that try to write outside the restoring user's folders.
#include "ui/main/store/project_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/text/encoding.h"
#include "platform/xml_document.h"
#include "platform/zip_archive.h"
#include "tests/support/program_run.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// One user's folders: projects and downloads.
struct TMachine {
  std::string Projects;  // with "/"
  std::string Download;  // with "/"
};

// Two machines are two folder trees, A and B, below one test home, and they share a single results
// table. Each helper therefore closes the file map it opened, so the next one starts without a
// leftover map.
class ProjectBackupTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    fs::create_directories(Path("tmp"));
    tables_ = std::make_unique<TResultsTables>(Path("tmp") + "/");
    for (TMachine* machine : {&a_, &b_}) {
      // The address tells the two machines apart, so one loop body sets up both.
      const std::string name = machine == &a_ ? "A" : "B";
      machine->Projects = Path(name + "/projects") + "/";
      machine->Download = Path(name + "/dl") + "/";
      fs::create_directories(machine->Projects);
      fs::create_directories(machine->Download);
    }
  }
  void TearDown() override {
    tables_->Close();
    tables_.reset();
    // The project document is reached through PDoc() and not held by the fixture, so it is reset
    // here, or the next test would begin with this one's.
    ResetProjectDocument();
    TDesktopTest::TearDown();
  }

  // The project `name` on `machine`, downloading into its folder: its XML,
  // one row per (path, content) with the file written, packed into its
  // archive with the loose files kept (as an open project lies).
  std::string MakeProject(const TMachine& machine, const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          const std::map<std::string, std::string>& elements = {}) {
    platform::TXmlDocument document;
    document.LoadFromMemory(ProjectTemplateText());
    SetProjectElementText(document, "projectname", name);
    // Stored without the closing "/"; the restore puts it back before comparing paths.
    SetProjectElementText(document, "folder", machine.Download.substr(0, machine.Download.size() - 1));
    // Applied last, so a test can add elements such as "mask" or replace the two set above.
    for (const auto& [element, text] : elements) SetProjectElementText(document, element, text);
    WriteFile(RelativeOf(machine.Projects + name + ".xml"), document.SaveToMemory());
    EXPECT_TRUE(tables_->ActivateDB(machine.Projects, name, 1)) << tables_->LastError();
    for (const auto& [path, content] : files) {
      // Empty content means a row without a file. Tests use this for missing files and for paths
      // that must not be written at all.
      if (!content.empty()) WriteFile(RelativeOf(path), content);
      tables_->StoreFileMapEntry({"http://127.0.0.1/x", path, "image/jpeg", 1, 0, 0, nullptr, 1, 0});
    }
    tables_->DeactivateDB();
    const std::string archive = machine.Projects + name + ".vtp";
    // The map is closed first, so the packed project holds the rows just stored.
    ZipProject(archive, false);
    return archive;
  }
  // The path must begin with the home folder; nothing checks this. A short path such as "../../x"
  // would make substr throw, and MakeProject avoids the call only because such rows have empty
  // content.
  std::string RelativeOf(const std::string& path) const { return path.substr(Home().size() + 1); }

  // ProjectXmlPaths stays empty, so no row is left out as a thumbnail.
  std::string Backup(const std::string& archive, const std::string& folder) {
    fs::create_directories(folder);
    TBackupContext context;
    context.Tables = tables_.get();
    context.Progress = ProgressRecorder();
    return BackupProject(archive, folder, context);
  }
  // No CloseProject and no dialog parent are given, so the overwrite tests also show that the
  // restore works without that callback.
  std::string Restore(const std::string& backup, const TMachine& machine) {
    TRestoreContext context;
    context.ProjectsFolder = machine.Projects;
    context.DownloadFolder = machine.Download;
    context.Tables = tables_.get();
    context.Progress = ProgressRecorder();
    return RestoreProject(backup, context);
  }
  // The progress shown, as "show<rows> ", a "+" a step and " hide".
  TProgressSteps ProgressRecorder() {
    // Cleared for each run, so progress_ describes only the latest backup or restore.
    progress_.clear();
    return {[this](int rows) { progress_ += "show" + std::to_string(rows) + " "; }, [this] { progress_ += "+"; },
            [this] { progress_ += " hide"; }};
  }
  // The restored project's rows and XML element, read from its archive.
  std::vector<std::string> RowsOf(const std::string& archive) {
    // A restore leaves the project packed, so it has to be unpacked before its map can be opened.
    // The loose files stay behind afterwards.
    UnZipProject(archive);
    const std::string name = fs::path(archive).stem().string();
    EXPECT_TRUE(tables_->ActivateDB(fs::path(archive).parent_path().string() + "/", name, 1));
    std::vector<std::string> rows = tables_->FileMapPaths();
    tables_->DeactivateDB();
    return rows;
  }
  // Loads the project into PDoc() and leaves it there, which a later backup sees as the document
  // to return to.
  std::string ElementOf(const std::string& archive, const std::string& element) {
    UnZipProject(archive);
    EXPECT_TRUE(LoadPDocFromFile(ReplaceProjectExt(archive, ".xml")));
    return ProjectElementText(PDoc(), element).value_or("<none>");
  }
  // Files below the test's home changed after `stamp` was made.
  std::vector<std::string> ChangedSince(const std::string& stamp) const {
    std::vector<std::string> changed;
    const auto since = fs::last_write_time(stamp);
    for (const auto& entry : fs::recursive_directory_iterator(Home())) {
      // Finds regular files with a strictly later write time, so deleted files and new empty
      // folders do not show up. The stamp itself is left out.
      if (entry.is_regular_file() && entry.path() != stamp && fs::last_write_time(entry.path()) > since) {
        changed.push_back(entry.path().string());
      }
    }
    return changed;
  }
  std::string MakeStamp() {
    const std::string stamp = Path("stamp");
    WriteFile("stamp", "");
    // File times move in clock ticks: what follows must fall in a later one.
    ::usleep(30000);
    return stamp;
  }

  std::unique_ptr<TResultsTables> tables_;
  TMachine a_, b_;
  std::string progress_;
};

// The full trip. Two files share the name one.jpg but differ in content, so a wrong pairing of
// rows and members would show in the bytes read back.
TEST_F(ProjectBackupTest, BackupInARestoreInBPutsEveryFileUnderBsDownloadFolder) {
  // Two parts of 120 letters keep each folder name valid while the whole path grows past 240
  // characters.
  const std::string longDir = a_.Download + std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
  const std::string archive = MakeProject(a_, "Cats",
                                          {{a_.Download + "x/one.jpg", "one in x"},
                                           {a_.Download + "y/one.jpg", "one in y, other bytes"},
                                           {a_.Download + "two.jpg", "two"},
                                           {longDir + "long.jpg", "long path"},
                                           {a_.Download + "gone.jpg", ""}});
  const std::string backup = Backup(archive, Path("carry"));
  ASSERT_EQ(backup, Path("carry/Cats.vtb"));
  // The bar moves once a file map row, the missing file's too.
  EXPECT_EQ(progress_, "show5 +++++ hide");
  // Flat, stored, saved files in path order (a long path's key starts with
  // "~"), the missing file left out, the project last.
  EXPECT_EQ(testing::CommandOutput("unzip -Z -1 '" + backup + "'"), "two.jpg\none.jpg\none.jpg\nlong.jpg\nCats.vtp\n");
  // Four saved files and the project make five stored members.
  EXPECT_EQ(testing::CommandOutput("unzip -Z -v '" + backup + "' | grep -c 'compression method:.*none (stored)'"),
            "5\n");

  // With A gone, the content found in B can only have come from the backup.
  fs::remove_all(Path("A"));
  const std::string restored = Restore(backup, b_);
  ASSERT_EQ(restored, b_.Projects + "Cats.vtp");
  // The row of gone.jpg finds no member, yet it still moves the bar, which makes five steps for
  // four files.
  EXPECT_EQ(progress_, "show5 +++++ hide");
  EXPECT_FALSE(fs::exists(b_.Projects + "Cats.xml")) << "left packed";
  const std::string bLong = b_.Download + std::string(120, 'd') + "/" + std::string(120, 'e') + "/long.jpg";
  const std::map<std::string, std::string> expected = {{b_.Download + "x/one.jpg", "one in x"},
                                                       {b_.Download + "y/one.jpg", "one in y, other bytes"},
                                                       {b_.Download + "two.jpg", "two"},
                                                       {bLong, "long path"}};
  for (const auto& [path, content] : expected) EXPECT_EQ(ReadFile(path), content) << path;
  std::vector<std::string> rows = RowsOf(restored);
  std::sort(rows.begin(), rows.end());
  // A row without its file has nothing to restore and keeps its path.
  EXPECT_EQ(rows, (std::vector<std::string>{a_.Download + "gone.jpg", bLong, b_.Download + "two.jpg",
                                            b_.Download + "x/one.jpg", b_.Download + "y/one.jpg"}));
  EXPECT_EQ(ElementOf(restored, "folder"), b_.Download.substr(0, b_.Download.size() - 1));
  // Each working copy was renamed to its place, so none may be left.
  EXPECT_EQ(testing::CommandOutput("find '" + Home() + "' -name 'Temporary_*'"), "");
}

// The second backup goes to the same path. The folder listing shows that it replaced the first and
// left no working file beside it.
TEST_F(ProjectBackupTest, AProjectWithoutSavedFilesGivesOneMemberAndASecondBackupReplacesTheFirst) {
  const std::string archive = MakeProject(a_, "Empty", {});
  const std::string backup = Backup(archive, Path("carry"));
  EXPECT_EQ(testing::CommandOutput("unzip -Z -1 '" + backup + "'"), "Empty.vtp\n");
  EXPECT_EQ(Backup(archive, Path("carry")), backup);
  EXPECT_EQ(testing::CommandOutput("unzip -Z -1 '" + backup + "'"), "Empty.vtp\n");
  EXPECT_EQ(testing::CommandOutput("ls -A '" + Path("carry") + "'"), "Empty.vtb\n");
}

// The restore derives the member it looks for from the backup's own file name, so the same zip
// works under one name and fails under another.
TEST_F(ProjectBackupTest, TheProjectMemberIsFoundWithoutRegardToCaseButNotUnderAnotherFileName) {
  const std::string archive = MakeProject(a_, "Cats", {{a_.Download + "c.jpg", "c"}});
  {
    platform::TStoredZipWriter writer(Path("carry/Cats.vtb"));
    // The folder is made after the writer is constructed but before the first member is added.
    fs::create_directories(Path("carry"));
    std::string error;
    ASSERT_TRUE(writer.AddFile("c.jpg", a_.Download + "c.jpg", &error)) << error;
    ASSERT_TRUE(writer.AddFile("CATS.VTP", archive, &error)) << error;
    ASSERT_TRUE(writer.Commit(&error)) << error;
  }
  // The same bytes under a new name: "Cats2.vtb" asks for "cats2.vtp", which is not among the
  // members.
  fs::copy_file(Path("carry/Cats.vtb"), Path("carry/Cats2.vtb"));
  EXPECT_EQ(Restore(Path("carry/Cats.vtb"), b_), b_.Projects + "CATS.VTP");
  EXPECT_EQ(ReadFile(b_.Download + "c.jpg"), "c");

  // Taken after the successful restore, so only the two failing ones are measured.
  const std::string stamp = MakeStamp();
  Script().ExpectMessage(
      "Failed to restore Project Cats2.vtb\r\nFile might be corrupted or it is not a Project Backup file", IDOK);
  EXPECT_EQ(Restore(Path("carry/Cats2.vtb"), b_), "");
  // This file fails on opening, the one before it on the search for the project; both end in the
  // same box.
  WriteFile("carry/Broken.vtb", "not a zip at all");
  Script().ExpectMessage("Failed to restore Project Broken.vtb", IDOK);
  EXPECT_EQ(Restore(Path("carry/Broken.vtb"), b_), "");
  EXPECT_TRUE(Script().Verify());
  // Broken.vtb was written by the test itself after the stamp, so it is the one change allowed.
  EXPECT_EQ(ChangedSince(stamp), std::vector<std::string>{Path("carry/Broken.vtb")});
}

TEST_F(ProjectBackupTest, AHostileBackupWritesNothingOutsideTheDownloadAndProjectsFolders) {
  // A fake root the backup's rows aim at; its folders exist, so a restore
  // that trusted the rows' own folders would write there.
  WriteFile("fakeroot/etc/passwd", "root:x:0:0");
  const std::string fakeroot = Path("fakeroot");
  // The rows are an absolute path outside the old folder, a relative path, a path that climbs out
  // of the old folder with "..", and an ordinary one. The first three have empty content, so
  // MakeProject writes no file for them.
  const std::string archive = MakeProject(a_, "Evil",
                                          {{fakeroot + "/etc/passwd", ""},
                                           {"../../x", ""},
                                           {a_.Download + "../../escape.txt", ""},
                                           {a_.Download + "fine.jpg", "fine"}});
  fs::create_directories(Path("carry"));
  {
    // Built by hand, because BackupProject stores bare names only and would leave out the rows
    // that have no file.
    platform::TStoredZipWriter writer(Path("carry/Evil.vtb"));
    std::string error;
    WriteFile("src/payload", "payload");
    const std::string payload = Path("src/payload");
    // The first three names match the rows above, so those rows do find a member. The next two are
    // paths themselves and must be refused as member names.
    for (const std::string& name : {std::string("passwd"), std::string("x"), std::string("escape.txt"),
                                    std::string("../evil.txt"), Path("abs-evil.txt"), std::string("fine.jpg")}) {
      ASSERT_TRUE(writer.AddFile(name, name == "fine.jpg" ? a_.Download + "fine.jpg" : payload, &error)) << error;
    }
    ASSERT_TRUE(writer.AddFile("Evil.vtp", archive, &error)) << error;
    ASSERT_TRUE(writer.Commit(&error)) << error;
  }
  // Both sources go before the stamp, so whatever changes later comes from the restore.
  fs::remove_all(Path("A"));
  fs::remove_all(Path("src"));
  // The download folder lies where the "../" names would reach.
  const std::string stamp = MakeStamp();
  // Refused rows and members are logged and passed over; the project itself is still restored.
  ASSERT_EQ(Restore(Path("carry/Evil.vtb"), b_), b_.Projects + "Evil.vtp");
  for (const std::string& path : ChangedSince(stamp)) {
    EXPECT_TRUE(path.rfind(b_.Download, 0) == 0 || path.rfind(b_.Projects, 0) == 0) << path;
  }
  EXPECT_EQ(ReadFile(fakeroot + "/etc/passwd"), "root:x:0:0");
  // The row outside the old folder lands in the new one under its name;
  // the refused rows keep their paths.
  EXPECT_EQ(ReadFile(b_.Download + "passwd"), "payload");
  EXPECT_EQ(ReadFile(b_.Download + "fine.jpg"), "fine");
  // A member "x" exists, but its row "../../x" is not absolute, so no place is worked out for it.
  // The escape.txt row is refused for its ".." parts.
  EXPECT_FALSE(fs::exists(b_.Download + "x"));
  EXPECT_FALSE(fs::exists(b_.Download + "escape.txt"));
  std::vector<std::string> rows = RowsOf(b_.Projects + "Evil.vtp");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"../../x", a_.Download + "../../escape.txt", b_.Download + "fine.jpg",
                                            b_.Download + "passwd"}));
  // Refusal happens before anything is extracted, so refused rows leave no working copy.
  EXPECT_EQ(testing::CommandOutput("find '" + Home() + "' -name 'Temporary_*'"), "");
}

// The restore dialog's answer: click a choice (and type a name), then OK.
TPromptAnswer RestoreDialogAnswer(bool rename, const std::string& name = "") {
  TPromptAnswer answer;
  // The name is captured by value, because the answer is used long after this function has
  // returned.
  answer.Fill = [rename, name](TDesktopForm& form) {
    auto& dialog = static_cast<TdlgRestoreProject&>(form);
    if (rename) {
      dialog.RenameButton()->click();
      dialog.NewNameBox()->setText(QString::fromStdString(name));
    } else {
      dialog.OverwriteButton()->click();
    }
    dialog.OkButton()->click();
  };
  return answer;
}

// Covers both sides of the conflict rule: a remembered "No" in the first restore, and the
// overwrite choice, which asks nothing, in the second.
TEST_F(ProjectBackupTest, ConflictsAskOncePerKindAndOverwriteReplacesWithoutAsking) {
  const std::string archive =
      MakeProject(a_, "Cats", {{a_.Download + "p.jpg", "new p"}, {a_.Download + "q.jpg", "new q"}});
  const std::string backup = Backup(archive, Path("carry"));
  fs::remove_all(Path("A"));
  // B holds older copies of both files and no project yet.
  WriteFile(RelativeOf(b_.Download + "p.jpg"), "old p");
  WriteFile(RelativeOf(b_.Download + "q.jpg"), "old q");
  // A file of the user's named like a restore's working copy.
  WriteFile(RelativeOf(b_.Download + "Temporary_p.jpg"), "mine");
  ::usleep(20000);
  // Only one question is scripted for two files. The copies are created well over a millisecond
  // after B's files, so both count as newer, and the "No" given for p.jpg also settles q.jpg.
  Script().ExpectMessage("The file p.jpg already exists and older than current", IDNO);
  ASSERT_NE(Restore(backup, b_), "");
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(ReadFile(b_.Download + "p.jpg"), "old p");
  EXPECT_EQ(ReadFile(b_.Download + "q.jpg"), "old q");
  // The user's Temporary_p.jpg is still there and is the only match: the working copy took the
  // name Temporary_1_p.jpg and was removed when the old file was kept.
  EXPECT_EQ(testing::CommandOutput("find '" + Home() + "' -name 'Temporary_*'"), b_.Download + "Temporary_p.jpg\n");
  EXPECT_EQ(ReadFile(b_.Download + "Temporary_p.jpg"), "mine");

  // Again, now over the project restored: overwrite replaces every file.
  Script().Expect(TPromptKind::kDialog, "TdlgRestoreProject", RestoreDialogAnswer(false));
  // The first restore left Cats.vtp in B, hence the dialog. Answers last for one restore only, so
  // the earlier "No" has no effect here.
  ASSERT_EQ(Restore(backup, b_), b_.Projects + "Cats.vtp");
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(ReadFile(b_.Download + "p.jpg"), "new p");
  EXPECT_EQ(ReadFile(b_.Download + "q.jpg"), "new q");
}

TEST_F(ProjectBackupTest, RenameWithAMaskRestoresIntoTheNewNamesImagesFolder) {
  // Any non-empty mask turns on the ".images" folder. The file lies in "sub/" to show that a
  // rename with a mask drops the subfolder.
  const std::string archive = MakeProject(a_, "Cats", {{a_.Download + "sub/p.jpg", "p"}}, {{"mask", "<n>"}});
  const std::string backup = Backup(archive, Path("carry"));
  // Gives B a project of the same name, without which no dialog would appear.
  MakeProject(b_, "Cats", {});
  Script().Expect(TPromptKind::kDialog, "TdlgRestoreProject", RestoreDialogAnswer(true, "Dogs"));
  const std::string restored = Restore(backup, b_);
  EXPECT_TRUE(Script().Verify());
  ASSERT_EQ(restored, b_.Projects + "Dogs.vtp");
  EXPECT_EQ(ElementOf(restored, "projectname"), "Dogs");
  EXPECT_EQ(ReadFile(b_.Download + "Dogs.images/p.jpg"), "p");
  // The row must follow the file: it names the new place, not "sub/p.jpg" below A's folder.
  EXPECT_EQ(RowsOf(restored), std::vector<std::string>{b_.Download + "Dogs.images/p.jpg"});

  // Cancel and an empty name write nothing.
  const std::string stamp = MakeStamp();
  // The first of two refusals: a cancelled dialog ends the restore before the project is
  // extracted. The second answers with a rename to an empty name.
  TPromptAnswer cancel;
  cancel.ModalResult = mrCancel;
  Script().Expect(TPromptKind::kDialog, "TdlgRestoreProject", cancel);
  Script().Expect(TPromptKind::kDialog, "TdlgRestoreProject", RestoreDialogAnswer(true, ""));
  EXPECT_EQ(Restore(backup, b_), "");
  EXPECT_EQ(Restore(backup, b_), "");
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(ChangedSince(stamp), std::vector<std::string>{});
}

// The first new name is taken as well, so the restore has to ask a second time instead of writing
// over Dogs.
TEST_F(ProjectBackupTest, ANewNameTakenByAnotherProjectIsAskedAboutAgain) {
  const std::string archive = MakeProject(a_, "Cats", {{a_.Download + "p.jpg", "p"}});
  const std::string backup = Backup(archive, Path("carry"));
  MakeProject(b_, "Cats", {});
  MakeProject(b_, "Dogs", {});
  // The archive's bytes before the restore, compared at the end to show that it was not touched.
  const std::string dogs = ReadFile(b_.Projects + "Dogs.vtp");
  Script().Expect(TPromptKind::kDialog, "TdlgRestoreProject", RestoreDialogAnswer(true, "Dogs"));
  TPromptAnswer second = RestoreDialogAnswer(true, "Birds");
  // Copied before Fill is replaced, since a wrapper that called second.Fill would call itself.
  const auto fill = second.Fill;
  std::string question;
  // Reads the question before the original answer closes the dialog. `question` is captured by
  // reference and must live until the restore is over.
  second.Fill = [&question, fill](TDesktopForm& form) {
    question = static_cast<TdlgRestoreProject&>(form).Question()->text().toStdString();
    fill(form);
  };
  Script().Expect(TPromptKind::kDialog, "TdlgRestoreProject", second);
  EXPECT_EQ(Restore(backup, b_), b_.Projects + "Birds.vtp");
  EXPECT_TRUE(Script().Verify());
  // The second question must name the new target, not the Cats.vtp first asked about.
  EXPECT_NE(question.find("Dogs.vtp"), std::string::npos) << question;
  EXPECT_EQ(ReadFile(b_.Projects + "Dogs.vtp"), dogs);
}

// Without a readable XML the backup cannot reach the project's rows, so c.jpg is missing from it
// although the file exists.
TEST_F(ProjectBackupTest, AnUnreadableXmlStillBacksUpTheProjectAndReopensTheFileMapShownBefore) {
  MakeProject(a_, "Shown", {{a_.Download + "s.jpg", "s"}});
  const std::string archive = MakeProject(a_, "Cats", {{a_.Download + "c.jpg", "c"}});
  WriteFile(RelativeOf(a_.Projects + "Cats.xml"), "<project><broken");
  // Packed again so that the archive carries the broken XML too, not only the loose file.
  ZipProject(archive, false);
  // Plays the map the user had open; its project is not the one being backed up.
  ASSERT_TRUE(tables_->ActivateDB(a_.Projects, "Shown", 1));
  const std::string backup = Backup(archive, Path("carry"));
  EXPECT_EQ(testing::CommandOutput("unzip -Z -1 '" + backup + "'"), "Cats.vtp\n");
  // The map is reopened although the backup never got as far as opening the map of Cats.
  EXPECT_TRUE(tables_->FileMapActive());
  EXPECT_EQ(tables_->FileMapName(), "Shown");
  EXPECT_EQ(tables_->FileMapPaths(), std::vector<std::string>{a_.Download + "s.jpg"});
}

}  // namespace
}  // namespace vt::ui
