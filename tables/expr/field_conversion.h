// Conversion of a field value from one type and size to another, in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt::tables {

// The buffer a conversion works in: a text of up to 250 characters and its
// terminator, the largest value form.
inline constexpr size_t kConvertBufferSize = 251;

// Converts the value in `buffer` (the source type's stored form; a
// zero-terminated text for type 1) into the target type's form, writing the
// first `targetSize` bytes of a non-text result, or a whole zero-terminated
// text (which the caller cuts to its field). `targetScale` is the number of
// decimals of a BCD result; `sourceScale` is not used. Equal types only cut
// texts and bytes to the smaller size; BLOB, type 13, 14 and unknown sources
// pass unchanged. Returns false when the value does not convert or the pair
// is not convertible; the buffer then holds the failure value (empty text,
// 30 December 1899 for texts to DATE or TIMESTAMP, else zero). A buffer
// shorter than kConvertBufferSize is refused (false) and left alone.
// Thread-safe.
bool ConvertFieldValue(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceScale, uint8_t targetType,
                       uint16_t targetSize, uint8_t targetScale, std::span<uint8_t> buffer);

// A decimal integer text: optional leading blanks, an optional sign, digits,
// within the 64-bit range. False for anything else.
bool TryDecimalTextToInt64(std::string_view text, int64_t& value);

}  // namespace vt::tables
