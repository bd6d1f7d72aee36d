#!/usr/bin/env bash
# The whole Bible against XeTeX's own work. The 66 books of tests/data/bsb in
# a copy of the sample project, printed headless in its configuration: a
# cold print (no print folder) and an unchanged re-print; beside them a plain
# XeTeX pass over the same text (bench_plaintext on the print's book copies:
# notes inline, one 171 pt column, Liberation Serif 11 pt, plain's own output
# routine), the floor. Each is a whole process, and they run side by side in
# rounds. Prints the medians of CPU time (user + sys of the process and its
# children) and wall time, the XeTeX passes of each print, the ratios to the
# plain pass, where a print's time goes (the passes, xdvipdfmx and the
# program's own steps: before the first pass the book conversion and the
# job's files, between the passes, after xdvipdfmx the finishing, the log
# summary and the report), and the page count with a digest of the word
# positions (pdftotext -bbox) of the PDF. Then what a typesetter would send
# back on the pages (bench/pagefaults.py): books whose last page holds fewer
# than four lines, running heads that name another verse than the page's
# first, pages short in every column (and those the layout report does not
# name with a reason), one-word last lines at a column's top (and the
# report's count of them).
# With a second build folder its prints run in the same rounds too, in a copy
# of their own, and the two builds' pages and word positions are compared.
# Further arguments go to the program (another size: -D s_fontsize=12 -D
# s_linespacing=14.5; Letter paper; one column: -D c_doublecolumn=False).
# Minutes of CPU: not one of the tests.
# Usage: bench/bench_bible.sh [build folder] [rounds (3)] [build folder to compare with, or ""]
#        [program arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
rounds="${2:-3}"
base="${3:-}"
shift $(($# < 3 ? $# : 3))
args=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$top/bench/wholebible.sh"
builds="new"
mkdir -p "$work/new" "$work/bin" "$work/home" "$work/plain"
wholebible_project "$work/new"
if [ -n "$base" ]; then
  builds="new base"
  mkdir -p "$work/base"
  wholebible_project "$work/base"
fi
binary() { if [ "$1" = base ]; then echo "$base/src/app/quireset"; else echo "$build/src/app/quireset"; fi; }
load_before=$(cut -d' ' -f1 /proc/loadavg)

# Wrappers first on the search path: each run of xetex and xdvipdfmx adds a
# line "program start end user sys" to $children.
children="$work/children"
for prog in xetex xdvipdfmx; do
  real=$(command -v "$prog")
  cat >"$work/bin/$prog" <<WRAP
#!/usr/bin/env bash
s=\$(date +%s.%N)
/usr/bin/time -f "%U %S" -o "$work/bin/t.\$\$" "$real" "\$@"
rc=\$?
e=\$(date +%s.%N)
echo "$prog \$s \$e \$(tail -1 "$work/bin/t.\$\$")" >>"$children"
rm -f "$work/bin/t.\$\$"
exit \$rc
WRAP
  chmod +x "$work/bin/$prog"
done

rows="$work/rows" # kind wall cpu passes xetex-cpu xdvipdfmx-cpu before between after
: >"$rows"
print() { # kind build
  : >"$children"
  local s e
  s=$(date +%s.%N)
  /usr/bin/time -f "%e %U %S" -o "$work/print.time" env HOME="$work/home" PATH="$work/bin:$PATH" \
    "$(binary "$2")" -p "$work/$2" ${args[@]+"${args[@]}"} -P -b "$BIBLE_BOOKS" BSB >"$work/out.txt" 2>&1 ||
    { tail -20 "$work/out.txt"; exit 1; }
  e=$(date +%s.%N)
  awk -v kind="$1" -v s="$s" -v e="$e" -v t="$(tail -1 "$work/print.time")" '
    $1 == "xetex" { n++; x += $4 + $5; if (!first) first = $2; if (last) between += $2 - last; last = $3 }
    $1 == "xdvipdfmx" { d += $4 + $5; dend = $3 }
    END {
      split(t, w, " ")
      after = dend ? e - dend : e - last
      printf "%s %.3f %.3f %d %.3f %.3f %.3f %.3f %.3f\n", kind, w[1], w[2] + w[3], n, x, d, first - s, between, after
    }' "$children" >>"$rows"
}
plain() {
  (cd "$work/plain" && /usr/bin/time -f "%e %U %S" -o "$work/plain.time" \
    xetex -interaction=nonstopmode -no-pdf plain.tex >/dev/null 2>&1) || true
  awk '{ printf "plain %.3f %.3f 1 %.3f 0 0 0 0\n", $1, $2 + $3, $2 + $3 }' <(tail -1 "$work/plain.time") >>"$rows"
}
# The PDF's pages and a digest of its words' positions.
pages() {
  local pdf
  pdf=$(ls "$work/$1"/BSB/local/quireset/*.pdf | head -1)
  echo "$(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }') pages, word positions $(pdftotext -bbox "$pdf" - |
    grep '<word ' | md5sum | cut -c1-12)"
}

echo "bench_bible: $rounds rounds of a cold print, a re-print and a plain pass ($builds; minutes)"
for round in $(seq "$rounds"); do
  for b in $builds; do
    rm -rf "$work/$b/BSB/local"
    print "cold-$b" "$b"
    if [ ! -f "$work/plain/plain.tex" ]; then
      "$build/bench/bench_plaintext" "$work/plain/bible.txt" "$work/$b"/BSB/local/quireset/Default/[0-9]*-Default.SFM
      cat >"$work/plain/plain.tex" <<'TEX'
\font\body="Liberation Serif" at 11pt \body
\hsize=171pt \vsize=521pt \baselineskip=13.5pt
\parindent=0pt \tolerance=2500 \emergencystretch=1.5em \frenchspacing
\begingroup
\catcode`\{=12 \catcode`\}=12 \catcode`\$=12 \catcode`\&=12 \catcode`\#=12
\catcode`\^=12 \catcode`\_=12 \catcode`\%=12 \catcode`\~=12
\input bible.txt
\endgroup
\bye
TEX
    fi
    print "warm-$b" "$b"
  done
  plain
done

median() { # kind column
  awk -v k="$1" -v c="$2" '$1 == k { print $c }' "$rows" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "load average: $load_before at the start, $(cut -d' ' -f1 /proc/loadavg) at the end; $(nproc) processors"
printf "%-16s %9s %9s %7s\n" "" "CPU s" "wall s" "passes"
for k in plain $(for b in $builds; do echo "cold-$b warm-$b"; done); do
  printf "%-16s %9.2f %9.2f %7s\n" "$k" "$(median "$k" 3)" "$(median "$k" 2)" "$(median "$k" 4)"
done
pl=$(median plain 3)
plainpages=$(grep -o '([0-9]* pages' "$work/plain/plain.log" | tr -dc 0-9)
for b in $builds; do
  echo "== $b: $(binary "$b")"
  awk -v pl="$pl" -v b="$b" '($1 == "cold-" b || $1 == "warm-" b) && $4 > 0 { n += $4; x += $5 } END {
    printf "one pass of the job: %.2f s CPU (mean of %d passes), %.2f times the plain pass\n", x / n, n, x / n / pl }' "$rows"
  awk -v pl="$pl" -v c="$(median "cold-$b" 3)" -v w="$(median "warm-$b" 3)" 'BEGIN {
    printf "cold print %.2f times the plain pass, re-print %.2f times\n", c / pl, w / pl }'
  for k in cold warm; do
    awk -v k="$k-$b" '$1 == k { n++; all += $3; wall += $2; x += $5; d += $6; b += $7; m += $8; a += $9 } END {
      own = all - x - d; ownw = b + m + a
      printf "%s, CPU: passes %.2f s (%.0f%%), xdvipdfmx %.2f s (%.0f%%), the program %.2f s (%.1f%%);",
             k, x / n, 100 * x / all, d / n, 100 * d / all, own / n, 100 * own / all
      printf " wall: before the passes %.2f s, between %.2f s, after xdvipdfmx %.2f s (%.1f%% of %.2f s)\n",
             b / n, m / n, a / n, 100 * ownw / wall, wall / n
    }' "$rows"
  done
  echo "$(pages "$b") (plain pass: $plainpages pages)"
  pdf=$(ls "$work/$b"/BSB/local/quireset/*.pdf | head -1)
  job=$(basename "$pdf" .pdf)
  python3 "$top/bench/pagefaults.py" "$pdf" "$work/$b/BSB/local/quireset/Default/$job" --list 12
done
