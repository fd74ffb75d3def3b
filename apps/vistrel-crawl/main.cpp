// vistrel-crawl: the crawl engine without a window.
#include <cstdio>
#include <cstring>

#include "platform/version_record.h"

VT_VERSION_RECORD(VT_VERSION);

namespace {

constexpr const char* kUsage =
    "Usage: vistrel-crawl [--version] [--help]\n"
    "The crawl engine without a window. Projects cannot be crawled yet.\n";

}  // namespace

int main(int argc, char** argv) {
  std::printf("Vistrel crawl engine %s\n", VT_VERSION);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) return 0;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "vistrel-crawl: unknown argument '%s'\n", argv[i]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::fputs(kUsage, stdout);
  return 0;
}
