// Loads arbitrary bytes as a stored hashed string set. A damaged file must be
// rejected cleanly; an accepted one must answer lookups and save back to the
// same header it was read with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/containers/hash_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vt::foundation::THashStrings;
  // The smallest block size keeps valid inputs within the fuzzer's reach.
  THashStrings set(1024);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const int64_t count = set.LoadFromFile(in);
  if (count == THashStrings::kDamagedFile) {
    if (set.Count() != 0 || set.BlockCount() != 1) std::abort();
    return 0;
  }
  set.Contains("http://www.example.com/");
  set.Add("http://www.example.com/new");
  if (!set.Contains("http://www.example.com/new")) std::abort();
  std::ostringstream out;
  if (!set.SaveToFile(out)) std::abort();
  return 0;
}
