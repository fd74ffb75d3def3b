// The web search's link collector on many parser threads while the main
// thread looks up thumbnails and empties the list for the next search.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/project.h"
#include "ui/main/store/download_session.h"
#include "ui/main/websearch/search_links.h"

namespace vt::ui {
namespace {

std::string Link(int thread, int index) {
  const std::string id = "T" + std::to_string(thread) + "N" + std::to_string(index);
  return "http://h/imgres?imgurl=http://x/" + id + ".jpg&imgrefurl=http://x/&tbnid=" + id + ":&h=1";
}

TEST(SearchLinksThreadsTest, ParserThreadsCollectEachLinkOnceWhileTheWindowReads) {
  constexpr int kThreads = 6;
  constexpr int kLinks = 120;
  ResetDownloadSession();
  engine::TDClass search;
  search.RFileIn = {"q=tbn:"};
  std::atomic<bool> go{false};
  std::vector<std::thread> parsers;
  for (int t = 0; t < kThreads; ++t) {
    parsers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      // Each thread meets every link of its page twice, and one link every
      // thread meets.
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kLinks; ++i) CollectImageSearchLink(search, Link(t, i));
        CollectImageSearchLink(search, Link(99, 0));
      }
    });
  }
  go = true;
  int found = 0;
  for (int i = 0; i < kLinks; ++i) found += SearchLinkPicture("T0N" + std::to_string(i)).has_value() ? 1 : 0;
  for (std::thread& parser : parsers) parser.join();
  EXPECT_LE(found, kLinks);

  std::set<std::string> entries;
  {
    std::lock_guard lock(SearchLinkListLock());
    entries.insert(DownloadSession().SearchLinkList.begin(), DownloadSession().SearchLinkList.end());
    EXPECT_EQ(DownloadSession().SearchLinkList.size(), entries.size());
  }
  EXPECT_EQ(entries.size(), static_cast<size_t>(kThreads * kLinks + 1));
  EXPECT_EQ(SearchLinkPicture("T5N7"), "http://x/T5N7.jpg");

  // Emptied for the next search while a parser still collects.
  std::thread late([&] {
    for (int i = 0; i < kLinks; ++i) CollectImageSearchLink(search, Link(7, i));
  });
  ClearSearchLinks();
  late.join();
  std::lock_guard lock(SearchLinkListLock());
  EXPECT_LE(DownloadSession().SearchLinkList.size(), static_cast<size_t>(kLinks));
}

}  // namespace
}  // namespace vt::ui
