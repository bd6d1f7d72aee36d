#!/usr/bin/env bash
# Converting the whole-Bible print to CMYK, timed as a whole process (start
# to exit of bench_finish: reading, converting and writing the PDF).
# The input is made once: the 66 books of tests/data/bsb in a copy of the
# sample, printed by the program into <build>/bench-bible (kept for later
# runs; remove the folder to print it again).
# Usage: bench/bench_finish.sh [build folder] [colour]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
colour="${2:-cmyk}"
work="$build/bench-bible"
pdf="$work/tree/BSB/local/quireset/BSB_Default_all.pdf"
if [ ! -f "$pdf" ]; then
  rm -rf "$work"
  mkdir -p "$work/tree" "$work/home"
  cp -r "$top/data/sample/BSB" "$work/tree/BSB"
  rm -f "$work/tree/BSB/"*.SFM
  # File numbers as the sample names them (41MAT form): the Old Testament
  # from 01, the New Testament from 41.
  books=(GEN EXO LEV NUM DEU JOS JDG RUT 1SA 2SA 1KI 2KI 1CH 2CH EZR NEH EST JOB PSA PRO ECC SNG ISA JER LAM
    EZK DAN HOS JOL AMO OBA JON MIC NAM HAB ZEP HAG ZEC MAL MAT MRK LUK JHN ACT ROM 1CO 2CO GAL EPH PHP COL 1TH
    2TH 1TI 2TI TIT PHM HEB JAS 1PE 2PE 1JN 2JN 3JN JUD REV)
  present=$(printf '0%.0s' $(seq 1 123))
  for i in "${!books[@]}"; do
    b=${books[$i]}
    n=$((i + 1))
    [ "$n" -ge 40 ] && n=$((n + 1))
    cp "$top/tests/data/bsb/$b.usfm" "$work/tree/BSB/$(printf '%02d' "$n")${b}BSB.SFM"
    present="${present:0:n-1}1${present:n}"
  done
  sed -i "s|<BooksPresent>[01]*</BooksPresent>|<BooksPresent>$present</BooksPresent>|" "$work/tree/BSB/Settings.xml"
  echo "bench_finish: printing the whole Bible once into $work (this takes a while)"
  # One XeTeX pass: every page is there; cross-page references need not settle.
  HOME="$work/home" "$build/src/app/quireset" -p "$work/tree" -P -R 1 -b "${books[*]}" BSB >"$work/print.txt" 2>&1 ||
    { tail -20 "$work/print.txt"; exit 1; }
  made=$(ls "$work/tree/BSB/local/quireset/"*.pdf | grep -v '_[0-9]*\.pdf$' | head -1)
  mv "$made" "$pdf"
fi
out="$work/out_$colour.pdf"
start=$(date +%s.%N)
"$build/bench/bench_finish" "$pdf" "$out" "$colour"
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v c="$colour" 'BEGIN { printf "whole process (%s): %.2f s\n", c, e - s }'
