// File searches read while their finders add lines, and stopped mid-search.
// This program is also built alone under ThreadSanitizer (VT_TSAN), where a
// race between a finder, its readers and StopSearches stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/finder/file_finder.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/project.h"

namespace vt::engine {
namespace {

// Maps kFiles pages with distinct names that all contain "cat", so a search for that word, run to
// its end, must give exactly kFiles lines.
class FileFinderTsanTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_.ResetDefaults();
    project_.IID = 9;
    project_.Dir = Path("dl");
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "dl/page" + std::to_string(i) + ".html";
      WriteFile(name, "<p>the word cat and " + std::to_string(i) + " more words</p>");
      std::string path = Path(name);
      std::replace(path.begin(), path.end(), '/', '\\');
      project_.AddToMap(path + "\ttext/html");
    }
  }
  void TearDown() override {
    StopSearches();
    EngineTest::TearDown();
  }
  // Polls `done` for up to a minute.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last try after the final sleep, so a condition met during it still counts.
    return done();
  }

  static constexpr int kFiles = 400;
  TDClass project_;
};

TEST_F(FileFinderTsanTest, ReadersSeeAConsistentListWhileItGrows) {
  const int32_t search = project_.TQNClass::Search("cat");
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const int32_t count = SearchResultCount(search).value_or(0);
      if (count > 0) {
        // Lines are only appended while the reader runs, so the last index stays valid between the
        // two calls even if the finder adds more.
        EXPECT_NE(SearchResultLine(search, count - 1), std::nullopt);
      }
      (void)SearchProgress(search);
    }
  });
  EXPECT_TRUE(Eventually([&] { return SearchProgress(search) == kSearchDone; }));
  stop = true;
  reader.join();
  // The finder stores kSearchDone after its last Add, so the count is final here.
  EXPECT_EQ(SearchResultCount(search), kFiles);
}

TEST_F(FileFinderTsanTest, StopSearchesMidSearchWaitsForTheFinders) {
  const int32_t first = project_.TQNClass::Search("cat");
  const int32_t second = project_.TQNClass::Search("");
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      for (const int32_t search : {first, second}) {
        // A count of 0 makes the index -1, which reads as nothing. The line is not checked,
        // because StopSearches may empty the list between the two calls.
        const int32_t count = SearchResultCount(search).value_or(0);
        (void)SearchResultLine(search, count - 1);
      }
    }
  });
  // Waits for a first line, so that StopSearches meets a search that has already begun adding
  // results.
  EXPECT_TRUE(Eventually([&] { return SearchResultCount(first).value_or(0) > 0; }));
  StopSearches();
  EXPECT_EQ(SearchProgress(first), std::nullopt);
  EXPECT_EQ(SearchProgress(second), std::nullopt);
  // The reader is stopped only now, so that its lookups by number also run during StopSearches and
  // on the emptied list.
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace vt::engine
