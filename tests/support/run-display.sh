#!/bin/sh
# Runs a program under a virtual X display (xvfb-run picks a free display
# number) with a fresh home folder, so window tests need no desktop and
# leave nothing behind: run-display.sh PROGRAM [ARGS...]
home=$(mktemp -d "${TMPDIR:-/tmp}/qs-display.XXXXXX") || exit 1
status=0
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$home" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
  xvfb-run -a -s "-screen 0 1024x768x24" "$@" || status=$?
rm -rf "$home"
exit "$status"
