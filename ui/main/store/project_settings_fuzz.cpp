// Reads arbitrary bytes as a project XML and copies its settings into a
// project, as building a project from an unpacked archive does; the
// project's settings text must then be writable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "platform/xml_document.h"
#include "ui/main/store/project_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::platform::TXmlDocument document(vt::platform::TXmlDocumentOptions{.nodeAutoCreate = false});
  try {
    document.LoadFromMemory(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vt::platform::EXmlDocumentError&) {
  }
  vt::engine::TDClass project;
  project.ResetDefaults();
  vt::ui::CopyProjectSettings(document, project);
  vt::engine::SaveObjectToText(project);
  return 0;
}
