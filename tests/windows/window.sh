#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build's dialog, kovra.exe, under Wine on a virtual X server,
# used as a person uses it: it starts in a folder whose config.ini names a
# kovra-server on a free loopback port and holds a key; the stored key is
# shown; every control stands where the template (app/KovraRc.cpp) puts it
# in this prefix's dialog units; a Chinese label shows real glyphs; an IMEI
# typed with xdotool and Enter brings the paid answer into the result box; a
# second lookup with another typed key appends its answer and stores that
# key in config.ini; the About box opens from the system menu (Alt+Space,
# its last entry) and closes with Esc; "关闭" ends the program.
# The dialog is read from another process by tests/windows/WindowProbe.cpp
# (kovra-window-probe.exe, same prefix): texts with WM_GETTEXT, positions,
# the screen's pixels.
# Usage: tests/windows/window.sh
#   cross-builds kovra.exe and the probe (scripts/windows.sh), makes a fresh
#   Wine prefix in a temporary folder (scripts/wine-prefix.sh: its dialog
#   fonts linked to Noto Sans CJK), starts Xvfb on a free display and
#   kovra-server, runs the steps, prints "N passed, N failed"; exits 1 when
#   any failed. Each step's wait is bounded; a step that fails says what it
#   saw.
# Environment: LINUX_BUILD (default build/: server/kovra-server), BUILD_DIR
# (the Windows build, default build-windows/), JOBS (default 2),
# KOVRA_WINE_KEEP=1 keeps the temporary folder (with screenshots of the
# dialog, dialog.bmp and about.bmp) and prints its path.
set -Euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/windows/session.sh
. "$here/tests/windows/session.sh"
LINUX_BUILD=${LINUX_BUILD:-$here/build}
WINDOWS_BUILD=${BUILD_DIR:-$here/build-windows}
SERVER=$LINUX_BUILD/server/kovra-server
# Bounds in milliseconds: the dialog's first appearance (the first program
# of a new prefix starts slowly), an answer, anything else; seconds for a
# probe's own run.
SHOW_LIMIT=60000
ANSWER_LIMIT=30000
STEP_LIMIT=10000
PROBE_LIMIT=60
CAPTION="Kovra 苹果产品查询 By Belmaro"
ABOUT="关于 Kovra"
IDD_MAIN_DIALOG=102
IDCANCEL=2
IDC_KEY_EDIT=1000
IDC_SERIAL_EDIT=1001
IDC_RESULT_EDIT=1002

say() { echo "window tests: $*" >&2; }
[ -x "$SERVER" ] || {
  say "no $SERVER (build the Linux tree first: scripts/test.sh)"
  exit 2
}

begin=$EPOCHREALTIME
start=$EPOCHREALTIME
JOBS=${JOBS:-2} BUILD_DIR=$WINDOWS_BUILD "$here/scripts/windows.sh" kovra kovra-window-probe || {
  say "the Windows build failed"
  exit 1
}
EXE=$WINDOWS_BUILD/kovra.exe
PROBE=$WINDOWS_BUILD/tests/windows/kovra-window-probe.exe
say "build: $(elapsed "$start")"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kovra-window-XXXXXX")
xvfb_pid=""
kovra_pid=""
cleanup() {
  stop_pid "$kovra_pid"
  end_session "$tmp"
}
trap cleanup EXIT

start=$EPOCHREALTIME
new_prefix "$tmp/prefix" || exit 1
say "prefix: $(elapsed "$start")"

start_xvfb "$tmp" || exit 1

mkdir -p "$tmp/work"
start_server "$tmp/server" || exit 1
port=$server_port

# probe ARGS...: the probe's output (its first line is the answer).
probe() { timeout -k 5 "$PROBE_LIMIT" wine "$PROBE" "$@" 2>/dev/null | tr -d '\r'; }
# probe_step NAME ARGS...: a step that is the probe's verdict; its lines
# shown with a failure.
probe_step() {
  local name=$1 out
  shift
  if out=$(probe "$@"); then
    pass "$name"
  else
    fail "$name" "$(printf '\n%s' "$out")"
  fi
}
# click ID: a click in the middle of the dialog's control.
click() {
  local xy
  xy=$(probe center "$CAPTION" "$1") && [ -n "$xy" ] || return 1
  # shellcheck disable=SC2086
  xdotool mousemove $xy click 1
}
# replace ID TEXT: the control's text replaced by typing, as a person does.
replace() {
  click "$1" || return 1
  xdotool key --delay 20 End shift+Home BackSpace && xdotool type --delay 20 "$2"
}
# The config.ini entry NAME, as written (Wine's profile functions keep CR LF).
ini_value() { tr -d '\r' <"$tmp/work/config.ini" | sed -n "s/^$1=//p"; }

# The folder kovra.exe starts in: config.ini with the server and a key.
printf '[Info]\r\nendpoint=http://127.0.0.1:%s/info.asmx\r\nkey=KOVRA-DEMO-KEY\r\n' "$port" \
  >"$tmp/work/config.ini"
steps=$EPOCHREALTIME
(cd "$tmp/work" && exec wine "$EXE" >"$tmp/kovra.out" 2>&1) &
kovra_pid=$!

# The dialog shown, or kovra.exe ended without one.
start=$EPOCHREALTIME
timeout -k 5 "$PROBE_LIMIT" wine "$PROBE" wait "$CAPTION" "$SHOW_LIMIT" >/dev/null 2>&1 &
wait_pid=$!
while kill -0 "$wait_pid" 2>/dev/null && kill -0 "$kovra_pid" 2>/dev/null; do sleep 0.1; done
shown=1
if kill -0 "$wait_pid" 2>/dev/null; then
  kill "$wait_pid" 2>/dev/null || true
  shown=0
fi
wait "$wait_pid" 2>/dev/null || shown=0
if [ "$shown" -eq 0 ]; then
  why="no \"$CAPTION\" within $((SHOW_LIMIT / 1000)) s"
  kill -0 "$kovra_pid" 2>/dev/null || why="kovra.exe ended without it"
  fail dialog-shown "$why; kovra.exe said: $(head -c 400 "$tmp/kovra.out")"
  echo "$passed passed, $failed failed"
  exit 1
fi
pass "dialog-shown ($(elapsed "$start"))"

key=$(probe text "$CAPTION" "$IDC_KEY_EDIT")
if [ "$key" = KOVRA-DEMO-KEY ]; then pass stored-key-shown; else fail stored-key-shown "key field \"$key\""; fi

probe_step layout-as-template layout "$CAPTION" "$IDD_MAIN_DIALOG"
probe_step chinese-label-glyphs glyphs "$CAPTION" "$IDD_MAIN_DIALOG" "IMEI/序列号"
probe screenshot "$CAPTION" "Z:$tmp/dialog.bmp" >/dev/null || true

# A paid lookup: the identifier typed, Enter (the default button "查询").
start=$EPOCHREALTIME
if replace "$IDC_SERIAL_EDIT" 353325060000001 && xdotool key Return &&
  result=$(probe wait-text "$CAPTION" "$IDC_RESULT_EDIT" "剩余查询次数" "$ANSWER_LIMIT"); then
  if grep -q "IMEI: 353325060000001" <<<"$result" && grep -q "登记型号: iPhone 6 (A1586)" <<<"$result" &&
    grep -q "剩余查询次数: 99" <<<"$result"; then
    pass "lookup-answered ($(elapsed "$start"))"
  else
    fail lookup-answered "result box: $result"
  fi
else
  fail lookup-answered "no answer within $((ANSWER_LIMIT / 1000)) s; result box: $(probe text "$CAPTION" "$IDC_RESULT_EDIT")"
fi
serial=$(probe text "$CAPTION" "$IDC_SERIAL_EDIT")
if [ "$serial" = 353325060000001 ]; then pass identifier-kept; else fail identifier-kept "identifier field \"$serial\""; fi

# Another key typed: the lookup is answered with it (the service does not
# know it), below the first answer, and config.ini holds it.
if replace "$IDC_KEY_EDIT" KOVRA-TEST-KEY && replace "$IDC_SERIAL_EDIT" 353258072468025 &&
  xdotool key Return &&
  result=$(probe wait-text "$CAPTION" "$IDC_RESULT_EDIT" "查询密钥无效" "$ANSWER_LIMIT"); then
  first=$(grep -n "IMEI: 353325060000001" <<<"$result" | head -1 | cut -d: -f1)
  second=$(grep -n "IMEI: 353258072468025" <<<"$result" | head -1 | cut -d: -f1)
  if [ -n "$first" ] && [ -n "$second" ] && [ "$first" -lt "$second" ]; then
    pass second-answer-appended
  else
    fail second-answer-appended "result box: $result"
  fi
else
  fail second-answer-appended "no answer within $((ANSWER_LIMIT / 1000)) s"
fi
stored=$(ini_value key)
endpoint=$(ini_value endpoint)
if [ "$stored" = KOVRA-TEST-KEY ] && [ "$endpoint" = "http://127.0.0.1:$port/info.asmx" ]; then
  pass typed-key-stored
else
  fail typed-key-stored "config.ini: $(tr -d '\r' <"$tmp/work/config.ini" | tr '\n' '|')"
fi

# The About box from the system menu, by keyboard: Alt+Space opens the
# menu with its first entry chosen, Up goes round to the last, the
# program's "关于 Kovra(&A)..." (its mnemonic A is also Wine's own "About
# Wine" entry's), Enter runs it.
click "$IDC_RESULT_EDIT" || true
xdotool key alt+space && sleep 0.5 && xdotool key Up Return
if probe wait "$ABOUT" "$STEP_LIMIT" >/dev/null; then
  texts=$(probe texts "$ABOUT")
  if grep -qx "Kovra，1.0 版" <<<"$texts"; then
    pass about-from-system-menu
  else
    fail about-from-system-menu "its texts: $(tr '\n' '|' <<<"$texts")"
  fi
  probe screenshot "$ABOUT" "Z:$tmp/about.bmp" >/dev/null || true
  xdotool key Escape
  probe_step about-closed-by-esc gone "$ABOUT" "$STEP_LIMIT"
else
  fail about-from-system-menu "no \"$ABOUT\" within $((STEP_LIMIT / 1000)) s after Alt+Space, Up, Enter"
  xdotool key Escape
fi

# "关闭" ends the program (Wine takes about 2 s to end a process).
start=$EPOCHREALTIME
ended=0
if ! click "$IDCANCEL"; then
  fail closed-by-button "the dialog was gone before the click"
  ended=-1
fi
for ((n = 0; ended == 0 && n < STEP_LIMIT / 100; n++)); do
  if ! kill -0 "$kovra_pid" 2>/dev/null; then
    ended=1
    break
  fi
  sleep 0.1
done
if [ "$ended" -eq 1 ]; then
  wait "$kovra_pid" 2>/dev/null || true
  kovra_pid=""
  pass "closed-by-button ($(elapsed "$start"))"
elif [ "$ended" -eq 0 ]; then
  fail closed-by-button "kovra.exe still runs $((STEP_LIMIT / 1000)) s after the click on 关闭"
fi

say "steps: $(elapsed "$steps")"
say "in all: $(elapsed "$begin")"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
