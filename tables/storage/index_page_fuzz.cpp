// Index pages and index headers come from disk as they are: unpacking a
// damaged page and opening, checking and verifying a damaged header must end
// in sound data or a clean engine error. The first input byte chooses the
// kind. A page (even): byte 1 gives the compression (bits 0-1), uniqueness
// (bit 2) and the absence of key counts (bit 3), bytes 2-3 the key size
// (little-endian), the rest the image. A header (odd): the rest is the file.
// A page that unpacks must pack to an image that unpacks to the same
// entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/files/file_list.h"
#include "tables/storage/index_file.h"

namespace {

using namespace vt::tables;

class TQuietCursor : public TStorageCursor {
 public:
  bool TableChanged() override { return false; }
  void ReportRepairLog(std::string_view) override {}
};

std::vector<TFieldDefinition> Fields() {
  std::vector<TFieldDefinition> fields(3);
  const uint8_t types[] = {kFieldTypeInteger, kFieldTypeString, kFieldTypeBlob};
  const uint16_t sizes[] = {4, 21, 10};
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
    fields[i].DataType = types[i];
    fields[i].PhysicalSize = sizes[i];
    fields[i].SubType = i == 2 ? kSubTypeMemo : 0;
  }
  return fields;
}

void TryPage(const uint8_t* data, size_t size) {
  if (size < 3) return;
  TPageFormat format;
  format.Compression = data[0] & 3;
  format.Unique = (data[0] & 4) != 0;
  format.NoKeyCounts = (data[0] & 8) != 0;
  format.KeySize = static_cast<uint16_t>(data[1] | (data[2] << 8));
  if (!format.Unique && format.KeySize < 5) format.KeySize = 5;
  std::vector<uint8_t> image(kPageSize, 0);
  std::memcpy(image.data(), data + 3, std::min(size - 3, kPageSize));
  TPage page;
  page.Format = format;
  try {
    page.Unpack(image.data(), false);
  } catch (const EVTDBEngineError&) {
    return;
  }
  std::vector<uint8_t> packed(kPageSize);
  page.Pack(packed.data());
  TPage again;
  again.Format = format;
  again.Unpack(packed.data(), false);
  if (again.KeyCount != page.KeyCount) std::abort();
  // Entries read one by one, last first, hold what a full unpack holds
  // (but the prefix and trailing counts, which only the full unpack finds).
  if (page.PageKind != kDataPage) {
    TPage lazy;
    lazy.Format = format;
    lazy.Unpack(image.data(), false);
    for (int i = lazy.KeyCount; i >= 1; --i) {
      if (lazy.GetValue(i) != page.GetValue(i) || lazy.GetWeight(i) != page.GetWeight(i)) std::abort();
      if (std::memcmp(lazy.EntryAt(i), page.EntryAt(i), page.EntrySize() - 2) != 0) std::abort();
    }
  }
  again.UnpackAll();
  page.UnpackAll();
  const size_t bytes = page.PageKind == kDataPage ? kPageEntryBytes : page.KeyCount * page.EntrySize();
  if (bytes > 0 && std::memcmp(again.Entries.data(), page.Entries.data(), bytes) != 0) std::abort();
}

void TryHeader(const uint8_t* data, size_t size) {
  TFileList list;
  TAbstractFile* created = nullptr;
  int32_t id = list.CreateFile("F.IDX", true, false, created);
  if (size > 0) created->Write(id, data, static_cast<int64_t>(size));
  list.CloseFile(created, true, id);
  TIndexFile file(nullptr, &list);
  file.inMemory = true;
  file.fileName = "F.IDX";
  TQuietCursor cursor;
  const std::vector<TFieldDefinition> fields = Fields();
  try {
    file.OpenFile();
    try {
      file.CheckHeader(fields);
    } catch (const EVTDBEngineError&) {
    }
    file.VerifyHeader(&cursor, true, fields);
    file.VerifyHeader(&cursor, false, fields);
    file.CheckHeader(fields);
    for (int index = 0; index <= file.GetSecondaryIndexCount(); ++index) {
      if (file.GetIndexDefinition(index).KeySize == 0) continue;
      TIndexTreeCursor tree(file, index);
      try {
        const int32_t root = file.GetRootPageNumber(index);
        if (root != 0) tree.ReleasePage(tree.GetPage(root));
        tree.ReleasePage(tree.AllocatePage());
      } catch (const EVTDBEngineError&) {
      }
    }
  } catch (const EVTDBEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    TryPage(data + 1, size - 1);
  } else {
    TryHeader(data + 1, size - 1);
  }
  return 0;
}
