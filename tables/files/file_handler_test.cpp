#include "tables/files/file_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tables/errors/engine_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using vt::testing::TChildProcess;

// The code of the engine error that `body` raises, 0 when it raises none.
template <typename F>
TErrorCode Code(F body) {
  try {
    body();
  } catch (const EVTDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class FileHandlerTest : public vt::testing::TempFolderTest {
 protected:
  // A handler on this test's own list.
  std::unique_ptr<TFileHandler> Handler(const std::string& name, bool inMemory = false, bool exclusive = false) {
    auto handler = std::make_unique<TFileHandler>(&list_);
    handler->fileName = name;
    handler->inMemory = inMemory;
    handler->exclusive = exclusive;
    return handler;
  }

  TFileList list_;
};

TEST_F(FileHandlerTest, FailuresRaiseWithTheFileName) {
  auto missing = Handler(Path("missing.dat"));
  try {
    missing->OpenFile();
    FAIL() << "opened a missing file";
  } catch (const EVTDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VTDB_OSENOENT);
    EXPECT_EQ(e.ContextTable(), Path("missing.dat"));
  }
  EXPECT_FALSE(missing->open);
  EXPECT_EQ(Code([&] { Handler("Memory/never.dat", true)->OpenFile(); }), VTDB_OSENOENT);

  // Without a file object reads and writes fail; the rest does nothing.
  char byte;
  EXPECT_EQ(Code([&] { missing->ReadBuffer(&byte, 1, true); }), VTDB_READERR);
  EXPECT_EQ(Code([&] { missing->WriteBuffer("x", 1); }), VTDB_WRITEERR);
  EXPECT_EQ(missing->Seek(0, 5), 0);
  EXPECT_EQ(missing->GetFileSize(), 0);
  EXPECT_FALSE(missing->LockRange(true, 0, 1));
  EXPECT_EQ(Code([&] { missing->FlushBuffers(); }), 0);
}

TEST_F(FileHandlerTest, ShortReadsRaiseUnlessAllowed) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    auto handler = Handler(Path("short.dat"), inMemory);
    handler->CreateFile();
    std::string bytes(100, 'q');
    handler->WriteBuffer(bytes.data(), 100);
    handler->FlushBuffers();

    char buffer[100];
    handler->Seek(0, 60);
    EXPECT_EQ(handler->ReadBuffer(buffer, 100, true), 40);
    EXPECT_EQ(handler->ReadBuffer(buffer, 100, true), 0);
    handler->Seek(0, 60);
    EXPECT_EQ(Code([&] { handler->ReadBuffer(buffer, 100, false); }), VTDB_READERR);

    handler->Seek(0, 30);
    EXPECT_EQ(handler->GetFileSize(), 100);
    EXPECT_EQ(handler->Seek(1, 0), 30);  // the position is kept

    EXPECT_EQ(Code([&] { Handler(Path("short.dat"), inMemory)->CreateFile(); }), VTDB_OSEACCES);
    handler->CloseFile();
    EXPECT_EQ(handler->handleId, 0);
    handler->RenameFile(Path("renamed.dat"));
    EXPECT_EQ(handler->fileName, Path("renamed.dat"));
    EXPECT_TRUE(handler->FileExists());
    handler->DeleteFile();
    EXPECT_FALSE(handler->FileExists());
    EXPECT_EQ(Code([&] { handler->DeleteFile(); }), VTDB_OSENOENT);
  }
}

TEST_F(FileHandlerTest, ReadOnlyAttributeOpensForReadingWithBothOutputs) {
  WriteFile("ro.dat", "data");
  ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
  auto handler = Handler(Path("ro.dat"));
  handler->OpenFile();
  EXPECT_TRUE(handler->readOnly);
  EXPECT_TRUE(handler->readOnlyAttribute);
  char buffer[4];
  EXPECT_EQ(handler->ReadBuffer(buffer, 4, false), 4);
  EXPECT_EQ(Code([&] { handler->WriteBuffer("x", 1); }), VTDB_WRITEERR);

  // A second handler shares the object and its mode.
  auto second = Handler(" " + Path("RO.dat"));
  second->OpenFile();
  EXPECT_EQ(second->file, handler->file);
  EXPECT_EQ(second->handleId, 2);
  EXPECT_TRUE(second->readOnly && second->readOnlyAttribute);
}

TEST_F(FileHandlerTest, RefusedWriteAccessFallsBackToReadingOnly) {
  WriteFile("shared.dat", "data");
  // Another program's handle that lets others read but not write.
  auto other = platform::TFile::Open(Path("shared.dat"), platform::kGenericRead, platform::kFileShareRead,
                                     platform::TCreation::kOpenExisting);
  ASSERT_TRUE(other);
  auto handler = Handler(Path("shared.dat"));
  handler->OpenFile();
  EXPECT_TRUE(handler->readOnly);
  EXPECT_FALSE(handler->readOnlyAttribute);
  char buffer[4];
  EXPECT_EQ(handler->ReadBuffer(buffer, 4, false), 4);
  handler->CloseFile();

  // Once the other handle is gone the next open may write again.
  other.reset();
  handler->OpenFile();
  EXPECT_FALSE(handler->readOnly);
}

TEST_F(FileHandlerTest, ExclusiveAndSharedOpensConflictAcrossProcesses) {
  WriteFile("t.dat", "data");
  const std::string name = Path("t.dat");
  for (bool childExclusive : {true, false}) {
    SCOPED_TRACE(childExclusive);
    TChildProcess child;
    ASSERT_TRUE(child.Start([&](TChildProcess& self) {
      TFileList list;
      TFileHandler handler(&list);
      handler.fileName = name;
      handler.exclusive = childExclusive;
      handler.OpenFile();
      self.Send('O');
      self.Receive();
      return 0;
    }));
    ASSERT_EQ(child.Receive(), 'O');
    // A shared open meets the child's exclusive one, or an exclusive open the
    // child's shared one.
    EXPECT_EQ(Code([&] { Handler(name, false, !childExclusive)->OpenFile(); }), VTDB_OSEACCES);
    child.Send('x');
    EXPECT_EQ(child.Wait(), 0);
  }
  auto handler = Handler(name, false, true);
  EXPECT_EQ(Code([&] { handler->OpenFile(); }), 0);
}

// The file's bytes as another process reads them now.
std::string StoredBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes over bytes a file holds, once or often, writes that grow it, cuts,
// and writes past a cut, on a file open exclusively, on one shared and on
// one shared that others never cut: a second process sees each write at
// once, the writer's own reads see it, and all of it outlives the writer
// killed without closing anything.
TEST_F(FileHandlerTest, WritesReachTheFileAtOnceAndOutliveAKill) {
  struct TStep {
    int64_t offset;
    int64_t count;  // 0 cuts the file at `offset`
    char fill;
  };
  constexpr int64_t kLarge = 2 << 20;
  // Each step writes its bytes this often, each time different ones: pages
  // written often take another way to the file than pages written once.
  constexpr int kRounds = 6;
  const TStep steps[] = {
      {0, 3000, 'a'},              // grows the empty file
      {0, 100, 'b'},               // a header over held bytes
      {1000, 200, 'c'},            // held bytes past the header
      {3000, kLarge, 'd'},         // grows it far
      {kLarge - 4096, 8192, 'e'},  // held bytes deep in the grown file
      {kLarge + 2000, 6000, 'f'},  // half held, half past the end
      {5000, 0, 0},                // cut
      {4995, 10, 'g'},             // across the new end
      {6000, 50, 'h'},             // past the end
      {4000, 5, 'i'},              // held after the cut
      {5990, 12, 'j'},             // fills into the gap the last write left
      {0, 30, 'k'},                // the header again
  };
  struct TOpen {
    const char* name;
    bool exclusive;
    bool keptWhileShared;
  };
  const TOpen opens[] = {{"alone.dat", true, false}, {"shared.dat", false, false}, {"kept.dat", false, true}};
  for (const auto& [file, exclusive, keptWhileShared] : opens) {
    SCOPED_TRACE(file);
    const std::string name = Path(file);
    Handler(name)->CreateFile();
    TChildProcess child;
    ASSERT_TRUE(child.Start([&](TChildProcess& self) {
      TFileList list;
      TFileHandler handler(&list);
      handler.fileName = name;
      handler.exclusive = exclusive;
      handler.keptWhileShared = keptWhileShared;
      handler.OpenFile();
      for (const TStep& step : steps) {
        for (int round = 0; round < kRounds; ++round) {
          const std::string piece(static_cast<size_t>(step.count), static_cast<char>(step.fill + round));
          handler.Seek(0, step.offset);
          handler.WriteBuffer(piece.data(), step.count);
          std::string back(piece.size(), '\0');
          handler.Seek(0, step.offset);
          if (step.count > 0 && (handler.ReadBuffer(back.data(), step.count, true) != step.count || back != piece))
            return 1;
        }
        self.Send('w');
        if (self.Receive() != 'n') return 2;
      }
      self.Send('d');
      self.Receive();
      return 0;
    }));
    std::string expected;
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.offset);
      if (step.count == 0) {
        expected.resize(static_cast<size_t>(step.offset));
      } else {
        const auto end = static_cast<size_t>(step.offset + step.count);
        if (expected.size() < end) expected.resize(end, '\0');
        expected.replace(static_cast<size_t>(step.offset), static_cast<size_t>(step.count),
                         static_cast<size_t>(step.count), static_cast<char>(step.fill + kRounds - 1));
      }
      ASSERT_EQ(child.Receive(), 'w');
      ASSERT_TRUE(StoredBytes(name) == expected);
      child.Send('n');
    }
    ASSERT_EQ(child.Receive(), 'd');
    child.Kill(SIGKILL);
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    EXPECT_TRUE(StoredBytes(name) == expected);
  }
}

TEST_F(FileHandlerTest, DiskRangeLocksExcludeOtherHandlersOfTheProcess) {
  auto first = Handler(Path("l.dat"));
  first->CreateFile();
  first->CloseFile();
  first->OpenFile();
  auto second = Handler(Path("l.dat"));
  second->OpenFile();
  EXPECT_TRUE(first->LockRange(true, 100, 10));
  EXPECT_FALSE(second->LockRange(true, 105, 10));
  EXPECT_FALSE(second->LockRange(false, 100, 5));
  EXPECT_TRUE(first->LockRange(false, 100, 10));
  EXPECT_TRUE(second->LockRange(true, 105, 10));
}

TEST_F(FileHandlerTest, CopiesNeedAnOpenHandler) {
  auto handler = Handler("Memory/c.dat", true);
  handler->CopyToFile("Memory/d.dat", false, 0, {});
  EXPECT_FALSE(list_.FileExists("Memory/d.dat", true));
  handler->CreateFile();
  handler->WriteBuffer("abc", 3);
  handler->CopyToFile("Memory/d.dat", false, 0, {});
  EXPECT_TRUE(list_.FileExists("Memory/d.dat", true));
  EXPECT_EQ(Code([&] { handler->CopyFromFile("Memory/none.dat", false, 0, {}); }), VTDB_OSENOENT);
}

TEST_F(FileHandlerTest, ThreadsSeekAndWriteUnderTheFileLock) {
  constexpr int kRecords = 300;
  auto creator = Handler(Path("threads.dat"));
  creator->CreateFile();
  creator->CloseFile();
  auto work = [&](int thread) {
    // Each thread opens and closes handlers of its own on the shared file.
    for (int i = 0; i < kRecords; ++i) {
      auto handler = Handler(Path("threads.dat"));
      handler->OpenFile();
      int32_t record = thread * kRecords + i;
      handler->EnterFileLock();
      handler->Seek(0, int64_t{record} * 4);
      handler->WriteBuffer(&record, 4);
      handler->LeaveFileLock();
    }
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();

  auto reader = Handler(Path("threads.dat"));
  reader->OpenFile();
  ASSERT_EQ(reader->GetFileSize(), 2 * kRecords * 4);
  for (int32_t record = 0; record < 2 * kRecords; ++record) {
    int32_t stored = -1;
    reader->ReadBuffer(&stored, 4, false);
    ASSERT_EQ(stored, record);
  }
}

// A thread that holds the file lock seeks and transfers without taking it
// again; a thread that does not must still take it for every seek, read and
// write, or it moves the shared file pointer under the holder's transfer.
TEST_F(FileHandlerTest, OnlyTheHolderOfTheFileLockSkipsIt) {
  constexpr int kRecords = 64;
  constexpr int kRounds = 2000;
  // One record more than the holders use: a holder leaves the pointer at
  // most at the end of their last record, where the mover's read, which
  // may land wherever a holder left the pointer, still finds four bytes.
  constexpr int kFileRecords = kRecords + 1;
  {
    auto creator = Handler(Path("shared.dat"));
    creator->CreateFile();
    for (int32_t record = 0; record < kFileRecords; ++record) creator->WriteBuffer(&record, 4);
    creator->CloseFile();
  }
  // Each thread works on a handler of its own, all open before any starts.
  std::vector<std::unique_ptr<TFileHandler>> handlers;
  for (int i = 0; i < 3; ++i) {
    handlers.push_back(Handler(Path("shared.dat")));
    handlers.back()->OpenFile();
  }
  std::atomic<int> waiting{3};
  std::atomic<int> holding{2};
  std::atomic<int> wrong{0};
  auto start = [&] {
    --waiting;
    while (waiting.load() > 0) std::this_thread::yield();
  };
  auto holder = [&](TFileHandler& handler) {
    start();
    for (int round = 0; round < kRounds; ++round) {
      const int32_t record = (round * 7) % kRecords;
      int32_t stored = -1;
      handler.EnterFileLock();
      handler.Seek(0, int64_t{record} * 4);
      handler.ReadBuffer(&stored, 4, false);
      // The record is written back in place, where the pointer must still be.
      handler.Seek(0, int64_t{record} * 4);
      handler.WriteBuffer(&stored, 4);
      handler.LeaveFileLock();
      if (stored != record) ++wrong;
    }
    --holding;
  };
  auto mover = [&](TFileHandler& handler) {
    start();
    // Each of these moves the shared pointer, for as long as the holders run.
    while (holding.load() > 0) {
      EXPECT_EQ(handler.GetFileSize(), kFileRecords * 4);
      int32_t stored = -1;
      handler.Seek(0, 0);
      handler.ReadBuffer(&stored, 4, false);
    }
  };
  std::thread first(holder, std::ref(*handlers[0])), second(mover, std::ref(*handlers[1])),
      third(holder, std::ref(*handlers[2]));
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(wrong.load(), 0);

  // Every record is still where it was written.
  TFileHandler& reader = *handlers[1];
  ASSERT_EQ(reader.GetFileSize(), kFileRecords * 4);
  reader.Seek(0, 0);
  for (int32_t record = 0; record < kFileRecords; ++record) {
    int32_t stored = -1;
    reader.ReadBuffer(&stored, 4, false);
    EXPECT_EQ(stored, record);
  }
}

TEST(ProcessFileListTest, HandlersShareTheProcessListUntilItIsFreed) {
  CreateProcessFileList();
  TFileHandler writer;
  writer.fileName = "Memory/process.dat";
  writer.inMemory = true;
  writer.CreateFile();
  writer.WriteBuffer("abc", 3);
  writer.CloseFile();
  TFileHandler reader;
  reader.fileName = " memory/PROCESS.dat";
  reader.inMemory = true;
  reader.OpenFile();
  EXPECT_EQ(reader.GetFileSize(), 3);
  reader.CloseFile();

  // The stop frees the in-memory files with the list.
  FreeProcessFileList();
  EXPECT_FALSE(reader.FileExists());
}

}  // namespace
}  // namespace vt::tables
