#!/usr/bin/env bash
# Builds one fuzz target as a real libFuzzer program with clang (sanitizers on)
# and fuzzes it for a while, starting from its seed corpus in testdata/fuzz/.
# Usage: scripts/fuzz-smoke.sh TARGET SECONDS
# New inputs go to a scratch folder, never into the repository; a crash leaves
# its input under build/fuzz/artifacts/ and fails the run.
set -euo pipefail
target=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
mkdir -p "$build/artifacts"
export CCACHE_BASEDIR="$root"
{
  # One configure and build at a time when several smoke runs start together.
  flock 9
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DVT_FUZZ=ON -DVT_SANITIZE=ON -DVT_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" --target "$target" >/dev/null
} 9>"$build/.lock"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
program=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
"$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/$target-" "$scratch" "$root/testdata/fuzz/$target"
