/*
 * Runs the meter against a link that records each charge instead of ending the run, so exact step
 * counts can be compared.
 */
#include "script/js/work_meter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "script/js/errors.h"
#include "script/js/test_link.h"

namespace vt::script {
namespace {

class TChargeLink : public TRecordingLink {
 public:
  void ChargeSteps(uint64_t steps) override { Charges.push_back(steps); }
  std::vector<uint64_t> Charges;
};

TEST(WorkMeterTest, UnitsBecomeStepsAndExhaustSpendsTheRest) {
  TChargeLink link;
  TWorkMeter meter(&link);
  // 63 units are one short of a step.
  for (uint64_t i = 0; i < TWorkMeter::kUnitsPerStep - 1; ++i) meter.Add();
  EXPECT_TRUE(link.Charges.empty());
  meter.Add();
  // The Add before left no remainder, so 192 units make exactly 3 steps.
  meter.Add(3 * TWorkMeter::kUnitsPerStep);
  EXPECT_EQ(link.Charges, (std::vector<uint64_t>{1, 3}));
  // A link that does not end the run leaves the meter to raise.
  EXPECT_THROW(meter.Exhaust("RegExp"), EjsRangeError);
  EXPECT_EQ(link.Charges.back(), std::numeric_limits<uint64_t>::max());
  // Without a link, only the final throw ends the run.
  TWorkMeter alone(static_cast<TInterpreterLink*>(nullptr));
  alone.Add(1000);
  EXPECT_THROW(alone.Exhaust("RegExp"), EjsRangeError);
}

}  // namespace
}  // namespace vt::script
