#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Kovra's Windows packages under Wine, as a shop would use them: the
# installer run silently (setup.exe /S) puts kovra.exe under Program Files,
# a Start-menu shortcut "Kovra" for every user and the uninstaller's entry
# in the registry (with the project's version); the shortcut, opened as
# Explorer opens it, makes %APPDATA%\Kovra and shows the window there; the
# installed kovra.exe, started as the shortcut starts it, looks up against
# a Linux kovra-server with config.ini and history.db in %APPDATA%\Kovra;
# the uninstaller (/S) removes all it installed and leaves those files; the
# portable .zip, unpacked, runs with its files beside where it is started.
# Usage: tests/windows/install.sh
#   makes the packages (scripts/package-windows.sh, which cross-builds
#   kovra.exe), a fresh Wine prefix in a temporary folder
#   (scripts/wine-prefix.sh), starts one kovra-server on a free loopback
#   port and, for the window, an Xvfb on a free display, runs the cases and
#   prints "N passed, N failed"; exits 1 when any failed.
# Environment: LINUX_BUILD (default build/ in the checkout: its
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
# Every wait bounded: a program's run, an installer's or uninstaller's run
# (about 10 s each when measured), a window's showing (the server's and
# Xvfb's start: session.sh).
RUN_LIMIT=${KOVRA_WINE_RUN_LIMIT:-120}
SETUP_LIMIT=${KOVRA_WINE_SETUP_LIMIT:-180}
WINDOW_LIMIT=60

say() { echo "windows install tests: $*" >&2; }
[ -x "$SERVER" ] || {
  say "no $SERVER (build the Linux tree first: scripts/test.sh)"
  exit 2
}

begin=$EPOCHREALTIME
start=$EPOCHREALTIME
packages=$(JOBS=${JOBS:-2} BUILD_DIR=$WINDOWS_BUILD "$here/scripts/package-windows.sh") || {
  say "making the packages failed"
  exit 1
}
SETUP=$(sed -n '/-setup\.exe$/p' <<<"$packages")
PORTABLE=$(sed -n '/-portable\.zip$/p' <<<"$packages")
[ -f "$SETUP" ] && [ -f "$PORTABLE" ] || {
  say "package-windows.sh named no installer and zip: $packages"
  exit 1
}
# The one version: the CMake project's, as --version and the version block.
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$WINDOWS_BUILD/CMakeCache.txt")
say "packages: $(elapsed "$start")"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kovra-wine-install-XXXXXX")
xvfb_pid=""
cleanup() { end_session "$tmp"; }
trap cleanup EXIT

start=$EPOCHREALTIME
new_prefix "$tmp/prefix" || exit 1
say "prefix: $(elapsed "$start")"

# The window needs a display, from the prefix's first program on (Wine's
# desktop process takes the one of its start): an Xvfb of this run's own,
# on a display number it picks itself, ended by its pid.
start_xvfb "$tmp" 1024x768x24 || exit 1

# kovra-server with the demo key on a free loopback port.
start_server "$tmp/server" || exit 1
port=$server_port
ENDPOINT=http://127.0.0.1:$port/info.asmx

passed=0
failed=0
check() {
  local name=$1 why=$2
  if [ -z "$why" ]; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name:$why"
  fi
}
# A Windows program, its output in Linux line ends.
win() { timeout -k 5 "$RUN_LIMIT" wine "$@" </dev/null; }
unix_path() { win winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# The values of a registry key as NAME|TYPE|DATA lines; fails when it is missing.
reg_values() {
  local out
  out=$(win reg query "$1" 2>/dev/null) || return 1
  tr -d '\r' <<<"$out" | sed -n 's/^    \([^ ]*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1|\2|\3/p'
}
# After an installer's or uninstaller's run: their children too (the
# uninstaller runs from a copy of itself, and returns at once).
settle() { timeout "$SETUP_LIMIT" wineserver -w; }

drive_c=$WINEPREFIX/drive_c
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kovra'
appdata=$(unix_path "$(win cmd /c 'echo %APPDATA%' | tr -d '\r')")
[ -d "$appdata" ] || {
  say "the prefix's %APPDATA% ($appdata) is no folder"
  exit 1
}
user_folder=$appdata/Kovra

# --- The installer ---------------------------------------------------------
start=$EPOCHREALTIME
why=""
# As on a Windows set to Chinese, whose texts the installer then takes.
LC_ALL=zh_CN.UTF-8 timeout -k 5 "$SETUP_LIMIT" wine "$SETUP" /S </dev/null >"$tmp/setup.log" 2>&1 ||
  why+=" setup.exe /S failed ($?): $(head -c 300 "$tmp/setup.log")"
settle || why+=" the installer did not end within $SETUP_LIMIT s"
say "install: $(elapsed "$start")"
program_dir=$drive_c/Program\ Files/Kovra
for f in kovra.exe uninstall.exe LICENSE.txt; do
  [ -f "$program_dir/$f" ] || why+=" no Program Files\\Kovra\\$f"
done
check install-files "$why"

why=""
shortcut=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Kovra.lnk
declare -A link=()
if [ ! -f "$shortcut" ]; then
  why+=" no Kovra.lnk in the all-users Start menu"
else
  while IFS='=' read -r name value; do
    link[$name]=$value
  done < <(python3 "$here/tests/windows/read-shortcut.py" "$shortcut")
  [ "${link[target]:-}" = 'C:\Program Files\Kovra\kovra.exe' ] ||
    why+=" the shortcut starts \"${link[target]:-}\""
  [ "${link[arguments]:-}" = --user-folder ] ||
    why+=" the shortcut's arguments are \"${link[arguments]:-}\""
  [ "${link[description]:-}" = "按 IMEI 或序列号查询苹果设备" ] ||
    why+=" the shortcut's comment is \"${link[description]:-}\", not the Chinese one"
fi
check start-menu-shortcut "$why"

why=""
if ! values=$(reg_values "$UNINSTALL_KEY"); then
  why+=" no $UNINSTALL_KEY"
else
  want=(
    "DisplayName|REG_SZ|Kovra"
    "DisplayVersion|REG_SZ|$VERSION"
    "Publisher|REG_SZ|Belmaro"
    'DisplayIcon|REG_SZ|C:\Program Files\Kovra\kovra.exe,0'
    'InstallLocation|REG_SZ|C:\Program Files\Kovra'
    'UninstallString|REG_SZ|"C:\Program Files\Kovra\uninstall.exe"'
    'QuietUninstallString|REG_SZ|"C:\Program Files\Kovra\uninstall.exe" /S'
    "NoModify|REG_DWORD|0x1"
    "NoRepair|REG_DWORD|0x1"
  )
  for w in "${want[@]}"; do
    grep -qxF -- "$w" <<<"$values" || why+=" wanted $w, found \"$(grep "^${w%%|*}|" <<<"$values")\""
  done
  # In KiB: at least the program's own size.
  size=$(sed -n 's/^EstimatedSize|REG_DWORD|//p' <<<"$values")
  exe_kib=$(($(stat -c %s "$program_dir/kovra.exe") / 1024))
  if [ -z "$size" ] || [ $((size)) -lt "$exe_kib" ]; then
    why+=" EstimatedSize \"$size\" (kovra.exe alone is $exe_kib KiB)"
  fi
fi
check uninstall-entry "$why"

# --- The shortcut itself, opened as Explorer opens it ---------------------------
# Wine's shell starts what the .lnk names, in its "Start in", with its
# arguments.
start=$EPOCHREALTIME
why=""
[ ! -e "$user_folder" ] || why+=" %APPDATA%\\Kovra was there before the first start"
(
  timeout -k 5 "$RUN_LIMIT" wine start /wait "$(win winepath -w "$shortcut" | tr -d '\r')" \
    </dev/null >"$tmp/shortcut.log" 2>&1
  echo $? >"$tmp/shortcut.rc"
) &
shortcut_pid=$!
window=""
# start returns once the shell has started the program, without waiting for
# it (a shortcut gives it no process to wait for): until the window shows.
for ((n = 0; n < WINDOW_LIMIT * 10; n++)); do
  window=$(xdotool search --name '^Kovra ' 2>/dev/null | head -1)
  [ -z "$window" ] || break
  sleep 0.1
done
wait "$shortcut_pid"
rc=$(cat "$tmp/shortcut.rc" 2>/dev/null)
[ "$rc" = 0 ] || why+=" start ended with status \"$rc\": $(head -c 300 "$tmp/shortcut.log")"
if [ -z "$window" ]; then
  why+=" no window of Kovra appeared within $WINDOW_LIMIT s"
else
  [ -d "$user_folder" ] || why+=" no %APPDATA%\\Kovra made before the window"
  # Esc closes the dialog, and the program ends.
  xdotool key --window "$window" Escape 2>/dev/null
fi
settle || why+=" the program did not end within $SETUP_LIMIT s"
check shortcut-window-user-folder "$why"
say "the shortcut's window: $(elapsed "$start")"

# --- The installed program, started as the shortcut starts it ---------------
installed_exe=$(unix_path "${link[target]:-C:\\Program Files\\Kovra\\kovra.exe}")
start_in=$(unix_path "${link[working-dir]:-C:\\Program Files\\Kovra}")
read -r -a link_args <<<"${link[arguments]:-}"
# run NAME args...: the installed kovra.exe in the shortcut's "Start in",
# with the shortcut's arguments before the test's.
run_installed() {
  local name=$1
  shift
  (cd "$start_in" && win "$installed_exe" "${link_args[@]}" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err")
  echo $? >"$tmp/$name.rc"
}

# A text of the version block's string table (FileVersion, ProductVersion)
# in a program file, as Explorer's properties show it; empty when missing.
version_string() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
key = (sys.argv[2] + "\0").encode("utf-16-le")
at = data.rfind(key)
if at >= 0:
    at += len(key)
    at += (4 - at % 4) % 4  # the value starts on a 32-bit boundary
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    print(data[at:end].decode("utf-16-le"))
PY
}

# The one version everywhere: --version, the file properties of kovra.exe
# and of the installer, and the uninstaller's entry.
why=""
run_installed version --version
[ "$(cat "$tmp/version.rc")" = 0 ] || why+=" exit $(cat "$tmp/version.rc")"
[ "$(tr -d '\r' <"$tmp/version.out")" = "kovra $VERSION" ] ||
  why+=" printed \"$(head -c 200 "$tmp/version.out")\" (the installer's DisplayVersion is $VERSION)"
for file in "$installed_exe" "$SETUP"; do
  for key in FileVersion ProductVersion; do
    found=$(version_string "$file" "$key")
    [ "$found" = "$VERSION" ] || why+=" the version block's $key of ${file##*/} is \"$found\""
  done
done
check installed-version "$why"

why=""
run_installed query --query 353325060000001 --endpoint "$ENDPOINT"
[ "$(cat "$tmp/query.rc")" = 0 ] || why+=" exit $(cat "$tmp/query.rc"): $(head -c 300 "$tmp/query.err")"
grep -q '^IMEI: 353325060000001$' "$tmp/query.out" || why+=" answer \"$(head -c 200 "$tmp/query.out")\""
[ -f "$user_folder/history.db" ] || why+=" no history.db in %APPDATA%\\Kovra"
[ ! -e "$start_in/history.db" ] || why+=" a history.db in the shortcut's \"Start in\""
check shortcut-query-user-folder "$why"

# config.ini of the user folder: its endpoint serves a lookup without --endpoint.
why=""
printf '[Info]\r\nendpoint=%s\r\n' "$ENDPOINT" >"$user_folder/config.ini"
run_installed config --query F17QH2XYG5MQ
[ "$(cat "$tmp/config.rc")" = 0 ] || why+=" exit $(cat "$tmp/config.rc"): $(head -c 300 "$tmp/config.err")"
grep -q 'F17QH2XYG5MQ' "$tmp/config.out" || why+=" answer \"$(head -c 200 "$tmp/config.out")\""
check shortcut-config-ini-user-folder "$why"

# --- The uninstaller ---------------------------------------------------------
start=$EPOCHREALTIME
why=""
timeout -k 5 "$SETUP_LIMIT" wine "$program_dir/uninstall.exe" /S </dev/null >"$tmp/uninstall.log" 2>&1 ||
  why+=" uninstall.exe /S failed ($?): $(head -c 300 "$tmp/uninstall.log")"
settle || why+=" the uninstaller did not end within $SETUP_LIMIT s"
say "uninstall: $(elapsed "$start")"
[ ! -e "$program_dir" ] || why+=" left $(ls -A "$program_dir" | tr '\n' ' ')in Program Files\\Kovra"
[ ! -e "$shortcut" ] || why+=" left the shortcut"
reg_values "$UNINSTALL_KEY" >/dev/null && why+=" left $UNINSTALL_KEY"
for f in config.ini history.db; do
  [ -f "$user_folder/$f" ] || why+=" removed the user's $f"
done
check uninstall-keeps-user-files "$why"

# --- The portable zip ----------------------------------------------------------
why=""
mkdir "$tmp/portable"
(cd "$tmp/portable" && cmake -E tar xf "$PORTABLE") || why+=" cannot unpack $PORTABLE"
folder=$tmp/portable/Kovra-$VERSION-portable
for f in kovra.exe README.txt LICENSE.txt; do
  [ -f "$folder/$f" ] || why+=" no $f in the zip's folder"
done
# The text says where the files are kept, in Chinese and English.
for text in config.ini history.db 双击 --user-folder; do
  grep -qF -- "$text" "$folder/README.txt" 2>/dev/null || why+=" README.txt says nothing of $text"
done
(cd "$folder" && win ./kovra.exe --query 353325060000001 --endpoint "$ENDPOINT" \
  >"$tmp/portable.out" 2>"$tmp/portable.err")
rc=$?
[ "$rc" = 0 ] || why+=" kovra.exe exit $rc: $(head -c 300 "$tmp/portable.err")"
grep -q '^IMEI: 353325060000001$' "$tmp/portable.out" || why+=" answer \"$(head -c 200 "$tmp/portable.out")\""
[ -f "$folder/history.db" ] || why+=" no history.db beside the unpacked kovra.exe"
check portable-zip "$why"

say "in all: $(elapsed "$begin")"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
