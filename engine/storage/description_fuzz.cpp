// Any bytes as a "Descr.QN3" file: the reader's walk never reads past the end
// and always ends, and a record written into the bytes (as WriteDescription
// places it) is found afterwards with the values written, while every other
// name keeps the values it was read with before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/description_files.h"

namespace {

bool SameValues(const vt::engine::TDescr3Rec& a, const vt::engine::TDescr3Rec& b) {
  return a.FileName == b.FileName && a.Extra == b.Extra && a.Stamp == b.Stamp && a.Modf == b.Modf &&
         a.MIMEType == b.MIMEType && a.SubD == b.SubD && a.OLen == b.OLen && a.NeedPrimary == b.NeedPrimary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vt::engine::TDescr3Rec;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  TDescr3Rec found;
  vt::engine::FindDescriptionInBuffer(bytes, "a.gif", found);
  if (size > 17) vt::engine::FindDescriptionInBuffer(bytes, bytes.substr(12, 5), found);

  // What a reader finds before the write, name by name.
  std::vector<TDescr3Rec> listed;
  size_t end = 0;
  vt::engine::ListDescriptionsInBuffer(bytes, listed, end);
  std::vector<TDescr3Rec> before;
  for (const TDescr3Rec& record : listed) {
    if (vt::engine::FindDescriptionInBuffer(bytes, record.FileName, found)) before.push_back(found);
  }

  TDescr3Rec record;
  record.FileName = size > 17 ? bytes.substr(12, 5) : "a.gif";
  record.Modf = "CSum=42";
  record.MIMEType = "image/gif";
  record.OLen = 42;
  const vt::engine::TDescrPatch patch = vt::engine::PlanDescriptionWrite(bytes, record);
  if (patch.Whole) {
    if (patch.Offset != 0) std::abort();
    bytes = patch.Data;
  } else {
    if (patch.Offset > bytes.size()) std::abort();
    if (patch.Offset + patch.Data.size() > bytes.size()) bytes.resize(patch.Offset + patch.Data.size());
    bytes.replace(patch.Offset, patch.Data.size(), patch.Data);
  }
  if (!vt::engine::FindDescriptionInBuffer(bytes, record.FileName, found)) std::abort();
  if (found.OLen != 42 || found.MIMEType != "image/gif" || found.Modf != "CSum=42") std::abort();
  for (const TDescr3Rec& old : before) {
    if (old.FileName == record.FileName) continue;
    if (!vt::engine::FindDescriptionInBuffer(bytes, old.FileName, found) || !SameValues(found, old)) std::abort();
  }
  // Once written, the file is sound: a second write patches it in place.
  if (vt::engine::PlanDescriptionWrite(bytes, record).Whole) std::abort();
  return 0;
}
