// The fuzz targets of one replay program (see vt_fuzz_targets in
// cmake/VtLibrary.cmake): each target's entry point under its name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::testing {

struct TFuzzTarget {
  const char* Name;
  int (*TestOneInput)(const uint8_t* data, size_t size);
};

// Ends with {nullptr, nullptr}; generated for each replay program.
extern const TFuzzTarget kFuzzTargets[];

}  // namespace vt::testing
