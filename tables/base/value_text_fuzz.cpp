// Stored tables and filters hand the engine texts and compressed buffers it
// did not write itself: every reader must end in a value or a clean error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tables/base/compression.h"
#include "tables/base/like_pattern.h"
#include "tables/base/value_text.h"
#include "tables/errors/engine_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::tables;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (auto convert : {SqlTextToDate, SqlTextToTime, SqlTextToDateTime}) {
    try {
      convert(text);
    } catch (const EConvertError&) {
    }
  }
  try {
    SqlTextToFloat(text);
    SqlTextToCurrency(text);
  } catch (const EConvertError&) {
  }
  std::vector<uint8_t> buffer(data, data + size);
  buffer.resize(size + 8, 0);
  for (int type : {kFieldTypeDate, kFieldTypeTime, kFieldTypeTimestamp}) {
    std::vector<uint8_t> copy = buffer;
    ConvertDateTimeText(copy, type);
  }
  size_t half = size / 2;
  MatchLikePattern(0, 0, text.substr(0, half), text.substr(half));
  try {
    DecompressBuffer(data, size);
  } catch (const EVTDBEngineError&) {
  }
  return 0;
}
