// Native work done for a script (long loops over array lengths, regular-
// expression matching, texts searched or built) counted against the
// interpreter's step limit, so that one native call cannot run for longer
// than the script is allowed to.
#pragma once

#include <cstdint>

#include "script/js/object.h"

namespace vt::script {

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
  // Bytes of text that native code examines or builds for one step. Dearer
  // than the interpreter's rate for moving a text: a native call can build
  // megabytes in one instruction, growing its result by reallocation into
  // fresh memory, while a page's own calls (a join, a replace, a search over
  // the page's text) touch each byte once and stay far below the limit.
  static constexpr uint64_t kTextBytesPerStep = 128;

  // Counts `bytes` of text examined, copied or built; short texts add up.
  void AddText(uint64_t bytes) {
    textBytes_ += bytes;
    if (textBytes_ >= kTextBytesPerStep) FlushText();
  }
  // Bytes of a text that native code writes for one step. Each byte of a new
  // text is memory written for the first time, dearer again than reading:
  // a loop of native calls building long texts (a join, a replace, a
  // substring of megabytes) ends after a few megabytes, while a page's own
  // texts of some hundred kilobytes stay far below the limit.
  static constexpr uint64_t kBuiltBytesPerStep = 32;
  // Counts `bytes` written into a text being built; a builder that grows its
  // text piece by piece counts each piece, so a runaway build ends early.
  void AddBuilt(uint64_t bytes) { AddText(bytes * (kTextBytesPerStep / kBuiltBytesPerStep)); }
  // Spends every step that is left, ending the run as the step limit does;
  // raises EjsRangeError `what` when no interpreter ends it.
  [[noreturn]] void Exhaust(const char* what);

 private:
  void Flush();
  void FlushText();

  TInterpreterLink* link_;
  uint64_t units_ = 0;
  uint64_t textBytes_ = 0;
};

}  // namespace vt::script
