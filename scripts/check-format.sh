#!/usr/bin/env bash
# Checks that every tracked C and C++ file is laid out as .clang-format says.
# Changes nothing: prints each place that differs, then the files, and exits 1
# when one differs. To mend a file: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
git ls-files -z -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' |
  xargs -0 -r -n 50 -P "$(nproc)" clang-format --dry-run --Werror 2>"$report" || true
if [ -s "$report" ]; then
  cat "$report"
  files=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error:' "$report" | cut -d: -f1 | sort -u)
  echo "check-format: $(wc -l <<<"$files") files differ from .clang-format:"
  sed 's/^/  /' <<<"$files"
  exit 1
fi
echo "check-format: every file follows .clang-format"
