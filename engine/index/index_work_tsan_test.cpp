// The index work list under threads: offers from several engine threads at
// once, flushes meanwhile, and a stop that ends the index thread before the
// library goes. Built into the ThreadSanitizer program as well.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/index/index_library.h"
#include "engine/index/index_texts.h"
#include "engine/index/index_work.h"
#include "platform/codepage.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

class IndexWorkThreadsTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ResetIndexWork();
  }
  void TearDown() override {
    ResetIndexWork();
    TempFolderTest::TearDown();
  }
};

TEST_F(IndexWorkThreadsTest, OffersFromManyThreadsAreAllIndexedOnce) {
  const std::string folder = Path("Index");
  ASSERT_EQ(StartIndex(vt::testing::BuiltFile("vt_fulltext"), folder, platform::kNoWindow, kMsgIndexReport), 0);
  constexpr int kThreads = 4, kFiles = 30;
  for (int f = 0; f < kFiles; ++f)
    WriteFile("dl/" + std::to_string(f) + ".html", "<p>word" + std::to_string(f) + "</p>");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Every thread offers every file, as a project of its own.
      for (int f = 0; f < kFiles; ++f) {
        QueueFileForIndex(Path("dl/" + std::to_string(f) + ".html"), t + 1);
        if (f % 7 == t) FlushIndex(platform::kNoWindow, kMsgIndexFlushed);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  FlushIndexAndWait();
  const char16_t* listing = IndexEntries().EnumerateIndexDocuments(folder.c_str());
  ASSERT_NE(listing, nullptr);
  std::string text;
  platform::WideToCodePage(platform::kCodePageUtf8, listing, text);
  IndexEntries().CloseFind(listing);
  for (int f = 0; f < kFiles; ++f) {
    const std::string name = IndexDocumentName(Path("dl/" + std::to_string(f) + ".html")) + "\t";
    const size_t at = text.find(name);
    ASSERT_NE(at, std::string::npos) << name << text;
    EXPECT_EQ(text.find(name, at + 1), std::string::npos) << name;
  }
  StopIndex();
  EXPECT_FALSE(IndexLibraryLoaded());
}

}  // namespace
}  // namespace vt::engine
