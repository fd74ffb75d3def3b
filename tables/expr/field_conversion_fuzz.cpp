// Stored records, table headers and filter constants reach the conversions
// with bytes the engine did not check: every type pair must end in a value
// or a clean failure, and every value text check in an answer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tables/base/value_text.h"
#include "tables/expr/field_conversion.h"
#include "tables/expr/field_value_texts.h"

// Input: source type, target type, source size, target scale, then the value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::tables;
  if (size < 4) return 0;
  std::array<uint8_t, kConvertBufferSize> buffer{};
  std::copy_n(data + 4, std::min(size - 4, buffer.size()), buffer.begin());
  for (uint8_t target = 0; target <= 19; ++target) {
    std::array<uint8_t, kConvertBufferSize> copy = buffer;
    ConvertFieldValue(data[0] % 20, data[2], 0, target, 251, data[3] % 40, copy);
  }
  std::array<uint8_t, kConvertBufferSize> copy = buffer;
  ConvertFieldValue(data[0], data[2], 0, data[1], data[2], data[3], copy);

  std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  IsValidValueText(text, data[0]);
  try {
    UpgradeValueText(text, data[0] % 20);
  } catch (const EConvertError&) {
  }
  return 0;
}
