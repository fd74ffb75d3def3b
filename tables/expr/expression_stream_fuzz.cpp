// Expression streams arrive from remote peers: any bytes must end in a tree
// or the engine's error, and a tree read must survive writing and reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/expr/expression_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::tables;
  TExpToken* root = nullptr;
  int32_t length = 0;
  try {
    length = ReadExpressionTree(std::span<const uint8_t>(data, size), root);
  } catch (const EVTDBEngineError&) {
    if (root != nullptr) std::abort();
    return 0;
  }
  TExpTree tree(root);
  // The first write normalises (an empty argument entry is written in its
  // one form); from then on writing and reading are exact inverses.
  std::vector<uint8_t> written;
  int32_t writtenLength = WriteExpressionTree(tree.get(), written);
  if (writtenLength > length) std::abort();
  written.resize(static_cast<size_t>(writtenLength));
  TExpToken* again = nullptr;
  if (ReadExpressionTree(written, again) != writtenLength) std::abort();
  TExpTree copy(again);
  std::vector<uint8_t> rewritten;
  WriteExpressionTree(copy.get(), rewritten);
  if (rewritten != written) std::abort();
  try {
    LinkExpressionArguments(tree.get());
    WriteLinkedExpressionTree(tree.get(), written);
  } catch (const EVTDBEngineError&) {
  }
  return 0;
}
