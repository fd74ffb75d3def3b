#!/usr/bin/env bash
# Runs the SQL differential test (our engine against SQLite) for the given
# seeds, or for SEEDS random ones when none is given. Every query that
# disagrees is shrunk and appended to tables/sql/testdata/differential_kept.txt,
# which the test replays on every run.
#
#   scripts/sql-differential.sh 42 1234      # those seeds
#   COUNT=50 scripts/sql-differential.sh     # 50 random seeds
#
# BUILD names the build folder (default build/test, configured as the
# working rules describe); the test program is built there first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/test}"
kept="${KEEP:-$root/tables/sql/testdata/differential_kept.txt}"
cmake --build "$build" -j4 --target vt_sql_tests >/dev/null
seeds=("$@")
if [ ${#seeds[@]} -eq 0 ]; then
  for _ in $(seq "${COUNT:-20}"); do seeds+=("$(( (RANDOM << 15) | RANDOM ))"); done
fi
failed=0
for seed in "${seeds[@]}"; do
  if VT_SQL_SEED="$seed" VT_SQL_KEEP="$kept" "$build/tables/sql/vt_sql_tests" \
      --gtest_filter='SqliteDifferentialTest.SharedSubsetAgrees' >"${TMPDIR:-/tmp}/sql-differential-$seed.log" 2>&1; then
    echo "seed $seed: agrees"
  else
    echo "seed $seed: disagrees (shrunk cases appended to $kept)"
    grep -E 'seed [0-9]+:|shrunk to:|oracle:|ours:' "${TMPDIR:-/tmp}/sql-differential-$seed.log" || true
    failed=$((failed + 1))
  fi
done
echo "${#seeds[@]} seeds, $failed disagreeing"
[ "$failed" -eq 0 ]
