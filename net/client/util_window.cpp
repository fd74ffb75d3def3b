/*
 * Wraps message windows and passes strings through a message parameter as owning pointers. Each
 * non-zero parameter from HeapText must be taken exactly once, since taking it frees the string.
 */
#include "net/client/util_window.h"

namespace vt::net {

platform::TWindowHandle AllocateUtilWindow(platform::TWindowProc handler) {
  // Replaces an empty callback, so a message always finds something callable.
  if (!handler) handler = [](platform::TMessage&) {};
  return platform::CreateMessageWindow(std::move(handler));
}

void DeallocateUtilWindow(platform::TWindowHandle window) {
  if (window != platform::kNoWindow) platform::DestroyWindow(window);
}

platform::TLParam HeapText(std::string text) {
  return reinterpret_cast<platform::TLParam>(new std::string(std::move(text)));
}

std::string TakeHeapText(platform::TLParam parameter) {
  if (parameter == 0) return {};
  // Owns the string before its content is moved out, so the heap object is freed on return.
  std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(parameter));
  return std::move(*text);
}

}  // namespace vt::net
