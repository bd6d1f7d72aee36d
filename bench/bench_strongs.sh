#!/usr/bin/env bash
# Loading the Strong's data and marking the 66 shared books (bench_strongs)
# as a whole process: the first run and the median of five, with the
# process's wall time and peak memory; fails above 3 s.
# Usage: bench/bench_strongs.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
prog="$build/bench/bench_strongs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$prog" --write "$work/TermRenderings.xml"
status=0
for round in 1 2 3 4 5; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$prog" "$work/TermRenderings.xml" >"$work/out" || status=1
  read -r wall rss <"$work/time"
  printf 'run %d: whole process %.2f s, peak %.0f MB; %s\n' "$round" "$wall" "$(echo "$rss / 1024" | bc -l)" \
    "$(cat "$work/out")"
  echo "$wall" >>"$work/walls"
done
first=$(head -1 "$work/walls")
median=$(sort -n "$work/walls" | sed -n 3p)
echo "whole process: first run $first s, median $median s (target: under 3 s)"
if [ "$(echo "$first > 3" | bc -l)" = 1 ]; then status=1; fi
exit "$status"
