#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The dialog tests of the Windows build (platform_tests, app_tests,
# query_tests: cmake/WindowsTests.cmake) under Wine, on the real Win32
# windows of the layer, in a virtual X server.
# Usage: tests/windows/dialogs.sh [gtest arguments ...]
#   cross-builds the test programs (scripts/windows.sh), makes a fresh Wine
#   prefix in a temporary folder (scripts/wine-prefix.sh: the dialog fonts
#   linked to Noto Sans CJK), starts Xvfb on a display number it picks
#   itself and a Linux kovra-server (the demo key) on a free loopback port,
#   whose address the Windows tests that need the real service take from
#   KOVRA_TEST_SERVER_ENDPOINT (under Wine a Windows test cannot start the
#   Linux server itself); runs each program and prints what passed; exits 1
#   when any test failed or a program did not end within its bound.
# Environment: LINUX_BUILD (default build/ in the checkout:
# server/kovra-server), BUILD_DIR (the Windows build, default
# build-windows/), JOBS (default 2), KOVRA_WINE_KEEP=1 keeps the temporary
# folder (the prefix stopped) and prints its path.
set -Euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/windows/session.sh
. "$here/tests/windows/session.sh"
LINUX_BUILD=${LINUX_BUILD:-$here/build}
WINDOWS_BUILD=${BUILD_DIR:-$here/build-windows}
SERVER=$LINUX_BUILD/server/kovra-server
PROGRAMS=(platform_tests app_tests query_tests)
# Every wait bounded: one test program (the server's and Xvfb's start:
# session.sh).
RUN_LIMIT=${KOVRA_WINE_RUN_LIMIT:-600}

say() { echo "windows dialog tests: $*" >&2; }
[ -x "$SERVER" ] || {
  say "no $SERVER (build the Linux tree first: scripts/test.sh)"
  exit 2
}

begin=$EPOCHREALTIME
start=$EPOCHREALTIME
JOBS=${JOBS:-2} BUILD_DIR=$WINDOWS_BUILD "$here/scripts/windows.sh" "${PROGRAMS[@]}" || {
  say "the Windows build of the tests failed"
  exit 1
}
say "build: $(elapsed "$start")"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kovra-wine-dialogs-XXXXXX")
xvfb_pid=""
cleanup() { end_session "$tmp"; }
trap cleanup EXIT

# Wine's programs take the display when they start: Xvfb comes first.
start_xvfb "$tmp" 1280x1024x24 || exit 1

start=$EPOCHREALTIME
new_prefix "$tmp/prefix" || exit 1
export TZ=UTC
# No window manager runs in Xvfb: windows Wine takes as managed would wait
# two seconds for one at each hide.
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
  >/dev/null 2>&1 || {
  say "wine reg add Managed failed"
  exit 1
}
say "prefix: $(elapsed "$start")"

# kovra-server with the demo key on a free loopback port.
start_server "$tmp/server" || exit 1
port=$server_port
export KOVRA_TEST_SERVER_ENDPOINT=http://127.0.0.1:$port/info.asmx
# Its database, for the tests that read what the service counted.
export KOVRA_TEST_SERVER_DB=$tmp/server/kovra-server.db

# Tests the Windows build does not pass yet, with why; they run in the
# Linux build. Each entry is PROGRAM:GTEST-PATTERN and its reason. Left out
# here so that the stage shows what else breaks; remove an entry once the
# layer (or Wine) meets it.
KNOWN=(
  'platform_tests:ResourceTest.*'
  "LoadStringW and LoadIconW are the system's on Windows: they read the program's compiled resources, not the tables registered in C++ (ResourceRegistration)"
  'platform_tests:WaitCursorTest.*'
  "the layer shows the busy cursor through WM_SETCURSOR over its windows; with no window nothing tells it is busy"
  'platform_tests:DialogTest.TabFollowsTemplateOrderFromTheFirstTabStop'
  "under Wine the focus stays on the SysLink at the Tab after its last anchor (its WM_GETDLGCODE seems to take the Tab's WM_CHAR, which the dialog manager's translation adds, for another Tab)"
  'platform_tests:DialogTest.LinkClicksSendNmClickWithTheAnchor'
  "Enter on the focused anchor brings no NM_CLICK from the system's SysLink (it has NM_RETURN for the keyboard, which the message map does not take), and Tab as above"
  'platform_tests:Types/MessageBoxDefaultTest.*/YesNoBeyondItsButtons'
  "Wine's message box takes MB_DEFBUTTON3 of two buttons as a hidden third button: Enter answers IDOK"
  'platform_tests:Keyboard/DialogEndTest.*/EnterOnFocusedButtonPressesIt'
  "SetFocus on a push button does not make it the default one for the dialog manager (WM_NEXTDLGCTL would): Enter presses IDOK"
  'platform_tests:Keyboard/DialogEndTest.*/SystemMenuCloseByRightClickOnFreeArea'
  "a right click on the dialog's free area opens no system menu on Windows; the Qt layer adds it"
  'platform_tests:Edits/ReplaceUndoTest.ReplaceWithoutUndoLeavesNothingToUndo/*'
  "Wine's edit control keeps the typing's undo after EM_REPLACESEL without undo"
  'platform_tests:Cases/AppendTest.WidgetHoldsTheAppendedText/AfterLoneCr:Cases/AppendTest.WidgetHoldsTheAppendedText/LoneLfs'
  "the system's edit control keeps a lone CR or LF as it was given; the Qt widget's read-back turns them into CR LF"
  'app_tests:MainDialogTest.SystemMenuEndsWithSeparatorAndAboutEntry'
  "Wine's system menu of a dialog begins with Restore (greyed), not Move"
  'app_tests:MainDialogTest.AboutBoxOpensFromTheSystemMenuClosesAndOpensAgain'
  "the icon static made from the template reads back its resource ordinal (FFFF 0080) as text under Wine"
  'app_tests:Sizes/MinimisedIconTest.*'
  "a minimised window's client area is empty on Windows, so the icon is centred in nothing (-15, -15)"
  'query_tests:QueryDialogTest.SystemMenuOffersBatchAndSaveBeforeAbout'
  "it opens the system menu with a right click on the dialog's free area (see above)"
  'query_tests:Files/BatchRefusedTest.WarnsAndSendsNothing/NotText'
  "the Windows build reads no barcodes: a PNG gets its own warning that pictures are not read"
)

# The gtest filter that leaves out the program's known entries.
left_out() {
  local program=$1 i patterns=""
  for ((i = 0; i < ${#KNOWN[@]}; i += 2)); do
    [ "${KNOWN[i]%%:*}" = "$program" ] && patterns+="${patterns:+:}${KNOWN[i]#*:}"
  done
  [ -n "$patterns" ] && echo "--gtest_filter=-$patterns"
}

failed=0
for program in "${PROGRAMS[@]}"; do
  start=$EPOCHREALTIME
  log=$tmp/$program.log
  filter=$(left_out "$program")
  timeout -k 10 "$RUN_LIMIT" wine "$WINDOWS_BUILD/$program.exe" --gtest_color=no ${filter:+"$filter"} \
    "$@" >"$log" 2>&1
  rc=$?
  passed=$(grep -c '^\[       OK \]' "$log")
  failures=$(grep -c '^\[  FAILED  \] [A-Za-z].*(' "$log")
  skipped=$(grep -c '^\[  SKIPPED \] [A-Za-z].*(' "$log")
  echo "$program: $passed passed, $failures failed, $skipped skipped, exit $rc ($(elapsed "$start"))"
  grep '^\[  FAILED  \] [A-Za-z].*(' "$log" | sed 's/^/  /'
  if [ "$rc" -ne 0 ] || [ "$failures" -ne 0 ]; then
    failed=1
    # What failed, with the lines that tell why.
    grep -B2 -A12 -E '(Failure|error:|^\[  FAILED  \] [A-Za-z].*\()' "$log" | head -200 >&2
    [ "$rc" -eq 124 ] && say "$program did not end within $RUN_LIMIT s"
  fi
done
echo "left out, as the Windows build does not meet them yet:"
for ((i = 0; i < ${#KNOWN[@]}; i += 2)); do
  echo "  ${KNOWN[i]}: ${KNOWN[i + 1]}"
done
say "in all: $(elapsed "$begin")"
exit "$failed"
