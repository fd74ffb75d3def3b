// Loads arbitrary bytes as a map file, then walks every index, every listing
// of the top folders and a save; deleting by index must then empty it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "foundation/containers/map_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("vt-map-strings-fuzz-" + std::to_string(std::random_device()())))
          .string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  vt::foundation::TMapStrings map;
  map.LoadFromFile(path);
  for (int i = 0; i < map.GetCount(); ++i) {
    std::string text;
    map.GetItem(i, text);
    if (text.empty()) std::abort();
    map.IndexOf(text);
    vt::foundation::TMapSearchRec rec;
    const std::string folder = text.substr(0, text.find('\\'));
    for (bool more = map.FindFirst(folder, rec); more; more = map.FindNext(rec)) {
    }
  }
  map.SaveToFile(path);
  // Every index names a leaf, so deleting by index empties the map.
  while (map.GetCount() > 0) {
    const int before = map.GetCount();
    map.DeleteIndex(before / 2);
    if (map.GetCount() != before - 1) std::abort();
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return 0;
}
