#!/usr/bin/env bash
# A received project archive that is a zip bomb: 2 MB holding a 2 GiB
# member, made here at run time, unpacked by a whole headless process
# ("-A prjid" with the archive as project argument). Prints the wall time,
# the peak memory, the exit status and what reached the project tree.
# Usage: bench/bench_zipbomb.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/ABC" "$work/home"
printf '<ScriptureText/>\n' >"$work/tree/ABC/Settings.xml"
printf '\\id MAT\n' >"$work/tree/ABC/41MATABC.SFM"
python3 - "$work/ABC-DefaultQuiresetArchive.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("ABC/Settings.xml", "<ScriptureText/>\n")
    z.writestr("ABC/41MATABC.SFM", "\\id MAT\n")
    chunk = bytes(1 << 20)
    with z.open("ABC/big.bin", "w", force_zip64=True) as f:
        for _ in range(2048):
            f.write(chunk)
PY
echo "archive: $(stat -c %s "$work/ABC-DefaultQuiresetArchive.zip") bytes; load: $(cut -d' ' -f1-3 /proc/loadavg)"
set +e
HOME="$work/home" /usr/bin/time -f "wall %e s, peak %M KiB" "$build/src/app/quireset" -p "$work/tree" \
  --nofontcache -A prjid "$work/ABC-DefaultQuiresetArchive.zip" >"$work/out.txt" 2>"$work/err.txt"
rc=$?
set -e
tail -n 1 "$work/err.txt"
echo "exit $rc; tree now $(du -sk "$work/tree" | cut -f1) KiB"
grep -m1 "Cannot unpack" "$work/err.txt" || true
