// Shared by the URL-name tests and fuzz target: how a browser opens a
// relative link written into a saved page.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace vt::engine::testing {

// A link's target as a browser opens it: from the page's folder, ".."
// climbs, "." stays, every other component is percent-decoded.
inline std::string ResolveLink(const std::string& pagePath, const std::string& link) {
  std::vector<std::string> parts;
  const std::string folder = pagePath.substr(0, pagePath.rfind('/'));
  auto split = [&parts](const std::string& text, size_t from, bool decode) {
    for (size_t i = from; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '/') continue;
      const std::string part = text.substr(from, i - from);
      from = i + 1;
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (part != "." && !(decode && part.empty())) {
        std::string decoded;
        for (size_t k = 0; k < part.size(); ++k) {
          if (decode && part[k] == '%' && k + 2 < part.size() &&
              std::isxdigit(static_cast<unsigned char>(part[k + 1])) &&
              std::isxdigit(static_cast<unsigned char>(part[k + 2]))) {
            decoded += static_cast<char>(std::stoi(part.substr(k + 1, 2), nullptr, 16));
            k += 2;
          } else {
            decoded += part[k];
          }
        }
        parts.push_back(decoded);
      }
    }
  };
  split(folder, 0, false);
  split(link, 0, true);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "/" : "") + parts[i];
  return out;
}

}  // namespace vt::engine::testing
