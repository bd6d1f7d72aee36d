#!/usr/bin/env bash
# The adjustment-list generator on Ruth (three one-pass prints and the
# lists written) against one ordinary print of Ruth, whole processes.
# Usage: bench/bench_adjlist.sh [build folder]; the ratio should stay at
# or under 3.5.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
prep() {
  rm -rf "$work/BSB"
  cp -r "$top/data/sample/BSB" "$work/BSB"
  # Ruth alone in the scope.
  sed -i 's/^booklist = .*/booklist = RUT/; s/^bookscope = .*/bookscope = multiple/' \
    "$work/BSB/shared/quireset/Default/quireset.cfg"
}
timed() {
  local s e
  s=$(date +%s.%N)
  HOME="$work/home" "$build/src/app/quireset" -p "$work" "$@" BSB >"$work/out.txt" 2>&1 || { cat "$work/out.txt"; exit 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc
}
best_print=999 best_gen=999
for round in 1 2 3; do
  prep
  p=$(timed -P -b RUT)
  prep
  g=$(timed -A generateAdjList)
  grep -q "RUTBSB-Default.SFM.adj" "$work/out.txt" || { echo "no list for Ruth"; cat "$work/out.txt"; exit 1; }
  best_print=$(echo "if ($p < $best_print) $p else $best_print" | bc)
  best_gen=$(echo "if ($g < $best_gen) $g else $best_gen" | bc)
  echo "round $round: print $p s, generator $g s"
done
ratio=$(echo "scale=2; $best_gen / $best_print" | bc)
echo "best: print $best_print s, generator $best_gen s, ratio $ratio (limit 3.5); load: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 3.5) }'
