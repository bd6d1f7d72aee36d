#!/usr/bin/env bash
# The whole Bible typeset in parts side by side, against one run: the
# measure for printing books that start on a new page apart, one part of
# consecutive books per processor. The 66 books of tests/data/bsb are
# printed once by the program (the one run, and the job it writes); the
# job's TeX file is then cut into parts of consecutive books, as even in
# their books' bytes as whole books allow, each with the job's settings.
# The parts run side by side: a first pass each from page 1 (its pages
# give each part its first page number), then a second with that number,
# reading the first's files; their XDV files are joined (bench_joinxdv)
# and xdvipdfmx makes one PDF of them. Prints the wall and CPU time of each
# step beside one pass of the whole job and xdvipdfmx on its XDV, and
# whether the joined PDF holds its words where the one run's does
# (bench/worddigest.py, page by page: running heads and page numbers are
# words of the page), with the same named destinations and outlines.
# Minutes of CPU: not one of the tests.
# Usage: bench/bench_apart.sh [build folder] [parts (the processors, at most 8)]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
nparts="${2:-$(nproc)}"
[ "$nparts" -gt 8 ] && nparts=8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$top/bench/wholebible.sh"
mkdir -p "$work/p" "$work/home"
wholebible_project "$work/p"
echo "bench_apart: the whole Bible in $nparts parts side by side against one run (load $(cut -d' ' -f1 /proc/loadavg))"
HOME="$work/home" "$build/src/app/quireset" -p "$work/p" -P -b "$BIBLE_BOOKS" BSB >"$work/print.out" 2>&1 ||
  { tail -20 "$work/print.out"; exit 1; }
dir="$work/p/BSB/local/quireset/Default"
tex=$(cd "$dir" && ls ./*.tex | head -1)
tex=${tex#./}
pdf=$(ls "$work"/p/BSB/local/quireset/*.pdf | head -1)
python3 "$top/bench/worddigest.py" "$pdf" --keep "$work/one.digest" | sed 's/^/one run: /'

# the parts' TeX files: the job's lines up to its first book, the books'
# lines, the last book's flag in the last part only
python3 - "$dir" "$tex" "$nparts" <<'PY'
import os, re, sys
d, tex, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = open(os.path.join(d, tex)).read().split("\n")
first = next(i for i, l in enumerate(lines) if l.startswith("\\qsxfile"))
head, books, cur = lines[:first], [], []
for l in lines[first:]:
    if l.startswith("\\bye"):
        break
    if l.startswith("\\lastqsxfiletrue"):
        continue
    cur.append(l)
    if l.startswith("\\qsxfile"):
        books.append(cur)
        cur = []
size = [os.path.getsize(os.path.join(d, re.search(r"\{(.*)\}", b[-1]).group(1))) for b in books]
total, parts, acc = sum(size), [[]], 0
for b, s in zip(books, size):
    if parts[-1] and acc + s / 2 > total * len(parts) / n and len(parts) < n:
        parts.append([])
    parts[-1].append(b)
    acc += s
for k, p in enumerate(parts):
    body = [l for b in p for l in b]
    if k == len(parts) - 1:
        body.insert(len(body) - 1, "\\lastqsxfiletrue")
    # (the first page number goes after the job's own page setting)
    open(os.path.join(d, f"apart{k}.tex"), "w").write("\n".join(head + ["\\pageno=@FIRST@"] + body + ["", "\\bye", ""]))

PY
nparts=$(ls "$dir"/apart*.tex | wc -l)

env_of_job() { # the TeX programs' settings as the program gives them
  export TEXINPUTS="$top/data/qsx2pdf//:$dir:" openin_any=p openout_any=p TEXMFOUTPUT= hyph_size=65521 \
    stack_size=32768 pool_size=12500000 max_print_line=32767
}
times="$work/times"
run_timed() { # label command...
  /usr/bin/time -f "$1 %U %S %e" -a -o "$times" "${@:2}" >/dev/null 2>&1
}
step() { # name: runs $nparts jobs side by side, prints wall and CPU
  local s e
  : >"$times"
  s=$(date +%s.%N)
  for k in $(seq 0 $((nparts - 1))); do "$1" "$k" & done
  wait
  e=$(date +%s.%N)
  awk -v n="$2" -v s="$s" -v e="$e" '{ c += $2 + $3; if ($4 > m) m = $4 }
    END { printf "  %-34s wall %6.2f s (longest part %6.2f s), CPU %6.2f s\n", n, e - s, m, c }' "$times"
}
first_pass() {
  sed "s/@FIRST@/1/" "$dir/apart$1.tex" >"$dir/apart$1.job.tex"
  (cd "$dir" && env_of_job && run_timed "p$1" xetex -halt-on-error -interaction=nonstopmode -no-pdf "apart$1.job.tex")
}
second_pass() {
  sed "s/@FIRST@/$(sed -n "$(($1 + 1))p" "$work/firsts")/" "$dir/apart$1.tex" >"$dir/apart$1.job.tex"
  (cd "$dir" && env_of_job && run_timed "p$1" xetex -halt-on-error -interaction=nonstopmode -no-pdf "apart$1.job.tex")
}
echo "one run (a pass of the whole job and xdvipdfmx on its XDV):"
: >"$times"
(cd "$dir" && env_of_job && run_timed pass xetex -halt-on-error -interaction=nonstopmode -no-pdf "$tex" &&
  run_timed xdv xdvipdfmx -q -E -V 1.6 -C 16 -z 6 -o one.pdf "${tex%.tex}.xdv")
awk '{ printf "  %-34s wall %6.2f s, CPU %6.2f s\n", $1 == "pass" ? "one pass" : "xdvipdfmx", $4, $2 + $3 }' "$times"
echo "$nparts parts side by side:"
step first_pass "first pass (from page 1)"
first=1
: >"$work/firsts"
for k in $(seq 0 $((nparts - 1))); do
  echo "$first" >>"$work/firsts"
  n=$(sed -n 's/.*Output written.*(\([0-9]*\) pages.*/\1/p' "$dir/apart$k.job.log")
  first=$((first + n))
done
step second_pass "second pass (first page numbers)"
echo "  parts start on pages $(paste -sd' ' "$work/firsts"), $((first - 1)) pages in all"
: >"$times"
s=$(date +%s.%N)
"$build/bench/bench_joinxdv" "$dir/joined.xdv" $(for k in $(seq 0 $((nparts - 1))); do echo "$dir/apart$k.job.xdv"; done) |
  sed 's/^/  /'
(cd "$dir" && env_of_job && run_timed xdv xdvipdfmx -q -E -V 1.6 -C 16 -z 6 -o joined.pdf joined.xdv)
awk -v s="$s" -v e="$(date +%s.%N)" '{ printf "  %-34s wall %6.2f s, CPU %6.2f s (with the join: wall %.2f s)\n", "xdvipdfmx on the joined XDV", $4, $2 + $3, e - s }' "$times"
if python3 "$top/bench/worddigest.py" "$dir/joined.pdf" --against "$work/one.digest" | tail -1 | grep -q "the same"; then
  echo "  word positions: the joined PDF's pages are the one run's"
else
  python3 "$top/bench/worddigest.py" "$dir/joined.pdf" --against "$work/one.digest" | tail -1 | sed 's/^/  /' || true
fi
same() { cmp -s <("${@:2}" "$dir/joined.pdf" 2>/dev/null) <("${@:2}" "$pdf" 2>/dev/null) && echo "  $1: the same" || echo "  $1: DIFFER"; }
same "named destinations" pdfinfo -dests
same "outlines" qpdf --json=2 --json-key=outlines
