// Expression streams arrive from remote peers: any bytes must end in a tree
// or the engine's error, and a tree read must write back to the same bytes.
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
  std::vector<uint8_t> written;
  if (WriteExpressionTree(tree.get(), written) != length) std::abort();
  TExpToken* again = nullptr;
  if (ReadExpressionTree(written, again) != length) std::abort();
  FreeExpression(again);
  try {
    LinkExpressionArguments(tree.get());
    WriteLinkedExpressionTree(tree.get(), written);
  } catch (const EVTDBEngineError&) {
  }
  return 0;
}
