#include "engine/scheduler/swap_files.h"

#include <algorithm>

#include "engine/model/engine_streams.h"
#include "platform/file_system.h"

namespace vt::engine {

int32_t WriteSwapRecords(const std::string& fileName, TRecordList& list, int32_t maxCount, bool append) {
  const int32_t count = std::min<int32_t>(static_cast<int32_t>(list.size()), std::max(maxCount, 0));
  try {
    TNewAStream stream(fileName, append ? foundation::TAnStream::kAppend : foundation::TAnStream::kRewrite);
    if (!stream.Opened()) return -1;
    // A chunk is written in large writes, not a write per line.
    stream.BufferWrites();
    if (!append) stream.WriteCount(count);
    for (int32_t i = 0; i < count; ++i) stream.WriteObject(*list[static_cast<size_t>(i)]);
    stream.Flush();
  } catch (const std::exception&) {
    // The records stay in memory; a rewritten file holds nothing of use.
    if (!append) platform::DeleteFile(fileName);
    return -1;
  }
  // Only now that the file holds them all do the records leave memory.
  list.erase(list.begin(), list.begin() + count);
  return count;
}

int32_t ReadSwapRecords(const std::string& fileName, TRecordList& list, int32_t maxCount, std::string* damage) {
  // The stream would create a missing file; a missing file holds nothing.
  if (platform::GetFileAttributes(fileName) == platform::kInvalidFileAttributes) return 0;
  int32_t taken = 0;
  try {
    TNewAStream stream(fileName, foundation::TAnStream::kRead);
    std::unique_ptr<foundation::TClass> object;
    while (!stream.NoMoreObjects()) {
      stream.ReadObject(object);
      auto* record = dynamic_cast<TGetRec*>(object.get());
      if (record == nullptr || record->Project == nullptr) continue;  // freed with `object`
      record->InProgress = false;
      object.release();
      list.emplace_back(record);
      ++taken;
      if (maxCount > 0 && taken >= maxCount) {
        stream.DropReadObjects();
        break;
      }
    }
    if (stream.Damaged() && damage != nullptr) *damage = stream.Damage();
  } catch (const std::exception& e) {
    // A damaged file gives what was read before the damage.
    if (damage != nullptr) *damage = e.what();
  }
  return taken;
}

}  // namespace vt::engine
