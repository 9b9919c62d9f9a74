#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages kovra and kovra-server and checks them with
# lintian. Idempotent; the packages end up in build-deb/ (or $BUILD_DIR):
#   scripts/package.sh && sudo apt install ./build-deb/kovra_*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" --packaging
BUILD=${BUILD_DIR:-$here/build-deb}

# Debian's hardening flags: fortify, stack protector, PIE, full RELRO with
# BIND_NOW, for the programs and for the client's engine module. CMake reads
# no CPPFLAGS, so they join the compiler flags; build type None leaves the
# optimisation to these flags, as Debian builds do.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$BUILD" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DKOVRA_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$BUILD"

cd "$BUILD"
rm -f ./*.deb
cpack -G DEB
debs=(./*.deb)

# No lintian error; warnings and notes are shown. lintian needs no root and
# warns when it has it: as root it runs as nobody (the packages are public).
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(runuser -u nobody --)
  chmod a+r "${debs[@]}"
fi
"${as_user[@]}" env HOME=/tmp lintian --fail-on error --display-info --tag-display-limit 0 "${debs[@]}"
echo "Packages:" && ls -l "${debs[@]}"
