// The project map: one line per saved file, "path" or "path TAB value", with
// "\" between path components, kept in the engine's data folder.
#include <memory>
#include <string>

#include "engine/admission/url_text.h"
#include "engine/model/project.h"
#include "foundation/files/data_folder.h"
#include "platform/environment.h"

namespace vt::engine {

namespace {
constexpr char kMapFileExtension[] = ".map";
}

std::string TDClass::MapFileName() const {
  return foundation::DataFolder() + platform::kPathDelim + std::to_string(IID) + kMapFileExtension;
}

void TDClass::AddToMap(const std::string& entry) {
  const std::string_view trimmed = TrimBlanks(entry);
  if (trimmed.empty()) return;
  EnsureMap().Add(trimmed);
  MapModified = true;
}

foundation::TMapStringsA& TDClass::EnsureMap() {
  if (!Map) {
    Map = std::make_unique<foundation::TMapStringsA>();
    Map->SetOnChange([this](foundation::TMapStringsBase&) { MapModified = true; });
    Map->LoadFromFile(MapFileName());
    MapModified = false;
  }
  return *Map;
}

std::unique_ptr<foundation::TMapStringsA> TDClass::LoadMapCopy() const {
  auto copy = std::make_unique<foundation::TMapStringsA>();
  copy->LoadFromFile(MapFileName());
  return copy;
}

void TDClass::SaveMap() {
  if (!Map || !MapModified) return;
  MapModified = false;
  // DataFolder creates the folder when it is missing.
  if (!Map->SaveToFile(MapFileName())) MapModified = true;
}

}  // namespace vt::engine
