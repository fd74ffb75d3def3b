#include "platform/registry_format.h"

#include <gtest/gtest.h>

namespace vt::platform {
namespace {

std::string U32(uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  return bytes;
}

std::unique_ptr<TRegKeyNode> Key(const std::string& name) {
  auto key = std::make_unique<TRegKeyNode>();
  key->name = name;
  return key;
}

TEST(RegistryFormatTest, EncodesTheDocumentedLayoutAndReadsItBack) {
  TRegKeyNode root;
  auto software = Key("Software");
  software->values.push_back(TRegValueEntry{"", 1, std::string("x\0", 2)});
  software->subkeys.push_back(Key("Sub"));
  root.subkeys.push_back(std::move(software));

  const std::string bytes = EncodeRegistry(root);
  const std::string expected = std::string("VTREG1\r\n", 8) +  // magic
                               U32(0) + U32(0) + U32(1) +      // root: empty name, no values, one key
                               U32(8) + "Software" + U32(1) +  // the key and its one value:
                               U32(0) + U32(1) + U32(2) + std::string("x\0", 2) +  // default, string, 2 bytes
                               U32(1) + U32(3) + "Sub" + U32(0) + U32(0);          // one empty subkey
  EXPECT_EQ(bytes, expected);

  TRegKeyNode decoded;
  ASSERT_TRUE(DecodeRegistry(bytes, decoded));
  EXPECT_EQ(EncodeRegistry(decoded), bytes);
}

TEST(RegistryFormatTest, DamagedBytesFailWithoutCrashingAndKeepThePrefix) {
  TRegKeyNode root;
  for (const char* name : {"b", "a"}) {
    auto key = Key(name);
    key->values.push_back(TRegValueEntry{"v", 4, std::string("\1\0\0\0", 4)});
    root.subkeys.push_back(std::move(key));
  }
  const std::string bytes = EncodeRegistry(root);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TRegKeyNode decoded;
    EXPECT_FALSE(DecodeRegistry(bytes.substr(0, cut), decoded)) << cut;
  }
  TRegKeyNode decoded;
  EXPECT_FALSE(DecodeRegistry(bytes + "x", decoded));
  // Keys found out of order are put back in order (lookups depend on it).
  ASSERT_EQ(decoded.subkeys.size(), 2u);
  EXPECT_EQ(decoded.subkeys[0]->name, "a");

  // A count far larger than the file ends the read instead of allocating.
  std::string huge = bytes;
  huge[16] = '\xFF';
  huge[17] = '\xFF';
  huge[18] = '\xFF';
  huge[19] = '\x7F';
  TRegKeyNode partial;
  EXPECT_FALSE(DecodeRegistry(huge, partial));
}

TEST(RegistryFormatTest, NamesCompareWithoutCaseOfAsciiLetters) {
  EXPECT_TRUE(RegNamesEqual("Software", "SOFTWARE"));
  EXPECT_FALSE(RegNamesEqual("Soft", "Software"));
  EXPECT_FALSE(RegNamesEqual("\xC3\xA9", "\xC3\x89"));  // bytes beyond ASCII stay as they are
  EXPECT_TRUE(RegNameLess("apple", "Banana"));
  EXPECT_FALSE(RegNameLess("B", "b"));
}

}  // namespace
}  // namespace vt::platform
