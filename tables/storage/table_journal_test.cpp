// The journal of a table's write groups is kept open and emptied between
// groups. A group whose writer is killed while it reaches the files is
// replayed whole by the next lock holder, also when the kept file was
// removed since (another process replayed it) or holds bytes a failed group
// left behind.
#include "tables/storage/table_journal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tables/files/file_list.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

void KillNow() {
  raise(SIGKILL);
}

// The two files of a table, open on a file list of their own (a child
// process makes its own).
struct TTableFiles {
  explicit TTableFiles(const std::string& home) {
    for (int i = 0; i < 2; ++i) {
      files[i] = std::make_unique<TFileHandler>(&list);
      files[i]->fileName = home + "/t" + std::to_string(i) + ".dat";
      if (!std::filesystem::exists(files[i]->fileName)) std::ofstream(files[i]->fileName, std::ios::binary).flush();
      files[i]->OpenFile();
      handlers[i] = files[i].get();
    }
  }

  // Whether both files hold the group of `fill`.
  bool Hold(char fill) {
    std::vector<uint8_t> bytes(5000);
    files[0]->Seek(0, 0);
    if (files[0]->ReadBuffer(bytes.data(), 100, true) != 100) return false;
    for (size_t i = 0; i < 100; ++i)
      if (bytes[i] != static_cast<uint8_t>(fill)) return false;
    files[1]->Seek(0, 10);
    if (files[1]->ReadBuffer(bytes.data(), 5000, true) != 5000) return false;
    for (uint8_t byte : bytes)
      if (byte != static_cast<uint8_t>(fill)) return false;
    return true;
  }

  TFileList list;
  std::unique_ptr<TFileHandler> files[2];
  TFileHandler* handlers[2] = {};
};

// A group over both files, `fill` in every byte.
std::vector<TCapturedWrite> Group(char fill) {
  return {{0, false, 0, std::vector<uint8_t>(100, static_cast<uint8_t>(fill))},
          {1, false, 10, std::vector<uint8_t>(5000, static_cast<uint8_t>(fill))}};
}

class TableJournalTest : public vt::testing::TempFolderTest {
 protected:
  std::string JournalName() const { return Path("t.VJL"); }
  void Name(TTableJournal& journal) const { journal.SetNames(JournalName(), Home(), "t"); }
};

TEST_F(TableJournalTest, AKilledGroupIsReplayedWholeWhateverBecameOfTheKeptFile) {
  struct TCase {
    const char* name;
    // What happens to the kept journal file between two groups.
    void (*between)(const std::string& journal);
  };
  const TCase cases[] = {
      {"left alone", [](const std::string&) {}},
      {"removed by another process", [](const std::string& journal) { std::filesystem::remove(journal); }},
      {"replaced by another process",
       [](const std::string& journal) {
         std::filesystem::remove(journal);
         std::ofstream(journal, std::ios::binary).flush();
       }},
      {"longer bytes of a failed group in it",
       [](const std::string& journal) { std::ofstream(journal, std::ios::binary) << std::string(20000, 'x'); }},
  };
  char fill = 'a';
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const char first = fill++;
    const char second = fill++;
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess&) {
      TTableFiles table(Home());
      TTableJournal journal;
      Name(journal);
      journal.Apply(Group(first), table.handlers, 2, false);
      // Kept and empty: nothing pending.
      if (!table.Hold(first) || !journal.Kept() || !std::filesystem::exists(JournalName()) || journal.Pending())
        return 1;
      c.between(JournalName());
      // Killed at the first write to a table file: the journal is complete.
      TFileHandler::SetWriteObserver(&KillNow);
      journal.Apply(Group(second), table.handlers, 2, false);
      return 2;
    }));
    ASSERT_EQ(child.Wait(), 128 + SIGKILL);

    TTableFiles table(Home());
    EXPECT_TRUE(table.Hold(first));
    TTableJournal next;
    Name(next);
    ASSERT_TRUE(next.Pending());
    EXPECT_TRUE(next.Recover(table.handlers, 2));
    EXPECT_TRUE(table.Hold(second));
    EXPECT_FALSE(next.Pending());
  }
  // Closed with the table: the empty file goes.
  TTableFiles table(Home());
  TTableJournal journal;
  Name(journal);
  journal.Apply(Group('z'), table.handlers, 2, false);
  EXPECT_TRUE(table.Hold('z'));
  journal.Release(true);
  EXPECT_FALSE(journal.Kept());
  EXPECT_FALSE(std::filesystem::exists(JournalName()));
}

}  // namespace
}  // namespace vt::tables
