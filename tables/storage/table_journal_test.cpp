// The journal of a table's write groups is kept open (and mapped) and
// written over by the next group. A group whose writer is killed while it reaches the files is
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
#include "tables/storage/journal_test_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

void KillNow() {
  raise(SIGKILL);
}

// Kills the process at the table-file write numbered killAt (from 1).
int killAt = 0;
int writesSeen = 0;
void KillAtChosenWrite() {
  if (++writesSeen == killAt) raise(SIGKILL);
}

// Whether `count` bytes at `offset` of the file are all `fill`.
bool FileHolds(const std::string& name, int64_t offset, size_t count, char fill) {
  std::ifstream in(name, std::ios::binary);
  std::string bytes(count, '\0');
  in.seekg(offset);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(count))) return false;
  return bytes == std::string(count, fill);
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
  return {{0, false, 0, TCapturedBytes(100, static_cast<uint8_t>(fill))},
          {1, false, 10, TCapturedBytes(5000, static_cast<uint8_t>(fill))}};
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
      // The same file, shorter than this object left it: nothing is stored
      // past its end.
      {"emptied by another process",
       [](const std::string& journal) { std::ofstream(journal, std::ios::binary).flush(); }},
      {"shorter bytes of a failed group in it",
       [](const std::string& journal) { std::ofstream(journal, std::ios::binary) << std::string(12, 'x'); }},
  };
  // Where the journal was last looked up under a write lock: a look under
  // a lock given up before the change must not stand in for one after it.
  enum class TLook { kNone, kUnderEarlierLock, kUnderThisLock };
  char fill = 'a';
  for (const TLook look : {TLook::kNone, TLook::kUnderEarlierLock, TLook::kUnderThisLock}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(static_cast<int>(look));
      const char first = fill++;
      const char second = fill++;
      vt::testing::TChildProcess child;
      ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess&) {
        TTableFiles table(Home());
        TTableJournal journal;
        Name(journal);
        journal.Apply(Group(first), table.handlers, 2, false);
        // Kept and empty: nothing pending.
        if (!table.Hold(first) || !journal.Kept() || !std::filesystem::exists(JournalName()) ||
            journal.Pending(look != TLook::kNone))
          return 1;
        journal.Unlocked();
        c.between(JournalName());
        if (look == TLook::kUnderThisLock) journal.Pending(true);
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

// The kept journal is written over, not emptied, between groups: a group
// shorter than the finished one before it still makes a whole journal that
// a kill inside it leaves for replay, whatever its last write is (a cut, a
// byte, a long write) and however much longer the earlier one was, and the
// earlier group's bytes are not replayed.
TEST_F(TableJournalTest, AShorterGroupOverALongerFinishedOneIsReplayedWhole) {
  struct TCase {
    const char* name;
    size_t longer;  // bytes of the earlier group's write at 10 in the second file
    std::vector<TCapturedWrite> group;
  };
  auto group = [](TCapturedWrite last) {
    return std::vector<TCapturedWrite>{{0, false, 0, TCapturedBytes(100, 's')}, std::move(last)};
  };
  const TCase cases[] = {
      {"a long last write", 12000, group({1, false, 10, TCapturedBytes(5000, 's')})},
      {"a one-byte last write", 12000, group({1, false, 10, TCapturedBytes(1, 's')})},
      {"a header as last write", 12000, group({1, false, 0, TCapturedBytes(10, 's')})},
      {"a cut as last write", 12000, group({1, true, 20, TCapturedBytes()})},
      {"a far longer earlier group", 200000, group({1, false, 10, TCapturedBytes(5000, 's')})},
      {"an earlier group longer than padding covers", 3 << 20, group({1, false, 10, TCapturedBytes(5000, 's')})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Home());
    std::filesystem::create_directories(Home());
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess&) {
      TTableFiles table(Home());
      TTableJournal journal;
      Name(journal);
      const std::vector<TCapturedWrite> longer = {{0, false, 0, TCapturedBytes(100, 'L')},
                                                  {1, false, 10, TCapturedBytes(c.longer, 'L')}};
      journal.Apply(longer, table.handlers, 2, false);
      if (journal.Pending()) return 1;
      TFileHandler::SetWriteObserver(&KillNow);
      journal.Apply(c.group, table.handlers, 2, false);
      return 2;
    }));
    ASSERT_EQ(child.Wait(), 128 + SIGKILL);

    TTableFiles table(Home());
    ASSERT_TRUE(FileHolds(Path("t0.dat"), 0, 100, 'L'));
    TTableJournal next;
    Name(next);
    ASSERT_TRUE(next.Pending());
    EXPECT_TRUE(next.Recover(table.handlers, 2));
    EXPECT_FALSE(next.Pending());
    EXPECT_TRUE(FileHolds(Path("t0.dat"), 0, 100, 's'));
    const TCapturedWrite& last = c.group[1];
    if (last.cut) {
      EXPECT_EQ(table.files[1]->GetFileSize(), last.offset);
      continue;
    }
    EXPECT_EQ(table.files[1]->GetFileSize(), static_cast<int64_t>(10 + c.longer));
    EXPECT_TRUE(FileHolds(Path("t1.dat"), last.offset, last.bytes.size(), 's'));
    EXPECT_TRUE(FileHolds(Path("t1.dat"), 5010, c.longer - 5000, 'L'));
  }
}

// The kept file follows the lengths of its groups without a cut or a growth
// for each: it grows a step past a longer group, stays while the groups
// vary about its length, and is cut once a run of much shorter groups
// padded its budget. Each group still reaches its files.
TEST_F(TableJournalTest, TheKeptFileFollowsItsGroupsWithoutACutForEach) {
  auto group = [](size_t bytes, char fill) {
    return std::vector<TCapturedWrite>{{0, false, 0, TCapturedBytes(100, static_cast<uint8_t>(fill))},
                                       {1, false, 10, TCapturedBytes(bytes, static_cast<uint8_t>(fill))}};
  };
  struct TCase {
    const char* name;
    size_t first;               // bytes of the group that grows the file
    std::vector<size_t> after;  // the bytes of the groups after it, in turn
    int rounds;                 // times `after` is applied
    bool cut;                   // whether the file ends shorter than after the first
  };
  const TCase cases[] = {
      {"groups about the file's length", 12000, {8000, 11000}, 300, false},
      {"short groups after a long one", 200000, {900, 1500}, 10, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Home());
    std::filesystem::create_directories(Home());
    TTableFiles table(Home());
    TTableJournal journal;
    Name(journal);
    journal.Apply(group(c.first, 'a'), table.handlers, 2, false);
    const auto grown = std::filesystem::file_size(JournalName());
    EXPECT_EQ(grown % 256, 0u) << grown;
    EXPECT_GE(grown, c.first);
    char fill = 'b';
    for (int round = 0; round < c.rounds; ++round) {
      for (size_t bytes : c.after) {
        journal.Apply(group(bytes, fill), table.handlers, 2, false);
        ASSERT_FALSE(journal.Pending());
        ASSERT_TRUE(FileHolds(Path("t1.dat"), 10, bytes, fill));
        fill = fill == 'y' ? 'b' : static_cast<char>(fill + 1);
      }
    }
    const auto length = std::filesystem::file_size(JournalName());
    if (c.cut) {
      EXPECT_LT(length, 4096u);
    } else {
      EXPECT_EQ(length, grown);
    }
    journal.Release(true);
  }
}

// A group padded over a longer finished one repeats a long write rather
// than a last write of a few bytes only where nothing else of the group
// touches the long one's bytes: killed before its files, it is replayed to
// what the group leaves, the short write over the long one included.
TEST_F(TableJournalTest, PaddingRepeatsALongWriteOnlyWhereNoOtherWriteTouchesIt) {
  struct TCase {
    const char* name;
    TCapturedWrite last;  // after a long write of 's' at 10 in the second file
  };
  const TCase cases[] = {
      {"beside the long write", {1, false, 6000, TCapturedBytes(2, 't')}},
      {"inside the long write", {1, false, 12, TCapturedBytes(2, 't')}},
      {"over the long write's end", {1, false, 5008, TCapturedBytes(4, 't')}},
      {"in the other file", {0, false, 50, TCapturedBytes(2, 't')}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Home());
    std::filesystem::create_directories(Home());
    const std::vector<TCapturedWrite> group = {
        {0, false, 0, TCapturedBytes(100, 's')}, {1, false, 10, TCapturedBytes(5000, 's')}, c.last};
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess&) {
      TTableFiles table(Home());
      TTableJournal journal;
      Name(journal);
      const std::vector<TCapturedWrite> longer = {{0, false, 0, TCapturedBytes(100, 'L')},
                                                  {1, false, 10, TCapturedBytes(14000, 'L')}};
      journal.Apply(longer, table.handlers, 2, false);
      if (journal.Pending()) return 1;
      TFileHandler::SetWriteObserver(&KillNow);
      journal.Apply(group, table.handlers, 2, false);
      return 2;
    }));
    ASSERT_EQ(child.Wait(), 128 + SIGKILL);

    TTableFiles table(Home());
    TTableJournal next;
    Name(next);
    ASSERT_TRUE(next.Pending());
    EXPECT_TRUE(next.Recover(table.handlers, 2));
    // What the group leaves, byte by byte, against what the files hold.
    std::vector<std::string> want = {std::string(100, 's'), std::string(14010, '\0')};
    std::fill(want[1].begin() + 10, want[1].end(), 'L');
    std::fill(want[1].begin() + 10, want[1].begin() + 5010, 's');
    for (const TCapturedWrite& write : group) {
      std::string& bytes = want[write.file];
      if (bytes.size() < static_cast<size_t>(write.offset) + write.bytes.size())
        bytes.resize(static_cast<size_t>(write.offset) + write.bytes.size(), '\0');
      std::copy(write.bytes.begin(), write.bytes.end(), bytes.begin() + write.offset);
    }
    for (int i = 0; i < 2; ++i) {
      std::string got(want[static_cast<size_t>(i)].size(), '\0');
      table.files[i]->Seek(0, 0);
      ASSERT_EQ(table.files[i]->ReadBuffer(got.data(), static_cast<int64_t>(got.size()), true),
                static_cast<int64_t>(got.size()));
      // The first file's bytes before the group are not this test's.
      if (i == 1) std::fill(got.begin(), got.begin() + 10, '\0');
      EXPECT_EQ(got, want[static_cast<size_t>(i)]) << "file " << i;
    }
  }
}

// A group reaches its files header first, whatever order it was captured
// in, so a group a kill cut short always left a changed header behind (what
// readers look at before they look for a journal); replayed, it is whole.
// The journal is written from the captured bytes in as many system calls as
// it takes, also with more pieces than one call accepts.
TEST_F(TableJournalTest, AGroupReachesItsFilesHeaderFirstAndIsReplayedWhole) {
  struct TCase {
    const char* name;
    int bodyWrites;  // writes past the headers, captured before them
    int killAt;      // the table-file write the writer dies at
  };
  const TCase cases[] = {
      {"killed after both headers", 3, 3},
      {"killed after one header", 3, 2},
      {"thousands of small writes", 3000, 40},
  };
  char fill = 'a';
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const char body = fill++;
    const char header = fill++;
    std::filesystem::remove_all(Home());
    std::filesystem::create_directories(Home());
    std::vector<TCapturedWrite> group;
    for (int i = 0; i < c.bodyWrites; ++i)
      group.push_back({static_cast<uint8_t>(i % 2), false, 512 + 4 * int64_t{i / 2}, TCapturedBytes(3, body)});
    group.push_back({0, false, 0, TCapturedBytes(100, static_cast<uint8_t>(header))});
    group.push_back({1, false, 0, TCapturedBytes(100, static_cast<uint8_t>(header))});
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess&) {
      TTableFiles table(Home());
      TTableJournal journal;
      Name(journal);
      killAt = c.killAt;
      TFileHandler::SetWriteObserver(&KillAtChosenWrite);
      journal.Apply(group, table.handlers, 2, false);
      return 2;
    }));
    ASSERT_EQ(child.Wait(), 128 + SIGKILL);

    // The headers went first: every write before the kill was a header.
    const int headersWritten = std::min(c.killAt - 1, 2);
    for (int file = 0; file < 2; ++file) {
      const std::string name = Path("t" + std::to_string(file) + ".dat");
      EXPECT_EQ(FileHolds(name, 0, 100, header), file < headersWritten) << file;
    }
    if (c.killAt > 3) {
      EXPECT_TRUE(FileHolds(Path("t0.dat"), 512, 3, body));
    }

    TTableFiles table(Home());
    TTableJournal next;
    Name(next);
    ASSERT_TRUE(next.Pending());
    EXPECT_TRUE(next.Recover(table.handlers, 2));
    EXPECT_FALSE(next.Pending());
    for (const TCapturedWrite& write : group) {
      const std::string name = Path("t" + std::to_string(write.file) + ".dat");
      EXPECT_TRUE(FileHolds(name, write.offset, write.bytes.size(), static_cast<char>(write.bytes[0])))
          << int{write.file} << " @" << write.offset;
    }
  }
}

// A journal whose bytes were damaged is removed without touching the table's
// files, also when its check sum agrees (the damage came before it was
// sealed); the sound one beside them is replayed.
// Journals carry zlib's CRC-32: one an earlier build wrote is replayed,
// long entries of varied bytes and lengths that are no multiple of a word
// included, and one sealed with another check sum is not.
TEST_F(TableJournalTest, JournalsSealedWithZlibsCheckSumAreReplayed) {
  std::vector<uint8_t> varied(70001);
  for (size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  const std::vector<uint8_t> head(100, 'z');
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "sum off by one" : "zlib's sum");
    std::filesystem::remove_all(Home());
    std::filesystem::create_directories(Home());
    TTableFiles table(Home());
    std::vector<uint8_t> journal = JournalHead();
    AppendJournalEntry(journal, 0, false, 0, head);
    AppendJournalEntry(journal, 1, false, 10, varied);
    SealJournal(journal);
    if (damaged) journal[journal.size() - 9] ^= 1;  // the sum's top byte
    std::ofstream(JournalName(), std::ios::binary)
        .write(reinterpret_cast<const char*>(journal.data()), static_cast<std::streamsize>(journal.size()));
    TTableJournal recovery;
    Name(recovery);
    EXPECT_EQ(recovery.Recover(table.handlers, 2), !damaged);
    std::vector<uint8_t> back(varied.size());
    table.files[1]->Seek(0, 10);
    const auto size = static_cast<int64_t>(back.size());
    const bool whole = table.files[1]->ReadBuffer(back.data(), size, true) == size;
    EXPECT_EQ(whole && back == varied, !damaged);
    EXPECT_EQ(FileHolds(Path("t0.dat"), 0, 100, 'z'), !damaged);
  }
}

TEST_F(TableJournalTest, ADamagedJournalIsRemovedAndTheFilesStayAsTheyWere) {
  const std::vector<uint8_t> bytes(50, 'z');
  auto entries = [&](uint8_t file, bool cut, int64_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = JournalHead();
    AppendJournalEntry(out, 0, false, 0, bytes);
    AppendJournalEntry(out, file, cut, offset, data);
    return out;
  };
  auto sealed = [](std::vector<uint8_t> out) {
    SealJournal(out);
    return out;
  };
  struct TCase {
    const char* name;
    std::vector<uint8_t> journal;
    bool replayed;
  };
  std::vector<uint8_t> flipped = sealed(entries(1, false, 10, bytes));
  flipped[30] ^= 1;
  std::vector<uint8_t> cutShort = sealed(entries(1, false, 10, bytes));
  cutShort.resize(cutShort.size() - 1);
  std::vector<uint8_t> lengthPastEnd = entries(1, false, 10, bytes);
  lengthPastEnd.resize(lengthPastEnd.size() - 10);
  const TCase cases[] = {
      {"sound", sealed(entries(1, false, 10, bytes)), true},
      {"a byte flipped", flipped, false},
      {"its last byte missing", cutShort, false},
      {"not sealed", entries(1, false, 10, bytes), false},
      {"an entry longer than the journal", sealed(lengthPastEnd), false},
      {"a file number beyond the table's files", sealed(entries(2, false, 10, bytes)), false},
      {"a negative offset", sealed(entries(1, false, -4, bytes)), false},
      {"a cut that carries bytes", sealed(entries(1, true, 10, bytes)), false},
      {"no head mark", sealed(std::vector<uint8_t>(40, 'J')), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Home());
    std::filesystem::create_directories(Home());
    TTableFiles table(Home());
    table.files[0]->Seek(0, 0);
    table.files[0]->WriteBuffer(std::string(100, 'a').data(), 100);
    table.files[1]->Seek(0, 10);
    table.files[1]->WriteBuffer(std::string(5000, 'a').data(), 5000);
    std::ofstream(JournalName(), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.journal.data()), static_cast<std::streamsize>(c.journal.size()));
    TTableJournal journal;
    Name(journal);
    ASSERT_TRUE(journal.Pending());
    bool replayed = false;
    EXPECT_NO_THROW(replayed = journal.Recover(table.handlers, 2));
    EXPECT_EQ(replayed, c.replayed);
    EXPECT_FALSE(journal.Pending());
    EXPECT_EQ(FileHolds(Path("t0.dat"), 0, 50, 'z'), c.replayed);
    EXPECT_TRUE(FileHolds(Path("t0.dat"), 50, 50, 'a'));
    EXPECT_EQ(FileHolds(Path("t1.dat"), 10, 50, 'z'), c.replayed);
    EXPECT_EQ(table.files[1]->GetFileSize(), 5010);
  }
}

}  // namespace
}  // namespace vt::tables
