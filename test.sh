#!/usr/bin/env bash
# What CI runs: installs what is missing, builds the sanitizer test build
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test, then
# builds the thread tests under ThreadSanitizer and runs them.
#
# The work is split into stages, each a function run by `stage`, which prints
# the stage's wall and CPU time (user + system of everything it started) and,
# at the end or on a failure, a table of every stage so far. A new stage is a
# function and one `stage` line below. Arguments go to the sanitizer build's
# ctest (e.g. ./test.sh -R Cursor).
set -euo pipefail
cd "$(dirname "$0")"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# The compiler cache is the user's own, found as ccache finds it, and pinned
# here: the window tests move XDG_CACHE_HOME into the build below, and ccache
# would follow it into an empty cache in every new checkout.
if [ -z "${CCACHE_DIR:-}" ]; then
  if [ -d "$HOME/.ccache" ]; then
    CCACHE_DIR="$HOME/.ccache"
  else
    CCACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/ccache"
  fi
  export CCACHE_DIR
fi
jobs=$(nproc)

# CPU seconds (user + system) of the children this shell has waited for,
# into the variable named $1 (`times` has to run in this shell, not in a
# command substitution's).
times_file=$(mktemp)
children_cpu() {
  times >"$times_file"
  printf -v "$1" '%s' "$(awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; ++i) { split($i, t, "m"); total += t[1] * 60 + t[2] }
    printf "%.1f", total
  }' "$times_file")"
}

summary=()
current=""
print_summary() {
  local status=$?
  rm -f "$times_file"
  [ -z "$current" ] || summary+=("$(printf '%-16s failed' "$current")")
  [ ${#summary[@]} -gt 0 ] || return "$status"
  echo "test.sh: time per stage on $jobs cores (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '  %s\n' "${summary[@]}"
  return "$status"
}
trap print_summary EXIT

# stage NAME FUNCTION [args...]: runs FUNCTION and records its times.
stage() {
  local name=$1
  shift
  local wall0 cpu0 cpu1 wall cpu
  wall0=$(date +%s.%N)
  children_cpu cpu0
  current=$name
  echo "test.sh: $name"
  "$@"
  current=""
  children_cpu cpu1
  wall=$(awk -v a="$wall0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  cpu=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.0f", b - a }')
  summary+=("$(printf '%-16s wall %5d s   cpu %6d s' "$name" "$wall" "$cpu")")
  echo "test.sh: $name took ${wall} s (cpu ${cpu} s)"
}

install_deps() {
  ./scripts/install-deps.sh
}

# Includes run from each folder to itself or to one below it, with no circle
# of files (seconds, so it runs ahead of the builds).
include_graph() {
  ./scripts/include-graph.sh
}

# Every C and C++ file laid out as .clang-format says (seconds).
check_format() {
  ./scripts/check-format.sh
}

# The sanitizer test build: every library, program and test.
asan=build/test
asan_build() {
  cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON -DVT_BENCH=OFF >/dev/null
  cmake --build "$asan" -j "$jobs"
}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Window tests: Qt's cache and private runtime folder inside the build, the
# multimedia backend named, the web engine's sandbox off only where it cannot
# run (as root), pictures of windows kept as artefacts.
export XDG_CACHE_HOME="$PWD/$asan/xdg-cache" XDG_RUNTIME_DIR="$PWD/$asan/xdg-runtime"
export QT_MEDIA_BACKEND=ffmpeg VT_ARTEFACTS_DIR="$PWD/$asan/ui-artefacts"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# Every test but those that need a display; window tests draw offscreen.
asan_tests() {
  mkdir -p "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$asan" --output-on-failure -j "$jobs" -LE xvfb "$@"
}
# Window tests that need a real display, each on a virtual one of its own
# (tests/support/own_display.sh). Unloaded GL drivers look like leaks there,
# so leak checking is off for this pass.
xvfb_tests() {
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ctest --test-dir "$asan" --output-on-failure -j "$jobs" -L xvfb "$@"
}

# The ThreadSanitizer build: only the programs of thread tests (label "tsan")
# and what they link.
tsan=build/tsan
tsan_build() {
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_TSAN=ON -DVT_BENCH=OFF >/dev/null
  cmake --build "$tsan" -j "$jobs" --target vt_tsan_tests
}
tsan_tests() {
  ctest --test-dir "$tsan" -L tsan --output-on-failure -j "$jobs"
}

stage deps install_deps
stage include-graph include_graph
stage format check_format
stage asan-build asan_build
stage asan-tests asan_tests "$@"
stage xvfb-tests xvfb_tests "$@"
stage tsan-build tsan_build
stage tsan-tests tsan_tests
