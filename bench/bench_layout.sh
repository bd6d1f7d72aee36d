#!/usr/bin/env bash
# Reading the XDV and ".parlocs" files of the whole-Bible print, as a whole
# process (bench_layout). The print is made once, from the 66 books of
# tests/data/bsb in a copy of the sample project, and its two files are kept
# in the build folder (bench-data/) as the input of later runs.
# Usage: bench/bench_layout.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
data="$build/bench-data"
if [ ! -f "$data/bible.xdv" ] || [ ! -f "$data/bible.parlocs" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp -r "$top/data/sample/BSB" "$work/BSB"
  rm -f "$work"/BSB/*.SFM
  n=0
  books=""
  for b in GEN EXO LEV NUM DEU JOS JDG RUT 1SA 2SA 1KI 2KI 1CH 2CH EZR NEH EST JOB PSA PRO ECC SNG ISA JER \
    LAM EZK DAN HOS JOL AMO OBA JON MIC NAM HAB ZEP HAG ZEC MAL - MAT MRK LUK JHN ACT ROM 1CO 2CO GAL EPH \
    PHP COL 1TH 2TH 1TI 2TI TIT PHM HEB JAS 1PE 2PE 1JN 2JN 3JN JUD REV; do
    n=$((n + 1))
    [ "$b" = "-" ] && continue
    cp "$top/tests/data/bsb/$b.usfm" "$work/BSB/$(printf %02d $n)${b}BSB.SFM"
    books="$books $b"
  done
  mkdir -p "$work/home" "$data"
  echo "bench_layout: printing the whole Bible once (several minutes)"
  HOME="$work/home" "$build/src/app/quireset" -p "$work" -P -b "${books# }" BSB >"$work/out.txt" 2>&1 ||
    { tail -20 "$work/out.txt"; exit 1; }
  job=$(ls "$work"/BSB/local/quireset/Default/*.xdv | grep -v _proc | head -1)
  cp "$job" "$data/bible.xdv"
  cp "${job%.xdv}.parlocs" "$data/bible.parlocs"
fi
ls -l "$data/bible.xdv" "$data/bible.parlocs" | awk '{ printf "%s: %.1f MB\n", $NF, $5 / 1048576 }'
for round in 1 2; do
  # Dropping the page cache needs root; a first run after the print is warm anyway.
  /usr/bin/time -f "round $round: whole process %e s, %M KB peak" "$build/bench/bench_layout" \
    "$data/bible.xdv" "$data/bible.parlocs"
done
