#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes a fresh Wine prefix for running the Windows build, and prints its
# path. Usage: scripts/wine-prefix.sh FOLDER
# FOLDER must not exist yet, or be empty. The prefix's dialog fonts (Tahoma,
# MS Shell Dlg) are linked to Noto Sans CJK and SimSun (宋体) replaced by it,
# so that Chinese texts show as text and not as boxes. Wine's own messages
# are silenced; every wait is bounded; the prefix's wineserver is stopped
# before the script ends, and no other prefix is touched.
# Making a prefix takes about half a minute: one per test run, not per test.
set -Eeuo pipefail
trap 'echo "wine-prefix.sh: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
[ $# -eq 1 ] || {
  echo "usage: $0 FOLDER" >&2
  exit 2
}
mkdir -p "$1"
WINEPREFIX=$(cd "$1" && pwd)
[ -z "$(ls -A "$WINEPREFIX")" ] || {
  echo "wine-prefix.sh: $WINEPREFIX is not empty" >&2
  exit 2
}
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# No offer to download Wine's Mono and Gecko: nothing here needs them, and
# their dialogs would wait for a person.
export WINEDLLOVERRIDES="mscoree=;mshtml="
# Value names such as 宋体 pass through Wine's command line in UTF-8.
export LC_ALL=C.UTF-8
# Bounds, in seconds: the first start of a prefix takes about 25 s on an
# idle machine, a Wine command about 1 s.
BOOT_LIMIT=${KOVRA_WINE_BOOT_LIMIT:-300}
CALL_LIMIT=${KOVRA_WINE_CALL_LIMIT:-60}

# This prefix's server only, and gone before the script ends.
stop() {
  timeout "$CALL_LIMIT" wineserver -k >/dev/null 2>&1 || true
  timeout "$CALL_LIMIT" wineserver -w >/dev/null 2>&1 || true
}
trap 'stop' EXIT

start=$EPOCHREALTIME
timeout "$BOOT_LIMIT" wineboot -i >/dev/null 2>&1 || {
  echo "wine-prefix.sh: wineboot -i failed or took over $BOOT_LIMIT s" >&2
  exit 1
}
# wineboot returns before the prefix's start-up programs end.
timeout "$BOOT_LIMIT" wineserver -w || {
  echo "wine-prefix.sh: the prefix's start-up took over $BOOT_LIMIT s" >&2
  exit 1
}

reg_add() {
  timeout "$CALL_LIMIT" wine reg add "$@" /f >/dev/null 2>&1 || {
    echo "wine-prefix.sh: wine reg add $* failed" >&2
    exit 1
  }
}
# With the font link added by `wine reg add`; regedit's import of the same
# value stores garbage.
link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
cjk='NotoSansCJK-Regular.ttc,Noto Sans CJK SC'
reg_add "$link" /v Tahoma /t REG_MULTI_SZ /d "$cjk"
reg_add "$link" /v 'MS Shell Dlg' /t REG_MULTI_SZ /d "$cjk"
replacements='HKCU\Software\Wine\Fonts\Replacements'
reg_add "$replacements" /v 宋体 /t REG_SZ /d 'Noto Sans CJK SC'
reg_add "$replacements" /v SimSun /t REG_SZ /d 'Noto Sans CJK SC'
# The registry reaches its files when the server ends.
timeout "$CALL_LIMIT" wineserver -w || true
stop
trap - EXIT
awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "wine-prefix.sh: made in %.1f s\n", b - a }' >&2
echo "$WINEPREFIX"
