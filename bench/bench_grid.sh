#!/usr/bin/env bash
# The whole-Bible print as a user meets it: the 66 books of tests/data/bsb in
# a copy of the sample project, printed headless in its configuration (every
# XeTeX pass, xdvipdfmx and finishing), timed as a whole process. Then the
# page figures of the PDF: pages, two-column pages on the baseline grid and
# spread steps, the body lines on each book's last page and the lines that
# hold an em dash alone (bench/gridfigures.py), and the job's underfilled-page
# line.
# Extra arguments go to the program (e.g. -D c_noGrid=true).
# Usage: bench/bench_grid.sh [build folder] [program arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
shift || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$top/bench/wholebible.sh"
wholebible_project "$work"
mkdir -p "$work/home"
/usr/bin/time -f "whole process %e s, %M KB peak" -o "$work/time.txt" \
  env HOME="$work/home" "$build/src/app/quireset" -p "$work" "$@" -P -b "$BIBLE_BOOKS" BSB >"$work/out.txt" 2>&1 ||
  { tail -20 "$work/out.txt"; exit 1; }
cat "$work/time.txt"
echo "XeTeX passes: $(grep -c '; xetex ' "$work/out.txt" || true)"
grep -E 'underfilled page' "$work/out.txt" | cut -c1-200 || echo "no underfilled pages"
pdf=$(ls "$work"/BSB/local/quireset/*.pdf | head -1)
python3 "$top/bench/gridfigures.py" "$pdf"
