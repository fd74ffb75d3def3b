/*
 * Checks that a reported key reads as down only on the reporting thread and only for that key,
 * until its release.
 */
#include "platform/keyboard_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace vt::platform {
namespace {

TEST(KeyboardStateTest, EachThreadKeepsItsOwnState) {
  EXPECT_FALSE(IsModifierKeyDown(TModifierKey::kShift));
  SetModifierKeyDown(TModifierKey::kShift, true);
  EXPECT_TRUE(IsModifierKeyDown(TModifierKey::kShift));
  EXPECT_FALSE(IsModifierKeyDown(TModifierKey::kControl));
  // Starts true, so the check below passes only if the new thread wrote false.
  bool otherSees = true;
  std::thread([&] { otherSees = IsModifierKeyDown(TModifierKey::kShift); }).join();
  EXPECT_FALSE(otherSees);
  SetModifierKeyDown(TModifierKey::kShift, false);
  EXPECT_FALSE(IsModifierKeyDown(TModifierKey::kShift));
}

}  // namespace
}  // namespace vt::platform
