#!/usr/bin/env bash
# The validating path as a user meets it: whole "inkstave" processes over the
# 66 books of the shared scripture, each run once (a first run), timed from
# the shell.
#   1. read every book with the validating parser (-V), write nothing;
#   2. the same, writing USX;
#   3. validate those USX files and write USFM with the grammar-driven writer.
# The figure to meet: step 1 under 3 s.
# Usage: bench/bench_validating.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
ink="$build/src/inkstave/inkstave"
grammar="$top/src/inkstave/data/usx.rng"
books=("$top"/tests/data/bsb/*.usfm)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/usx" "$work/usfm"
TIMEFORMAT='%R'
secs() { { time "$@" >/dev/null 2>&1; } 2>&1; }
read1=$(secs "$ink" -q -V -g "$grammar" --nooutput "${books[@]}")
read2=$(secs "$ink" -q -V -g "$grammar" -F usx -o "$work/usx" "${books[@]}")
write=$(secs "$ink" -q -V -g "$grammar" -F usfm -o "$work/usfm" "$work"/usx/*.xml)
n=$(ls "$work/usfm" | wc -l)
echo "books ${#books[@]} ($(cat "${books[@]}" | wc -c) bytes)"
echo "read with the validating parser        ${read1} s"
echo "read and write USX                     ${read2} s"
echo "validate and write USFM by the grammar ${write} s (${n} books written)"
if awk "BEGIN{exit !($read1 < 3.0)}"; then echo "validating read: under 3 s"; else echo "validating read: OVER 3 s"; exit 1; fi
