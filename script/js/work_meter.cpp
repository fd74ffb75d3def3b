/*
 * Turns counted units and text bytes into whole interpreter steps, carries each remainder over to
 * the next call, and charges the steps when a link exists.
 */
#include "script/js/work_meter.h"

#include <limits>

#include "script/js/errors.h"
#include "script/js/host.h"

namespace vt::script {

TWorkMeter::TWorkMeter(JSGlobal& global) : link_(global.Interpreter) {}

void TWorkMeter::Flush() {
  // 130 units charge 2 steps and leave 2.
  uint64_t steps = units_ / kUnitsPerStep;
  units_ %= kUnitsPerStep;
  if (link_) link_->ChargeSteps(steps);
}

void TWorkMeter::FlushText() {
  const uint64_t steps = textBytes_ / kTextBytesPerStep;
  textBytes_ %= kTextBytesPerStep;
  if (link_) link_->ChargeSteps(steps);
}

void TWorkMeter::Exhaust(const char* what) {
  if (link_) link_->ChargeSteps(std::numeric_limits<uint64_t>::max());
  throw EjsRangeError(what);
}

}  // namespace vt::script
