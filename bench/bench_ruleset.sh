#!/usr/bin/env bash
# The Bible-sized rule set (one rule per verse of the 66 shared books) read
# and applied by bench_ruleset as a whole process: the first run and the
# median of five, with the process's wall time and peak memory.
# Usage: bench/bench_ruleset.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
prog="$build/bench/bench_ruleset"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$prog" --write "$work/changes.txt"
status=0
for round in 1 2 3 4 5; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$prog" "$work/changes.txt" >"$work/out" || status=1
  read -r wall rss <"$work/time"
  printf 'run %d: whole process %.2f s, peak %.0f MB; %s\n' "$round" "$wall" "$(echo "$rss / 1024" | bc -l)" \
    "$(cat "$work/out")"
  echo "$wall" >>"$work/walls"
done
median=$(sort -n "$work/walls" | sed -n 3p)
echo "whole process: first run $(head -1 "$work/walls") s, median $median s"
exit "$status"
