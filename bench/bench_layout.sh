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
  . "$top/bench/wholebible.sh"
  wholebible_project "$work"
  mkdir -p "$work/home" "$data"
  echo "bench_layout: printing the whole Bible once (several minutes)"
  HOME="$work/home" "$build/src/app/quireset" -p "$work" -P -b "$BIBLE_BOOKS" BSB >"$work/out.txt" 2>&1 ||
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
