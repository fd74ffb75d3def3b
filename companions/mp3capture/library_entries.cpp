// The three C entry points the client looks up in this library. Captures
// are kept by handle, so CloseMFile from another thread reaches the capture
// that OpenMFile runs; a handle is forgotten when its OpenMFile returns.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "companions/mp3capture/mp3_capture.h"
#include "net/streams/mp3_library_abi.h"

namespace {

using vt::mp3capture::TMp3Capture;

struct TCaptures {
  std::mutex Lock;
  std::map<uint32_t, std::shared_ptr<TMp3Capture>> ByHandle;
  uint32_t Next = 1;
};

TCaptures& Captures() {
  static auto* captures = new TCaptures;
  return *captures;
}

std::shared_ptr<TMp3Capture> Find(uint32_t handle) {
  TCaptures& captures = Captures();
  std::lock_guard lock(captures.Lock);
  const auto found = captures.ByHandle.find(handle);
  return found == captures.ByHandle.end() ? nullptr : found->second;
}

}  // namespace

#define VT_EXPORT extern "C" __attribute__((visibility("default")))

VT_EXPORT uint32_t InitMFile(const VtMp3Window* window, const char* url, const char* user, const char* password) {
  if (window == nullptr) return 0;
  auto capture = std::make_shared<TMp3Capture>(*window, url ? url : "", user ? user : "", password ? password : "");
  TCaptures& captures = Captures();
  std::lock_guard lock(captures.Lock);
  uint32_t handle = captures.Next++;
  if (handle == 0) handle = captures.Next++;  // 0 stays "no capture"
  captures.ByHandle[handle] = std::move(capture);
  return handle;
}

VT_EXPORT void OpenMFile(uint32_t handle) {
  const std::shared_ptr<TMp3Capture> capture = Find(handle);
  if (capture == nullptr) return;
  capture->Run();
  TCaptures& captures = Captures();
  std::lock_guard lock(captures.Lock);
  captures.ByHandle.erase(handle);
}

VT_EXPORT void CloseMFile(uint32_t handle) {
  if (const std::shared_ptr<TMp3Capture> capture = Find(handle)) capture->Close();
}
