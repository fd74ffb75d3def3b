#include "engine/model/low_disk_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vt::engine {
namespace {

TEST(LowDiskNoticeTest, WritersOnSeveralThreadsLeaveOneWholeNotice) {
  ClearLowDiskNotice();
  SetLowDiskPath("/data/a");
  EXPECT_EQ(LowDiskNotice().Text, "");
  EXPECT_EQ(LowDiskNotice().Path, "/data/a");

  // Each writer pairs its text with its path: a reader must never see the
  // text of one with the path of another.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([w] {
      const std::string id = std::to_string(w);
      for (int i = 0; i < 2000; ++i) SetLowDiskNotice("Low disk space. Project \"" + id + "\" stopped.", "/d/" + id);
    });
  }
  for (int i = 0; i < 2000; ++i) {
    const TLowDiskNotice notice = LowDiskNotice();
    if (notice.Text.empty()) continue;
    const std::string id = notice.Path.substr(3);
    EXPECT_EQ(notice.Text, "Low disk space. Project \"" + id + "\" stopped.");
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_TRUE(LowDiskNotice().Path.starts_with("/d/"));
  ClearLowDiskNotice();
  EXPECT_EQ(LowDiskNotice().Path, "");
}

}  // namespace
}  // namespace vt::engine
