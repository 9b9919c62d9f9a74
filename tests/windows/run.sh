#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The command line of the Windows build, kovra.exe, under Wine, beside the
# Linux kovra on the same inputs: the same standard output, exit status and
# files (a folder and files with Chinese names among them), history.db and
# config.ini in the current folder; and what only the Windows build says
# (a picture that decodes is refused for want of a barcode reader, no
# window without a display); https:// endpoints: tests/windows/https.sh, and through nginx:
# tests/windows/https-nginx.sh. Pictures made at test time are
# decoded by both programs' readers to the same grey pixels (picture-grey,
# tests/windows/CMakeLists.txt), and a broken or too large one is refused
# by both alike.
# config.ini is written by one build and read by the other: the Linux
# build's settings are UTF-8 INI text, the Windows build's the system's
# profile calls (a new file in UTF-16LE); the command line only reads it,
# so a settings tool of each build (tests/windows/SettingsTool.cpp, the
# same settings code) writes it.
# Usage: tests/windows/run.sh
#   cross-builds kovra.exe (scripts/windows.sh), makes a fresh Wine prefix
#   in a temporary folder (scripts/wine-prefix.sh), starts two kovra-server
#   processes on free loopback ports (one for each program, so that both
#   spend from the same credits), runs the cases and prints
#   "N passed, N failed"; exits 1 when any failed.
# Environment: LINUX_BUILD (default build/ in the checkout: app/kovra,
# server/kovra-server, tests/windows/kovra-settings-tool,
# tests/windows/picture-grey and tests/client/kovra-test-tls-server, built by
# scripts/test.sh, which also installs the nginx the HTTPS cases put in front
# of kovra-server), BUILD_DIR (the Windows
# build, default build-windows/), JOBS (default 2), KOVRA_WINE_KEEP=1 keeps
# the temporary folder (the prefix stopped) and prints its path.
set -Euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/windows/session.sh
. "$here/tests/windows/session.sh"
LINUX_BUILD=${LINUX_BUILD:-$here/build}
WINDOWS_BUILD=${BUILD_DIR:-$here/build-windows}
LINUX_KOVRA=$LINUX_BUILD/app/kovra
SERVER=$LINUX_BUILD/server/kovra-server
LINUX_SETTINGS=$LINUX_BUILD/tests/windows/kovra-settings-tool
LINUX_GREY=$LINUX_BUILD/tests/windows/picture-grey
# Every wait bounded: a run of either program, the server's start.
RUN_LIMIT=${KOVRA_WINE_RUN_LIMIT:-120}
START_LIMIT=30

say() { echo "windows tests: $*" >&2; }
[ -x "$LINUX_KOVRA" ] && [ -x "$SERVER" ] && [ -x "$LINUX_SETTINGS" ] && [ -x "$LINUX_GREY" ] || {
  say "no $LINUX_KOVRA, $SERVER, $LINUX_SETTINGS or $LINUX_GREY (build the Linux tree first: scripts/test.sh)"
  exit 2
}

begin=$EPOCHREALTIME
start=$EPOCHREALTIME
JOBS=${JOBS:-2} BUILD_DIR=$WINDOWS_BUILD "$here/scripts/windows.sh" kovra kovra-settings-tool \
  picture-grey kovra-abort-check || {
  say "the Windows build failed"
  exit 1
}
EXE=$WINDOWS_BUILD/kovra.exe
SETTINGS_EXE=$WINDOWS_BUILD/tests/windows/kovra-settings-tool.exe
GREY_EXE=$WINDOWS_BUILD/tests/windows/picture-grey.exe
say "build: $(elapsed "$start")"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kovra-wine-XXXXXX")
cleanup() { end_session "$tmp"; }
trap cleanup EXIT

start=$EPOCHREALTIME
new_prefix "$tmp/prefix" || exit 1
# The times of the history are local on both sides.
export TZ=UTC
say "prefix: $(elapsed "$start")"

start_server "$tmp/server-linux" || exit 1
linux_port=$server_port
start_server "$tmp/server-wine" || exit 1
wine_port=$server_port

# Each program works in a folder of its own, with the same inputs: a
# batch list and a key file (Chinese names), a picture.
for side in linux wine; do
  mkdir -p "$tmp/$side/结果"
  printf '353325060000001\n# a comment\n353258072468025,shop\n123\nF17QH2XYG5MQ\n013327001234569\n' \
    >"$tmp/$side/编号.txt"
  printf 'KOVRA-DEMO-KEY\n' >"$tmp/$side/密钥.txt"
  chmod 600 "$tmp/$side/密钥.txt"
  cp "$here/fuzz/corpus-picture/code128.png" "$tmp/$side/标签.png"
  mkdir "$tmp/$side/图片"
  python3 "$here/tests/windows/pictures.py" "$tmp/$side/图片" "$here/fuzz/corpus-picture/code128.jpg" ||
    exit 1
  cp "$here/fuzz/corpus-picture/"* "$tmp/$side/图片/"
done

# run SIDE NAME [args...]: the program of SIDE in SIDE's folder, standard
# input from $STDIN (default none); leaves NAME.out, NAME.err, NAME.rc.
run() {
  local side=$1 name=$2 dir=$tmp/$1
  shift 2
  local endpoint_port=$linux_port
  [ "$side" = wine ] && endpoint_port=$wine_port
  local args=() a
  for a in "$@"; do args+=("${a//@PORT@/$endpoint_port}"); done
  local program=("$LINUX_KOVRA")
  [ "$side" = wine ] && program=(wine "$EXE")
  (cd "$dir" && timeout -k 5 "$RUN_LIMIT" "${program[@]}" "${args[@]}" \
    <"${STDIN:-/dev/null}" >"$dir/$name.out" 2>"$dir/$name.err")
  echo $? >"$dir/$name.rc"
}

# Times of the history differ between the two runs.
strip_times() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9]{2}:[0-9]{2}:[0-9]{2}Z?/TIME/g' "$1"; }

# same NAME WANTED_RC [--stderr] [--times] [--file F]... -- args: both
# programs run with the arguments; their exit status (WANTED_RC),
# standard output, the files named (and standard error with --stderr)
# must be the same.
same() {
  local name=$1 want=$2 compare_err=0 times=0 files=() why=""
  shift 2
  while [ "$1" != -- ]; do
    case $1 in
      --stderr) compare_err=1 ;;
      --times) times=1 ;;
      --file)
        files+=("$2")
        shift
        ;;
    esac
    shift
  done
  shift
  run linux "$name" "$@"
  run wine "$name" "$@"
  local l=$tmp/linux w=$tmp/wine f
  local lrc wrc
  lrc=$(cat "$l/$name.rc")
  wrc=$(cat "$w/$name.rc")
  [ "$lrc" = "$want" ] || why+=" Linux exit $lrc (wanted $want: $(head -c 300 "$l/$name.err"))"
  [ "$wrc" = "$want" ] || why+=" Windows exit $wrc (wanted $want: $(head -c 300 "$w/$name.err"))"
  for f in "$name.out" "${files[@]}"; do
    if [ ! -f "$w/$f" ]; then
      why+=" Windows made no $f"
    elif [ "$times" -eq 1 ]; then
      cmp -s <(strip_times "$l/$f") <(strip_times "$w/$f") || why+=" $f differs"
    else
      cmp -s "$l/$f" "$w/$f" || why+=" $f differs"
    fi
  done
  if [ "$compare_err" -eq 1 ]; then
    cmp -s "$l/$name.err" "$w/$name.err" ||
      why+=" standard error differs: Linux \"$(head -c 200 "$l/$name.err")\", Windows \"$(head -c 200 "$w/$name.err")\""
  fi
  if [ -z "$why" ]; then pass "$name"; else fail "$name" "$why"; fi
}

# windows_only NAME WANTED_RC PATTERN -- args: kovra.exe alone; its
# standard error must hold PATTERN (grep -E).
windows_only() {
  local name=$1 want=$2 pattern=$3 why=""
  shift 4
  run wine "$name" "$@"
  local w=$tmp/wine rc
  rc=$(cat "$w/$name.rc")
  [ "$rc" = "$want" ] || why+=" exit $rc (wanted $want)"
  grep -qE "$pattern" "$w/$name.err" || why+=" standard error \"$(head -c 300 "$w/$name.err")\""
  if [ -z "$why" ]; then pass "$name"; else fail "$name" "$why"; fi
}

start=$EPOCHREALTIME
E=http://127.0.0.1:@PORT@/info.asmx
same version 0 -- --version
same query-free 0 --stderr -- --query 353325060000001 --endpoint "$E"
# The answer is kept in ./history.db (history-text reads it back).
if [ -f "$tmp/wine/history.db" ]; then pass history-db-here; else fail history-db-here "no history.db"; fi
# Reading the settings of a folder without config.ini makes none.
if [ -e "$tmp/wine/config.ini" ]; then fail no-config-ini-made "config.ini made"; else pass no-config-ini-made; fi
same query-key-file 0 -- --query F17QH2XYG5MQ --key-file 密钥.txt --endpoint "$E"
# Paid lookups one at a time, so that both spend their credits in the same order.
same batch-csv-key 1 --stderr --file 结果/结果.csv -- \
  --batch 编号.txt --key-file 密钥.txt --output 结果/结果.csv --endpoint "$E"
same batch-json 1 --stderr --file 结果/结果.jsonl -- \
  --batch 编号.txt --format json --jobs 3 --output 结果/结果.jsonl --endpoint "$E"
STDIN=$tmp/linux/编号.txt same batch-stdin 1 --stderr -- --batch - --endpoint "$E"
same history-text 0 --times -- --history 353325060000001
same history-json 0 --times -- --history F17QH2XYG5MQ --format json
same history-none 1 --stderr -- --history 353258072468999
same refused-identifier 3 --stderr -- --query 123 --endpoint "$E"
same usage-error 2 --stderr -- --frobnicate
same format-needs-batch 2 --stderr -- --query 353325060000001 --format json
same service-failed 1 --stderr -- --query 353325060000001 --endpoint http://127.0.0.1:@PORT@/nowhere.asmx
# config.ini in the current folder: its endpoint is used, as on Linux.
for side in linux wine; do
  port=$linux_port
  [ "$side" = wine ] && port=$wine_port
  printf '[Info]\r\nendpoint=http://127.0.0.1:%s/info.asmx\r\n' "$port" >"$tmp/$side/config.ini"
done
same config-ini-endpoint 0 -- --query 013327001234568
rm -f "$tmp/linux/config.ini" "$tmp/wine/config.ini"

# settings BUILD DIR COMMAND [TEXT]: the settings tool of BUILD (linux or
# wine) in the folder DIR, TEXT on its standard input; prints what the tool
# prints and returns its exit status.
settings() {
  local program=("$LINUX_SETTINGS")
  [ "$1" = wine ] && program=(wine "$SETTINGS_EXE")
  (cd "$2" && printf '%s' "${4-}" | timeout -k 5 "$RUN_LIMIT" "${program[@]}" "$3" 2>"$2/settings.err")
}
# Whether the file starts with the UTF-16LE byte-order mark.
utf16le() { [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' \n')" = fffe ]; }

# The settings as the Windows build keeps them, each case in a new folder:
# config.ini holding CONTENT (- none, / a folder), read-only with MODE ro;
# the Windows tool runs COMMAND with TEXT and must exit WANT_RC without a
# word; then both builds read READ (key or endpoint) as WANTED, and the file
# is: none (not there), kept (unchanged), utf16 (UTF-16LE with its
# byte-order mark), lines (still in its own encoding, with every line of
# CONTENT but the stored entry's and the blank ones, CR LF or not: the
# layout is the system's), a folder still.
long=http://a.example/$(printf '%01483d' 0)  # 1500 characters, read as 1001
SETTINGS_CASES=(
  "reading-makes-no-file|-|rw|key||0|key||none"
  "twenty-characters-read-as-fourteen|[Info]\r\nkey=ABCDEFGHIJKLMNOPQRST\r\n|rw|key||0|key|ABCDEFGHIJKLMN|kept"
  "new-file-in-utf16|-|rw|store-key|K3y-钥|0|key|K3y-钥|utf16"
  "surrogate-pair-not-split|-|rw|store-key|ABCDEFGHIJKLM😀|0|key|ABCDEFGHIJKLM|utf16"
  "empty-endpoint-makes-no-file|-|rw|store-endpoint||0|endpoint||none"
  "empty-endpoint-removes-the-entry|[Info]\r\nkey=OLD\r\nendpoint=http://a.example/\r\n|rw|store-endpoint||0|endpoint||lines"
  "long-value-read-whole|-|rw|store-endpoint|$long|0|endpoint|${long:0:1001}|utf16"
  "other-sections-kept|[Other]\r\nx=1\r\n; note\r\n\r\n[Info]\r\nendpoint=http://a.example/\r\nkey=OLD\r\n[Last]\r\ny=2\r\n|rw|store-key|NEW|0|key|NEW|lines"
  "read-only-key-store-silent|[Info]\r\nkey=OLD\r\n|ro|store-key|NEW|0|key|OLD|kept"
  "read-only-endpoint-store-fails|[Info]\r\nkey=OLD\r\n|ro|store-endpoint|http://a.example/|1|key|OLD|kept"
  "folder-key-store-silent|/|rw|store-key|NEW|0|key||folder"
)
for row in "${SETTINGS_CASES[@]}"; do
  IFS='|' read -r name content mode command text want_rc read wanted want_file <<<"$row"
  dir=$(mktemp -d "$tmp/settings-XXXXXX")
  file=$dir/config.ini
  case $content in
    -) ;;
    /) mkdir "$file" ;;
    *) printf "$content" >"$file" ;;
  esac
  [ "$mode" = ro ] && chmod 444 "$file"
  [ -f "$file" ] && cp "$file" "$dir/before"
  why=""
  out=$(settings wine "$dir" "$command" "$text")
  rc=$?
  [ "$rc" = "$want_rc" ] || why+=" exit $rc (wanted $want_rc)"
  [ -s "$dir/settings.err" ] && why+=" said \"$(head -c 200 "$dir/settings.err")\""
  for build in wine linux; do
    out=$(settings "$build" "$dir" "$read")
    [ "$out" = "$wanted" ] || why+=" $build read \"${out:0:60}\" (${#out} characters; wanted \"${wanted:0:60}\", ${#wanted})"
  done
  case $want_file in
    none) [ ! -e "$file" ] || why+=" config.ini made" ;;
    kept) cmp -s "$dir/before" "$file" || why+=" config.ini changed" ;;
    utf16) utf16le "$file" || why+=" config.ini starts $(head -c 8 "$file" | od -An -tx1)" ;;
    folder) [ -d "$file" ] || why+=" the folder config.ini went" ;;
    lines)
      utf16le "$file" && why+=" config.ini turned UTF-16LE"
      while IFS= read -r line; do
        line=${line%$'\r'}
        [[ -z "$line" || "$line" == "${command#store-}="* ]] && continue
        tr -d '\r' <"$file" | grep -qxF -- "$line" || why+=" lost \"$line\""
      done < <(printf "$content")
      ;;
  esac
  if [ -z "$why" ]; then pass "settings-$name"; else fail "settings-$name" "$why"; fi
done

# config.ini written by one build is read by both programs: the address
# and the key (a paid lookup) come from it. The Windows build's is
# UTF-16LE, the Linux build's UTF-8.
PAID="剩余查询次数"  # the credits left, in a paid answer only
for writer in linux wine; do
  why=""
  for side in linux wine; do
    port=$linux_port
    [ "$side" = wine ] && port=$wine_port
    settings "$writer" "$tmp/$side" store-endpoint "http://127.0.0.1:$port/info.asmx" >/dev/null ||
      why+=" $writer could not store the address in the $side folder"
    settings "$writer" "$tmp/$side" store-key KOVRA-DEMO-KEY >/dev/null
    if [ "$writer" = wine ]; then
      utf16le "$tmp/$side/config.ini" || why+=" $side/config.ini is not UTF-16LE"
    else
      utf16le "$tmp/$side/config.ini" && why+=" $side/config.ini is UTF-16LE"
    fi
  done
  if [ -z "$why" ]; then pass "config-ini-by-$writer-written"; else fail "config-ini-by-$writer-written" "$why"; fi
  identifier=012542003141592
  [ "$writer" = wine ] && identifier=DNPKG1ABDTTN
  same "config-ini-by-$writer" 0 --stderr -- --query "$identifier"
  grep -q "$PAID" "$tmp/wine/config-ini-by-$writer.out" ||
    fail "config-ini-by-$writer-key" "no paid answer: $(head -c 300 "$tmp/wine/config-ini-by-$writer.out")"
  rm -f "$tmp/linux/config.ini" "$tmp/wine/config.ini"
done
# A stored key of 20 characters is used as its first 14: the demo key.
for side in linux wine; do
  port=$linux_port
  [ "$side" = wine ] && port=$wine_port
  printf '[Info]\r\nkey=KOVRA-DEMO-KEY123456\r\nendpoint=http://127.0.0.1:%s/info.asmx\r\n' "$port" \
    >"$tmp/$side/config.ini"
done
same config-ini-key-cut 0 --stderr -- --query H6WQ3K9MLD
grep -q "$PAID" "$tmp/wine/config-ini-key-cut.out" ||
  fail config-ini-key-cut-paid "no paid answer: $(head -c 300 "$tmp/wine/config-ini-key-cut.out")"
rm -f "$tmp/linux/config.ini" "$tmp/wine/config.ini"
windows_only picture-scan 2 'reads no barcodes' -- --scan 标签.png
windows_only picture-batch 2 'is a picture, and this build of kovra reads no barcodes' -- \
  --batch 标签.png --endpoint "$E"
# Pictures (tests/windows/pictures.py, the barcodes of the fuzzer's
# corpus): the same grey pixels from both readers, photos stood as taken
# (EXIF's orientation), the TIFFs (no reader of Qt's here) the pixels they
# were made of; broken and too large pictures refused alike; one that
# decodes, refused for want of a barcode reader.
mapfile -t shared < <(cd "$tmp/wine/图片" && ls | grep -v -e '\.tif$' -e '\.txt$')
(cd "$tmp/linux/图片" &&
  timeout -k 5 "$RUN_LIMIT" "$LINUX_GREY" "${shared[@]}" >"$tmp/linux/grey.out" 2>/dev/null)
grey_wine() {
  (cd "$tmp/wine/图片" && timeout -k 5 "$RUN_LIMIT" wine "$GREY_EXE" "$@" 2>/dev/null | tr -d '\r')
}
grey_wine "${shared[@]}" >"$tmp/wine/grey.out"
if [ -s "$tmp/linux/grey.out" ] && cmp -s "$tmp/linux/grey.out" "$tmp/wine/grey.out"; then
  pass picture-pixels
else
  fail picture-pixels "$(diff "$tmp/linux/grey.out" "$tmp/wine/grey.out" | head -20)"
fi
mapfile -t tiffs < <(cut -d: -f1 "$tmp/wine/图片/tiff-grey.txt")
grey_wine "${tiffs[@]}" >"$tmp/wine/grey-tiff.out"
if cmp -s "$tmp/wine/图片/tiff-grey.txt" "$tmp/wine/grey-tiff.out"; then
  pass picture-pixels-tiff
else
  fail picture-pixels-tiff "$(diff "$tmp/wine/图片/tiff-grey.txt" "$tmp/wine/grey-tiff.out")"
fi
for picture in wide.png high.bmp huge.png cut.png spoilt.png signature.png empty.png; do
  same "picture-refused-$picture" 2 --stderr -- --scan "图片/$picture"
done
same picture-batch-broken 2 --stderr -- --batch 图片/cut.png --endpoint "$E"
same picture-batch-too-large 2 --stderr -- --batch 图片/huge.png --endpoint "$E"
for picture in white.png noise.png white.bmp white.tif noise.tif code128.jpg datamatrix.gif qr.bmp; do
  windows_only "picture-decoded-$picture" 2 "^kovra: refused picture: 图片/$picture: .*reads no barcodes" \
    -- --scan "图片/$picture"
done
windows_only picture-tiff-too-large 2 'wide.tif is larger than 8000 x 8000 pixels' -- --scan 图片/wide.tif
windows_only picture-batch-tiff 2 'is a picture, and this build of kovra reads no barcodes' -- \
  --batch 图片/noise.tif --endpoint "$E"
# With no arguments the window runs; without a display it cannot open,
# and the program says so and ends instead of waiting.
saved_display=${DISPLAY-}
unset DISPLAY
windows_only no-display 2 'a dialog could not be opened \(system error 1400\)' --
if [ -n "$saved_display" ]; then export DISPLAY=$saved_display; fi
# https:// endpoints, against servers of their own.
. "$here/tests/windows/https.sh"
# The same through nginx in front of kovra-server, as README sets it up.
. "$here/tests/windows/https-nginx.sh"
say "cases: $(elapsed "$start")"
say "in all: $(elapsed "$begin")"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
