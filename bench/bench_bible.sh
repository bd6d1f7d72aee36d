#!/usr/bin/env bash
# The whole Bible against XeTeX's own work. The 66 books of tests/data/bsb in
# a copy of the sample project, printed headless in its configuration: a
# cold print (no print folder), an unchanged re-print and a re-print after
# one word changed in one book (Romans); beside them a plain
# XeTeX pass over the same text (bench_plaintext on the print's book copies:
# notes inline, one 171 pt column, Liberation Serif 11 pt, plain's own output
# routine), the floor. Each is a whole process, and they run side by side in
# rounds. The prints typeset the books in parts side by side as the program
# decides (the processors it finds idle); QUIRESET_PARTS=1 in the
# environment measures one run, QUIRESET_PARTS=8 eight parts whatever the
# load. Prints the medians of CPU time (user + sys of the process and its
# children) and wall time, the XeTeX passes of each print (and the parts
# each pass ran side by side), the ratios to the
# plain pass, where a print's time goes (the passes, xdvipdfmx and the
# program's own steps: before the first pass the book conversion and the
# job's files, between the passes, after xdvipdfmx the finishing, the log
# summary and the report), and the page count with a digest of the word
# positions (pdftotext -bbox, bench/worddigest.py) of the unchanged
# re-print's PDF; with
# BENCH_DIGEST=FILE the page digests are kept in FILE, or, when it exists,
# compared with it, naming the pages whose words moved. Then the pass
# table: one XeTeX pass of the job with each part of the macro layer
# switched off or made trivial in turn (data/qsx2pdf/measureparts.tex: the
# grid, held pages, runs of headings, notes, boxes and cut-outs, the marks
# of the running heads, the position files), as CPU time, a ratio to the
# plain pass and the share of the whole pass it saves (BENCH_PARTS="" leaves
# it out, BENCH_PARTS="all notes" measures those). Then what a typesetter would send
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
[ "$prog" = xetex ] && { export -p >"$work/bin/xetex.env"; pwd >"$work/bin/xetex.cwd"; echo "\${@: -1}" >"$work/bin/xetex.tex"; }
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
  # (the XeTeX processes of the parts of one pass run side by side: a pass
  # starts with a process that starts after every one before it ended)
  sort -k2,2g "$children" | awk -v kind="$1" -v s="$s" -v e="$e" -v t="$(tail -1 "$work/print.time")" '
    $1 == "xetex" { procs++; x += $4 + $5; if (!first) first = $2
      if (!last || $2 > last) { n++; if (last) between += $2 - last }
      if ($3 > last) last = $3 }
    $1 == "xdvipdfmx" { d += $4 + $5; dend = $3 }
    END {
      split(t, w, " ")
      after = dend ? e - dend : e - last
      printf "%s %.3f %.3f %d %.3f %.3f %.3f %.3f %.3f %d\n", kind, w[1], w[2] + w[3], n, x, d, first - s, between, after,
        n ? procs / n : 0
    }' >>"$rows"
}
plain() {
  (cd "$work/plain" && /usr/bin/time -f "%e %U %S" -o "$work/plain.time" \
    xetex -interaction=nonstopmode -no-pdf plain.tex >/dev/null 2>&1) || true
  awk '{ printf "plain %.3f %.3f 1 %.3f 0 0 0 0 1\n", $1, $2 + $3, $2 + $3 }' <(tail -1 "$work/plain.time") >>"$rows"
}

# One word changed in one book (Romans), for the re-print after an edit.
edited=$(cd "$work/new/BSB" && ls ./*ROMBSB.SFM) edited=${edited#./}
edit_book() {
  cp "$work/$1/BSB/$edited" "$work/$edited.orig"
  sed -i '0,/ grace /s// favour /' "$work/$1/BSB/$edited"
  cmp -s "$work/$1/BSB/$edited" "$work/$edited.orig" && { echo "bench_bible: no word to change in $edited"; exit 1; }
  return 0
}
unedit_book() { cp "$work/$edited.orig" "$work/$1/BSB/$edited"; }
# The unchanged re-print's PDF, log and report, which the digests and the
# page faults read (the edited print replaces them).
keep_print() {
  local pdf job
  pdf=$(ls "$work/$1"/BSB/local/quireset/*.pdf | head -1)
  job=$(basename "$pdf" .pdf)
  cp "$pdf" "$work/$1.kept.pdf"
  for e in log html; do cp "$work/$1/BSB/local/quireset/Default/$job.$e" "$work/$1.kept.$e" 2>/dev/null || true; done
}

# The pass table: one XeTeX pass of the first build's job (the last print's
# job files, in a copy of its print folder) with each part of the macro
# layer switched off or made trivial in turn (measureparts.tex), "all" with
# every part on. Its pages differ from a print's; its time is what counts.
parts="${BENCH_PARTS-all grid held runs notes boxes marks positions}"
pass_table() {
  local cwd tex p
  cwd=$(cat "$work/bin/xetex.cwd")
  # (the whole job's file, also when the print typeset it in parts)
  tex=$(sed 's/-part[0-9]*\.tex$/.tex/' "$work/bin/xetex.tex")
  rm -rf "$work/parts.base"
  cp -a "$cwd" "$work/parts.base"
  find "$work/parts.base" -maxdepth 1 \( -name '*.pdf' -o -name '*.xdv' \) -delete
  for p in $parts; do
    rm -rf "$work/parts"
    cp -a "$work/parts.base" "$work/parts"
    : >"$children"
    (cd "$work/parts" && . "$work/bin/xetex.env" &&
      xetex -halt-on-error -interaction=nonstopmode -no-shell-escape -no-pdf \
        "\\def\\MeasureOff{$p}\\input $tex" >"$work/part.out" 2>&1) ||
      { echo "bench_bible: the pass without $p failed"; tail -5 "$work/part.out"; }
    awk -v p="$p" '$1 == "xetex" { printf "part-%s %.3f %.3f 1 %.3f 0 0 0 0\n", p, $3 - $2, $4 + $5, $4 + $5 }' \
      "$children" >>"$rows"
  done
  rm -rf "$work/parts" "$work/parts.base"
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
    keep_print "$b"
    edit_book "$b"
    print "edit-$b" "$b"
    unedit_book "$b"
  done
  plain
  [ -n "$parts" ] && pass_table
done

median() { # kind column
  awk -v k="$1" -v c="$2" '$1 == k { print $c }' "$rows" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "load average: $load_before at the start, $(cut -d' ' -f1 /proc/loadavg) at the end; $(nproc) processors"
printf "%-16s %9s %9s %7s %6s\n" "" "CPU s" "wall s" "passes" "parts"
for k in plain $(for b in $builds; do echo "cold-$b warm-$b edit-$b"; done); do
  printf "%-16s %9.2f %9.2f %7s %6s\n" "$k" "$(median "$k" 3)" "$(median "$k" 2)" "$(median "$k" 4)" "$(median "$k" 10)"
done
pl=$(median plain 3)
plainpages=$(grep -o '([0-9]* pages' "$work/plain/plain.log" | tr -dc 0-9)
for b in $builds; do
  echo "== $b: $(binary "$b")"
  awk -v pl="$pl" -v b="$b" '($1 == "cold-" b || $1 == "warm-" b) && $4 > 0 { n += $4; x += $5 } END {
    printf "one pass of the job: %.2f s CPU (mean of %d passes, all its parts), %.2f times the plain pass\n", x / n, n, x / n / pl }' "$rows"
  awk -v pl="$pl" -v c="$(median "cold-$b" 3)" -v w="$(median "warm-$b" 3)" -v ed="$(median "edit-$b" 3)" \
    -v cw="$(median "cold-$b" 2)" -v ww="$(median "warm-$b" 2)" -v ew="$(median "edit-$b" 2)" -v pw="$(median plain 2)" 'BEGIN {
    printf "CPU: cold print %.2f times the plain pass, re-print %.2f times, re-print after an edit %.2f times\n", c / pl, w / pl, ed / pl
    printf "wall: cold print %.2f plain passes, re-print %.2f, re-print after an edit %.2f\n", cw / pw, ww / pw, ew / pw }'
  for k in cold warm edit; do
    awk -v k="$k-$b" '$1 == k { n++; all += $3; wall += $2; x += $5; d += $6; b += $7; m += $8; a += $9 } END {
      own = all - x - d; ownw = b + m + a
      printf "%s, CPU: passes %.2f s (%.0f%%), xdvipdfmx %.2f s (%.0f%%), the program %.2f s (%.1f%%);",
             k, x / n, 100 * x / all, d / n, 100 * d / all, own / n, 100 * own / all
      printf " wall: before the passes %.2f s, between %.2f s, after xdvipdfmx %.2f s (%.1f%% of %.2f s)\n",
             b / n, m / n, a / n, 100 * ownw / wall, wall / n
    }' "$rows"
  done
  pdf="$work/$b.kept.pdf"
  echo "$(python3 "$top/bench/worddigest.py" "$pdf" --keep "$work/$b.digest") (plain pass: $plainpages pages)"
  if [ "$b" = new ] && [ -n "${BENCH_DIGEST:-}" ]; then
    if [ -f "$BENCH_DIGEST" ]; then
      python3 "$top/bench/worddigest.py" "$pdf" --against "$BENCH_DIGEST" | tail -1 || true
    else
      cp "$work/$b.digest" "$BENCH_DIGEST" && echo "word positions kept in $BENCH_DIGEST"
    fi
  fi
  python3 "$top/bench/pagefaults.py" "$pdf" "$work/$b.kept" --list 12
done
if [ -n "$base" ]; then
  python3 "$top/bench/worddigest.py" "$work/base.kept.pdf" --against "$work/new.digest" |
    tail -1 | sed 's/^/base: /' || true
fi
if [ -n "$parts" ]; then
  all=$(median part-all 3)
  echo "one pass of the job with a part of the macro layer off (median CPU s; the plain pass $pl s):"
  printf "  %-10s %8s %8s %8s\n" part "CPU s" "x plain" "saves"
  for p in $parts; do
    awk -v p="$p" -v c="$(median "part-$p" 3)" -v a="$all" -v pl="$pl" 'BEGIN {
      printf "  %-10s %8.2f %8.2f %7.1f%%\n", p, c, c / pl, p == "all" ? 0 : 100 * (a - c) / a }'
  done
fi
