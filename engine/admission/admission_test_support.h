// Projects for the admission, filter and macro tests, written as the small
// settings texts a user would copy: one "Key=value" per line, "|" inside a
// value standing for a line break of a list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/model/engine_streams.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/project.h"
#include "foundation/text/text_helpers.h"

namespace vt::engine::testing {

inline std::unique_ptr<TDClass> ProjectFromSettings(const std::string& settings) {
  std::vector<std::string> lines = {"[Object]", "Type=0", "MVer=5"};
  size_t start = 0;
  while (start <= settings.size()) {
    size_t end = settings.find('\n', start);
    if (end == std::string::npos) end = settings.size();
    std::string line = settings.substr(start, end - start);
    std::string encoded;
    for (char c : line) {
      if (c == '|') {
        encoded.append("\r\n");
      } else {
        encoded.push_back(c);
      }
    }
    if (!encoded.empty()) lines.push_back(foundation::EncodeLineBreaks(encoded));
    start = end + 1;
  }
  TStringsStream stream(lines, foundation::TAnStream::kRead);
  std::unique_ptr<foundation::TClass> object;
  stream.ReadObject(object);
  auto* project = dynamic_cast<TDClass*>(object.get());
  if (project == nullptr) return nullptr;
  object.release();
  return std::unique_ptr<TDClass>(project);
}

}  // namespace vt::engine::testing
