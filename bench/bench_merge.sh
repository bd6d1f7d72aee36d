#!/usr/bin/env bash
# Merging the New Testament of two texts (the shared books and a second
# text derived from them by scripts/gen-diglot-text.py, with reworded,
# missing, added and bridged verses and other paragraphs) as a whole
# process, in each merge mode: the first run and the median of three, with
# wall time and peak memory. The figure to meet is 5 s.
# Usage: bench/bench_merge.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
prog="$build/bench/bench_merge"
nt="MAT MRK LUK JHN ACT ROM 1CO 2CO GAL EPH PHP COL 1TH 2TH 1TI 2TI TIT PHM HEB JAS 1PE 2PE 1JN 2JN 3JN JUD REV"
data="$build/bench-data/diglot"
if [ ! -f "$data/BSR/REV.usfm" ]; then
  python3 "$top/scripts/gen-diglot-text.py" "$top/tests/data/bsb" "$data/BSR" BSR $nt
fi
# the primary text is copied too: the scored merge writes its default
# configuration beside the primary's files, never into the source tree
mkdir -p "$data/BSB"
for b in $nt; do cp -u "$top/tests/data/bsb/$b.usfm" "$data/BSB/"; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for ms in doc-normal simple-normal scores-normal scores-verse; do
  mode=${ms%-*}; sync=${ms#*-}
  rm -f "$work/walls"
  for round in 1 2 3; do
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %M" -o "$work/time" "$prog" "$mode" "$sync" "$data/BSB" "$data/BSR" $nt \
      >"$work/out" || status=1
    read -r wall rss <"$work/time"
    echo "$wall" >>"$work/walls"
    [ "$round" = 1 ] && printf '%s: first run %.2f s, peak %.0f MB; %s\n' "$ms" "$wall" \
      "$(echo "$rss / 1024" | bc -l)" "$(cat "$work/out")"
  done
  median=$(sort -n "$work/walls" | sed -n 2p)
  echo "$ms: whole process median $median s (figure: 5 s)"
  if [ "$(echo "$median > 5" | bc)" = 1 ]; then status=1; fi
done
exit "$status"
