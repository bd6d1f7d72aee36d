#!/usr/bin/env bash
# The converter's memory and time against the size of its input, as a user
# meets them: one whole process per size and shape, reading a book of N MB
# and writing it as USX. Shapes: "bare", empty paragraphs ("\p" lines, the
# most elements per byte) and "text", paragraphs of a verse's length.
# Usage: bench/bench_convert_memory.sh [build folder] [sizes in MB, default "1 8 50"]
# Prints, per size: peak memory, bytes of memory per input byte, wall time
# and seconds per MB (linear time keeps that flat). Fails when a size needs
# 20 bytes of memory or more per input byte.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
sizes="${2:-1 8 50}"
limit=20
over=0
conv="$build/src/inkstave/inkstave"
[ -x "$conv" ] || { echo "bench_convert_memory: build $conv first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%6s %6s %12s %14s %9s %9s\n' shape MB "peak MB" "bytes/byte" "seconds" "s/MB"
for shape in bare text; do
for mb in $sizes; do
  book="$work/GEN$mb.usfm"
  python3 - "$book" "$mb" "$shape" <<'PY'
import sys
path, mb, shape = sys.argv[1], int(sys.argv[2]), sys.argv[3]
line = "\\p\n" if shape == "bare" else "\\p In the beginning God created the heavens and the earth.\n"
with open(path, "w") as f:
    f.write("\\id GEN bench\n\\c 1\n")
    f.write(line * (mb * 1024 * 1024 // len(line)))
PY
  bytes=$(stat -c %s "$book")
  /usr/bin/time -f "%M %e" -o "$work/time" "$conv" "$book" -o "$work/out.usx" -F usx >/dev/null
  read -r kb secs < "$work/time"
  awk -v sh="$shape" -v mb="$mb" -v kb="$kb" -v b="$bytes" -v s="$secs" \
    'BEGIN { printf "%6s %6d %12.0f %14.1f %9.2f %9.2f\n", sh, mb, kb / 1024, kb * 1024 / b, s, s / mb }'
  awk -v kb="$kb" -v b="$bytes" -v l="$limit" 'BEGIN { exit !(kb * 1024 / b >= l) }' && over=1
done
done
if [ "$over" = 1 ]; then
  echo "bench_convert_memory: $limit bytes of memory per input byte or more" >&2
  exit 1
fi
