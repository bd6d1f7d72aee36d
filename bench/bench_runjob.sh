#!/usr/bin/env bash
# The program's own share of a five-book headless print of the sample: the
# whole run's wall time against the time spent inside the xetex and
# xdvipdfmx processes (timed by wrappers placed first on the search path).
# Usage: bench/bench_runjob.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$top/data/sample/BSB" "$work/BSB"
mkdir -p "$work/bin" "$work/home"
times="$work/child-times"
for prog in xetex xdvipdfmx; do
  real=$(command -v "$prog")
  cat >"$work/bin/$prog" <<WRAP
#!/usr/bin/env bash
s=\$(date +%s.%N)
"$real" "\$@"
rc=\$?
e=\$(date +%s.%N)
echo "$prog \$s \$e" >>"$times"
exit \$rc
WRAP
  chmod +x "$work/bin/$prog"
done
for round in 1 2; do
  : >"$times"
  rm -rf "$work/BSB/local"
  start=$(date +%s.%N)
  HOME="$work/home" PATH="$work/bin:$PATH" "$build/src/app/quireset" -p "$work" -P \
    -b "RUT JON MRK PHM JUD" BSB >"$work/out.txt" 2>&1 || { cat "$work/out.txt"; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v round="$round" '
    { child += $3 - $2; n[$1]++ }
    END {
      whole = e - s; own = whole - child
      printf "round %d: whole %.2f s, xetex %d passes + xdvipdfmx %d: %.2f s, program %.3f s (%.1f%%)\n",
             round, whole, n["xetex"], n["xdvipdfmx"], child, own, 100 * own / whole
    }' "$times"
done
