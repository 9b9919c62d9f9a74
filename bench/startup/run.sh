#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the start-up benchmark and runs it: Kovra's main dialog against a
# minimal Qt 6 dialog, on the offscreen platform, and under Xvfb (X11)
# when Xvfb is installed, where it also times the window's map as the X
# server reports it. RUNS sets the number of starts of each (10), ROUNDS
# how often the whole comparison runs (1). BEFORE names the build folder of
# another version (e.g. the main branch, built with this script's BUILD_DIR
# there): its program joins the comparison as kovra-before.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$here/build-bench}
RUNS=${RUNS:-10}
ROUNDS=${ROUNDS:-1}
BEFORE=${BEFORE:-}

if ! log=$(cmake -S "$here" -B "$BUILD" -G Ninja -DKOVRA_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release 2>&1 &&
            cmake --build "$BUILD" -j2 --target kovra_startup_app kovra_startup_floor kovra_startup_plainqt kovra_startup_plainqt_libs kovra_startup_driver 2>&1); then
  echo "$log" >&2
  exit 1
fi
bin="$BUILD/bench/startup"

# The program reads .\config.ini from the current directory: an empty one.
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

programs=("qt-empty=$bin/kovra_startup_floor" "qt-same-ui=$bin/kovra_startup_plainqt"
          "qt-same-libs=$bin/kovra_startup_plainqt_libs")
[ -n "$BEFORE" ] && programs+=("kovra-before=$BEFORE/bench/startup/kovra_startup_app")
programs+=("kovra=$bin/kovra_startup_app")
run() {
  local round
  for round in $(seq "$ROUNDS"); do
    [ "$ROUNDS" -gt 1 ] && echo "-- round $round of $ROUNDS"
    "$bin/kovra_startup_driver" "$RUNS" "${programs[@]}"
  done
}

echo "== offscreen platform"
QT_QPA_PLATFORM=offscreen run

if command -v Xvfb >/dev/null; then
  display=""
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  if [ -n "$display" ]; then
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
    echo
    echo "== X11 (Xvfb $display)"
    DISPLAY=$display QT_QPA_PLATFORM=xcb run
  fi
fi
