#!/usr/bin/env bash
# The margin diagram and lines-on-a-page redraw (bench_margins) as a whole
# process under a virtual display, over a copy of the sample project.
# Usage: bench/bench_margins.sh [build folder] [changes]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${QS_BUILD_DIR:-$top/build}}"
data=$(mktemp -d "${TMPDIR:-/tmp}/qs-margins.XXXXXX")
trap 'rm -rf "$data"' EXIT
cp -r "$top/data/sample/BSB" "$data/BSB"
uptime
"$top/tests/support/run-display.sh" "$build/bench/bench_margins" "$data" "${2:-20}"
