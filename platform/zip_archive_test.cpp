// The stored-member writer as an independent reader (unzip) and our reader
// see it: members of one name kept apart, in the order added, data intact.
#include "platform/zip_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

// Joins the pieces that the sink receives. It uses EXPECT because gtest's ASSERT macros cannot be
// used in a function that returns a value; the message shows the reader's error.
std::string MemberText(const TZipReader& reader, size_t index) {
  std::string text, error;
  EXPECT_TRUE(reader.Read(
      index,
      [&](const char* data, size_t size) {
        text.append(data, size);
        return true;
      },
      &error))
      << error;
  return text;
}

class StoredZipWriterTest : public vt::testing::TempFolderTest {};

TEST_F(StoredZipWriterTest, MembersOfOneNameKeepTheirOwnDataInTheOrderAdded) {
  WriteFile("a/cat.jpg", "first cat");
  WriteFile("b/cat.jpg", "second cat, longer");
  WriteFile("empty.txt", "");
  // Larger than the 64 KB piece, so this member is copied and checksummed in four rounds and the
  // joining of pieces is tested too.
  WriteFile("P.vtp", std::string(200000, 'p'));
  const std::string archive = Path("out.zip");
  {
    TStoredZipWriter writer(archive);
    std::string error;
    for (const char* source : {"a/cat.jpg", "b/cat.jpg", "empty.txt", "P.vtp"}) {
      const std::string name = std::string(source).substr(std::string(source).rfind('/') + 1);
      ASSERT_TRUE(writer.AddFile(name, Path(source), &error)) << error;
    }
    // The source cannot be opened, so the add fails before a byte of the member is written. The
    // commit and the count of four below show that the archive stays usable.
    EXPECT_FALSE(writer.AddFile("gone.jpg", Path("missing.jpg"), &error));
    ASSERT_TRUE(writer.Commit(&error)) << error;
  }
  // unzip tests every member's checksum and lists them stored.
  const std::string test = testing::CommandOutput("unzip -t '" + archive + "' 2>&1");
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  const std::string listing = testing::CommandOutput("unzip -Z -1 '" + archive + "' 2>&1");
  EXPECT_EQ(listing, "cat.jpg\ncat.jpg\nempty.txt\nP.vtp\n");

  std::string error;
  EXPECT_EQ(TZipReader::Open(archive, &error), nullptr) << "libzip's strict check refuses a repeated name";
  auto reader = TZipReader::Open(archive, &error, TZipNames::kMayRepeat);
  ASSERT_NE(reader, nullptr) << error;
  ASSERT_EQ(reader->Count(), 4u);
  // An empty member never calls the sink, so its text stays "".
  const std::vector<std::string> expected = {"first cat", "second cat, longer", "", std::string(200000, 'p')};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(MemberText(*reader, i), expected[i]) << i;
}

TEST_F(StoredZipWriterTest, AWriterDroppedBeforeCommitLeavesTheOldArchive) {
  WriteFile("old.zip", "old bytes");
  WriteFile("x.bin", "x");
  {
    // Leaving this scope without Commit runs the destructor, which must remove the temporary file.
    TStoredZipWriter writer(Path("old.zip"));
    std::string error;
    ASSERT_TRUE(writer.AddFile("x.bin", Path("x.bin"), &error)) << error;
  }
  EXPECT_EQ(ReadFile(Path("old.zip")), "old bytes");
  // The listing shows the whole folder: a leftover "old.zip.~..." file would appear between the
  // two names and fail the comparison.
  EXPECT_EQ(testing::CommandOutput("ls -A '" + Home() + "'"), "old.zip\nx.bin\n");
}

}  // namespace
}  // namespace vt::platform
