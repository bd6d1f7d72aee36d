#!/usr/bin/env bash
# Rendering a preview page at 100 % (bench_preview) as a whole process: the
# sample's PDF and layout data are printed once into the build folder's
# bench-data/preview/, then the program opens the PDF, reads the layout data
# and renders a page with the overlay layers; the first render must come
# within 200 ms of the process start.
# Usage: bench/bench_preview.sh [build folder] [page]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
page="${2:-3}"
data="$build/bench-data/preview"
if ! ls "$data"/BSB/local/quireset/*.pdf >/dev/null 2>&1; then
  rm -rf "$data"
  mkdir -p "$data/home"
  cp -r "$top/data/sample/BSB" "$data/BSB"
  echo "bench_preview: printing the sample once"
  HOME="$data/home" "$build/src/app/quireset" -p "$data" -P -b "RUT JON MRK PHM JUD" BSB >"$data/out.txt" 2>&1 ||
    { tail -20 "$data/out.txt"; exit 1; }
fi
pdf=$(ls "$data"/BSB/local/quireset/*.pdf | grep -v -e _cover -e _diff | head -1)
parlocs=$(ls "$data"/BSB/local/quireset/Default/*.parlocs | head -1)
for round in 1 2 3; do
  /usr/bin/time -f "round $round: whole process %e s, %M KB peak" "$build/bench/bench_preview" "$pdf" "$parlocs" "$page"
done
