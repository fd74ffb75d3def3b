// Fixture feeds of the tests (testdata/feeds/) and a loader that keeps the
// exception a load ends with, as the crawl engine does.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "script/feeds/feed_reader.h"
#include "tests/support/test_paths.h"

namespace vt::script {

inline std::string ReadFeedFixture(const std::string& name) {
  std::ifstream file(vt::testing::SourcePath("testdata/feeds/") + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Loads `bytes`; returns the message of the exception the load ended with,
// "" when it succeeded.
inline std::string LoadFeed(TFeedReader& reader, std::string_view bytes) {
  try {
    reader.LoadFromStream(bytes);
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

}  // namespace vt::script
