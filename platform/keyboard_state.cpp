/*
 * Keeps a thread-local flag per modifier key, indexed by enumerator value, so a fourth key needs a
 * longer array.
 */
#include "platform/keyboard_state.h"

namespace vt::platform {
namespace {

thread_local bool keysDown[3] = {false, false, false};

}  // namespace

void SetModifierKeyDown(TModifierKey key, bool down) {
  keysDown[static_cast<int>(key)] = down;
}

bool IsModifierKeyDown(TModifierKey key) {
  return keysDown[static_cast<int>(key)];
}

}  // namespace vt::platform
