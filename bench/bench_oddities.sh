#!/usr/bin/env bash
# Finding the layout oddities of the whole-Bible print (bench_oddities), as a
# whole process. The print's XDV and ".parlocs" files are the ones
# bench/bench_layout.sh makes once into the build folder's bench-data/.
# Usage: bench/bench_oddities.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
data="$build/bench-data"
if [ ! -f "$data/bible.xdv" ] || [ ! -f "$data/bible.parlocs" ]; then
  "$top/bench/bench_layout.sh" "$build" >/dev/null
fi
for round in 1 2; do
  /usr/bin/time -f "round $round: whole process %e s, %M KB peak" "$build/bench/bench_oddities" \
    "$data/bible.xdv" "$data/bible.parlocs"
done
