// A stand-in for the external download manager, for tests: it announces a
// named window of class "TMainForm" and writes every copy-data block it
// receives, byte for byte, to a file of its own in the log folder
// ("block-001", "block-002", ...; each appears whole, by rename).
//
//   vt-fake-download-manager [--caption TEXT] [--log FOLDER] [--idle SECONDS]
//
// The caption defaults to "Tollimer " and the log folder to
// "download-manager" in the settings folder (VISTREL_HOME). The program ends
// after --idle seconds (default 120) without a block, so a test that dies
// leaves nothing running for long; SIGTERM ends it at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/environment.h"
#include "platform/message_loop.h"
#include "platform/named_windows.h"
#include "platform/window.h"

namespace {

constexpr char kWindowClass[] = "TMainForm";
constexpr std::uintptr_t kIdleTimer = 1;

bool WriteBlock(const std::string& folder, int number, const vt::platform::TCopyData& block) {
  char name[32];
  std::snprintf(name, sizeof name, "block-%03d", number);
  const std::string path = folder + "/" + name;
  const std::string part = path + ".part";
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(block.Buffer, 1, block.Size, file) == block.Size;
  const bool closed = std::fclose(file) == 0;
  return written && closed && std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string caption = "Tollimer ";
  std::string folder = vt::platform::ConfigFolder() + "/download-manager";
  long idleSeconds = 120;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--caption") == 0) {
      caption = argv[i + 1];
    } else if (std::strcmp(argv[i], "--log") == 0) {
      folder = argv[i + 1];
    } else if (std::strcmp(argv[i], "--idle") == 0) {
      idleSeconds = std::strtol(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (!vt::platform::EnsureFolder(folder)) {
    std::fprintf(stderr, "cannot make %s\n", folder.c_str());
    return 1;
  }
  const auto idleMs = static_cast<std::uint32_t>(idleSeconds * 1000);
  int blocks = 0;
  vt::platform::TWindowHandle window = vt::platform::kNoWindow;
  window = vt::platform::CreateNamedWindow(kWindowClass, caption, [&](vt::platform::TMessage& message) {
    if (message.Msg == vt::platform::WM_COPYDATA) {
      const auto* block = reinterpret_cast<const vt::platform::TCopyData*>(message.LParam);
      message.Result = WriteBlock(folder, ++blocks, *block) ? 1 : 0;
      vt::platform::SetTimer(window, kIdleTimer, idleMs);
    } else if (message.Msg == vt::platform::WM_TIMER) {
      vt::platform::PostQuitMessage(0);
    }
  });
  if (window == vt::platform::kNoWindow) {
    std::fprintf(stderr, "cannot announce the window\n");
    return 1;
  }
  vt::platform::SetTimer(window, kIdleTimer, idleMs);
  const int code = vt::platform::TMessageLoop::Current().Run();
  vt::platform::DestroyWindow(window);
  return code;
}
