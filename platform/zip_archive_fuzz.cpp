// Reading any bytes as a zip archive must neither crash nor leak: a damaged
// archive is refused when opened or when a member is read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/vt-zip-fuzz-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t written = ::write(fd, data + done, size - done);
    if (written <= 0) std::abort();
    done += static_cast<size_t>(written);
  }
  ::close(fd);
  std::string error;
  if (auto reader = vt::platform::TZipReader::Open(path, &error)) {
    for (size_t i = 0; i < reader->Count(); ++i) {
      reader->Name(i);
      reader->Size(i);
      reader->Check(i, &error);
    }
  }
  ::unlink(path);
  return 0;
}
