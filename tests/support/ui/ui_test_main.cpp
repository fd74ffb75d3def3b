// main() of the window test programs: GoogleTest with the desktop
// application running, as in the program.
//
// Without QT_QPA_PLATFORM and without DISPLAY the offscreen platform is
// chosen, so the build can list the tests and every non-display test runs
// headless. Listing the tests needs no application at all.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <string>

#include "ui/desktop/desktop_application.h"

// The sanitizers' settings for window test programs. Qt's web engine frees
// memory with a mismatched delete inside its own library, and these
// third-party libraries keep caches for the process's life that leak
// checking would report. Only outside libraries are named, so a leak of
// ours is never hidden. The leak checker's walk of dynamically loaded
// libraries' thread-local blocks reads a stale entry once Qt's image plugins
// have loaded the JPEG library (which has thread-local data), and the check
// itself crashes at exit; it is told not to track those blocks, so what it
// still scans is the threads' stacks, static TLS and the heap. A text those
// libraries format with the C library's vasprintf (our code never calls it)
// is reported with no frame beyond the C library, so it is named by that
// function. The media decoder's frames (suppressed with its library) can
// still hold the player's video window when a test ends while a frame is in
// flight; the window's parts that hang on them are the toolkit's own
// allocations and are named by their makers, as the checker reports each
// object reachable from a suppressed one on its own.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:intercept_tls_get_addr=0";
}
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpulse.so\n"
         "leak:libavutil.so\n"
         "leak:libQt6WebEngineCore.so\n"
         "leak:__vasprintf_internal\n"
         "leak:libQt6Multimedia.so\n"
         "leak:libqoffscreen.so\n"
         "leak:QPlatformBackingStore::QPlatformBackingStore\n"
         "leak:QBackingStore::QBackingStore\n"
         "leak:QSurfaceFormat::QSurfaceFormat\n";
}

namespace {

// Qt wants a private runtime folder; test.sh gives one, a direct run gets
// its own.
void EnsureRuntimeFolder() {
  const char* given = getenv("XDG_RUNTIME_DIR");
  if (given != nullptr && *given != '\0') return;
  std::string folder = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/vt-ui-runtime-XXXXXX";
  if (mkdtemp(folder.data()) != nullptr) {
    chmod(folder.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
}

// The web engine's settings for tests: no GPU (none under Xvfb or
// offscreen), and, as CI runs the tests as root, where the engine's sandbox
// cannot start, no sandbox for a root run. The program itself keeps it.
void PrepareWebEngine() {
  if (getenv("QTWEBENGINE_CHROMIUM_FLAGS") == nullptr) setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const char* platform = getenv("QT_QPA_PLATFORM");
  const char* display = getenv("DISPLAY");
  if ((platform == nullptr || *platform == '\0') && (display == nullptr || *display == '\0')) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  EnsureRuntimeFolder();
  PrepareWebEngine();
  vt::ui::TDesktopApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
