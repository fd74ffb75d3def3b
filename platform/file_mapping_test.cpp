/*
 * Checks on real files in a temporary folder that a view shares its bytes with the file, respects
 * the handle's access and blocks shortening. Files are opened with full sharing, so several
 * handles on one file can coexist with a view. A failure shows as a null view or false plus the
 * last error, which is checked before the next platform call can replace it.
 */
#include "platform/file_mapping.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/files.h"
#include "platform/last_error.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

class FileMappingTest : public vt::testing::TempFolderTest {
 protected:
  // kOpenAlways creates a missing file, which is how the second test gets its empty one.
  std::unique_ptr<TFile> Open(const std::string& name, uint32_t access) {
    return TFile::Open(Path(name), access, kFileShareReadWrite, TCreation::kOpenAlways);
  }
};

TEST_F(FileMappingTest, WritableViewWritesThroughAndReadOnlyViewReads) {
  WriteFile("queue.txt", "[Object]\r\nIID=1\r\n");
  auto file = Open("queue.txt", kGenericRead | kGenericWrite);
  ASSERT_NE(file, nullptr);
  auto view = TFileMapping::Map(*file, true);
  ASSERT_NE(view, nullptr);
  // 8 bytes of "[Object]", 2 of line end, 5 of "IID=1" and 2 more make 17, so offset 10 is the
  // first "I".
  ASSERT_EQ(view->Size(), 17u);
  std::memcpy(view->Data() + 10, "D", 1);  // "IID" becomes "DID", in place
  EXPECT_TRUE(view->Flush());
  file.reset();  // the view outlives the handle
  EXPECT_EQ(std::string(view->Data(), 3), "[Ob");
  EXPECT_EQ(ReadFile(Path("queue.txt")), "[Object]\r\nDID=1\r\n");

  auto reader = Open("queue.txt", kGenericRead);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(TFileMapping::Map(*reader, true), nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  auto readView = TFileMapping::Map(*reader, false);
  ASSERT_NE(readView, nullptr);
  EXPECT_EQ(std::string(readView->Data(), readView->Size()), "[Object]\r\nDID=1\r\n");
}

TEST_F(FileMappingTest, EmptyFilesCannotBeMappedAndMappedFilesCannotShrink) {
  auto empty = Open("empty.bin", kGenericRead | kGenericWrite);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(TFileMapping::Map(*empty, false), nullptr);
  EXPECT_EQ(GetLastError(), kErrorFileInvalid);

  ASSERT_EQ(empty->Write("0123456789", 10), 10);
  auto view = TFileMapping::Map(*empty, false);
  ASSERT_NE(view, nullptr);
  auto other = Open("empty.bin", kGenericRead | kGenericWrite);
  ASSERT_NE(other, nullptr);
  // The shrink is tried through a second handle, since the refusal goes by the file's identity,
  // not by the handle that was mapped.
  ASSERT_EQ(other->Seek(4, TSeekOrigin::kBegin), 4);
  EXPECT_FALSE(other->SetEnd());
  EXPECT_EQ(GetLastError(), kErrorUserMappedFile);
  EXPECT_EQ(other->Seek(20, TSeekOrigin::kBegin), 20);
  EXPECT_TRUE(other->SetEnd());  // growing is harmless
  EXPECT_EQ(view->Data()[9], '9');
  view.reset();
  EXPECT_EQ(other->Seek(4, TSeekOrigin::kBegin), 4);
  EXPECT_TRUE(other->SetEnd());
  EXPECT_EQ(other->Size(), 4);
}

}  // namespace
}  // namespace vt::platform
