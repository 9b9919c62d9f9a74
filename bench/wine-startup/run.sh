#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up of the Windows build under Wine: kovra.exe against a bare Win32
# program that shows the same main dialog template (built from the same
# tables, app/KovraRc.cpp) with DialogBoxIndirectParamW and does nothing
# else (BareDialog.cpp); between them, the same program importing the
# system DLLs kovra.exe imports (bare-dlls), and kovra.exe without its
# debugging information (kovra-stripped, a copy made here), so that each
# step from one to the next adds one thing: the DLLs' loading, the
# program's own work, the debugging information that RelWithDebInfo
# leaves in the file. "Shown" is the same moment for all, taken from
# outside them: the X server's map of the dialog's window, titled with the
# dialog's caption, as the driver (WineDriver.cpp) sees it; the time runs
# from the start of `wine PROGRAM`. The driver then closes the dialog
# (WM_DELETE_WINDOW) and waits for the process to end, untimed.
# All run in one fresh prefix (scripts/wine-prefix.sh) whose wineserver
# is kept running (wineserver -p), so no start pays for the server's; a
# first, untimed start of each comes before the rounds. kovra.exe starts in
# an empty folder (no config.ini). RUNS starts of each (default 11), taking
# turns; the medians (clock, and the processor time of the program's
# threads by the map) and the ratios of each to bare and to the one before
# it are printed, of the medians and per round. Target for kovra / bare:
# 1.10x or less.
# Environment: RUNS, BUILD_DIR (Linux bench build, default build-bench/),
# WINDOWS_BUILD_DIR (default build-windows/), JOBS (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/scripts/deps.sh" --tests --windows
BUILD=${BUILD_DIR:-$here/build-bench}
WINDOWS_BUILD=${WINDOWS_BUILD_DIR:-$here/build-windows}
RUNS=${RUNS:-11}
CAPTION="Kovra 苹果产品查询 By Belmaro"

JOBS=${JOBS:-2} BUILD_DIR=$WINDOWS_BUILD "$here/scripts/windows.sh" kovra kovra-bare-dialog \
  kovra-bare-dialog-dlls
if ! log=$(cmake -S "$here" -B "$BUILD" -G Ninja -DKOVRA_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release 2>&1 &&
  cmake --build "$BUILD" -j"${JOBS:-2}" --target kovra_wine_startup_driver 2>&1); then
  echo "$log" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kovra-wine-startup-XXXXXX")
xvfb_pid=""
# shellcheck source=tests/windows/session.sh
. "$here/tests/windows/session.sh"
cleanup() {
  end_prefix "$work/prefix"
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

"$here/scripts/wine-prefix.sh" "$work/prefix" >/dev/null
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml="
export LC_ALL=C.UTF-8
start_xvfb "$work"
timeout 60 wineserver -p
mkdir "$work/folder"
x86_64-w64-mingw32-strip -o "$work/kovra-stripped.exe" "$WINDOWS_BUILD/kovra.exe"
cd "$work/folder"
echo "== Wine $(wine --version 2>/dev/null), Xvfb $DISPLAY"
"$BUILD/bench/wine-startup/kovra_wine_startup_driver" "$RUNS" "$CAPTION" \
  "bare=$WINDOWS_BUILD/bench/wine-startup/kovra-bare-dialog.exe" \
  "bare-dlls=$WINDOWS_BUILD/bench/wine-startup/kovra-bare-dialog-dlls.exe" \
  "kovra-stripped=$work/kovra-stripped.exe" "kovra=$WINDOWS_BUILD/kovra.exe"
