# Sourced by the benchmarks that print the whole Bible: wholebible_project
# DEST makes DEST/BSB, a copy of the sample project holding the 66 books of
# tests/data/bsb under the sample's file names, and sets BIBLE_BOOKS to
# their codes (what -b takes).
wholebible_project() {
  local dest=$1 n=0 b
  cp -r "$top/data/sample/BSB" "$dest/BSB"
  rm -f "$dest"/BSB/*.SFM
  BIBLE_BOOKS=""
  for b in GEN EXO LEV NUM DEU JOS JDG RUT 1SA 2SA 1KI 2KI 1CH 2CH EZR NEH EST JOB PSA PRO ECC SNG ISA JER \
    LAM EZK DAN HOS JOL AMO OBA JON MIC NAM HAB ZEP HAG ZEC MAL - MAT MRK LUK JHN ACT ROM 1CO 2CO GAL EPH \
    PHP COL 1TH 2TH 1TI 2TI TIT PHM HEB JAS 1PE 2PE 1JN 2JN 3JN JUD REV; do
    n=$((n + 1))
    [ "$b" = "-" ] && continue
    cp "$top/tests/data/bsb/$b.usfm" "$dest/BSB/$(printf %02d $n)${b}BSB.SFM"
    BIBLE_BOOKS="$BIBLE_BOOKS $b"
  done
  BIBLE_BOOKS=${BIBLE_BOOKS# }
}
