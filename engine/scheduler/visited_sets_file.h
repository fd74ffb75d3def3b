// The companion file of a suspend file: each suspended project's IID and
// visited-URL set, so that a resume can tell again which URLs the project has
// already met. Its name is the suspend file's name followed by "h".
//
// The layout is drawn once, in visited_sets_file.cpp. One thread at a time;
// callers that hand in a project's set hold the visited-set lock around Add.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/containers/hash_strings.h"

namespace vt::engine {

// The companion file's name for the suspend file `fileName`.
std::string VisitedSetsFileName(const std::string& fileName);

// Writes the file from its start (an existing one is replaced).
class TVisitedSetsWriter {
 public:
  explicit TVisitedSetsWriter(const std::string& fileName);
  TVisitedSetsWriter(const TVisitedSetsWriter&) = delete;
  TVisitedSetsWriter& operator=(const TVisitedSetsWriter&) = delete;

  // False when the file could not be created.
  bool Opened() const { return out_.is_open(); }
  // Appends one entry: `iid`, then `set`, or an empty set when the project
  // has none, so that every IID is followed by a set. False when a write
  // fails; the file is then of no use.
  bool Add(int32_t iid, const foundation::THashStrings* set);

 private:
  std::ofstream out_;
};

// One entry read back.
struct TLoadedVisitedSet {
  int32_t IID = 0;
  std::unique_ptr<foundation::THashStrings> Set;
};

// Appends the file's entries to `sets` in file order. A missing file gives
// nothing and true. False, with `damage` naming the fault, when the file
// ends inside an entry or a set is not a stored set; the entries before stay.
bool ReadVisitedSets(const std::string& fileName, std::vector<TLoadedVisitedSet>& sets, std::string& damage);

}  // namespace vt::engine
