#include "engine/storage/description_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/storage/file_name_hash.h"
#include "foundation/files/byte_path_files.h"
#include "net/client/descr_files.h"
#include "net/client/file_url.h"
#include "platform/byte_order.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

// Bytes from a hex dump; blanks and line breaks are ignored, and "00*N"
// stands for N bytes 00.
std::string FromHex(std::string_view dump) {
  std::string bytes;
  for (size_t i = 0; i < dump.size();) {
    if (dump[i] == ' ' || dump[i] == '\n') {
      ++i;
      continue;
    }
    const int value = std::stoi(std::string(dump.substr(i, 2)), nullptr, 16);
    i += 2;
    size_t repeat = 1;
    if (i < dump.size() && dump[i] == '*') {
      size_t end = i + 1;
      while (end < dump.size() && dump[end] >= '0' && dump[end] <= '9') ++end;
      repeat = std::stoul(std::string(dump.substr(i + 1, end - i - 1)));
      i = end;
    }
    bytes.append(repeat, static_cast<char>(value));
  }
  return bytes;
}

TDescr3Rec Record(const std::string& name, const std::string& modf, const std::string& mime, int32_t length,
                  uint8_t subD = 0, uint8_t needPrimary = 0) {
  TDescr3Rec record;
  record.FileName = name;
  record.Modf = modf;
  record.MIMEType = mime;
  record.OLen = length;
  record.SubD = subD;
  record.NeedPrimary = needPrimary;
  return record;
}

class DescriptionFilesTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    FreeDescriptionCache();
    SetEngineStartDay(46000);
  }
  void TearDown() override {
    FreeDescriptionCache();
    TempFolderTest::TearDown();
  }
  // An existing folder, with a trailing separator.
  std::string Folder(const std::string& name) {
    platform::EnsureFolder(Path(name));
    return Path(name) + "/";
  }
  void Write(const std::string& folder, TDescr3Rec record) { WriteDescription(folder, record); }
};

// Two records written by the engine, then the first one updated: the bytes of
// the file drawn by hand.
TEST_F(DescriptionFilesTest, GoldenBytesOfAFolder) {
  const std::string folder = Folder("site");
  Write(folder, Record("a.jpg", "CSum=12345", "image/jpeg", 1234));
  Write(folder, Record("index.html", "Mon, 02 Mar 2026 10:00:00 GMT", "text/html", 70000, 1, 1));
  Write(folder, Record("a.jpg", "CSum=12345", "image/jpeg", 1235));
  const std::string golden = FromHex(
      // "a.jpg": L = 5 + 0 + 88 = 93, N = 5, E = 0
      "5d000000 05000000 00000000 612e6a7067 "
      // Stamp 46000, Modf "CSum=12345" in 1 + 30 bytes
      "b0b30000 0a 4353756d3d3132333435 00*20 "
      // MIME type "image/jpeg" in 1 + 34 bytes, SubD 0, OLen 1235, NeedPrimary 0
      "0a 696d6167652f6a706567 00*24 00 d3040000 00 "
      // "index.html": L = 98, N = 10, E = 0
      "62000000 0a000000 00000000 696e6465782e68746d6c "
      // Stamp, Modf of 29 characters and one zero byte
      "b0b30000 1d 4d6f6e2c203032204d617220323032362031303a30303a303020474d54 00 "
      // "text/html", SubD 1, OLen 70000, NeedPrimary 1
      "09 746578742f68746d6c 00*25 01 70110100 01");
  EXPECT_EQ(ReadFile(folder + "Descr.QN3"), golden);
  EXPECT_EQ(golden.size(), 93u + 98u);
}

TEST_F(DescriptionFilesTest, ReadsBackWhatWasWritten) {
  const std::string folder = Folder("d");
  Write(folder, Record("Photo (1).jpg", "Tue, 01 Jan 2030 00:00:00 GMT", "image/jpeg", 99, 0, 1));
  TDescr3Rec record;
  ASSERT_TRUE(ReadDescription(folder, "Photo (1).jpg", record));
  EXPECT_EQ(record.FileName, "Photo (1).jpg");
  // The folder named without its closing separator is the same folder.
  TDescr3Rec unclosed;
  ASSERT_TRUE(ReadDescription(folder.substr(0, folder.size() - 1), "Photo (1).jpg", unclosed));
  EXPECT_EQ(unclosed.OLen, 99);
  EXPECT_EQ(record.Modf, "Tue, 01 Jan 2030 00:00:00 GMT");
  EXPECT_EQ(record.MIMEType, "image/jpeg");
  EXPECT_EQ(record.OLen, 99);
  EXPECT_EQ(record.NeedPrimary, 1);
  EXPECT_EQ(record.Stamp, 46000);
  // By full path, with the escapes the local names carry folded.
  ASSERT_TRUE(ReadDescriptionOfPath(Path("d/Photo%20%281%29.jpg"), record));
  EXPECT_EQ(record.OLen, 99);
  EXPECT_FALSE(ReadDescriptionOfPath("Photo (1).jpg", record));
  EXPECT_FALSE(ReadDescription(folder, "photo (1).jpg", record));
  EXPECT_TRUE(record.FileName.empty());
  EXPECT_FALSE(ReadDescription(Path("missing"), "a", record));
  EXPECT_FALSE(foundation::PathExists(Path("missing")));
  WriteDescription(Path("missing"), record);  // nothing is created
  EXPECT_FALSE(foundation::PathExists(Path("missing")));
}

// The edge cases of the format, each on a file of its own.
TEST_F(DescriptionFilesTest, FormatEdgeCases) {
  TDescr3Rec record;
  // A record stored with total length 0 is read with L = N + E + 88.
  std::string first = foundation::EncodeDescrRecord("x.gif", "http://h/x.gif", Record("", "", "image/gif", 1));
  first.replace(0, 4, std::string(4, '\0'));
  WriteFile("zero/Descr.QN3", first + foundation::EncodeDescrRecord("y.gif", "", Record("", "", "image/png", 2)));
  ASSERT_TRUE(ReadDescription(Folder("zero"), "y.gif", record));
  EXPECT_EQ(record.MIMEType, "image/png");
  ASSERT_TRUE(ReadDescription(Folder("zero"), "x.gif", record));
  EXPECT_EQ(record.Extra, "http://h/x.gif");

  // Names differing only in case are two records.
  Write(Folder("case"), Record("A.jpg", "CSum=1", "image/jpeg", 1));
  Write(Folder("case"), Record("a.jpg", "CSum=2", "image/jpeg", 2));
  ASSERT_TRUE(ReadDescription(Folder("case"), "A.jpg", record));
  EXPECT_EQ(record.OLen, 1);
  ASSERT_TRUE(ReadDescription(Folder("case"), "a.jpg", record));
  EXPECT_EQ(record.OLen, 2);

  // A Modf holding a line break is read back empty.
  Write(Folder("crlf"), Record("p.html", "Mon,\r\n 01", "text/html", 5));
  ASSERT_TRUE(ReadDescription(Folder("crlf"), "p.html", record));
  EXPECT_EQ(record.Modf, "");
  EXPECT_EQ(record.MIMEType, "text/html");

  // A new name overwrites a damaged last header.
  const std::string good = foundation::EncodeDescrRecord("g.png", "", Record("", "", "image/png", 3));
  WriteFile("damaged/Descr.QN3", good + std::string(40, '\xff'));
  Write(Folder("damaged"), Record("n.png", "", "image/png", 4));
  EXPECT_EQ(ReadFile(Path("damaged/Descr.QN3")).size(), good.size() + 93);
  ASSERT_TRUE(ReadDescription(Folder("damaged"), "n.png", record));
  EXPECT_EQ(record.OLen, 4);
  ASSERT_TRUE(ReadDescription(Folder("damaged"), "g.png", record));

  // A last record cut short is overwritten too: appended behind it, the new
  // record would be read as part of it and lost.
  WriteFile("cut/Descr.QN3", good + good.substr(0, 50));
  Write(Folder("cut"), Record("n.png", "", "image/png", 5));
  ASSERT_TRUE(ReadDescription(Folder("cut"), "n.png", record));
  EXPECT_EQ(record.OLen, 5);
  EXPECT_EQ(ReadFile(Path("cut/Descr.QN3")).size(), good.size() + 93);
}

// Lengths that point past the buffer end the search without reading there.
TEST_F(DescriptionFilesTest, ReaderChecksEveryLength) {
  const std::string good = foundation::EncodeDescrRecord("a.gif", "", Record("", "", "image/gif", 1));
  std::string extraTooLong = good;
  extraTooLong[8] = '\x40';
  std::string negative = good;
  negative[7] = '\x80';
  std::string nameTooLong = good;
  nameTooLong[4] = '\x7f';
  std::string shortTotal = good;  // L below N + E + 88 and the body past the end
  shortTotal[0] = 12;
  const std::string cases[] = {
      good.substr(0, 20), extraTooLong, negative, nameTooLong, shortTotal.substr(0, 40), std::string(12, '\0'),
  };
  for (const std::string& bytes : cases) {
    TDescr3Rec record;
    EXPECT_FALSE(FindDescriptionInBuffer(bytes, "a.gif", record));
    const TDescrPatch patch = PlanDescriptionWrite(bytes, Record("a.gif", "", "", 0));
    EXPECT_TRUE(patch.NewRecord);
    EXPECT_LE(patch.Offset, bytes.size());
  }
}

// Only the four description files used last stay cached.
TEST_F(DescriptionFilesTest, CacheKeepsTheFourUsedLast) {
  for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) Write(Folder(name), Record("x", "", "", 1));
  TDescr3Rec record;
  for (const char* name : {"f1", "f2", "f3", "f4"}) ASSERT_TRUE(ReadDescription(Folder(name), "x", record));
  EXPECT_EQ(DescriptionCacheCount(), 4u);
  ASSERT_TRUE(ReadDescription(Folder("f1"), "x", record));  // f1 becomes the newest
  ASSERT_TRUE(ReadDescription(Folder("f5"), "x", record));  // pushes out f2
  EXPECT_EQ(DescriptionCacheCount(), 4u);
  EXPECT_FALSE(DescriptionCached(DescriptionFileOf(Folder("f2"))));
  EXPECT_TRUE(DescriptionCached(DescriptionFileOf(Folder("f1"))));
  EXPECT_TRUE(DescriptionCached(DescriptionFileOf(Folder("f5"))));
  // An update of a cached file reaches both the file and the cached bytes.
  Write(Folder("f5"), Record("x", "", "", 7));
  ASSERT_TRUE(ReadDescription(Folder("f5"), "x", record));
  EXPECT_EQ(record.OLen, 7);
  FreeDescriptionCache();
  ASSERT_TRUE(ReadDescription(Folder("f5"), "x", record));
  EXPECT_EQ(record.OLen, 7);
}

// The cached copy of a folder's file follows the file on disk: records the
// engine adds are found without reading the file again, and a change made
// behind the cache's back (another process, a replaced file) is seen.
TEST_F(DescriptionFilesTest, CacheFollowsTheFileOnDisk) {
  const std::string folder = Folder("pics");
  const std::string file = DescriptionFileOf(folder);
  TDescr3Rec record;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    ASSERT_FALSE(ReadDescription(folder, name, record));
    Write(folder, Record(name, "", "image/jpeg", i));
    ASSERT_TRUE(ReadDescription(folder, name, record)) << name;
    EXPECT_EQ(record.OLen, i);
  }
  Write(folder, Record("p7.jpg", "CSum=7", "image/png", 70));  // an update in place
  EXPECT_TRUE(DescriptionCached(file));
  // What the cache answers is what a fresh read of the file answers.
  const std::string bytes = ReadFile(file);
  EXPECT_EQ(bytes.size(), 10u * 94 + 90 * 95 + 200 * 96);  // names of 6, 7 and 8 bytes
  for (int i = 0; i < 300; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    TDescr3Rec fresh;
    ASSERT_TRUE(FindDescriptionInBuffer(bytes, name, fresh));
    ASSERT_TRUE(ReadDescription(folder, name, record));
    EXPECT_EQ(record.OLen, fresh.OLen);
    EXPECT_EQ(record.MIMEType, fresh.MIMEType);
  }
  EXPECT_EQ(record.OLen, 299);
  ASSERT_TRUE(ReadDescription(folder, "p7.jpg", record));
  EXPECT_EQ(record.MIMEType, "image/png");

  // Another writer appends a record: the size changed, the file is read again.
  const std::string added = foundation::EncodeDescrRecord("other.gif", "", Record("", "", "image/gif", 5));
  ASSERT_TRUE(foundation::AppendToFile(file, added.data(), static_cast<int64_t>(added.size())));
  ASSERT_TRUE(ReadDescription(folder, "other.gif", record));
  EXPECT_EQ(record.OLen, 5);

  // The file is replaced by one of the same size: another file, read again.
  std::string replaced = ReadFile(file);
  const std::string oldFixed = foundation::EncodeDescrFixed(Record("", "", "image/gif", 5));
  replaced.replace(replaced.size() - oldFixed.size(), oldFixed.size(),
                   foundation::EncodeDescrFixed(Record("", "", "image/gif", 6)));
  WriteFile("elsewhere", replaced);
  ASSERT_TRUE(platform::MoveFile(Path("elsewhere"), file, true));
  ASSERT_TRUE(ReadDescription(folder, "other.gif", record));
  EXPECT_EQ(record.OLen, 6);
  // And the engine's next record goes behind what is on disk now.
  Write(folder, Record("last.jpg", "", "image/jpeg", 9));
  EXPECT_EQ(ReadFile(file).size(), replaced.size() + 96);
  ASSERT_TRUE(ReadDescription(folder, "other.gif", record));
  EXPECT_EQ(record.OLen, 6);
  // Write after write with another writer's record between them: the file
  // the engine keeps open is never written on the strength of older bytes.
  const std::string between = foundation::EncodeDescrRecord("between.gif", "", Record("", "", "image/gif", 11));
  ASSERT_TRUE(foundation::AppendToFile(file, between.data(), static_cast<int64_t>(between.size())));
  Write(folder, Record("after.jpg", "", "image/jpeg", 12));
  for (const auto& [name, length] : {std::pair{"between.gif", 11}, std::pair{"after.jpg", 12}}) {
    TDescr3Rec fresh;
    ASSERT_TRUE(FindDescriptionInBuffer(ReadFile(file), name, fresh)) << name;
    EXPECT_EQ(fresh.OLen, length);
  }

  // A deleted file describes nothing, cached or not.
  ASSERT_TRUE(platform::DeleteFile(file));
  EXPECT_FALSE(ReadDescription(folder, "last.jpg", record));
  EXPECT_FALSE(DescriptionCached(file));
}

// Files the cache cannot index (damage inside, stray bytes at the end, a
// record whose fixed part overlaps the next one) are read as a walk over their
// bytes reads them, and written anew whole: every record read before is read
// again, and the file is sound from then on.
TEST_F(DescriptionFilesTest, UnindexableFilesBehaveAsWalked) {
  const std::string good = foundation::EncodeDescrRecord("g.png", "", Record("", "", "image/png", 3));
  std::string overlapping = foundation::EncodeDescrRecord("o.png", "", Record("", "", "image/png", 1));
  overlapping[0] = static_cast<char>(overlapping.size() - 10);  // L ten bytes short of the record
  const std::pair<const char*, std::string> cases[] = {
      {"stray", good + std::string(5, 'z')},
      {"damage", good + std::string(40, '\xff') + good},
      {"overlap", overlapping + good},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteFile(std::string(name) + "/Descr.QN3", bytes);
    const std::string folder = Folder(name);
    TDescr3Rec walked, record;
    for (const char* wanted : {"g.png", "o.png", "n.png"}) {
      EXPECT_EQ(ReadDescription(folder, wanted, record), FindDescriptionInBuffer(bytes, wanted, walked)) << wanted;
      EXPECT_EQ(record.OLen, walked.OLen);
    }
    // Two writes: the first rewrites the file whole, the second patches the
    // file that is sound now.
    for (int round = 0; round < 2; ++round) {
      const std::string before = ReadFile(folder + "Descr.QN3");
      TDescr3Rec written = Record(round == 0 ? "n.png" : "m.png", "", "image/png", 40 + round);
      written.Stamp = 46000;
      const TDescrPatch patch = PlanDescriptionWrite(before, written);
      EXPECT_EQ(patch.Whole, round == 0);
      Write(folder, written);
      std::string expected = before;
      if (patch.Whole) expected.clear();
      if (patch.Offset + patch.Data.size() > expected.size()) expected.resize(patch.Offset + patch.Data.size());
      expected.replace(patch.Offset, patch.Data.size(), patch.Data);
      EXPECT_EQ(ReadFile(folder + "Descr.QN3"), expected);
      for (const char* kept : {"g.png", "o.png"}) {
        EXPECT_EQ(ReadDescription(folder, kept, record), FindDescriptionInBuffer(bytes, kept, walked)) << kept;
        EXPECT_EQ(record.OLen, walked.OLen);
      }
      ASSERT_TRUE(ReadDescription(folder, written.FileName, record));
      EXPECT_EQ(record.OLen, 40 + round);
    }
  }
}

// A record stored with L = 12 reads its name and fixed part from the bytes
// behind its header, where the walk goes on (here to a damaged header). A new
// record written over that damage put its own header where the short record's
// name is read: a name equal to those header bytes was found in the short
// record, with its values read out of the new record's name and fixed part.
TEST_F(DescriptionFilesTest, ShortRecordNeverReadsAWriteBehindIt) {
  std::string bytes;
  platform::AppendLittleEndian(bytes, 12, 4);  // L
  platform::AppendLittleEndian(bytes, 12, 4);  // N
  platform::AppendLittleEndian(bytes, 0, 4);   // E
  bytes += std::string(12, '\xff') + std::string(foundation::kDescrFixedSize, '\0');
  // The header a 12-byte name gets: L = 100, N = 12, E = 0.
  const std::string name("\x64\0\0\0\x0c\0\0\0\0\0\0\0", 12);
  TDescr3Rec written = Record(name, "CSum=7", "image/png", 7);
  written.Stamp = 46000;
  const TDescrPatch patch = PlanDescriptionWrite(bytes, written);
  ASSERT_TRUE(patch.Whole);
  TDescr3Rec record;
  ASSERT_TRUE(FindDescriptionInBuffer(patch.Data, name, record));
  EXPECT_EQ(record.OLen, 7);
  EXPECT_EQ(record.MIMEType, "image/png");
  // The short record keeps what it read, stored with its whole length now.
  TDescr3Rec before, after;
  ASSERT_TRUE(FindDescriptionInBuffer(bytes, std::string(12, '\xff'), before));
  ASSERT_TRUE(FindDescriptionInBuffer(patch.Data, std::string(12, '\xff'), after));
  EXPECT_EQ(after.OLen, before.OLen);
  EXPECT_EQ(patch.Data.size(), 100u + 100u);
}

// Two threads describing files of one folder at once lose no record, and a
// third reading a record meanwhile always finds it (the file it looks at
// changes under it between its look at the disk and the lock).
TEST_F(DescriptionFilesTest, TwoThreadsShareOneFile) {
  const std::string folder = Folder("shared");
  Write(folder, Record("seed", "", "image/gif", 7));
  const auto describe = [this, &folder](const std::string& prefix) {
    for (int i = 0; i < 150; ++i) Write(folder, Record(prefix + std::to_string(i), "", "image/png", i));
  };
  int seedMisses = 0;
  std::thread first(describe, "a"), second(describe, "b"), reader([&folder, &seedMisses] {
    TDescr3Rec seed;
    for (int i = 0; i < 300; ++i) {
      if (!ReadDescription(folder, "seed", seed) || seed.OLen != 7) ++seedMisses;
    }
  });
  first.join();
  second.join();
  reader.join();
  EXPECT_EQ(seedMisses, 0);
  FreeDescriptionCache();
  TDescr3Rec record;
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < 150; ++i) {
      ASSERT_TRUE(ReadDescription(folder, prefix + std::to_string(i), record)) << prefix << i;
      EXPECT_EQ(record.OLen, i);
    }
  }
}

// The download client's file-URL handler reads the files the engine writes.
TEST_F(DescriptionFilesTest, ClientReadsEngineWrittenFiles) {
  const std::string folder = Folder("saved");
  TDescr3Rec record = Record("Photo.jpg", "Tue, 01 Jan 2030 00:00:00 GMT", "image/webp", 1);
  record.Extra = "http://h/photo";
  WriteDescription(folder, record);
  Write(folder, Record("page.dat", "CSum=77", "text/html", 3));
  WriteFile("saved/Photo.jpg", "x");
  WriteFile("saved/page.dat", "no markup");
  net::TDescrEntry entry;
  ASSERT_TRUE(net::FindDescrEntry(folder, "photo.jpg", entry));
  EXPECT_EQ(entry.Name, "Photo.jpg");
  EXPECT_EQ(entry.Data, "http://h/photo");
  EXPECT_EQ(entry.Text, "Tue, 01 Jan 2030 00:00:00 GMT");
  EXPECT_EQ(net::GuessLocalContentType(Path("saved/Photo.jpg")), "image/webp");
  EXPECT_EQ(net::GuessLocalContentType(Path("saved/page.dat")), "text/html");
}

// The probe prints a fixture folder's records up to the damage at its end.
TEST_F(DescriptionFilesTest, ProbePrintsTheRecords) {
  const std::string command = std::string("'") + vt::testing::BuiltFile("vt-engine-probe") + "' descr '" +
                              vt::testing::SourcePath("testdata/engine/descr_folder") + "' > '" + Path("out.txt") + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(Path("out.txt")),
            "FileName=a.jpg\tExtra=\tStamp=46000\tModf=CSum=12345\tMIMEType=image/jpeg\tSubD=0\tOLen=1234"
            "\tNeedPrimary=0\n"
            "FileName=index.html\tExtra=http://h/\tStamp=46000\tModf=Mon, 02 Mar 2026 10:00:00 GMT"
            "\tMIMEType=text/html\tSubD=1\tOLen=70000\tNeedPrimary=1\n"
            "FileName=A.JPG\tExtra=\tStamp=46000\tModf=x\\x0D\\x0Ay\tMIMEType=image/jpeg\tSubD=0\tOLen=5"
            "\tNeedPrimary=0\n"
            "damaged at 293\n");
  const std::string missing =
      std::string("'") + vt::testing::BuiltFile("vt-engine-probe") + "' descr '" + Path("none") + "' 2>/dev/null";
  const int missingStatus = std::system(missing.c_str());
  EXPECT_EQ(WIFEXITED(missingStatus) ? WEXITSTATUS(missingStatus) : -1, 2);
}

TEST(FileNameHashTest, TenCharacters) {
  // ELF hash of "abc" from the seed 0x15A373B8, worked by hand, then the byte
  // sum 0x61 + 0x62 + 0x63 = 294 = 0x126.
  EXPECT_EQ(FileNameHash("abc"), "073BBDB326");
  EXPECT_EQ(FileNameHash(""), "15A373B800");
  EXPECT_EQ(FileNameHash("abc").size(), 10u);
}

}  // namespace
}  // namespace vt::engine
