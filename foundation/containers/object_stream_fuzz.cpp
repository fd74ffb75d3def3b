// Reads arbitrary bytes as an object stream file, the way the crawl engine
// reads its queue files: header, then every object with each typed reader,
// then drops what was read. Malformed values may only raise EConvertError.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "foundation/containers/object_stream.h"

namespace {

struct TProbe : vt::foundation::TClass {
  void ReadFromStream(vt::foundation::TAnStream& s) override {
    std::string text;
    s.ReadInteger("Type");
    s.ReadInt64("Size");
    s.ReadString("URL", text);
    s.ReadBoolean("Flag");
    s.ValueExists("Level");
    for (const char* key : {"Level", "Big", "Date"}) {
      try {
        s.ReadIntegerStrict(key);
        s.ReadInt64AsFloat(key);
        s.ReadDate(key);
      } catch (const vt::foundation::EConvertError&) {
      }
    }
  }
};

std::string InputPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("vt-object-stream-fuzz-" + std::to_string(std::random_device()())))
          .string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = InputPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    vt::foundation::TAnStream stream(path, vt::foundation::TAnStream::kRead);
    for (int objects = 0; !stream.AtEnd() && objects < 100000; ++objects) {
      std::unique_ptr<vt::foundation::TClass> probe = std::make_unique<TProbe>();
      stream.ReadObject(probe);
    }
    stream.DropReadObjects();
  } catch (const vt::foundation::EConvertError&) {
    // a header "Count" that is not a number
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return 0;
}
