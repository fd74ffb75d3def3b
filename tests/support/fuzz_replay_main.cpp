// In the normal build the fuzz targets of a library become one program that
// feeds the target named by its first argument every file of the corpus
// folders after it once, so a crash that fuzzing found stays fixed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/fuzz_replay.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const vt::testing::TFuzzTarget* target = vt::testing::kFuzzTargets;
  while (target->Name != nullptr && (argc < 2 || std::strcmp(target->Name, argv[1]) != 0)) ++target;
  if (target->Name == nullptr) {
    std::fprintf(stderr, "usage: %s TARGET [CORPUS_FOLDER...]; targets:", argv[0]);
    for (const vt::testing::TFuzzTarget* t = vt::testing::kFuzzTargets; t->Name != nullptr; ++t) {
      std::fprintf(stderr, " %s", t->Name);
    }
    std::fprintf(stderr, "\n");
    return 2;
  }
  int replayed = 0;
  // The slowest input is named in the summary: a page script or a reply that
  // takes long here is one that a crawl would wait on too. Processor time,
  // so that a machine busy with other work does not inflate it.
  std::clock_t slowest = 0;
  std::string slowestName;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    if (!fs::is_directory(argv[i], ec)) continue;  // an empty corpus is not an error
    for (const auto& entry : fs::recursive_directory_iterator(argv[i], ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::clock_t start = std::clock();
      target->TestOneInput(bytes.data(), bytes.size());
      const std::clock_t took = std::clock() - start;
      if (took >= slowest) {
        slowest = took;
        slowestName = entry.path().filename().string();
      }
      ++replayed;
    }
  }
  // Always also run the empty input.
  target->TestOneInput(nullptr, 0);
  std::printf("%s: replayed %d inputs", target->Name, replayed);
  if (replayed > 0) {
    const double ms = 1000.0 * static_cast<double>(slowest) / CLOCKS_PER_SEC;
    std::printf(", slowest %s (%.1f ms of processor time)", slowestName.c_str(), ms);
  }
  std::printf("\n");
  return 0;
}
