#!/usr/bin/env bash
# Installs the build into a temporary prefix, copies the prefix to a second
# place and deletes the first, then prints two books of the installed sample
# with the copy's bin/quireset: no QUIRESET_DATADIR, INKSTAVE_DATADIR or other
# variable of the program set, started outside the source and build trees.
# When strace is there, every file the program and its children touch is
# recorded and none may lie in the source or the build tree.
# Usage: print_installed.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1
build=$(cd "$2" && pwd -P)
src=$(cd "$3" && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)

"$cmake" --install "$build" --prefix "$work/first" >/dev/null
cp -a "$work/first" "$work/prefix"
rm -rf "$work/first"
p="$work/prefix"
for f in bin/quireset bin/inkstave bin/inkstave-refs bin/inkstave-vrsconv bin/inkstave-usx2usfm \
         share/quireset/template.tex share/quireset/qsx2pdf/versanto2.tex \
         share/quireset/unicode/ucd.ucdb.bz2 share/quireset/unicode/allkeys.txt \
         share/quireset/inkstave/org.vrs share/quireset/sample/BSB/Settings.xml; do
  [ -e "$p/$f" ] || { echo "not installed: $f"; exit 1; }
done

mkdir -p "$work/tree" "$work/home"
cp -r "$p/share/quireset/sample/BSB" "$work/tree/BSB"
run=(env -i "PATH=$PATH" "HOME=$work/home" "LANG=C.UTF-8" "$p/bin/quireset" -p "$work/tree" -P -b "RUT JON" BSB)
cd "$work"
trace=()
# (strace may be present but barred from tracing, as in some containers.)
if command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
  trace=(strace -f -qq -e trace=%file -o "$work/files.txt")
fi
status=0
"${trace[@]}" "${run[@]}" >"$work/out.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^res=0' "$work/out.txt"; then
  cat "$work/out.txt"
  echo "the installed program failed (status $status)"
  exit 1
fi
ls "$work"/tree/BSB/local/quireset/*.pdf >/dev/null || { echo "no PDF printed"; exit 1; }

if [ ${#trace[@]} -gt 0 ]; then
  if grep -F -e "\"$src/" -e "\"$src\"" -e "\"$build/" -e "\"$build\"" "$work/files.txt" >"$work/leaks.txt"; then
    echo "the installed program touched the source or build tree:"
    head -20 "$work/leaks.txt"
    exit 1
  fi
  echo "strace: no path of $src or $build touched"
else
  echo "strace cannot run here: checked by moving the installed prefix only"
fi
echo "printed $(ls "$work"/tree/BSB/local/quireset/*.pdf | xargs -n1 basename) from the installed copy"
