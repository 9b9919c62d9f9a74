#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Kovra's Windows packages: an installer made with NSIS
# (packaging/windows/Kovra.nsi) and a portable .zip (kovra.exe, a short
# Chinese and English text, the licence) for places that cannot install.
# Idempotent; both end up in build-windows/package/ (or $BUILD_DIR/package):
#   scripts/package-windows.sh && ls build-windows/package/
# kovra.exe is cross-built by scripts/windows.sh, which installs what is
# needed (scripts/deps.sh --windows, NSIS among it). The version of both,
# and the installer's DisplayVersion, is the CMake project's, as kovra.exe's
# own version block and --version have it; the installer wears the icon the
# build made for kovra.exe. Prints the packages' paths.
# Environment: BUILD_DIR (default build-windows/ in the checkout), JOBS.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$here/build-windows}
TRIPLET=x86_64-w64-mingw32

say() { echo "package-windows.sh: $*" >&2; }
BUILD_DIR=$BUILD "$here/scripts/windows.sh" kovra >&2

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt" | head -1
}
version=$(cache_value CMAKE_PROJECT_VERSION)
homepage=$(cache_value CMAKE_PROJECT_HOMEPAGE_URL)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || {
  say "the project's version \"$version\" is not four numbers, as a Windows version block needs"
  exit 1
}

out=$BUILD/package
mkdir -p "$out"
setup=$out/Kovra-$version-x64-setup.exe
portable=$out/Kovra-$version-x64-portable.zip
rm -f "$setup" "$portable"
stage=$(mktemp -d "$BUILD/package-stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT

# What users get carries no debugging information (the build's own
# kovra.exe keeps it, for a debugger).
"$TRIPLET-strip" -o "$stage/kovra.exe" "$BUILD/kovra.exe"
# Notepad takes a text for UTF-8 when it starts with a byte-order mark.
text() {
  { printf '\xef\xbb\xbf' && sed -e "s|@KOVRA_VERSION@|$version|g" \
    -e "s|@KOVRA_HOMEPAGE@|$homepage|g" -e 's/$/\r/' "$1"; } >"$2"
}

# The icon file the build made for kovra.exe's resources (app/).
icon=$BUILD/app/MainIcon.ico
[ -f "$icon" ] || {
  say "no $icon: the build made no icon file for kovra.exe"
  exit 1
}
makensis -V2 -NOCD -INPUTCHARSET UTF8 \
  "-DKOVRA_VERSION=$version" "-DKOVRA_HOMEPAGE=$homepage" \
  "-DKOVRA_EXE=$stage/kovra.exe" "-DKOVRA_LICENSE=$here/LICENSE" "-DKOVRA_ICON=$icon" \
  "-DKOVRA_OUTFILE=$setup" "$here/packaging/windows/Kovra.nsi" >&2

# The zip holds one folder, so that unpacking it makes no mess; its times
# are the last commit's, so the same source gives the same archive.
folder=Kovra-$version-portable
mkdir "$stage/$folder"
cp "$stage/kovra.exe" "$stage/$folder/"
text "$here/packaging/windows/README-portable.txt" "$stage/$folder/README.txt"
sed -e 's/$/\r/' "$here/LICENSE" >"$stage/$folder/LICENSE.txt"
stamp=$(git -C "$here" log -1 --format=%cd --date=format-local:'%Y-%m-%d %H:%M:%S' 2>/dev/null ||
  date -u '+%Y-%m-%d %H:%M:%S')
(cd "$stage" && TZ=UTC cmake -E tar cf "$portable" --format=zip --mtime="$stamp UTC" \
  "$folder/kovra.exe" "$folder/README.txt" "$folder/LICENSE.txt")

say "packages:"
ls -l "$setup" "$portable" >&2
printf '%s\n' "$setup" "$portable"
