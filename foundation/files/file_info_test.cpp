/*
 * Checks date conversion with plain numbers and runs the other routines on real files made in a
 * temporary folder. Tests that compare attribute or type names load the built-in UI strings first,
 * because the expected names come from the same table. The message test processes the queue itself
 * before it looks at what the window received. The sharing test uses a child process that keeps a
 * file open while the parent asks for its creation time.
 */
#include "foundation/files/file_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "platform/window.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

namespace fs = std::filesystem;

class FileInfoTest : public vt::testing::TempFolderTest {
 protected:
  std::u16string WidePath(const std::string& relative) const { return Utf8ToWide(Path(relative)); }
};

TEST(FileTimeToTextTest, UtcDateText) {
  EXPECT_EQ(FileTimeToText(128803647090000000ull), "01.03.2009 07:05:09");
  // The last 100 ns step of the same second: the fraction is cut off, not rounded.
  EXPECT_EQ(FileTimeToText(128803647099999999ull), "01.03.2009 07:05:09");
  EXPECT_EQ(FileTimeToText(0), "01.01.1601 00:00:00");
  EXPECT_EQ(FileTimeToText(116444736000000000ull), "01.01.1970 00:00:00");
}

TEST_F(FileInfoTest, SizesBeyondFourGigabytes) {
  LoadBuiltinUIStrings();
  // 5368709123 bytes; cut to 32 bits it would read 1073741827, so a narrow size on the way shows
  // up.
  constexpr int64_t kBig = (int64_t{5} << 30) + 3;
  WriteFile("tree/big.bin", "");
  fs::resize_file(Path("tree/big.bin"), static_cast<uintmax_t>(kBig));  // sparse: no disk space used
  WriteFile("tree/sub/a.txt", "12345");
  WriteFile("tree/sub/deeper/.hidden", "12");
  fs::create_directories(Path("tree/empty"));
  // A link back up the tree is not followed.
  fs::create_directory_symlink(Path("tree"), Path("tree/sub/loop"));

  EXPECT_EQ(WideGetFileSize(WidePath("tree/big.bin")), kBig);
  TFileInfo info;
  FillFileInfo(WidePath("tree/big.bin"), info);
  EXPECT_EQ(info.size, kBig);
  EXPECT_EQ(info.mimeType, "");
  EXPECT_EQ(WideGetFileSize(WidePath("tree/missing")), -1);
  EXPECT_EQ(WideGetFileSize(WidePath("tree")), -1);

  // A start other than 0 shows that the walk adds to the total and does not replace it.
  int64_t total = 10;
  AddFolderSize(WidePath("tree/"), total);
  // The 5 and 2 are a.txt and .hidden, so hidden files count as well; following the loop link
  // would have counted the tree again.
  EXPECT_EQ(total, 10 + kBig + 5 + 2);

  int64_t empty = 7;
  AddFolderSize(WidePath("tree/empty/"), empty);
  AddFolderSize(WidePath("tree/missing/"), empty);
  EXPECT_EQ(empty, 7);
}

TEST_F(FileInfoTest, FolderSizeNotifyPostsEveryRunningTotal) {
  WriteFile("three/a", "1");
  WriteFile("three/sub/b", "22");
  WriteFile("three/c", "4444");
  fs::create_directories(Path("none"));
  std::vector<std::string> texts;
  const platform::TWindowHandle window = platform::CreateMessageWindow([&](platform::TMessage& message) {
    if (message.Msg == kFolderSizeMessage) texts.push_back(TakeFolderSizeText(message.WParam));
  });

  TDirInfo info;
  info.size = 100;
  AddFolderSizeNotify(WidePath("three/"), window, info);
  // Posted messages wait in the queue until it is processed; without this call texts would still
  // be empty at the checks below.
  platform::ProcessMessages();
  EXPECT_EQ(info.size, 107);
  ASSERT_EQ(texts.size(), 3u);
  // The totals rise with each file, whatever order the folder lists them in.
  std::vector<int64_t> totals;
  for (const std::string& text : texts) totals.push_back(std::stoll(text));
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
  EXPECT_EQ(totals.back(), 107);

  texts.clear();
  TDirInfo empty;
  AddFolderSizeNotify(WidePath("none/"), window, empty);
  platform::ProcessMessages();
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(empty.size, 0);

  // A window that is gone gets nothing, and the copies are not lost (the
  // leak checker would see them).
  platform::DestroyWindow(window);
  TDirInfo orphan;
  AddFolderSizeNotify(WidePath("three/"), window, orphan);
  // Failed posts do not stop the sum: 1 + 2 + 4.
  EXPECT_EQ(orphan.size, 7);
}

TEST_F(FileInfoTest, CreationTimeOrNowWhenTheFileIsUnavailable) {
  WriteFile("a.txt", "x");
  uint64_t fileTime = 0;
  ASSERT_TRUE(GetFileCreationFileTime(WidePath("a.txt"), fileTime));
  const double created = GetFileCreationTime(WidePath("a.txt"));
  // The file time is divided as an integer, so the expected value drops the fraction of a second
  // just as the routine does.
  EXPECT_DOUBLE_EQ(created, 25569.0 + static_cast<double>(fileTime / 10000000 - 11644473600) / 86400.0);

  // fileTime still holds the value read from a.txt, so the check for 0 proves that a failed call
  // clears it.
  EXPECT_FALSE(GetFileCreationFileTime(WidePath("missing.txt"), fileTime));
  EXPECT_EQ(fileTime, 0u);

  // Another process holds the file open for writing without sharing.
  vt::testing::TChildProcess child;
  const std::string held = Path("held.txt");
  WriteFile("held.txt", "x");
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    auto file = platform::TFile::Open(held, platform::kGenericWrite, 0, platform::TCreation::kOpenExisting);
    self.Send(file != nullptr ? 'o' : 'f');
    // Blocks until the parent sends a byte, which keeps the file open during the parent's checks.
    self.Receive();
    return 0;
  }));
  // Waits for the child's report; asking earlier could find the file not yet held.
  ASSERT_EQ(child.Receive(), 'o');
  // The routine reads the clock itself, so its answer can only be bracketed by one reading before
  // the call and one after it.
  const std::time_t before = std::time(nullptr);
  const double now = GetFileCreationTime(Utf8ToWide(held));
  const std::time_t after = std::time(nullptr);
  EXPECT_FALSE(GetFileCreationFileTime(Utf8ToWide(held), fileTime));
  // Sent only after both calls on the held file, because the child ends once it receives this
  // byte.
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
  // The local date and time of the call.
  std::tm local{};
  localtime_r(&before, &local);
  EXPECT_GE(now, 25569.0 + static_cast<double>(before + local.tm_gmtoff) / 86400.0);
  EXPECT_LE(now, 25569.0 + static_cast<double>(after + local.tm_gmtoff) / 86400.0);
}

// Taking away write permission gives R and a leading dot gives H; the files here carry A, while
// the folders carry D instead.
TEST_F(FileInfoTest, AttributeLetters) {
  WriteFile("readonly.txt", "x");
  chmod(Path("readonly.txt").c_str(), 0444);
  WriteFile(".hidden", "x");
  fs::create_directories(Path("folder"));
  fs::create_directories(Path(".hidden-folder"));
  const struct {
    const char* name;
    const char* letters;
  } cases[] = {
      {"readonly.txt", "RA"}, {".hidden", "HA"}, {"folder", "D"}, {".hidden-folder", "HD"}, {"missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WideFileAttrLetters(WidePath(c.name)), c.letters) << c.name;
}

TEST_F(FileInfoTest, FillFileInfoFromTheFileAndItsContent) {
  LoadBuiltinUIStrings();
  // The length 10 is needed because the literal ends in a NUL byte that belongs to the data. Width
  // and height follow the signature, low byte first: 0x20 0x01 is 288 and 0x10 0x00 is 16.
  const std::string gif = std::string("GIF89a\x20\x01\x10\x00", 10) + std::string(20, '\0');
  WriteFile("pic.gif", gif);
  chmod(Path("pic.gif").c_str(), 0444);
  const struct timeval stamps[2] = {{1235891109, 0}, {1235891109, 0}};
  ASSERT_EQ(utimes(Path("pic.gif").c_str(), stamps), 0);
  WriteFile("notes.txt", "plain text");

  TFileInfo info;
  info.attributes = "kept:";
  FillFileInfo(WidePath("pic.gif"), info);
  EXPECT_EQ(info.size, static_cast<int64_t>(gif.size()));
  EXPECT_EQ(info.attributes, "kept:" + WideToUtf8(UIText(79)) + WideToUtf8(UIText(82)));
  EXPECT_EQ(info.modified, "01.03.2009 07:05:09");
  // utimes sets the access and modification times but not the creation time, so no exact text can
  // be expected here.
  EXPECT_FALSE(info.created.empty());
  EXPECT_FALSE(info.opened.empty());
  EXPECT_EQ(info.mimeType, "image/gif");
  EXPECT_EQ(info.width, 288);
  EXPECT_EQ(info.height, 16);

  TFileInfo text;
  FillFileInfo(WidePath("notes.txt"), text);
  EXPECT_EQ(text.size, 10);
  EXPECT_EQ(text.mimeType, "");
  EXPECT_EQ(text.width, 0);
  EXPECT_EQ(text.height, 0);

  TFileInfo missing;
  // A marker the call must leave alone, since a missing path ends it before the first write.
  missing.mimeType = "untouched";
  FillFileInfo(WidePath("missing"), missing);
  EXPECT_EQ(missing.mimeType, "untouched");
  EXPECT_TRUE(missing.modified.empty());
}

TEST_F(FileInfoTest, FillDirInfoOfAFolder) {
  LoadBuiltinUIStrings();
  WriteFile("folder/a", "12345");
  TDirInfo info;
  FillDirInfo(WidePath("folder"), info);
  // The 5 bytes inside the folder do not count: this is the entry's own size, not the tree's.
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(info.typeText, WideToUtf8(UIText(83)));
  EXPECT_EQ(info.created.size(), std::string("01.03.2009 07:05:09").size());

  TDirInfo missing;
  FillDirInfo(WidePath("missing"), missing);
  EXPECT_TRUE(missing.typeText.empty());
}

}  // namespace
}  // namespace vt::foundation
