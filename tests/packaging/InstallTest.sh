#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed program: cmake --install into a temporary DESTDIR, then one
# check of what was installed.
#   InstallTest.sh CHECK BUILD_DIR PREFIX BINDIR LIBEXECDIR DATADIR MANDIR UNITDIR APP_ID VERSION ENGINEDIR
# CHECK is layout, validators, launcher, server-version or engine.
set -euo pipefail

check=$1 build=$2 prefix=$3 bindir=$4 libexecdir=$5 datadir=$6 mandir=$7 unitdir=$8
app_id=$9 version=${10} enginedir=${11}

work=$(mktemp -d "${TMPDIR:-/tmp}/kovra-install-test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
dest=$work/dest
DESTDIR=$dest cmake --install "$build" >"$work/install.log" || {
  cat "$work/install.log"
  exit 1
}
root=$dest$prefix
# Relative directories are below the prefix; an absolute one stands alone.
below_prefix() { case $1 in /*) echo "$dest$1" ;; *) echo "$root/$1" ;; esac; }
bin=$(below_prefix "$bindir")
libexec=$(below_prefix "$libexecdir")
data=$(below_prefix "$datadir")
man=$(below_prefix "$mandir")
units=$(below_prefix "$unitdir")
engine=$(below_prefix "$enginedir")/kovra-engine.so
launcher=$libexec/kovra/kovra-launcher

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  [ "$failures" -eq 0 ] || {
    echo "$failures failure(s)" >&2
    exit 1
  }
  echo "ok: $check"
}

mode_of() { stat -c %a "$1"; }

check_layout() {
  # Exactly these files, with these modes: nothing missing, nothing extra.
  local expected=(
    "755 $bin/kovra"
    "755 $bin/kovra-server"
    "755 $launcher"
    "644 $engine"
    "644 $data/applications/$app_id.desktop"
    "644 $data/metainfo/$app_id.metainfo.xml"
    "644 $data/icons/hicolor/scalable/apps/$app_id.svg"
    "644 $man/man1/kovra.1.gz"
    "644 $man/man1/kovra-server.1.gz"
    "644 $units/kovra-server.service"
    "644 $units/kovra-server@.service"
  )
  local size package
  for size in 16 32 48 64 128 256; do
    expected+=("644 $data/icons/hicolor/${size}x$size/apps/$app_id.png")
  done
  for package in kovra kovra-server; do
    expected+=("644 $root/share/doc/$package/copyright" "644 $root/share/doc/$package/changelog.Debian.gz")
  done
  expected+=("644 $root/share/lintian/overrides/kovra")
  local entry
  for entry in "${expected[@]}"; do
    local want=${entry%% *} file=${entry#* }
    if [ ! -f "$file" ]; then
      fail "missing ${file#"$dest"}"
    elif [ "$(mode_of "$file")" != "$want" ]; then
      fail "${file#"$dest"} has mode $(mode_of "$file"), not $want"
    fi
  done
  local installed listed
  installed=$(cd "$dest" && find . -type f -o -type l | sed 's|^\.||' | sort)
  listed=$(for entry in "${expected[@]}"; do echo "${entry#* }"; done | sed "s|^$dest||" | sort)
  if [ "$installed" != "$listed" ]; then
    fail "installed files differ from the expected ones:"
    diff <(echo "$listed") <(echo "$installed") >&2 || true
  fi

  # Each bitmap icon is rendered at its directory's size.
  for size in 16 32 48 64 128 256; do
    local png=$data/icons/hicolor/${size}x$size/apps/$app_id.png
    [ -f "$png" ] || continue
    file -b "$png" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" ||
      fail "$png is not a ${size}x$size RGBA PNG: $(file -b "$png")"
  done

  # Manual pages: gzip without a name or time stamp, and formatted by man
  # without a warning.
  local page
  for page in kovra kovra-server; do
    local gz=$man/man1/$page.1.gz
    [ -f "$gz" ] || continue
    gzip -t "$gz" || fail "$gz is not a valid gzip file"
    # Header bytes 3 to 7: flags (no file name) and time stamp, all zero.
    [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' ')" = 0000000000 ] ||
      fail "$gz keeps a file name or time stamp"
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$gz" 2>/dev/null | grep -q -- "--version" ||
      fail "man $page does not describe --version"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
      LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$gz" 2>/dev/null | grep -q "^$section" ||
        fail "man $page has no $section section"
    done
  done

  # The desktop entry starts the installed launcher and names the icon.
  local desktop=$data/applications/$app_id.desktop
  if [ -f "$desktop" ]; then
    local exec_line
    exec_line=$(sed -n 's/^Exec=//p' "$desktop")
    [ "$exec_line" = "${launcher#"$dest"}" ] || fail "Exec=$exec_line is not the launcher ${launcher#"$dest"}"
    grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry does not name the icon $app_id"
  fi
  # The units start the installed server.
  local unit
  for unit in kovra-server.service kovra-server@.service; do
    [ -f "$units/$unit" ] || continue
    grep -q "^ExecStart=${bin#"$dest"}/kovra-server " "$units/$unit" ||
      fail "$unit: ExecStart does not start ${bin#"$dest"}/kovra-server"
  done
}

check_validators() {
  local out
  # desktop-file-validate: not even a hint.
  if ! out=$(desktop-file-validate "$data/applications/$app_id.desktop" 2>&1) || [ -n "$out" ]; then
    fail "desktop-file-validate: $out"
  fi
  # appstreamcli: no warning or error (infos about the example domain's
  # unknown top-level domain and the http home page are acceptable).
  if ! out=$(appstreamcli validate --no-net --no-color "$data/metainfo/$app_id.metainfo.xml" 2>&1); then
    fail "appstreamcli validate: $out"
  elif grep -qE '^[WE]:' <<<"$out"; then
    fail "appstreamcli validate: $out"
  fi
  grep -q "<release version=\"$version\"" "$data/metainfo/$app_id.metainfo.xml" ||
    fail "the metainfo has no release $version"

  # systemd-analyze: the units as installed, in a root that also holds the
  # system's own units (their default dependencies) and the installed
  # server (the template is checked as its instance "i").
  mkdir -p "$dest/lib/systemd"
  cp -r /lib/systemd/system "$dest/lib/systemd/"
  local unit
  for unit in "$units/kovra-server.service" "$units/kovra-server@.service"; do
    if ! out=$(systemd-analyze verify --man=no --root="$dest" "$unit" 2>&1) || [ -n "$out" ]; then
      fail "systemd-analyze verify ${unit##*/}: $out"
    fi
    # Exposure at most 3.0 (the threshold counts tenths).
    if ! out=$(systemd-analyze security --offline=yes --root="$dest" --threshold=30 "$unit" 2>&1); then
      fail "systemd-analyze security ${unit##*/}: $(tail -n 1 <<<"$out")"
    fi
    grep 'Overall exposure level' <<<"$out" || true
  done
}

check_launcher() {
  # A stand-in program that reports where and with what it was started.
  cat >"$bin/kovra" <<'EOF'
#!/bin/sh
pwd > "$KOVRA_TEST_REPORT"
for arg in "$@"; do printf '[%s]' "$arg"; done >> "$KOVRA_TEST_REPORT"
EOF
  chmod 755 "$bin/kovra"
  local report=$work/report
  local home=$work/home
  mkdir -p "$home" "$work/elsewhere"

  # case: XDG_CONFIG_HOME value | expected working directory
  local cases=(
    "$work/config|$work/config/kovra"
    "|$home/.config/kovra"
    "unset|$home/.config/kovra"
    "relative/config|$home/.config/kovra"
  )
  local c
  for c in "${cases[@]}"; do
    local xdg=${c%%|*} want=${c#*|}
    rm -f "$report"
    rm -rf "$home/.config" "$work/config"
    if [ "$xdg" = unset ]; then
      (cd "$work/elsewhere" && env -u XDG_CONFIG_HOME HOME="$home" KOVRA_TEST_REPORT="$report" \
        "$launcher" "two words" --opt) 2>"$work/stderr" || fail "launcher failed for XDG_CONFIG_HOME unset"
    else
      (cd "$work/elsewhere" && env XDG_CONFIG_HOME="$xdg" HOME="$home" KOVRA_TEST_REPORT="$report" \
        "$launcher" "two words" --opt) 2>"$work/stderr" || fail "launcher failed for XDG_CONFIG_HOME='$xdg'"
    fi
    if [ ! -f "$report" ]; then
      fail "XDG_CONFIG_HOME='$xdg': the program was not started"
      continue
    fi
    [ "$(sed -n 1p "$report")" = "$want" ] ||
      fail "XDG_CONFIG_HOME='$xdg': working directory $(sed -n 1p "$report"), not $want"
    [ "$(sed -n 2p "$report")" = "[two words][--opt]" ] ||
      fail "XDG_CONFIG_HOME='$xdg': arguments arrived as $(sed -n 2p "$report")"
    { [ -d "$want" ] && [ "$(mode_of "$want")" = 700 ]; } ||
      fail "XDG_CONFIG_HOME='$xdg': $want is not a folder of mode 700"
    [ ! -s "$work/stderr" ] || fail "XDG_CONFIG_HOME='$xdg': the launcher said: $(cat "$work/stderr")"
  done

  # A folder that exists already keeps its contents and its mode.
  mkdir -p "$work/config/kovra"
  chmod 750 "$work/config/kovra"
  echo "[Info]" >"$work/config/kovra/config.ini"
  rm -f "$report"
  XDG_CONFIG_HOME=$work/config KOVRA_TEST_REPORT=$report "$launcher" || fail "launcher failed on an existing folder"
  [ "$(sed -n 1p "$report" 2>/dev/null)" = "$work/config/kovra" ] || fail "existing folder: not started there"
  [ "$(cat "$work/config/kovra/config.ini")" = "[Info]" ] || fail "existing folder: config.ini changed"
  [ "$(mode_of "$work/config/kovra")" = 750 ] || fail "existing folder: mode changed"

  # Started by a relative path it still finds the program.
  rm -f "$report"
  (cd "$libexec" && XDG_CONFIG_HOME=$work/config KOVRA_TEST_REPORT=$report ./kovra/kovra-launcher) ||
    fail "launcher failed when started by a relative path"
  [ "$(sed -n 1p "$report" 2>/dev/null)" = "$work/config/kovra" ] || fail "relative start: wrong working directory"

  # A configuration folder that cannot be made: the program still starts,
  # in the current directory, and the launcher says why.
  rm -f "$report"
  (cd "$work/elsewhere" && XDG_CONFIG_HOME=/proc/kovra-cannot-exist KOVRA_TEST_REPORT=$report "$launcher") \
    2>"$work/stderr" || fail "launcher failed when the folder cannot be made"
  [ "$(sed -n 1p "$report" 2>/dev/null)" = "$work/elsewhere" ] ||
    fail "unusable folder: the program did not start in the current directory"
  grep -q "cannot use /proc/kovra-cannot-exist/kovra" "$work/stderr" ||
    fail "unusable folder: no message ($(cat "$work/stderr"))"
}

check_server_version() {
  # Answers without a display, a database or a network.
  local out
  (cd "$work" && out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/kovra-server" --version) &&
    [ "$out" = "kovra-server $version" ]) || fail "kovra-server --version did not answer 'kovra-server $version'"
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY "$bin/kovra-server" --help | grep -q -- "--version") ||
    fail "kovra-server --help does not list --version"
  [ ! -e "$work/kovra-server.db" ] || fail "--version or --help created a database"
}

check_engine() {
  # The program itself needs none of the engine's libraries; the engine
  # does (so the package's dependencies still come from it).
  local out status needed lib
  needed=$(readelf -d "$bin/kovra" | grep NEEDED) || fail "readelf -d kovra failed"
  for lib in libssl libcrypto libsqlite3 libgsoap libZXing; do
    ! grep -q "\[$lib" <<<"$needed" || fail "kovra needs $lib itself: $(grep "\[$lib" <<<"$needed")"
    readelf -d "$engine" | grep NEEDED | grep -q "\[$lib" || fail "kovra-engine.so does not need $lib"
  done
  # The command line loads the installed engine: --version, and a lookup
  # that reaches the runtime (a closed loopback port: the service fails).
  out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY "$bin/kovra" --version) &&
    [ "$out" = "kovra $version" ] || fail "kovra --version did not answer 'kovra $version' ($out)"
  status=0
  out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY "$bin/kovra" --endpoint http://127.0.0.1:1/ \
    --query C02XK0AAJG5H 2>&1) || status=$?
  [ "$status" -eq 1 ] && grep -q "service unreachable" <<<"$out" ||
    fail "kovra --query to a closed port: status $status, not 1 with 'service unreachable' ($out)"
  # Without its engine the program says so and ends with status 1.
  rm -f -- "$engine"
  status=0
  out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY "$bin/kovra" --version 2>&1) || status=$?
  [ "$status" -eq 1 ] && grep -q "^kovra: cannot load the lookup engine: .*kovra-engine.so" <<<"$out" ||
    fail "kovra without its engine: status $status, not 1 with a message ($out)"
}

case $check in
  layout) check_layout ;;
  validators) check_validators ;;
  launcher) check_launcher ;;
  server-version) check_server_version ;;
  engine) check_engine ;;
  *)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
finish
