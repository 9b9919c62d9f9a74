#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds Kovra for Windows with Debian's mingw-w64 compilers.
# Usage: scripts/windows.sh [--no-build] [target ...]
#   1. installs the cross compilers, Wine and the rest (scripts/deps.sh
#      --windows);
#   2. builds, once, what Debian has no mingw package for: the gSOAP runtime
#      (static libgsoap++.a from the source package gsoap, the version of the
#      installed libgsoap-dev, whose soapcpp2 generates the code) and SQLite
#      (static libsqlite3.a from the source package sqlite3, the version of
#      the installed libsqlite3-dev), into a prefix (include/, lib/) in a
#      cache outside the checkout, one folder per set of versions;
#   3. configures build-windows/ with cmake/mingw-w64-x86_64.cmake and builds
#      the targets named (by default the ones that build for Windows today).
# --no-build stops after step 2 and prints the prefix.
# Environment: KOVRA_WINDOWS_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/kovra-windows), BUILD_DIR (default
# build-windows/ in the checkout), JOBS (default 2).
# Sources come through apt-get source: where apt has no deb-src entry, one
# is added for the same archives and suites as the machine's deb entries.
# Prints what each step took on stderr.
set -Eeuo pipefail
trap 'echo "windows.sh: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
here=$(cd "$(dirname "$0")/.." && pwd)
TRIPLET=x86_64-w64-mingw32
CC=$TRIPLET-gcc-posix
CXX=$TRIPLET-g++-posix
AR=$TRIPLET-ar
RANLIB=$TRIPLET-ranlib
JOBS=${JOBS:-2}
BUILD=${BUILD_DIR:-$here/build-windows}
CACHE=${KOVRA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kovra-windows}
# Raised whenever the way the prefix is built changes, so that an old
# prefix is not taken for a new one.
RECIPE=1
# What builds for Windows today: every library of support/, client/ and
# lookup/ that needs neither zxing-cpp nor Qt, the Win32 layer (platform)
# and kovra.exe, the dialogs and the command line (the barcode reader
# waits for its own work).
DEFAULT_TARGETS=(support platform_os platform_base platform kovra_settings kovra_soap
  kovra_call_abort kovra_endpoint_check kovra_client kovra_lookup_base kovra_lookup kovra)

build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${DEFAULT_TARGETS[@]}")

say() { echo "windows.sh: $*" >&2; }
die() {
  say "$*"
  exit 1
}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
step_start=0
step() {
  step_name=$1
  step_start=$EPOCHREALTIME
}
step_end() {
  say "$(awk -v a="$step_start" -v b="$EPOCHREALTIME" -v n="$step_name" \
    'BEGIN { printf "%s: %.1f s", n, b - a }')"
}

step "packages"
"$here/scripts/deps.sh" --windows
step_end

installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || die "$1 is not installed (scripts/deps.sh)"
}
gsoap_version=$(installed_version libgsoap-dev)
# soapcpp2 writes code for the runtime of its own version.
[ "$(installed_version gsoap)" = "$gsoap_version" ] ||
  die "soapcpp2 (gsoap $(installed_version gsoap)) and libgsoap-dev ($gsoap_version) differ"
sqlite_version=$(installed_version libsqlite3-dev)
mingw_version=$(installed_version g++-mingw-w64-x86-64-posix)
# An epoch's colon is no good in a path.
key="gsoap-${gsoap_version//:/_}_sqlite3-${sqlite_version//:/_}_mingw-${mingw_version//:/_}_r$RECIPE"
PREFIX=$CACHE/$key

# Whether apt knows the source package in this version.
has_source() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | grep -qx "Version: $2"
}
# Any deb-src entry, one-line or deb822, enabled or not.
has_deb_src() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -qsiE '^Types:.*[[:space:]]deb-src([[:space:]]|$)|^Types:[[:space:]]*deb-src' \
      /etc/apt/sources.list.d/*.sources
}
# deb-src entries for the archives and suites the machine installs from:
# every enabled deb822 stanza and every one-line entry of type deb, again
# as deb-src.
add_deb_src() {
  local sources=/etc/apt/sources.list.d/kovra-deb-src.sources
  local lines=/etc/apt/sources.list.d/kovra-deb-src.list
  local s l
  s=$(for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (n && deb && !off) { print "Types: deb-src"; for (i = 1; i <= n; i++) print body[i]; print "" }
        n = 0; deb = 0; off = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1; next }
      tolower($1) == "enabled:" && tolower($2) == "no" { off = 1 }
      { body[++n] = $0 }
      END { flush() }' "$f"
  done)
  l=$(for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$f" ]; then sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"; fi
  done)
  [ -n "$s$l" ] || die "no deb entry in apt's sources to derive a deb-src entry from"
  if [ -n "$s" ]; then
    say "apt has no deb-src entry; adding $sources (the archives and suites of the deb entries) for apt-get source"
    printf '%s\n' "$s" | $SUDO tee "$sources" >/dev/null
    # Only the new lists: the others are as fresh as they were.
    $SUDO apt-get update -qq -o DPkg::Lock::Timeout=600 -o Dir::Etc::sourcelist="$sources" \
      -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0
  fi
  if [ -n "$l" ]; then
    say "apt has no deb-src entry; adding $lines (the archives and suites of the deb entries) for apt-get source"
    printf '%s\n' "$l" | $SUDO tee "$lines" >/dev/null
    $SUDO apt-get update -qq -o DPkg::Lock::Timeout=600 -o Dir::Etc::sourcelist="$lines" \
      -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0
  fi
}
need_sources() {
  has_source gsoap "$gsoap_version" && has_source sqlite3 "$sqlite_version" && return
  if has_deb_src; then
    $SUDO apt-get update -qq -o DPkg::Lock::Timeout=600
  else
    add_deb_src
  fi
  has_source gsoap "$gsoap_version" ||
    die "apt offers no source of gsoap $gsoap_version (apt-cache showsrc gsoap)"
  has_source sqlite3 "$sqlite_version" ||
    die "apt offers no source of sqlite3 $sqlite_version (apt-cache showsrc sqlite3)"
}

# The gSOAP runtime as Debian's libgsoap++ has it (stdsoap2.cpp and dom.cpp,
# IPv6 and DOM), without OpenSSL and zlib, which Debian has no mingw build
# of (zlib it has, but the client takes no compressed answers).
GSOAP_FLAGS=(-DWITH_IPV6 -DWITH_DOM)
build_gsoap() {
  local src=$1 out=$2 obj
  obj=$(mktemp -d "$work/gsoap-obj-XXXXXX")
  step "gSOAP runtime"
  "$CXX" -O2 -g "${GSOAP_FLAGS[@]}" -I"$src/gsoap" -c "$src/gsoap/stdsoap2.cpp" -o "$obj/stdsoap2.o"
  "$CXX" -O2 -g "${GSOAP_FLAGS[@]}" -I"$src/gsoap" -c "$src/gsoap/dom.cpp" -o "$obj/dom.o"
  "$AR" rc "$out/lib/libgsoap++.a" "$obj/stdsoap2.o" "$obj/dom.o"
  "$RANLIB" "$out/lib/libgsoap++.a"
  cp "$src/gsoap/stdsoap2.h" "$out/include/"
  write_gsoap_package "$out"
  step_end
}
# A CMake package for the runtime, so that its defines (which change the
# layout of struct soap) travel with the library built with them. Found as
# find_package(gsoap <version> EXACT CONFIG) through the toolchain's
# CMAKE_FIND_ROOT_PATH.
write_gsoap_package() {
  local out=$1 dir=$1/lib/cmake/gsoap upstream=${gsoap_version#*:} defines
  upstream=${upstream%-*}
  # A CMake list, without the -D.
  defines=$(IFS=';' && echo "${GSOAP_FLAGS[*]}")
  defines=${defines//-D/}
  mkdir -p "$dir"
  cat >"$dir/gsoapConfig.cmake" <<EOF2
# The gSOAP $gsoap_version runtime for $TRIPLET, made by Kovra's scripts/windows.sh.
get_filename_component(_gsoap_prefix "\${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET gsoap::gsoap++)
  add_library(gsoap::gsoap++ STATIC IMPORTED)
  set_target_properties(gsoap::gsoap++ PROPERTIES
    IMPORTED_LOCATION "\${_gsoap_prefix}/lib/libgsoap++.a"
    IMPORTED_LINK_INTERFACE_LANGUAGES CXX
    INTERFACE_INCLUDE_DIRECTORIES "\${_gsoap_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "$defines"
    INTERFACE_LINK_LIBRARIES ws2_32)
endif()
unset(_gsoap_prefix)
EOF2
  cat >"$dir/gsoapConfigVersion.cmake" <<EOF2
set(PACKAGE_VERSION $upstream)
if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
else()
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
endif()
EOF2
}

# SQLite as Debian builds it: the options of its debian/rules and those
# its configure call turns on (FTS4, FTS5, the math functions).
SQLITE_FLAGS=(-O2 -fno-strict-aliasing
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
  -DSQLITE_ENABLE_LOAD_EXTENSION
  -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
  -DSQLITE_THREADSAFE=1
  -DSQLITE_ENABLE_FTS3_TOKENIZER=1
  -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_ENABLE_PREUPDATE_HOOK
  -DSQLITE_ENABLE_SESSION
  -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000
  -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_MATH_FUNCTIONS)
build_sqlite() {
  local src=$1 out=$2 bld
  bld=$(mktemp -d "$work/sqlite-build-XXXXXX")
  step "SQLite amalgamation"
  # Made on the host (tclsh); only its compile is cross.
  (cd "$bld" && "$src/configure" --disable-tcl >configure.log 2>&1 &&
    make -j"$JOBS" sqlite3.c >make.log 2>&1) || {
    tail -20 "$bld/configure.log" "$bld/make.log" >&2 || true
    die "making SQLite's amalgamation failed"
  }
  step_end
  step "SQLite compile"
  "$CC" -g "${SQLITE_FLAGS[@]}" -c "$bld/sqlite3.c" -o "$bld/sqlite3.o"
  "$AR" rc "$out/lib/libsqlite3.a" "$bld/sqlite3.o"
  "$RANLIB" "$out/lib/libsqlite3.a"
  cp "$bld/sqlite3.h" "$src/src/sqlite3ext.h" "$out/include/"
  printf '%s\n' "${SQLITE_FLAGS[@]}" >"$out/share/kovra-windows/sqlite-flags"
  step_end
}

make_prefix() {
  mkdir -p "$CACHE"
  # One maker at a time; a second run waits and then finds it made.
  exec 9>"$CACHE/.lock"
  flock -w 3600 9 || die "another run holds $CACHE/.lock"
  [ -f "$PREFIX/.complete" ] && return
  work=$(mktemp -d "$CACHE/.work-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  local out=$work/prefix
  mkdir -p "$out/include" "$out/lib" "$out/share/kovra-windows"

  step "apt-get source"
  need_sources
  # Readable by apt's own download user when run as root.
  chmod 0755 "$work"
  mkdir "$work/src"
  (cd "$work/src" && apt-get source -qq "gsoap=$gsoap_version" "sqlite3=$sqlite_version" \
    >"$work/apt-source.log" 2>&1) || {
    cat "$work/apt-source.log" >&2
    die "apt-get source failed"
  }
  step_end

  local gsoap_src sqlite_src
  gsoap_src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'gsoap-*')
  sqlite_src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*')
  [ -f "$gsoap_src/gsoap/stdsoap2.cpp" ] || die "no gsoap/stdsoap2.cpp in the gsoap source"
  [ -x "$sqlite_src/configure" ] || die "no configure in the sqlite3 source"

  build_gsoap "$gsoap_src" "$out"
  build_sqlite "$sqlite_src" "$out"

  {
    echo "gsoap $gsoap_version"
    echo "sqlite3 $sqlite_version"
    echo "g++-mingw-w64-x86-64-posix $mingw_version"
  } >"$out/share/kovra-windows/versions"
  touch "$out/.complete"
  rm -rf "$PREFIX"
  mv "$out" "$PREFIX"
  step "clean-up"
  rm -rf "$work"
  trap - EXIT
  step_end
}
make_prefix
say "prefix: $PREFIX"
if [ "$build" -eq 0 ]; then
  echo "$PREFIX"
  exit 0
fi

step "configure"
cmake -S "$here" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DKOVRA_WINDOWS_PREFIX="$PREFIX" >/dev/null
step_end
step "build ${targets[*]}"
cmake --build "$BUILD" -j"$JOBS" --target "${targets[@]}"
step_end
