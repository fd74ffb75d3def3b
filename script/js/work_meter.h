// Native work done for a script (long loops over array lengths, regular-
// expression matching) counted against the interpreter's step limit, so that
// one native call cannot run for longer than the script is allowed to.
#pragma once

#include <cstdint>

namespace vt::script {

class TInterpreterLink;
class JSGlobal;

class TWorkMeter {
 public:
  // Units of native work that cost one interpreter step.
  static constexpr uint64_t kUnitsPerStep = 64;

  // Without a link the work is counted but never ends anything.
  explicit TWorkMeter(TInterpreterLink* link) : link_(link) {}
  explicit TWorkMeter(JSGlobal& global);
  TWorkMeter(const TWorkMeter&) = delete;
  TWorkMeter& operator=(const TWorkMeter&) = delete;

  // Counts `units`; raises what the interpreter raises when the step limit
  // is reached.
  void Add(uint64_t units = 1) {
    units_ += units;
    if (units_ >= kUnitsPerStep) Flush();
  }
  // Spends every step that is left, ending the run as the step limit does;
  // raises EjsRangeError `what` when no interpreter ends it.
  [[noreturn]] void Exhaust(const char* what);

 private:
  void Flush();

  TInterpreterLink* link_;
  uint64_t units_ = 0;
};

}  // namespace vt::script
