#include "foundation/files/file_version.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/files/file_info.h"
#include "foundation/text/encoding.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::foundation {
namespace {

void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void PadFour(std::string& out) {
  while (out.size() % 4 != 0) out += '\0';
}
void Set32(std::string& out, size_t at, uint32_t value) {
  std::string bytes;
  Put32(bytes, value);
  out.replace(at, 4, bytes);
}

// One version-information block: text values count their length in 16-bit units.
std::string Block(const std::u16string& key, const std::string& value, bool text,
                  const std::vector<std::string>& children = {}) {
  std::string body;
  for (char16_t c : key + u'\0') Put16(body, c);
  body.insert(0, 6, '\0');
  PadFour(body);
  body += value;
  for (const std::string& child : children) {
    PadFour(body);
    body += child;
  }
  std::string head;
  Put16(head, static_cast<uint32_t>(body.size()));
  Put16(head, static_cast<uint32_t>(text ? value.size() / 2 : value.size()));
  Put16(head, text ? 1 : 0);
  return head + body.substr(6);
}

std::string WideBytes(const std::u16string& text) {
  std::string out;
  for (char16_t c : text + u'\0') Put16(out, c);
  return out;
}

// A version resource with one string table `table` holding `fileVersion`,
// and, unless `translation` is 0, the translation entry.
std::string VersionInfo(const std::u16string& table, const std::u16string& fileVersion, uint32_t translation) {
  std::string fixed(52, '\0');
  Set32(fixed, 0, 0xFEEF04BD);
  std::vector<std::string> children = {Block(u"StringFileInfo", "", true,
                                             {Block(table, "", true,
                                                    {Block(u"CompanyName", WideBytes(u"Example"), true),
                                                     Block(u"FileVersion", WideBytes(fileVersion), true)})})};
  if (translation != 0) {
    std::string pair;
    Put32(pair, translation);
    children.push_back(Block(u"VarFileInfo", "", true, {Block(u"Translation", pair, false)}));
  }
  return Block(u"VS_VERSION_INFO", fixed, false, children);
}

// Where the fixture keeps what the forged cases change.
struct TPeLayout {
  size_t resourceDirectory;  // the optional header's resource directory entry
  size_t rootCounts;         // the root resource directory's entry counts
  size_t leaf;               // the resource leaf (data address, size)
  size_t versionInfo;        // the version data
};

// A Windows program file with one ".rsrc" section holding `info` as its
// version resource: a 32-bit or, with `wide`, a 64-bit optional header.
std::string PeFile(const std::string& info, bool wide, TPeLayout* layout = nullptr) {
  constexpr uint32_t kSectionRva = 0x1000;
  constexpr uint32_t kSectionFileOffset = 0x200;
  std::string out = "MZ";
  out.resize(0x3C, '\0');
  Put32(out, 0x40);
  out += std::string("PE\0\0", 4);
  const uint32_t optionalBytes = (wide ? 112 : 96) + 16 * 8;
  Put16(out, wide ? 0x8664 : 0x14C);
  Put16(out, 1);  // sections
  out += std::string(12, '\0');
  Put16(out, optionalBytes);
  Put16(out, 0x102);
  const size_t optional = out.size();
  std::string header(optionalBytes, '\0');
  Set32(header, 0, wide ? 0x20B : 0x10B);
  Set32(header, wide ? 108 : 92, 16);
  const size_t directory = (wide ? 112 : 96) + 2 * 8;

  // The resource tree: type 16, name 1, language 0x409, then the leaf.
  std::string tree;
  for (uint32_t id : {16u, 1u, 0x409u}) {
    tree += std::string(14, '\0');
    Put16(tree, 1);
    Put32(tree, id);
    Put32(tree, id == 0x409 ? static_cast<uint32_t>(tree.size() + 4) : (0x80000000u | (tree.size() + 4)));
  }
  const size_t leaf = tree.size();
  Put32(tree, kSectionRva + static_cast<uint32_t>(leaf + 16));
  Put32(tree, static_cast<uint32_t>(info.size()));
  Put32(tree, 0);
  Put32(tree, 0);
  tree += info;
  Set32(header, directory, kSectionRva);
  Set32(header, directory + 4, static_cast<uint32_t>(tree.size()));
  out += header;

  std::string section = std::string(".rsrc\0\0\0", 8);
  Put32(section, static_cast<uint32_t>(tree.size()));
  Put32(section, kSectionRva);
  Put32(section, static_cast<uint32_t>(tree.size()));
  Put32(section, kSectionFileOffset);
  section.resize(40, '\0');
  out += section;
  out.resize(kSectionFileOffset, '\0');
  out += tree;
  if (layout != nullptr) {
    *layout = {optional + directory, kSectionFileOffset + 12, kSectionFileOffset + leaf,
               kSectionFileOffset + leaf + 16};
  }
  return out;
}

class FileVersionTest : public vt::testing::TempFolderTest {
 protected:
  std::u16string VersionOf(const std::string& name, const std::string& bytes) {
    WriteFile(name, bytes);
    return WideGetFileVersion(Utf8ToWide(Path(name)));
  }
};

TEST_F(FileVersionTest, VersionResourceOfWindowsProgramFiles) {
  const struct {
    const char* name;
    std::string info;
    std::u16string expected;
  } cases[] = {
      {"translated", VersionInfo(u"040904b0", u"2.5.1.300", 0x04B00409), u"2.5.1.300"},
      // Table keys compare without regard to case.
      {"upper-case table", VersionInfo(u"040704E4", u"7.0", 0x04E40407), u"7.0"},
      // The first translation names a table the file does not have.
      {"other table", VersionInfo(u"040904b0", u"1.0", 0x04E40407), u""},
      // Without a translation "FileVersion" is looked for at the top, where it is not.
      {"no translation", VersionInfo(u"040904b0", u"1.0", 0), u""},
      {"empty text", VersionInfo(u"040904b0", u"", 0x04B00409), u""},
  };
  for (const auto& c : cases) {
    for (bool wide : {false, true}) {
      EXPECT_EQ(VersionOf("program.exe", PeFile(c.info, wide)), c.expected) << c.name << (wide ? " 64-bit" : "");
    }
  }
}

TEST_F(FileVersionTest, TruncatedAndForgedProgramFilesGiveNothing) {
  TPeLayout layout;
  const std::string good = PeFile(VersionInfo(u"040904b0", u"3.1", 0x04B00409), false, &layout);
  ASSERT_EQ(VersionOf("good.exe", good), u"3.1");
  // Every cut loses a piece that the lookup needs.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    ASSERT_EQ(VersionOf("cut.exe", good.substr(0, cut)), u"") << cut;
  }
  auto forged = [&](size_t at, uint32_t value) {
    std::string bytes = good;
    Set32(bytes, at, value);
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"PE header beyond the file", forged(0x3C, 0xFFFFFFF0u)},
      {"resource directory outside every section", forged(layout.resourceDirectory, 0x90000000u)},
      {"resource size beyond the section", forged(layout.resourceDirectory + 4, 0x7FFFFFFFu)},
      {"65535 + 65535 root entries", forged(layout.rootCounts, 0xFFFFFFFFu)},
      {"leaf address outside the section", forged(layout.leaf, 0xFFFFFFF0u)},
      {"huge version data", forged(layout.leaf + 4, 0x7FFFFFFFu)},
      // The root block claims more bytes than the data has.
      {"root block longer than its data", forged(layout.versionInfo, 0xFFFF)},
      // A root block too short to hold even its own head.
      {"root block of 2 bytes", forged(layout.versionInfo, 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionOf("forged.exe", c.bytes), u"") << c.name;
}

TEST(QueryVersionValueTest, ChildBlocksMustFitTheirParents) {
  const std::string info = VersionInfo(u"040904b0", u"9.9", 0x04B00409);
  std::vector<uint8_t> bytes(info.begin(), info.end());
  std::vector<uint8_t> value;
  ASSERT_TRUE(QueryVersionValue(bytes, u"\\StringFileInfo\\040904B0\\FileVersion", value));
  EXPECT_EQ(std::string(value.begin(), value.end()), WideBytes(u"9.9"));
  EXPECT_FALSE(QueryVersionValue(bytes, u"\\StringFileInfo\\Missing", value));
  // A text value whose length runs past its block ends with the block.
  const std::string overlong = Block(u"VS_VERSION_INFO", "", false, {Block(u"FileVersion", WideBytes(u"12"), true)});
  std::vector<uint8_t> stretched(overlong.begin(), overlong.end());
  const size_t child = 40;  // past the root's head and key
  ASSERT_EQ(stretched[child + 6], 'F');
  stretched[child + 2] = 0xFF;
  ASSERT_TRUE(QueryVersionValue(stretched, u"FileVersion", value));
  EXPECT_EQ(std::string(value.begin(), value.end()), WideBytes(u"12"));
  // A child longer than its parent is rejected.
  stretched[child] = 0xFF;
  EXPECT_FALSE(QueryVersionValue(stretched, u"FileVersion", value));
}

TEST_F(FileVersionTest, OwnProgramsCarryTheProjectVersion) {
  const std::string program = vt::testing::BuiltFile("vistrel-crawl");
  EXPECT_EQ(WideGetFileVersion(Utf8ToWide(program)), Utf8ToWide(VT_PROJECT_VERSION));
  // The test program carries no record; a cut copy loses the section table at the end.
  EXPECT_EQ(WideGetFileVersion(u"/proc/self/exe"), u"");
  const std::string bytes = ReadFile(program);
  EXPECT_EQ(VersionOf("cut", bytes.substr(0, bytes.size() / 2)), u"");
  EXPECT_EQ(VersionOf("header-only", bytes.substr(0, 64)), u"");
  EXPECT_EQ(VersionOf("plain", "just text, no program"), u"");
  EXPECT_EQ(WideGetFileVersion(Utf8ToWide(Path("missing"))), u"");
}

}  // namespace
}  // namespace vt::foundation
