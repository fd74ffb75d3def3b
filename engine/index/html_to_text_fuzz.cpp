// Both HTML-to-text passes over arbitrary bytes: the text never grows and
// never leaves its buffer (the buffer is exactly the data plus the one byte
// the passes may write after it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/index/html_to_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> buffer(new char[size + 1]);
  if (size > 0) std::memcpy(buffer.get(), data, size);
  buffer[size] = '\0';
  char* end = buffer.get() + size;
  vt::engine::RemoveScriptsAndComments(buffer.get(), end, true);
  if (end < buffer.get() || end > buffer.get() + size) std::abort();
  const size_t length = vt::engine::HtmlToText(buffer.get(), end, true);
  if (length > static_cast<size_t>(end - buffer.get())) std::abort();
  if (std::strlen(buffer.get()) > length) std::abort();
  return 0;
}
