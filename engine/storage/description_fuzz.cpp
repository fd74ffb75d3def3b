// Any bytes as a "Descr.QN3" file: the reader's walk never reads past the end
// and always ends, and a record written into the bytes (as WriteDescription
// places it) is found afterwards with the values written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/storage/description_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vt::engine::TDescr3Rec;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  TDescr3Rec found;
  vt::engine::FindDescriptionInBuffer(bytes, "a.gif", found);
  if (size > 17) vt::engine::FindDescriptionInBuffer(bytes, bytes.substr(12, 5), found);

  TDescr3Rec record;
  record.FileName = size > 17 ? bytes.substr(12, 5) : "a.gif";
  record.Modf = "CSum=42";
  record.MIMEType = "image/gif";
  record.OLen = 42;
  const vt::engine::TDescrPatch patch = vt::engine::PlanDescriptionWrite(bytes, record);
  if (patch.Offset > bytes.size()) std::abort();
  if (patch.Offset + patch.Data.size() > bytes.size()) bytes.resize(patch.Offset + patch.Data.size());
  bytes.replace(patch.Offset, patch.Data.size(), patch.Data);
  if (!vt::engine::FindDescriptionInBuffer(bytes, record.FileName, found)) std::abort();
  if (found.OLen != 42 || found.MIMEType != "image/gif" || found.Modf != "CSum=42") std::abort();
  return 0;
}
