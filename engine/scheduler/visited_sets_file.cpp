// Companion file layout: entries one after the other up to the end of the
// file, nothing before the first (numbers little-endian):
//
//   offset  size  field
//   0       4     IID of the project (int32)
//   4       ...   its visited set in the stored layout of THashStrings
//                 (hash_strings.cpp): used, count, number of blocks, the
//                 blocks whole
//
// Every IID is followed by a set: a project without one gets an empty set.
// A reader could otherwise not tell a bare IID from the start of a set.
#include "engine/scheduler/visited_sets_file.h"

#include <filesystem>

#include "platform/byte_order.h"

namespace vt::engine {

std::string VisitedSetsFileName(const std::string& fileName) {
  return fileName + "h";
}

TVisitedSetsWriter::TVisitedSetsWriter(const std::string& fileName)
    : out_(fileName, std::ios::binary | std::ios::out | std::ios::trunc) {}

bool TVisitedSetsWriter::Add(int32_t iid, const foundation::THashStrings* set) {
  if (!out_.is_open()) return false;
  uint8_t bytes[4];
  platform::WriteLittleEndian32(bytes, static_cast<uint32_t>(iid));
  if (!out_.write(reinterpret_cast<const char*>(bytes), sizeof bytes)) return false;
  if (set != nullptr) return set->SaveToFile(out_);
  const foundation::THashStrings empty;
  return empty.SaveToFile(out_);
}

bool ReadVisitedSets(const std::string& fileName, std::vector<TLoadedVisitedSet>& sets, std::string& damage) {
  std::error_code error;
  if (!std::filesystem::exists(fileName, error)) return true;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    damage = "cannot open " + fileName;
    return false;
  }
  for (;;) {
    uint8_t bytes[4];
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (in.gcount() == 0 && in.eof()) return true;
    if (in.gcount() != sizeof bytes) {
      damage = fileName + " ends inside a project number";
      return false;
    }
    TLoadedVisitedSet entry;
    entry.IID = static_cast<int32_t>(platform::ReadLittleEndian32(bytes));
    entry.Set = std::make_unique<foundation::THashStrings>();
    if (entry.Set->LoadFromFile(in) == foundation::THashStrings::kDamagedFile) {
      damage = fileName + " holds a damaged set for project " + std::to_string(entry.IID);
      return false;
    }
    sets.push_back(std::move(entry));
  }
}

}  // namespace vt::engine
