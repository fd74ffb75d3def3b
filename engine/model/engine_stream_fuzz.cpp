// Reads arbitrary bytes as an engine stream file (the queue, suspend and
// project files) and as a settings text, creating the engine's objects.
// Damage may only end reading with an error; what was read stays usable and
// is written back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/model/engine_streams.h"
#include "engine/model/folders.h"
#include "engine/model/params.h"
#include "engine/model/project.h"

namespace {

std::string InputPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("vt-engine-stream-fuzz-" + std::to_string(std::random_device()())))
          .string();
  return path;
}

void WriteBack(std::vector<std::unique_ptr<vt::foundation::TClass>>& objects) {
  std::vector<std::string> lines;
  vt::engine::TStringsStream out(lines, vt::foundation::TAnStream::kRewrite);
  for (auto& object : objects) out.WriteObject(*object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialized = [] {
    vt::engine::InitParams();
    return true;
  }();
  (void)initialized;
  const std::string path = InputPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<std::unique_ptr<vt::foundation::TClass>> objects;
  std::string error;
  try {
    vt::engine::TNewAStream stream(path, vt::foundation::TAnStream::kRead);
    vt::engine::ReadEngineObjects(stream, objects, error);
  } catch (const vt::foundation::EConvertError&) {
    // a header "Count" that is not a number
  }
  WriteBack(objects);
  objects.clear();

  std::vector<std::string> lines = vt::engine::SplitLines(std::string(reinterpret_cast<const char*>(data), size));
  try {
    vt::engine::TStringsStream stream(lines, vt::foundation::TAnStream::kRead);
    vt::engine::ReadEngineObjects(stream, objects, error);
  } catch (const vt::foundation::EConvertError&) {
  }
  WriteBack(objects);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return 0;
}
