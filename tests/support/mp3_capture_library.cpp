// A stand-in for the companion MP3 capture library, for tests only: it
// "captures" the file named by the URL's path by posting it in blocks of
// 1,000 bytes, with status texts before and after. A URL ending in "?hold"
// keeps the capture open after the last block until CloseMFile. Every
// CloseMFile is noted as a line in the file's name + ".closed", so a test
// can count them. Blocks go out from one buffer that is overwritten right
// after each post, as a library's own buffer may be.
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "net/streams/mp3_library_abi.h"

namespace {

constexpr uint32_t kData = 32790;
constexpr uint32_t kStatus = 32791;
constexpr size_t kBlock = 1000;

struct TCapture {
  VtMp3Window Window{};
  std::string File;
  bool Hold = false;
  bool Closed = false;
};

std::mutex lock;
std::condition_variable changed;
std::map<uint32_t, TCapture> captures;
uint32_t nextHandle = 1;

void Status(const VtMp3Window& window, const std::string& text) {
  window.Post(window.Handle, kStatus, reinterpret_cast<uintptr_t>(text.c_str()), 0);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t InitMFile(const VtMp3Window* window, const char* url,
                                                                     const char* /*user*/, const char* /*password*/) {
  // rtsp://host/path[?hold]: the path is the file.
  std::string path(url);
  const size_t host = path.find("://");
  path = path.substr(path.find('/', host == std::string::npos ? 0 : host + 3));
  TCapture capture;
  capture.Window = *window;
  capture.Hold = path.size() > 5 && path.compare(path.size() - 5, 5, "?hold") == 0;
  capture.File = capture.Hold ? path.substr(0, path.size() - 5) : path;
  std::lock_guard guard(lock);
  captures[nextHandle] = capture;
  return nextHandle++;
}

extern "C" __attribute__((visibility("default"))) void OpenMFile(uint32_t handle) {
  TCapture capture;
  {
    std::lock_guard guard(lock);
    if (captures.count(handle) == 0) return;
    capture = captures[handle];
  }
  std::ifstream in(capture.File, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Status(capture.Window, "Capturing " + capture.File);
  char buffer[kBlock];
  for (size_t done = 0; done < bytes.size(); done += kBlock) {
    {
      std::lock_guard guard(lock);
      if (captures[handle].Closed) break;
    }
    const size_t count = std::min(kBlock, bytes.size() - done);
    std::memcpy(buffer, bytes.data() + done, count);
    capture.Window.Post(capture.Window.Handle, kData, reinterpret_cast<uintptr_t>(buffer),
                        static_cast<intptr_t>(count));
    std::memset(buffer, 0xEE, sizeof buffer);
  }
  std::unique_lock guard(lock);
  if (capture.Hold) changed.wait(guard, [handle] { return captures[handle].Closed; });
  captures.erase(handle);
}

extern "C" __attribute__((visibility("default"))) void CloseMFile(uint32_t handle) {
  std::lock_guard guard(lock);
  const auto found = captures.find(handle);
  if (found == captures.end()) return;
  found->second.Closed = true;
  std::ofstream(found->second.File + ".closed", std::ios::app) << "CloseMFile " << handle << "\n";
  changed.notify_all();
}
