#!/usr/bin/env bash
# The illustration picker over a set of 500 pictures (bench_picker) under a
# virtual display: the thumbnails must be shown within 1 s of opening it.
# The set is made once into the build folder's bench-data/picker/.
# Usage: bench/bench_picker.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
data="$build/bench-data/picker"
mkdir -p "$data"
for round in 1 2 3; do
  "$top/tests/support/run-display.sh" /usr/bin/time -f "round $round: whole process %e s, %M KB peak" \
    "$build/bench/bench_picker" "$data" 500
done
