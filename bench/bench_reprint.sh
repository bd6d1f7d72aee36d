#!/usr/bin/env bash
# A warm re-print: the sample's five books printed headless twice into the
# same print folder, the second time unchanged. Prints the wall time and the
# number of XeTeX passes of each print (the second should need one).
# Usage: bench/bench_reprint.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$top/data/sample/BSB" "$work/BSB"
mkdir -p "$work/home"
for round in first second; do
  start=$(date +%s.%N)
  HOME="$work/home" "$build/src/app/quireset" -p "$work" -P -b "RUT JON MRK PHM JUD" BSB >"$work/out.txt" 2>&1 ||
    { cat "$work/out.txt"; exit 1; }
  end=$(date +%s.%N)
  passes=$(grep -c '; xetex ' "$work/out.txt" || true)
  awk -v s="$start" -v e="$end" -v r="$round" -v p="$passes" \
    'BEGIN { printf "%s print: %.2f s, %d XeTeX passes\n", r, e - s, p }'
  grep '^Rerunning' "$work/out.txt" || true
done
echo "load: $(uptime | sed 's/.*load average: //')"
