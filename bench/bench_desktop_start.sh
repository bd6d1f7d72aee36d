#!/usr/bin/env bash
# Start-up of the desktop window with the sample project, as a user meets it:
# the whole quireset process, from its start until the window has been drawn
# and closed again (QUIRESET_CLOSE_WHEN_SHOWN), under one virtual X display
# with a fresh home folder. Prints the first run and the median of five, and
# fails when the median is above the 2 s the window must start in.
# Usage: bench/bench_desktop_start.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
if [ "${QS_BENCH_INNER:-}" != 1 ]; then
  QS_BENCH_INNER=1 exec "$top/tests/support/run-display.sh" "$0" "$build"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$top/data/sample/BSB" "$work/BSB"
for round in 1 2 3 4 5; do
  start=$(date +%s.%N)
  QUIRESET_CLOSE_WHEN_SHOWN=1 /usr/bin/time -f "%M" -o "$work/rss" \
    "$build/src/app/quireset" -q -p "$work" BSB >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
  end=$(date +%s.%N)
  wall=$(echo "$end - $start" | bc -l)
  printf 'run %d: window shown and closed in %.2f s, peak %.0f MB\n' "$round" "$wall" "$(echo "$(cat "$work/rss") / 1024" | bc -l)"
  echo "$wall" >>"$work/walls"
done
median=$(sort -n "$work/walls" | sed -n 3p)
printf 'whole process: first run %.2f s, median %.2f s (limit 2 s)\n' "$(head -1 "$work/walls")" "$median"
[ "$(echo "$median < 2" | bc -l)" = 1 ]
