#!/usr/bin/env bash
# The converter against the JavaScript peer usfm-js on the 66 shared books,
# as a user meets both: whole processes, side by side, first run included.
#   ours:  inkstave -q <books> -o <folder> -F usx   (every book to a USX file,
#          or to a USJ file with the format usj)
#   peer:  node peer_usfmjs.js <books>              (every book parsed in-process)
# The peer is installed from the npm registry into the build folder (never
# into the source tree, never by the tests) on the first run.
# Usage: bench/bench_convert_peer.sh [build folder] [rounds] [usx|usj]
# Prints first, best and median wall time, CPU time and peak memory of each
# side and the ratio of the medians; exits 1 when ours is not 10x the peer or
# takes more than a third of its peak memory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
rounds="${2:-9}"
format="${3:-usx}"
case "$format" in usx | usj) ;; *) echo "bench_convert_peer: format usx or usj, not $format" >&2; exit 2 ;; esac
books=("$top"/tests/data/bsb/*.usfm)
conv="$build/src/inkstave/inkstave"
peer="$build/bench/usfmjs"
peerVersion=3.4.3
[ -x "$conv" ] || { echo "bench_convert_peer: build $conv first" >&2; exit 2; }
command -v node >/dev/null && command -v npm >/dev/null || { echo "bench_convert_peer: needs node and npm" >&2; exit 2; }
if [ ! -f "$peer/node_modules/usfm-js/package.json" ]; then
  mkdir -p "$peer"
  echo "installing usfm-js $peerVersion into $peer" >&2
  npm install --prefix "$peer" --no-audit --no-fund --no-save "usfm-js@$peerVersion" >/dev/null
fi
cp "$top/bench/peer_usfmjs.js" "$peer/peer_usfmjs.js"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"

# One whole process: wall, user + system seconds and peak memory (KB). The
# wall time is taken to the microsecond around it (time's own is in
# hundredths, too coarse for a run of a tenth of a second).
measure() {
  local side=$1 t0 t1
  shift
  t0=$EPOCHREALTIME
  /usr/bin/time -f "%U %S %M" -o "$work/t" "$@" >"$work/stdout" 2>"$work/stderr" || {
    echo "bench_convert_peer: $side failed:" >&2
    cat "$work/stderr" >&2
    exit 2
  }
  t1=$EPOCHREALTIME
  read -r user sys mem <"$work/t"
  echo "$side $(echo "$t1 - $t0" | bc -l) $(echo "$user + $sys" | bc -l) $mem" >>"$work/runs"
}
: >"$work/runs"
for ((r = 0; r < rounds; r++)); do
  # Alternate who goes first, so that neither always meets a warmer machine.
  if ((r % 2 == 0)); then
    measure ours "$conv" -q "${books[@]}" -o "$work/out" -F "$format"
    measure peer node "$peer/peer_usfmjs.js" "${books[@]}"
  else
    measure peer node "$peer/peer_usfmjs.js" "${books[@]}"
    measure ours "$conv" -q "${books[@]}" -o "$work/out" -F "$format"
  fi
done
n=$(ls "$work/out" | wc -l)
[ "$n" -eq "${#books[@]}" ] || { echo "bench_convert_peer: $n of ${#books[@]} books written" >&2; exit 2; }

# side first best median median-cpu peak-KB
summary() {
  local side=$1 first walls cpus n
  first=$(awk -v s="$side" '$1 == s { print $2; exit }' "$work/runs")
  walls=$(awk -v s="$side" '$1 == s { print $2 }' "$work/runs" | sort -g)
  cpus=$(awk -v s="$side" '$1 == s { print $3 }' "$work/runs" | sort -g)
  n=$(echo "$walls" | wc -l)
  median() { awk -v n="$n" '{ v[NR] = $1 } END { print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'; }
  echo "$side $first $(echo "$walls" | head -1) $(echo "$walls" | median) $(echo "$cpus" | median)" \
    "$(awk -v s="$side" '$1 == s && $4 > m { m = $4 } END { print m }' "$work/runs")"
}
read -r _ oFirst oBest oMed oCpu oMem < <(summary ours)
read -r _ pFirst pBest pMed pCpu pMem < <(summary peer)
bytes=$(cat "${books[@]}" | wc -c)
printf '%d books, %.1f MB of USFM, %d rounds, %d cores, load %s\n' "${#books[@]}" "$(echo "$bytes / 1000000" | bc -l)" \
  "$rounds" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %8s %8s %8s %10s %9s\n' "" "first s" "best s" "median s" "median cpu" "peak MB"
printf '%-28s %8.3f %8.3f %8.3f %10.3f %9.1f\n' "inkstave (USFM -> ${format^^} files)" "$oFirst" "$oBest" "$oMed" "$oCpu" \
  "$(echo "$oMem / 1024" | bc -l)"
printf '%-28s %8.3f %8.3f %8.3f %10.3f %9.1f\n' "usfm-js $peerVersion (parse only)" "$pFirst" "$pBest" "$pMed" "$pCpu" \
  "$(echo "$pMem / 1024" | bc -l)"
ratio=$(echo "$pMed / $oMed" | bc -l)
printf 'speed: %.1fx the peer (median wall time; first run %.1fx, best %.1fx); target 10x\n' "$ratio" \
  "$(echo "$pFirst / $oFirst" | bc -l)" "$(echo "$pBest / $oBest" | bc -l)"
printf 'memory: %.2f of the peer'"'"'s peak; target a third or less\n' "$(echo "$oMem / $pMem" | bc -l)"
awk -v r="$ratio" -v o="$oMem" -v p="$pMem" 'BEGIN { exit !(r >= 10 && 3 * o <= p) }'
