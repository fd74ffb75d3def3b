/*
 * Checks how TPeers reads bencoded metainfo: the file layout, piece counts, trackers, info hash,
 * refusals and path cleaning. Metainfo() and Pieces() build the input as text, so a test spells
 * out only the info keys it cares about, and ParseMetainfo turns that text into the fields
 * compared afterwards. The lengths, the piece length and the number of hashes in a test must
 * agree, because the parser refuses a torrent whose pieces do not cover its files exactly. The
 * last test instead goes through real files on disk and compares the info hash with that of
 * another program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "net/bittorrent/bencode_test_text.h"
#include "net/bittorrent/torrent.h"
#include "platform/ascii.h"
#include "tests/support/temp_folder.h"
#include "tests/support/torrent_servers.h"

namespace vt::net {
namespace {

// A metainfo with the given info dictionary body (keys in order) and extra
// top-level keys placed before "info".
std::string Metainfo(const std::string& infoBody,
                     const std::string& before = "d8:announce" + BencodedString("http://t/a")) {
  // The first "e" closes the info dictionary and the second the outer one, so `before` has to
  // start with "d" and leave that dictionary open.
  return before + "4:infod" + infoBody + "ee";
}

// Each hash takes 20 raw bytes, so Pieces(2) gives "6:pieces40:" and 40 fill bytes. The length
// prefix is computed from the same count and cannot disagree with the data.
std::string Pieces(int count, char fill = 'x') {
  return "6:pieces" + std::to_string(count * 20) + ":" + std::string(count * 20, fill);
}

TEST(MetainfoTest, SingleAndMultiFileLayout) {
  TPeers single;
  ASSERT_TRUE(single.ParseMetainfo(Metainfo("6:lengthi2097152e4:name5:a.bin12:piece lengthi1048576e" + Pieces(2))));
  ASSERT_EQ(single.Files.size(), 1u);
  EXPECT_EQ(single.Files[0].Filename, "a.bin");
  EXPECT_EQ(single.Files[0].SPiece, 0);
  // The last piece comes from the last byte, not from the end: (2097152 - 1) / 1048576 = 1.
  // Without the minus one, a file ending on a piece boundary would claim a piece too many.
  EXPECT_EQ(single.Files[0].EPiece, 1);
  EXPECT_EQ(single.AnnounceURL, "http://t/a");

  TPeers multi;
  ASSERT_TRUE(
      multi.ParseMetainfo(Metainfo("5:filesld6:lengthi100e4:pathl1:d1:aeed6:lengthi200e4:pathl1:beee"
                                   "4:name1:n12:piece lengthi256e" +
                                   Pieces(2))));
  ASSERT_EQ(multi.Files.size(), 2u);
  EXPECT_EQ(multi.Files[0].Filename, "d/a");
  EXPECT_EQ(multi.Files[1].Filename, "b");
  EXPECT_EQ(multi.Files[1].Offset, 100);
  EXPECT_EQ(multi.Files[1].SPiece, 0);
  // The file takes bytes 100 to 299 of the stream, so with 256-byte pieces it starts in piece 0,
  // which it shares with "d/a", and ends in piece 299 / 256 = 1.
  EXPECT_EQ(multi.Files[1].EPiece, 1);
  EXPECT_EQ(multi.TotalSize, 300);
  EXPECT_EQ(multi.WantedPieces, 2);  // piece 0 counts once
  EXPECT_EQ(multi.PiecesLeft, 2);
  // The last piece holds only what is left: 300 - 1 * 256 = 44 bytes.
  EXPECT_EQ(multi.PieceLengthOf(1), 44);
}

TEST(MetainfoTest, PieceHashesWithNulBytesAreAllKept) {
  TPeers torrent;
  ASSERT_TRUE(torrent.ParseMetainfo(Metainfo("6:lengthi100e4:name1:x12:piece lengthi1e" + Pieces(100, '\0'))));
  EXPECT_EQ(torrent.PieceCount, 100);
  // One bit per piece, rounded up to whole bytes: (100 + 7) / 8 = 13.
  EXPECT_EQ(torrent.Bitfield.size(), 13u);
  // The last of the 100 hashes is 20 NUL bytes, hence 40 hex zeros. Code that took the hashes as a
  // C string would stop at the first NUL and find none.
  EXPECT_EQ(torrent.PieceHashes[99], std::string(40, '0'));
}

TEST(MetainfoTest, TrackerListKeepsOnlyHttpTrackersOutsideLocal) {
  TPeers torrent;
  // Two tiers: the first holds the udp and .local trackers, both refused, and the second the two
  // that stay. "el" closes one tier and opens the next.
  const std::string list = "13:announce-listll" + BencodedString("udp://t:1/a") + BencodedString("http://x.local/a") +
                           "el" + BencodedString("HTTP://b/a") + BencodedString("https://c/a") + "ee";
  ASSERT_TRUE(torrent.ParseMetainfo(Metainfo("6:lengthi1e4:name1:x12:piece lengthi1e" + Pieces(1),
                                             "d8:announce" + BencodedString("http://a/") + list)));
  // The tiers are flattened in input order and a URL keeps its own letter case, though its scheme
  // is matched without regard to case. The "announce" URL is not added here; it goes to
  // AnnounceURL.
  EXPECT_EQ(torrent.Trackers, (std::vector<std::string>{"HTTP://b/a", "https://c/a"}));
}

// Keys are read in their own dictionary: a single file named "files", a key
// "info" or "pieces" elsewhere in the file, a path component "length" read
// nothing but what they are.
TEST(MetainfoTest, KeysAreReadInTheirOwnDictionary) {
  // Both layouts below total 10 bytes in pieces of 4, so they need exactly three hashes: 10 is
  // above 8 and not above 12.
  const std::string hashes = Pieces(3);
  struct TCase {
    const char* name;
    std::string metainfo;
    std::vector<std::pair<std::string, int64_t>> files;
    std::string info;  // the info dictionary's bytes
  };
  const std::string single = "d6:lengthi10e4:name5:files12:piece lengthi4e" + hashes + "e";
  const std::string multi = "d5:filesld6:lengthi6e4:pathl6:lengthe" + std::string("ed6:lengthi4e4:pathl5:filesee") +
                            "e4:name1:x12:piece lengthi4e" + hashes + "e";
  const std::vector<TCase> cases = {
      {"single file named files", "d4:info" + single + "e", {{"files", 10}}, single},
      {"info and pieces keys in a comment first",
       "d7:commentd4:infod6:lengthi99e4:name1:y12:piece lengthi1e6:pieces0:ee4:info" + single + "e",
       {{"files", 10}},
       single},
      {"a string ending in 4:info before a dictionary",
       "d1:al7:x4:infod1:ci1eee4:info" + single + "e",
       {{"files", 10}},
       single},
      {"path components named length and files", "d4:info" + multi + "e", {{"length", 6}, {"files", 4}}, multi},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPeers torrent;
    std::string error;
    ASSERT_TRUE(torrent.ParseMetainfo(c.metainfo, &error)) << error;
    std::vector<std::pair<std::string, int64_t>> files;
    for (const TFileInfo& file : torrent.Files) files.emplace_back(file.Filename, file.Length);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(torrent.PieceCount, 3);
    // The hash covers the info dictionary from its "d" to its closing "e". A parser that picked
    // the nested "info" of the comment would hash other bytes and fail here.
    EXPECT_EQ(torrent.InfoHash, Sha1Hex(c.info));
  }
}

TEST(MetainfoTest, DamagedOrUnusableMetainfoIsRefusedAndChangesNothing) {
  // Ten bytes in pieces of 4 need three hashes. Two cover only 8 bytes, and with four the last
  // would have nothing to cover, since three already reach 12.
  const std::string good = Metainfo("6:lengthi10e4:name1:x12:piece lengthi4e" + Pieces(3));
  const std::string cases[] = {
      good.substr(0, good.size() - 1),                                    // cut short
      Metainfo("6:lengthi10e4:name1:x12:piece lengthi0e" + Pieces(3)),    // no piece length
      Metainfo("4:name1:x12:piece lengthi4e" + Pieces(3)),                // no length
      Metainfo("6:lengthi10e4:name1:x12:piece lengthi4e" + Pieces(2)),    // too few pieces
      Metainfo("6:lengthi10e4:name1:x12:piece lengthi4e" + Pieces(4)),    // too many pieces
      Metainfo("6:lengthi-1e4:name1:x12:piece lengthi4e" + Pieces(1)),    // negative length
      "d4:infod6:lengthi10e4:name1:x12:piece lengthi4e6:pieces99999:xe",  // string past the end
      std::string(200, 'l') + std::string(200, 'e'),                      // nesting
  };
  for (const std::string& metainfo : cases) {
    TPeers torrent;
    // A valid torrent is loaded first, so that the checks after the refusal can tell whether the
    // old state survived.
    ASSERT_TRUE(torrent.ParseMetainfo(good));
    std::string error;
    EXPECT_FALSE(torrent.ParseMetainfo(metainfo, &error)) << metainfo;
    EXPECT_NE(error.find("Damaged torrent"), std::string::npos);
    EXPECT_EQ(torrent.PieceCount, 3);
    EXPECT_EQ(torrent.Files.size(), 1u);
  }
}

TEST(MetainfoTest, HostilePathsNeverLeaveTheTorrentFolder) {
  // Every component a torrent may carry; each path is made of three of them.
  const std::vector<std::string> corpus = {"..",
                                           ".",
                                           "",
                                           "/",
                                           "\\",
                                           "/etc",
                                           "C:",
                                           "c:\\x",
                                           "a/../..",
                                           "..\\..",
                                           std::string("a\0b", 3),
                                           "ok",
                                           "...",
                                           "a:b",
                                           "//",
                                           "\\\\srv\\share"};
  // All ordered triples are tried, since what a component becomes may depend on its neighbours: a
  // dropped one must leave no separator behind. Triples such as "..", "." and "" lose every part
  // and fall back to the default file name, so the path is still not empty.
  for (const std::string& a : corpus) {
    for (const std::string& b : corpus) {
      for (const std::string& c : corpus) {
        const std::string path = CleanTorrentPath({a, b, c});
        ASSERT_FALSE(path.empty());
        EXPECT_NE(path.front(), '/') << path;
        EXPECT_EQ(path.find('\\'), std::string::npos) << path;
        EXPECT_EQ(path.find(':'), std::string::npos) << path;
        EXPECT_EQ(path.find('\0'), std::string::npos) << path;
        size_t from = 0;
        // Running while `from` equals the size as well makes a trailing "/" yield an empty last
        // component, which fails the check below.
        while (from <= path.size()) {
          const size_t end = std::min(path.find('/', from), path.size());
          const std::string component = path.substr(from, end - from);
          EXPECT_TRUE(component != ".." && component != "." && !component.empty()) << path;
          from = end + 1;
        }
      }
    }
  }
  // Through the metainfo: a single file named by an absolute path, and a
  // multi-file path that climbs.
  TPeers single;
  ASSERT_TRUE(single.ParseMetainfo(
      Metainfo("6:lengthi1e4:name" + BencodedString("/etc/passwd") + "12:piece lengthi1e" + Pieces(1))));
  // The name is a single component, so its slashes become "_" instead of separating folders.
  EXPECT_EQ(single.Files[0].Filename, "_etc_passwd");
  TPeers multi;
  ASSERT_TRUE(multi.ParseMetainfo(
      Metainfo("5:filesld6:lengthi1e4:pathl2:..2:..3:etc6:passwdeee12:piece lengthi1e" + Pieces(1))));
  // Here the ".." components are dropped whole, and only the remaining two are joined.
  EXPECT_EQ(multi.Files[0].Filename, "etc/passwd");
}

// mktorrent makes the torrents and transmission-show reads their info hashes.
class MetainfoRealTest : public vt::testing::TempFolderTest {};

TEST_F(MetainfoRealTest, InfoHashEqualsTransmissionShow) {
  WriteFile("single.bin", std::string(70000, 's'));
  WriteFile("multi/a.txt", std::string(40000, 'a'));
  WriteFile("multi/sub/b.txt", std::string(50000, 'b'));
  // One torrent of a single file and one of a folder with a subfolder, so both forms of the info
  // dictionary are hashed.
  for (const std::string source : {"single.bin", "multi"}) {
    const std::string torrentPath = Path(source + ".torrent");
    ASSERT_TRUE(vt::testing::MakeTorrent(Path(source), {"http://127.0.0.1:1/announce"}, 15, torrentPath));
    TPeers torrent;
    std::string error;
    ASSERT_TRUE(torrent.LoadTorrentFile(torrentPath, &error)) << error;
    // Only this side is lowered, so the comparison depends on the helper returning lower-case hex.
    EXPECT_EQ(platform::LowerAscii(torrent.InfoHash), vt::testing::TransmissionInfoHash(torrentPath)) << source;
  }
}

}  // namespace
}  // namespace vt::net
