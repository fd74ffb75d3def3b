/*
 * Checks MD5 digests against known hex values, and that a digest taken midway leaves the engine
 * ready for more data.
 */
#include "foundation/containers/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vt::foundation {
namespace {

std::string Hex(const TMD5Digest& digest) {
  std::string text;
  char pair[3];
  for (uint8_t b : digest) {
    // Zero padding keeps byte 0x01 as "01"; each pair also needs room for the terminating null.
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

TEST(TMD5Test, KnownDigests) {
  struct {
    std::string text;
    const char* digest;
  } const cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  TMD5 md5;
  for (const auto& c : cases) {
    // The engine is shared: without this, the third case would digest "abcmessage digest".
    md5.Init();
    md5.UpdateString(c.text);
    EXPECT_EQ(Hex(md5.Digest()), c.digest) << c.text.size();
  }
}

TEST(TMD5Test, FinalLeavesTheRunningStateAlone) {
  TMD5 md5;
  md5.UpdateString("a");
  const TMD5Digest first = md5.Digest();
  EXPECT_EQ(md5.Digest(), first);  // twice without data between: the same digest
  md5.UpdateString("bc");
  EXPECT_EQ(Hex(md5.Digest()), "900150983cd24fb0d6963f7d28e17f72");  // covers "a" too
  // Init also marks the cached digest stale, so the next Digest recomputes though nothing was fed.
  md5.Init();
  EXPECT_EQ(Hex(md5.Digest()), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace vt::foundation
