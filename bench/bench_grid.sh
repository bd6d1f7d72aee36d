#!/usr/bin/env bash
# The whole-Bible print as a user meets it: the 66 books of tests/data/bsb in
# a copy of the sample project, printed headless in its configuration (every
# XeTeX pass, xdvipdfmx and finishing), timed as a whole process. Then the
# page figures of the PDF: pages, two-column pages on the baseline grid and
# spread steps (bench/gridfigures.py), and the job's underfilled-page line.
# Extra arguments go to the program (e.g. -D c_noGrid=true).
# Usage: bench/bench_grid.sh [build folder] [program arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
shift || true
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
mkdir -p "$work/home"
/usr/bin/time -f "whole process %e s, %M KB peak" -o "$work/time.txt" \
  env HOME="$work/home" "$build/src/app/quireset" -p "$work" "$@" -P -b "${books# }" BSB >"$work/out.txt" 2>&1 ||
  { tail -20 "$work/out.txt"; exit 1; }
cat "$work/time.txt"
echo "XeTeX passes: $(grep -c '; xetex ' "$work/out.txt" || true)"
grep -E 'underfilled page' "$work/out.txt" | cut -c1-200 || echo "no underfilled pages"
pdf=$(ls "$work"/BSB/local/quireset/*.pdf | head -1)
python3 "$top/bench/gridfigures.py" "$pdf"
