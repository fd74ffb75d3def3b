// The exported entries of the document companion library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "companions/document/companion_core.h"
#include "engine/formats/movie_companion_abi.h"

namespace {

// Allocates with malloc because ReleaseBlock frees with free. The caller owns the block; null
// means that there was no memory.
char* NewBlock(const std::string& bytes, bool terminate) {
  char* block = static_cast<char*>(std::malloc(bytes.size() + (terminate ? 1 : 0)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, bytes.data(), bytes.size());
  if (terminate) block[bytes.size()] = '\0';
  return block;
}

}  // namespace

// `size` works both ways: the length of `body` on entry, the length of the returned block on
// success. On failure it keeps its value and the result is null.
extern "C" __attribute__((visibility("default"))) char* CompF(const char* body, uint32_t* size) {
  if (body == nullptr || size == nullptr) return nullptr;
  const std::optional<std::string> movie =
      vt::companion::ExpandMovie(std::string_view(body, *size), VT_COMPANION_MAX_EXPANDED);
  if (!movie) return nullptr;
  char* block = NewBlock(*movie, false);
  if (block != nullptr) *size = static_cast<uint32_t>(movie->size());
  return block;
}

// No length is handed back, so the text ends in a zero byte. A file that can't be opened and one
// without links both give null.
extern "C" __attribute__((visibility("default"))) char* PDF(const char* fileName, int32_t /*flags*/) {
  if (fileName == nullptr) return nullptr;
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return nullptr;
  std::string bytes;
  char chunk[65536];
  size_t n = 0;
  // The cap of 64 MiB is 1024 full chunks; links beyond it are not seen.
  while (bytes.size() < vt::companion::kMaxDirectorBytes && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.append(chunk, n);
  std::fclose(file);
  const std::string lines = vt::companion::DirectorStrings(bytes);
  return lines.empty() ? nullptr : NewBlock(lines, true);
}

extern "C" __attribute__((visibility("default"))) void ReleaseBlock(void* block) {
  std::free(block);
}
