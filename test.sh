#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON -DVT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Window tests: Qt's cache and private runtime folder inside the build, the
# multimedia backend named, the web engine's sandbox off only where it cannot
# run (as root), pictures of windows kept as artefacts.
export XDG_CACHE_HOME="$PWD/$build/xdg-cache" XDG_RUNTIME_DIR="$PWD/$build/xdg-runtime"
mkdir -p "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
export QT_MEDIA_BACKEND=ffmpeg VT_ARTEFACTS_DIR="$PWD/$build/ui-artefacts"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE xvfb "$@"
# Window tests that need a real display, on a virtual one. Unloaded GL
# drivers look like leaks there, so leak checking is off for this pass.
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" xvfb-run -a -s "-screen 0 1280x800x24" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -L xvfb "$@"

# The engine's thread tests under ThreadSanitizer, in a build of their own
# that builds only their program.
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_TSAN=ON -DVT_BENCH=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target vt_engine_tsan_tests
echo "ThreadSanitizer tests:"
ctest --test-dir "$tsan" -L tsan --output-on-failure -j "$jobs"
