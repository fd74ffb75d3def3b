/*
 * Checks the listing functions against literal server lines and the exact text or numbers expected
 * from them. The field tests come first, then the conversion of single lines, then chunks that end
 * in the middle of a line, and last the length and date lookup. Most cases sit in tables whose
 * loops print the input line on failure, so a new layout can be covered by adding a row.
 */
#include "net/ftp/ftp_listing.h"

#include <gtest/gtest.h>

namespace vt::net {
namespace {

TEST(FtpListingTest, FirstFieldAndTimeOrYear) {
  for (const char* field : {"drwxr-xr-x", "-rw-r--r--", "lrwxrwxrwx", "01-31-03", "frw-r--r--"}) {
    EXPECT_TRUE(IsListingFirstField(field)) << field;
  }
  // These fail by length (5, 11 and 7 characters), by a wrong first character, by an "a" at the
  // end, and by being empty, which must be refused before the first character is read.
  for (const char* field : {"total", "drwxr-xr-x+", "drwxr-x", "Xrwxr-xr-x", "-rw-r--r-a", ""}) {
    EXPECT_FALSE(IsListingFirstField(field)) << field;
  }
  for (const char* field : {"12:30", "00:00", "1980", "2004", "2099", "1999"})
    EXPECT_TRUE(IsTimeOrYear(field)) << field;
  // "2104" fails on its second digit and "1970" on its third, since only decades 8, 9, 0 and 1 are
  // taken. "20044" has the length of a time but no colon in the middle.
  for (const char* field : {"1:30", "12:3", "2104", "1970", "05", "Mar", "20044"}) {
    EXPECT_FALSE(IsTimeOrYear(field)) << field;
  }
}

// One line each, converted as a complete chunk (not the first of its transfer).
TEST(FtpListingTest, LinesBecomeAnchors) {
  struct TCase {
    const char* line;
    const char* html;
  };
  // The text before the name must come back unchanged, column spacing included, except that
  // "<DIR>" turns into "[DIR]".
  const TCase cases[] = {
      {"drwxr-xr-x   2 ftp  ftp   4096 Mar 05  2004 pub",
       "drwxr-xr-x   2 ftp  ftp   4096 Mar 05  2004 <a href=\"pub/\">pub</a>"},
      {"lrwxrwxrwx   1 ftp  ftp      3 Mar 05 12:30 www -> pub",
       "lrwxrwxrwx   1 ftp  ftp      3 Mar 05 12:30 <a href=\"www\">www</a> -> pub"},
      {"01-31-03  10:15AM       <DIR>          Folder",
       "01-31-03  10:15AM       [DIR]          <a href=\"Folder/\">Folder</a>"},
      {"01-31-03  10:15AM              1234 a.zip", "01-31-03  10:15AM              1234 <a href=\"a.zip\">a.zip</a>"},
      {"-rw-r--r--   1 ftp  ftp   1234 Mar 05  2004 my file.txt",
       "-rw-r--r--   1 ftp  ftp   1234 Mar 05  2004 <a href=\"my file.txt\">my file.txt</a>"},
      // Without the group column, and without owner and group.
      {"-rw-r--r--   1 ftp   1234 Mar 05  2004 my file.txt",
       "-rw-r--r--   1 ftp   1234 Mar 05  2004 <a href=\"my file.txt\">my file.txt</a>"},
      {"-rw-r--r--   1  1234 Mar 05 12:30 b.bin", "-rw-r--r--   1  1234 Mar 05 12:30 <a href=\"b.bin\">b.bin</a>"},
      {"total 12", "total 12"},
      {"Some banner <DIR> text", "Some banner [DIR] text"},
      {"-rw-r--r--   1 ftp  ftp", "-rw-r--r--   1 ftp  ftp"},  // no name field
      // Names a server chooses never reach outside the listed folder.
      {"drwxr-xr-x   2 ftp  ftp   4096 Mar 05  2004 ..", "drwxr-xr-x   2 ftp  ftp   4096 Mar 05  2004 .."},
      {"-rw-r--r--   1 ftp  ftp   1 Mar 05  2004 http://evil/x",
       "-rw-r--r--   1 ftp  ftp   1 Mar 05  2004 <a href=\"http%3A%2F%2Fevil%2Fx\">http://evil/x</a>"},
      {"-rw-r--r--   1 ftp  ftp   1 Mar 05  2004 a\"b<c>%d",
       "-rw-r--r--   1 ftp  ftp   1 Mar 05  2004 <a href=\"a%22b%3Cc%3E%25d\">a\"b&lt;c&gt;%d</a>"},
  };
  for (const TCase& c : cases) {
    // The added line end makes the line complete; without it the whole text would be held back
    // unconverted.
    std::string chunk = std::string(c.line) + "\r\n";
    EXPECT_EQ(ListingToHtml(chunk, false), 0u) << c.line;
    EXPECT_EQ(chunk, std::string(c.html) + "\r\n") << c.line;
  }
}

TEST(FtpListingTest, ChunksHoldBackAnIncompleteLine) {
  // Mixes a bare LF, a CR LF and an unfinished third line, so line ends must come through as they
  // were and only the tail may be held back.
  std::string chunk = "total 1\ndrwxr-xr-x 2 a b 0 Jan 01 2000 x\r\n-rw-r--r-- 1 a b 5 Jan 0";
  const size_t held = ListingToHtml(chunk, true);
  // The length of "-rw-r--r-- 1 a b 5 Jan 0", which stays unconverted at the end of the chunk.
  EXPECT_EQ(held, 24u);
  EXPECT_EQ(chunk,
            "<HTML><PRE>\r\ntotal 1\ndrwxr-xr-x 2 a b 0 Jan 01 2000 <a href=\"x/\">x</a>\r\n"
            "-rw-r--r-- 1 a b 5 Jan 0");

  std::string noLineEnd = "-rw-r--r-- 1 a b 5 Jan 01 2000 y";
  // EXPECT_EQ may evaluate its arguments in either order, which does no harm here: a chunk without
  // a line end, and not the first, keeps its size.
  EXPECT_EQ(ListingToHtml(noLineEnd, false), noLineEnd.size());
  EXPECT_EQ(noLineEnd, "-rw-r--r-- 1 a b 5 Jan 01 2000 y");

  // A line end split between chunks (CR now, LF next) converts the line once.
  std::string split = "-rw-r--r-- 1 a b 5 Jan 01 2000 z\r";
  EXPECT_EQ(ListingToHtml(split, false), 0u);
  EXPECT_EQ(split, "-rw-r--r-- 1 a b 5 Jan 01 2000 <a href=\"z\">z</a>\r");
  // The LF arriving alone must pass through without a second anchor or any held bytes.
  std::string rest = "\n";
  EXPECT_EQ(ListingToHtml(rest, false), 0u);
  EXPECT_EQ(rest, "\n");
}

TEST(FtpListingTest, LengthFromListing) {
  struct TCase {
    const char* listing;
    const char* path;
    int64_t length;
    const char* header;
    bool many;
  };
  // Where the length is -1 the listing does not tell, yet a link still yields its date header. The
  // row with 5000000000 needs more than 32 bits. "a.zip: No such file" contains the name but fits
  // neither layout, so nothing is read from it.
  const TCase cases[] = {
      {"-rw-r--r--   1 ftp ftp  1234 Mar 05  2004 a.zip\r\n", "/pub/a.zip", 1234,
       "Last-Modified: Mon, 05 Mar 2004 00:00:00 GMT\r\n", false},
      {"-rw-r--r--   1 ftp ftp  77 Jun 7 12:30 A.ZIP\r\n", "a.zip", 77,
       "Last-Modified: Mon, 7 Jun 2026 12:30:00 GMT\r\n", false},
      {"total 8\r\n-rw-r--r-- 1 ftp ftp 1234 Mar 05 2004 a.zip\r\n", "/a.zip", 1234,
       "Last-Modified: Mon, 05 Mar 2004 00:00:00 GMT\r\n", true},
      // The name inside a longer name is not the file.
      {"-rw-r--r-- 1 ftp ftp 99 Mar 05 2004 data.zip\r\n", "/a.zip", -1, "", false},
      {"-rw-r--r-- 1 ftp ftp 99 Mar 05 2004 data.zip\r\n-rw-r--r-- 1 ftp ftp 9 Mar 05 2004 b\r\n", "/a.zip", -1, "",
       true},
      // No group column: the size is field 3 and the date moves with it.
      {"-rw-r--r-- 1 ftp 4321 Mar 05 2004 a.zip\n", "/a.zip", 4321, "Last-Modified: Mon, 05 Mar 2004 00:00:00 GMT\r\n",
       false},
      // Neither owner nor group: the listing does not tell.
      {"-rw-r--r-- 1 4321 Mar 05 2004 a.zip\n", "/a.zip", -1, "", false},
      {"01-31-03  10:15AM      1234567 a.zip\r\n", "/a.zip", 1234567, "", false},
      {"01-31-03  10:15AM       <DIR>  a.zip\r\n", "/a.zip", 0, "", false},
      {"lrwxrwxrwx 1 ftp ftp 5 Mar 05 2004 a.zip -> b.zip\r\n", "/a.zip", -1,
       "Last-Modified: Mon, 05 Mar 2004 00:00:00 GMT\r\n", false},
      {"a.zip: No such file\r\n", "/a.zip", -1, "", false},
      {"-rw-r--r-- 1 ftp ftp 12 Mar 05 2004 my%20file\r\n", "/", -1, "", false},
      {"-rw-r--r-- 1 ftp ftp 5000000000 Mar 05 2004 big.iso\r\n", "/big.iso", 5000000000LL,
       "Last-Modified: Mon, 05 Mar 2004 00:00:00 GMT\r\n", false},
  };
  for (const TCase& c : cases) {
    // The empty request text rules out a not-modified result; the year 2026 shows up only in the
    // row dated with a time.
    const TListingLength found = GetLengthFromListing(c.listing, c.path, "", 2026);
    EXPECT_EQ(found.Length, c.length) << c.listing;
    EXPECT_EQ(found.ExtraHeaders, c.header) << c.listing;
    EXPECT_EQ(found.ManyEntries, c.many) << c.listing;
  }
}

TEST(FtpListingTest, NotModifiedSinceTheRequestDate) {
  const char* listing = "-rw-r--r-- 1 ftp ftp 1234 Mar 05 2004 a.zip\r\n";
  // The header name's case and the blanks around its value must not prevent the match.
  EXPECT_EQ(GetLengthFromListing(listing, "/a.zip",
                                 "GET / HTTP/1.0\r\nIf-Modified-Since:  Mon, 05 Mar 2004 00:00:00 GMT \r\n", 2026)
                .Length,
            kListingNotModified);
  // One day later than the file's date is a different text, so the real length is returned.
  EXPECT_EQ(
      GetLengthFromListing(listing, "/a.zip", "If-Modified-Since: Mon, 06 Mar 2004 00:00:00 GMT\r\n", 2026).Length,
      1234);
}

}  // namespace
}  // namespace vt::net
