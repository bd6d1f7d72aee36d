#!/usr/bin/env bash
# Gathering and converting 100 pictures for a print job, timed as a whole
# process (the program starts, loads the configuration, finds each picture
# in the project's figures folder and copies or converts it into a fresh
# tmpPics; a quarter are PNG with transparency and a quarter TIFF, which
# become JPEG, a quarter are too narrow for their space and are padded).
# The target is under 5 s.
#   bench/bench_pictures.sh [BUILD]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$top/build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"
cp -r "$top/data/sample/BSB" "$work/tree/BSB"
prj="$work/tree/BSB"
mkdir -p "$prj/figures"
"$build/tests/support/qs_samplepics" "$prj/figures" 100 1200 840
cfg="$prj/shared/quireset/Default"
printf '\n[document]\nifinclfigs = True\n' >> "$cfg/quireset.cfg"
# 100 pictures over the verses of Mark, in turns of position
: > "$cfg/BSB-Default.piclist"
i=0
for f in $(ls "$prj/figures" | sort); do
  i=$((i + 1))
  ch=$(( (i - 1) / 6 + 1 )); vs=$(( (i - 1) % 6 * 3 + 1 ))
  case $((i % 5)) in
    0) pos='size="span" pgpos="t"';; 1) pos='size="col" pgpos="tl"';; 2) pos='size="col" pgpos="br"';;
    3) pos='size="col" pgpos="h"';; 4) pos='size="span" pgpos="b"';;
  esac
  echo "MRK $ch.$vs Picture $i|src=\"$f\" $pos ref=\"$ch:$vs\"" >> "$cfg/BSB-Default.piclist"
done
export HOME="$work/home"; mkdir -p "$HOME"
start=$(date +%s.%N)
"$build/bench/bench_pictures" "$work/tree" BSB Default MRK
end=$(date +%s.%N)
echo "bench_pictures: 100 pictures gathered and converted in $(echo "$end - $start" | bc) s as a whole process (target < 5 s)"
ls "$prj/local/quireset/Default/tmpPics" | sed 's/.*\.//' | sort | uniq -c | tr '\n' ' '; echo
