#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Kovra needs, when any is missing.
# Usage: scripts/deps.sh [--packaging] [--tests] [--fuzz] [--windows] [extra-package ...]
# The one list of what the project builds, tests and packages with.
set -euo pipefail

# Making the Debian packages (scripts/package.sh) needs a few more; so do
# the tests and benchmarks that run real servers in front of kovra-server,
# which a machine that only runs Kovra should not get (installing nginx
# starts its default site where systemd runs). The fuzzers (fuzz/run.sh)
# need clang and its runtime libraries (libFuzzer, the sanitizers).
PACKAGING=()
TESTS=()
WINDOWS=()
FUZZ=()
while [ $# -gt 0 ]; do
  case $1 in
    --packaging) PACKAGING=(dpkg-dev lintian xz-utils) ;;
    --tests) TESTS=(nginx openssl libxcb1-dev zint) ;;
    --windows)
      # The Windows build (scripts/windows.sh): the mingw-w64 compilers with
      # the posix thread model (the win32 one has no std::thread or
      # std::mutex), Wine with the recommended parts its dialogs and TLS use
      # (GnuTLS under Schannel, its own fonts, the X extensions), a virtual
      # X server and xdotool for its windows, what apt-get source and
      # SQLite's amalgamation need, NSIS for the installer
      # (scripts/package-windows.sh), Python for the pictures its tests
      # make (tests/windows/pictures.py) and the installer test's reading of
      # the shortcut (tests/windows/read-shortcut.py), and googletest's
      # source, which the dialog tests of the Windows build compile with the
      # cross compiler (the Noto CJK fonts Wine's dialogs are linked to are
      # in the list below).
      WINDOWS=(g++-mingw-w64-x86-64-posix mingw-w64-tools
        wine wine64 fonts-wine fonts-liberation libgnutls30
        libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1
        libxfixes3 libxxf86vm1
        xvfb xdotool dpkg-dev tcl nsis python3 googletest) ;;
    --fuzz) FUZZ=(clang libclang-rt-dev) ;;
    *) break ;;
  esac
  shift
done

PACKAGES=(
  cmake g++ ninja-build pkg-config
  qt6-base-dev            # the platform layer's widgets
  fonts-noto-cjk          # so the Chinese texts render
  libgsoap-dev gsoap      # the SOAP runtime and its soapcpp2 generator
  libssl-dev              # TLS for https:// endpoints; the service's keyed key digests
  ca-certificates         # the system trust store https:// endpoints are checked against
  libsqlite3-dev          # the stand-in query service's database; the client's history
  libpq-dev               # its PostgreSQL database, for several servers of one service
  postgresql-15           # the tests' throwaway clusters (initdb, postgres, psql)
  libzxing-dev            # zxing-cpp: the barcodes in pictures of labels
  librsvg2-bin            # rsvg-convert: the icon's bitmaps from its SVG source
  qt6-translations-l10n   # Qt's own texts (edit menus) in Chinese
  sqlite3                 # its tests share the database with the sqlite3 shell
  libgtest-dev libgmock-dev libbenchmark-dev
  # Tests of the installed program: the desktop's validators, the unit's
  # checks, manual pages, image sizes.
  desktop-file-utils appstream systemd man-db groff-base file
  "${PACKAGING[@]}"
  # nginx in front of kovra-server (the operator's recipe, bench/cli), openssl
  # for the benches' throwaway certificate authority, libxcb1-dev for
  # bench/startup's watch on the X server, zint for the tests' pictures of
  # labels.
  "${TESTS[@]}"
  "${WINDOWS[@]}"
  "${FUZZ[@]}"
  "$@"
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq -o DPkg::Lock::Timeout=600
$SUDO apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
