#!/usr/bin/env bash
# Start-up of the desktop window with the sample project, as a user meets it:
# the quireset process from its start until its window has been drawn (the
# program says when, with QUIRESET_CLOSE_WHEN_SHOWN, counted from the
# process's start by the system), and the whole process until it has closed
# the window again and ended, under one virtual X display with a fresh home
# folder. Prints each of five runs and the medians, without and with the
# splash window; fails when a median start-up is above the 1.5 s the window
# must start in.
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
# Once as the tests start it (-q, no splash window) and once as a user does,
# with the splash window shown while the window is built.
status=0
for mode in quiet splash; do
  flags=(-q)
  [ "$mode" = splash ] && flags=()
  rm -f "$work/shown" "$work/walls"
  for round in 1 2 3 4 5; do
    start=$(date +%s.%N)
    QUIRESET_CLOSE_WHEN_SHOWN=1 /usr/bin/time -f "%M" -o "$work/rss" \
      "$build/src/app/quireset" "${flags[@]}" -p "$work" BSB >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
    end=$(date +%s.%N)
    wall=$(echo "$end - $start" | bc -l)
    shown=$(sed -n 's/^Window shown \([0-9.]*\) s after the start$/\1/p' "$work/out")
    [ -n "$shown" ] || { cat "$work/out"; exit 1; }
    printf '%s run %d: window drawn %.2f s after the start; whole process %.2f s, peak %.0f MB\n' "$mode" "$round" \
      "$shown" "$wall" "$(echo "$(cat "$work/rss") / 1024" | bc -l)"
    echo "$shown" >>"$work/shown"
    echo "$wall" >>"$work/walls"
  done
  median=$(sort -n "$work/shown" | sed -n 3p)
  printf '%s start-up: first run %.2f s, median %.2f s (limit 1.5 s); whole process: median %.2f s\n' "$mode" \
    "$(head -1 "$work/shown")" "$median" "$(sort -n "$work/walls" | sed -n 3p)"
  [ "$(echo "$median < 1.5" | bc -l)" = 1 ] || status=1
done
exit $status
