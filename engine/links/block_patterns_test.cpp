// Block patterns: the structure checks, the forward and backward block
// searches, the result lines, the memory of the distance check and the
// probe's "blocks" command.
#include "engine/links/block_patterns.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

// A page with a menu division, an outer table holding an inner one, and a
// footer division: signature 5 6 1 3 1 3 4 2 4 3 4 2 5 6.
const std::string kBlockPage =
    "<html><div>menu</div><table class=outer><tr><td><table><tr><td>in</td></tr></table></td>"
    "<td><a href=x>b</a></td></tr></table><div>foot</div></html>";
// Written out by hand, so the comparison with StructureSignature does not test the function
// against itself. Counting from 0, the outer table opens at index 2 and closes at 11; the inner
// one opens at 4 and closes at 7. The block tests below rest on these places.
const std::string kSignature = {5, 6, 1, 3, 1, 3, 4, 2, 4, 3, 4, 2, 5, 6};

// The codes become raw byte values 1 to 6, not the digits '1' to '6', because BuildSignature
// stores them that way.
std::string Codes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(static_cast<char>(c));
  return s;
}

// Builds a pattern text in the stored, packed form, so it reads back correctly only when
// kBlockPacked is among the flags. An empty part encodes to nothing: {"", ""} gives the line
// "pattern=", a tab and the line end.
std::string PatternText(const std::string& stored, const std::vector<std::pair<std::string, std::string>>& patterns) {
  std::string text = "IntegrityData=" + EncodeStructureSignature(stored) + "\r\n";
  for (const auto& [a, b] : patterns) {
    text += "pattern=" + EncodeStructureSignature(a) + "\t" + EncodeStructureSignature(b) + "\r\n";
  }
  return text;
}

// Runs with flags 29 = 1 + 4 + 8 + 16, so the exact check and the distance check are both on and
// codes are read as packed. The bool result is dropped; tests that need it call LocateBlocks
// themselves.
std::vector<std::string> Locate(const std::string& page, const std::string& patterns, int32_t limit = 90) {
  std::vector<std::string> lines;
  LocateBlocks(page, patterns, limit, kPageWriterBlockFlags, &lines);
  return lines;
}

std::string BlockLine(size_t start, size_t length) {
  return "Block=" + std::to_string(start) + ":" + std::to_string(length);
}

// Repeats the wording of LocateBlocks letter for letter, its spelling included, since the tests
// compare whole lines.
std::string DistanceWarning(int64_t distance, int32_t limit) {
  return "Warning=Number of structure differencies more than specified value of Levenshtein Distance (" +
         std::to_string(distance) + " > " + std::to_string(limit) + "). Exiting...";
}

// The distance by the whole table, to hold the two-row form to.
int64_t FullTableDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i codes of `a` and the first j codes of `b`. The
  // extra row and column stand for the empty beginnings, which cost i deletions or j insertions.
  std::vector<std::vector<int64_t>> d(a.size() + 1, std::vector<int64_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int64_t>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int64_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of dropping a code of `a`, adding a code of `b`, or pairing the two last
      // codes, which is free when they are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
  }
  return d[a.size()][b.size()];
}

TEST(BlockPatternsTest, SignatureCodesEveryStructureTagInAnyCase) {
  EXPECT_EQ(StructureSignature(kBlockPage), kSignature);
  // The explicit length is needed because the text holds a 0 byte, at which a plain C string would
  // end. "<Td" before that byte, "<tdx" and "<divs" count as tags because only the beginning is
  // compared, and the final "</table" counts without its ">".
  EXPECT_EQ(StructureSignature(std::string("<TABLE><Td\0<tdx></TD><divs></div></table", 41)),
            Codes({1, 3, 3, 4, 5, 6, 2}));
  // "<th" and "<tr" share just "<t" with the table and cell tags, so they yield no code.
  EXPECT_EQ(StructureSignature("<th><tr><a><span>"), "");
}

TEST(BlockPatternsTest, EncodingPacksTwoCodesPerByteAndDropsAFinalZeroNibble) {
  // Codes 1 3 4 2 pack to the bytes 0x13 0x42. With the last code gone, the second byte becomes
  // 0x40.
  EXPECT_EQ(EncodeStructureSignature(Codes({1, 3, 4, 2})), "E0I=");
  EXPECT_EQ(EncodeStructureSignature(Codes({1, 3, 4})), "E0A=");
  // An odd signature reads back whole through a pattern line.
  const std::string page = "<table><td></td></table>";
  // Code 1 alone is stored as 0x10 and would read back as 1 0, which no page contains, if the
  // final 0 were kept. "</table" starts at 16 and its ">" is at 23, so the length is 23: the ">"
  // itself is not counted. With no IntegrityData line the stored signature is empty, which passes
  // the exact check and is 4 codes away from the page.
  EXPECT_EQ(Locate(page, "pattern=" + EncodeStructureSignature(Codes({1})) + "\t"),
            (std::vector<std::string>{"Blocks=1", BlockLine(0, 23)}));
  EXPECT_EQ(Locate(page, "pattern=" + EncodeStructureSignature(Codes({1, 3})) + "\t"),
            (std::vector<std::string>{"Blocks=1", BlockLine(7, 8)}));
}

// The block opens at the last code of part A: 5 6 1 ends at index 2, the outer table. From there
// the inner opening at 4 raises the level, the close at 7 lowers it again, and the close at 11
// ends the block. The 7 added to a close offset is the length of "</table", which leads to its
// ">".
TEST(BlockPatternsTest, ForwardSearchSkipsNestedTablesAndEndsAtTheOuterClose) {
  const size_t outer = kBlockPage.find("<table class=outer");
  const size_t outerClose = kBlockPage.rfind("</table>");
  const size_t inner = kBlockPage.find("<table><tr>");
  const size_t innerClose = kBlockPage.find("</table>");
  const auto lines =
      Locate(kBlockPage, PatternText(kSignature, {{Codes({5, 6, 1}), ""}, {Codes({5, 6, 1, 3, 1}), ""}}));
  EXPECT_EQ(lines, (std::vector<std::string>{"Blocks=2", BlockLine(outer, outerClose + 7 - outer),
                                             BlockLine(inner, innerClose + 7 - inner)}));
  // One character more than the reported length takes in the closing ">".
  EXPECT_EQ(kBlockPage.substr(outer, outerClose + 7 - outer + 1).back(), '>');
}

// Part B first occurs at index 8, so the tag before it, index 7, is the inner "</table". Walking
// left from there reaches the inner opening at index 4 with the level still at 0.
TEST(BlockPatternsTest, PatternFoundOnlyByItsAfterPartStartsOneByteLaterAndIsOneLonger) {
  const size_t inner = kBlockPage.find("<table><tr>");
  const size_t innerClose = kBlockPage.find("</table>");
  // A names no place of the page; B is what follows the inner table.
  const auto lines = Locate(kBlockPage, PatternText(kSignature, {{Codes({1, 1, 1, 1}), Codes({4, 3, 4, 2, 5, 6})}}));
  EXPECT_EQ(lines, (std::vector<std::string>{"Blocks=1", BlockLine(inner + 1, innerClose + 7 - inner + 1)}));
}

TEST(BlockPatternsTest, PatternsThatNameNoBlockGiveErrorLines) {
  struct Case {
    const char* what;
    std::string a, b;
  };
  // Part B is tried only when part A is not found. In the fourth case A is found at index 0 but
  // ends on a "</div", so the pattern fails at once. In the last, 3 1 is found at index 3 and the
  // tag before it is an opening "<table".
  const std::vector<Case> cases = {
      {"neither part occurs", Codes({2, 2, 2}), Codes({1, 1, 1})},
      {"empty parts name nothing", "", ""},
      {"after part at the very start leaves no tag before it", Codes({1, 1, 1}), Codes({5, 6, 1})},
      {"A ending on a closing tag", Codes({5, 6}), ""},
      {"B following an opening tag", "", Codes({3, 1})},
  };
  for (const Case& c : cases) {
    const std::string patterns = PatternText(kSignature, {{c.a, c.b}});
    const std::string line = patterns.substr(patterns.find("pattern="));
    // The error line repeats the pattern line with its tab but without the two line end
    // characters, hence size() - 2.
    EXPECT_EQ(Locate(kBlockPage, patterns),
              (std::vector<std::string>{"Blocks=0", "Error=" + line.substr(0, line.size() - 2)}))
        << c.what;
  }
  // An opening tag never closed: no block.
  EXPECT_EQ(Locate("<div><div></div>", "pattern=" + EncodeStructureSignature(Codes({5})) + "\t"),
            (std::vector<std::string>{"Blocks=0", "Error=pattern=UA==\t"}));
}

TEST(BlockPatternsTest, SamePageGivesNoWarningAndExtraStructureAfterTheStoredPartOnlyCounts) {
  EXPECT_EQ(Locate(kBlockPage, PatternText(kSignature, {})), (std::vector<std::string>{"Blocks=0"}));
  // One more division at the end: the stored part still matches, the
  // distance is 2.
  const std::string grown = kBlockPage + "<div>new</div>";
  EXPECT_EQ(StructureDistance(kSignature, StructureSignature(grown)), 2);
  // The exact check compares just as many codes as are stored, so tags added after them raise no
  // warning; the distance of 2 is within the default limit of 90.
  EXPECT_EQ(Locate(grown, PatternText(kSignature, {})), (std::vector<std::string>{"Blocks=0"}));
  // Past the limit LocateBlocks returns before it inserts the "Blocks=" line, so the warning
  // stands alone.
  EXPECT_EQ(Locate(grown, PatternText(kSignature, {}), 1), (std::vector<std::string>{DistanceWarning(2, 1)}));
  // A division inserted in front changes the stored part.
  EXPECT_EQ(Locate("<div></div>" + kBlockPage, PatternText(kSignature, {})),
            (std::vector<std::string>{"Blocks=0", "Warning=Page structure has been changed."}));
}

TEST(BlockPatternsTest, PageRestructuredBeyondTheLimitReportsOnlyTheDistance) {
  std::string page = kBlockPage;
  // Each division adds the codes 5 6, so 50 of them make a distance of 100. The beginning is
  // unchanged, which keeps the exact check silent, and the pattern is never searched although its
  // part A still occurs.
  for (int i = 0; i < 50; ++i) page += "<div>x</div>";
  EXPECT_EQ(Locate(page, PatternText(kSignature, {{Codes({5, 6, 1}), ""}})),
            (std::vector<std::string>{DistanceWarning(100, 90)}));
  std::vector<std::string> lines;
  EXPECT_FALSE(LocateBlocks(page, PatternText(kSignature, {}), 90, kPageWriterBlockFlags, &lines));
}

TEST(BlockPatternsTest, ChecksRunOnlyWhenTheirFlagsAreGiven) {
  // These stored codes do not match the page and the limit is 0, so either check would add a
  // warning if it ran.
  const std::string patterns = PatternText(Codes({6, 6, 6}), {});
  std::vector<std::string> lines;
  EXPECT_TRUE(LocateBlocks(kBlockPage, patterns, 0, kBlockPacked | kBlockByPosition, &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"Blocks=0"}));
  // Unpacked codes: one per decoded byte.
  lines.clear();
  // The two Base64 texts decode to the bytes 1 3 4 2 and 1. Without kBlockPacked each byte is one
  // code, and the distance of 0 just meets the limit of 0.
  EXPECT_TRUE(LocateBlocks("<table><td></td></table>", "IntegrityData=AQMEAg==\npattern=AQ==\t", 0,
                           kBlockExactCheck | kBlockDistanceCheck, &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"Blocks=1", BlockLine(0, 23)}));
}

TEST(BlockPatternsTest, EmptyInputsProduceNoLines) {
  std::vector<std::string> lines;
  EXPECT_FALSE(LocateBlocks(kBlockPage, "", 90, kPageWriterBlockFlags, &lines));
  EXPECT_FALSE(LocateBlocks("", PatternText(kSignature, {}), 90, kPageWriterBlockFlags, &lines));
  EXPECT_FALSE(LocateBlocks(kBlockPage, PatternText(kSignature, {}), 90, kPageWriterBlockFlags, nullptr));
  // The calls shared one list, so this shows that a refused call adds nothing to it.
  EXPECT_TRUE(lines.empty());
}

TEST(BlockPatternsTest, DistanceEqualsTheWholeTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"", Codes({1, 2})},
      {Codes({1, 3, 4, 2}), Codes({1, 3, 4, 2})},
      {Codes({1, 3, 4, 2}), Codes({1, 5, 6, 3, 4, 2})},
      {Codes({5, 5, 6, 6}), Codes({6, 5})},
      {Codes({1, 2, 3, 4, 5, 6}), Codes({6, 5, 4, 3, 2, 1})},
  };
  for (const auto& [a, b] : cases) {
    EXPECT_EQ(StructureDistance(a, b), FullTableDistance(a, b));
    // StructureDistance swaps its arguments to keep the shorter one as `b`, so both orders must
    // give the same value.
    EXPECT_EQ(StructureDistance(b, a), FullTableDistance(a, b));
  }
  // Short and long signatures (the long ones span several 64-code words,
  // 64 and 128 codes among them), few and many different codes.
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const size_t most = round < 200 ? 40 : 300;
    // Three codes give many chance matches, sixteen give few. Values above 6 are fine here because
    // the distance only compares bytes.
    const unsigned codes = round % 2 == 0 ? 3 : 16;
    std::string a(random() % most, 0), b(random() % most, 0);
    // Resizing must come before the fill loops, which replace the added 0 bytes. Lengths of 64 and
    // 128 aim at word edges, though common ends are trimmed before the words are laid out.
    if (round % 50 == 1) b.resize(64);
    if (round % 50 == 2) a.resize(128);
    for (char& c : a) c = static_cast<char>(1 + random() % codes);
    for (char& c : b) c = static_cast<char>(1 + random() % codes);
    ASSERT_EQ(StructureDistance(a, b), FullTableDistance(a, b)) << round;
  }
}

TEST(BlockPatternsTest, DistanceCheckOfALargePageStaysSmallInMemory) {
  // 60,000 structure tags against a stored signature of 60,000 others: a
  // whole distance table would take some 29 GB.
  std::string page, stored;
  // The page has the codes 3 4 and the stored signature 5 6, so nothing matches or can be trimmed
  // and the distance is the full 60,000.
  for (int i = 0; i < 30000; ++i) {
    page += "<td></td>";
    stored += Codes({5, 6});
  }
  const std::string patterns = PatternText(stored, {});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Peak memory never falls within a process, so a high peak from an earlier test could hide the
  // growth. The child takes its own readings just before and after the call.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::vector<std::string> lines;
    LocateBlocks(page, patterns, 90, kPageWriterBlockFlags, &lines);
    getrusage(RUSAGE_SELF, &after);
    // The exact check also fails here and adds its warning first, so the distance warning is the
    // last line.
    const std::string report =
        std::to_string(after.ru_maxrss - before.ru_maxrss) + "\n" + (lines.empty() ? "" : lines.back());
    const ssize_t written = write(fds[1], report.data(), report.size());
    // _exit ends the child without exit handlers or a return into the test runner, which would
    // otherwise go on in two processes. A short write is reported as status 1.
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  // The parent must close its own write end, or the read loop below would never see the end of the
  // data.
  close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const size_t newline = report.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_LT(std::stoll(report.substr(0, newline)), 64 * 1024) << "peak growth in KB";
  EXPECT_EQ(report.substr(newline + 1), DistanceWarning(60000, 90));
}

TEST(BlockPatternsTest, BlocksSortLargestStartFirst) {
  std::vector<TBlockRange> blocks = {{10, 5}, {300, 1}, {42, 8}, {300, 2}};
  // Blocks with the same start compare as 0, so the stable sort keeps {300, 1} ahead of {300, 2},
  // which the Length check below relies on.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const TBlockRange& a, const TBlockRange& b) { return CompareBlockStarts(a, b) < 0; });
  EXPECT_EQ(blocks[0].Start, 300);
  EXPECT_EQ(blocks[1].Length, 2);
  EXPECT_EQ(blocks[2].Start, 42);
  EXPECT_EQ(blocks[3].Start, 10);
  EXPECT_EQ(CompareBlockStarts({5, 1}, {5, 9}), 0);
}

class BlockPatternsProbeTest : public vt::testing::TempFolderTest {};

TEST_F(BlockPatternsProbeTest, BlocksCommandPrintsTheResultLines) {
  std::string upper = kBlockPage;
  // Upper-casing keeps every offset, so positions found in kBlockPage hold for the written file
  // too, while its tags test matching in the other case.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  WriteFile("page.htm", upper);
  WriteFile("patterns.txt", PatternText(kSignature, {{Codes({5, 6, 1}), ""}, {Codes({2, 2}), ""}}));
  // The single quotes keep paths with spaces whole, since popen hands the command to a shell.
  const std::string command = std::string("'") + vt::testing::BuiltFile("vt-engine-probe") + "' blocks '" +
                              Path("page.htm") + "' '" + Path("patterns.txt") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const size_t outer = kBlockPage.find("<table class=outer");
  // The error line ends in a tab because its part B is empty.
  EXPECT_EQ(out, "Blocks=1\n" + BlockLine(outer, kBlockPage.rfind("</table>") + 7 - outer) +
                     "\nError=pattern=" + EncodeStructureSignature(Codes({2, 2})) + "\t\n");
  const std::string missing =
      std::string("'") + vt::testing::BuiltFile("vt-engine-probe") + "' blocks '" + Path("none") + "' x 2>/dev/null";
  // system returns a wait status, from which WEXITSTATUS takes the exit code; a page file that
  // does not exist must give 2.
  EXPECT_EQ(WEXITSTATUS(system(missing.c_str())), 2);
}

}  // namespace
}  // namespace vt::engine
