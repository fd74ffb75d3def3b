// Reading what a test's nginx wrote to its access log.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace vt::testing {

// The lines of `text` (without their "\n").
inline std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One request of nginx's access log: its path, status and the body bytes sent.
struct TLogged {
  std::string path;
  std::string status;
  size_t bytes = 0;
};

// The GET requests of `log` from its line `fromLine` on.
inline std::vector<TLogged> Requests(const std::string& log, size_t fromLine = 0) {
  std::vector<TLogged> requests;
  const std::vector<std::string> lines = TextLines(log);
  for (size_t i = fromLine; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t get = line.find("\"GET ");
    const size_t end = line.find(' ', get + 5);
    const size_t quote = line.find("\" ", end);
    if (get == std::string::npos || end == std::string::npos || quote == std::string::npos) continue;
    requests.push_back({line.substr(get + 5, end - get - 5), line.substr(quote + 2, 3),
                        static_cast<size_t>(std::atoll(line.c_str() + quote + 6))});
  }
  return requests;
}

}  // namespace vt::testing
