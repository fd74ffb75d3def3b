/*
 * Runs file URLs through a real THTTPClient on files in a temporary folder, and checks type
 * guessing and description-file lookup directly. Two builders write description records byte by
 * byte, so the tests pin the layout as well as the answers. The fixture swaps the handler of the
 * file protocol and later puts the old one back; one helper runs a transfer and gathers what its
 * events delivered.
 */
#include "net/client/file_url.h"

#include <gtest/gtest.h>

#include "net/client/descr_files.h"
#include "net/client/http_client.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

// One "Descr.QN3" record (record length written as 0 when `impliedLength`).
std::string Qn3Record(const std::string& name, const std::string& url, const std::string& mime,
                      bool impliedLength = false) {
  // Two length-prefixed texts: the title's length at 4 and its bytes from 5, the type's length at
  // 35 and its bytes from 36. A type over 40 bytes would stretch the part beyond 76 and make the
  // record length wrong.
  std::string fixed(76, '\0');
  fixed[4] = 5;
  fixed.replace(5, 5, "title");
  fixed[35] = static_cast<char>(mime.size());
  fixed.replace(36, mime.size(), mime);
  const auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // The length counts the three 4-byte numbers too: name "a.gif" and url "u" give 12 + 5 + 1 + 76
  // = 94, written lowest byte first.
  const uint32_t length = impliedLength ? 0 : static_cast<uint32_t>(12 + name.size() + url.size() + 76);
  return u32(length) + u32(name.size()) + u32(url.size()) + name + url + fixed;
}

// One 202-byte "Descr.Dat" record.
std::string DatRecord(const std::string& name, bool html) {
  // Byte 0 is the name's length, the last byte the HTML flag; a name may take the 200 bytes
  // between.
  std::string record(202, '\0');
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  record[201] = html ? 1 : 0;
  return record;
}

struct TFileUrlResult {
  bool started = false;
  std::string header;
  std::string body;
  int done = -1;
  int status = 0;
};

class FileUrlTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Emptying the entry first returns the earlier handler for TearDown and leaves it to
    // InstallFileProtocol to fill the entry.
    saved_ = SetProtocolHandler(kProtocolFile, TProtocolHandler{});
    InstallFileProtocol();
  }
  void TearDown() override {
    SetProtocolHandler(kProtocolFile, saved_);
    TempFolderTest::TearDown();
  }
  // A rangeEnd of 0 asks for everything from rangeStart on.
  TFileUrlResult Read(const std::string& url, int64_t rangeStart = 0, int64_t rangeEnd = 0) {
    TFileUrlResult result;
    THTTPClient client;
    client.SetURL(url);
    client.RangeStart = rangeStart;
    client.RangeEnd = rangeEnd;
    // The callbacks refer to the local result, which works because the whole transfer is over when
    // Start returns.
    client.OnHeaders = [&](THTTPClient& sender, bool&) { result.header = sender.ResponseHeader; };
    client.OnData = [&](THTTPClient&, const char* buffer, bool&, int32_t count) { result.body.append(buffer, count); };
    client.OnDone = [&](THTTPClient&, int32_t code, uint8_t) { result.done = code; };
    result.started = client.Start();
    result.status = client.StatusCode;
    return result;
  }
  std::string Url(const std::string& relative) { return "file://" + Path(relative); }

  TProtocolHandler saved_;
};

TEST_F(FileUrlTest, DescriptionFilesGiveTheDownloadedType) {
  // The wanted record stands second, so the search must step over the first by its length. Its
  // name differs in letter case from both the file and the name asked for.
  WriteFile("d/Descr.QN3", Qn3Record("other.bin", "http://x/o", "image/png") +
                               Qn3Record("Photo.JPG", "http://x/p", "image/webp", true) + std::string(12, '\0'));
  WriteFile("d/Photo.jpg", "x");
  // The flag makes "page" HTML, the file marked.primary does so for "marked" despite a cleared
  // flag, and plain.jpg has neither and falls back to its extension.
  WriteFile("old/Descr.Dat", DatRecord("page", true) + DatRecord("marked", false) + DatRecord("plain.jpg", false));
  WriteFile("old/marked.primary", "");
  TDescrEntry entry;
  ASSERT_TRUE(FindDescrEntry(Path("d"), "photo.jpg", entry));
  EXPECT_EQ(entry.Name, "Photo.JPG");
  EXPECT_EQ(entry.Data, "http://x/p");
  EXPECT_EQ(entry.Text, "title");
  EXPECT_EQ(GuessLocalContentType(Path("d/Photo.jpg")), "image/webp");
  EXPECT_EQ(GuessLocalContentType(Path("old/page")), "text/html");
  EXPECT_EQ(GuessLocalContentType(Path("old/marked")), "text/html");
  EXPECT_EQ(GuessLocalContentType(Path("old/plain.jpg")), "image/jpeg");
  EXPECT_FALSE(FindDescrEntry(Path("d"), "missing", entry));
}

// Damaged description files give no entry and never a read past their end.
TEST_F(FileUrlTest, DamagedDescriptionFiles) {
  const std::string good = Qn3Record("a.gif", "u", "image/x");
  // The first case states a length of 94 but holds 84 bytes. The third states a data length of
  // 2147483647, to which nothing can be added in a signed 32-bit number. The last is shorter than
  // the 12 bytes of numbers.
  const std::string cases[] = {
      good.substr(0, good.size() - 10),                                         // cut inside the fixed fields
      std::string("\x05\0\0\0\x05\0\0\0\0\0\0\0a.gif", 17),                     // record length below the header
      std::string("\xff\xff\xff\xff\x05\0\0\0\xff\xff\xff\x7f", 12) + "a.gif",  // huge data length
      std::string(7, '\x01'),
  };
  for (const std::string& content : cases) {
    WriteFile("bad/Descr.QN3", content);
    TDescrEntry entry;
    EXPECT_FALSE(FindDescrEntry(Path("bad"), "a.gif", entry));
  }
  // 100 bytes are less than one 202-byte record, and the first, 'z' (122), claims a name longer
  // than the rest.
  WriteFile("bad/Descr.Dat", std::string(100, 'z'));
  TDescrEntry entry;
  EXPECT_FALSE(FindDescrEntry(Path("bad"), "a.gif", entry));
}

TEST_F(FileUrlTest, TypesByExtensionAndContent) {
  WriteFile("t/a.JPEG", "x");
  WriteFile("t/b.stm", "x");
  WriteFile("t/c.class", "x");
  // Upper-case markup behind other text: the search must ignore letter case and look past the
  // start.
  WriteFile("t/d.dat", "junk <HTML><body>");
  WriteFile("t/e.dat", "no markup");
  WriteFile("t/f.js", "x");
  EXPECT_EQ(GuessLocalContentType(Path("t/a.JPEG")), "image/jpeg");
  EXPECT_EQ(GuessLocalContentType(Path("t/b.stm")), "text/html");
  EXPECT_EQ(GuessLocalContentType(Path("t/c.class")), "");
  EXPECT_EQ(GuessLocalContentType(Path("t/d.dat")), "text/html");
  EXPECT_EQ(GuessLocalContentType(Path("t/e.dat")), "application/octet-stream");
  EXPECT_EQ(GuessLocalContentType(Path("t/f.js")), "application/x-javascript");
  EXPECT_EQ(GuessLocalContentType(Path("t/")), "text/html");
  EXPECT_EQ(GuessLocalContentType(""), "");
}

TEST_F(FileUrlTest, FilesRangesAndEscapedNames) {
  std::string content(1000, ' ');
  // The 26-letter cycle shows a wrong offset: byte 100 is 'w' (100 % 26 = 22), byte 10 is 'k'.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  WriteFile("f/my file.jpg", content);

  TFileUrlResult whole = Read(Url("f/my%20file.jpg"));
  EXPECT_TRUE(whole.started);
  EXPECT_EQ(whole.done, kDoneComplete);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header, "Content-Length: 1000\r\nContent-type: image/jpeg\r\n\r\n");
  EXPECT_EQ(whole.body, content);

  TFileUrlResult tail = Read(Url("f/my%20file.jpg"), 100);
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.header,
            "Content-Range: bytes 100-999/1000\r\nContent-Length: 900\r\nContent-type: image/jpeg\r\n\r\n");
  EXPECT_EQ(tail.body, content.substr(100));

  // Both ends are inclusive: 10 to 19 is 19 - 10 + 1 = 10 bytes. The unescaped space names the
  // same file.
  TFileUrlResult middle = Read(Url("f/my file.jpg"), 10, 19);
  EXPECT_EQ(middle.header, "Content-Range: bytes 10-19/1000\r\nContent-Length: 10\r\nContent-type: image/jpeg\r\n\r\n");
  EXPECT_EQ(middle.body, content.substr(10, 10));
}

TEST_F(FileUrlTest, FolderListingAndWhatIsNeverRead) {
  WriteFile("list/a.txt", "1");
  WriteFile("list/sub/b.txt", "2");
  // A raw link "http:x" would be read as a URL with the scheme http, so the listing must escape
  // the colon there.
  WriteFile("list/http:x", "3");
  TFileUrlResult listing = Read(Url("list/"));
  EXPECT_TRUE(listing.started);
  EXPECT_EQ(listing.done, kDoneComplete);
  EXPECT_EQ(listing.header, "Content-type: text/html\r\n\r\n");
  EXPECT_EQ(listing.body.rfind("<HTML><HEAD><TITLE>Directory of ", 0), 0u);
  EXPECT_NE(listing.body.find("<a href=\"a.txt\">a.txt</a>\r\n"), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find("<a href=\"sub/\">sub</a>\r\n"), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find("<a href=\"http%3Ax\">http:x</a>\r\n"), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.substr(listing.body.size() - 22), "</PRE></BODY></HTML>\r\n");

  // /dev/zero exists but is a device with no end of file, so reading it would not finish.
  for (const std::string& url : {Url("list/missing.txt"), std::string("file:///dev/zero")}) {
    TFileUrlResult missing = Read(url);
    EXPECT_FALSE(missing.started) << url;
    EXPECT_EQ(missing.done, -1) << url;
    EXPECT_EQ(missing.status, 404) << url;
  }
}

}  // namespace
}  // namespace vt::net
