#!/usr/bin/env bash
# Installs the Debian packages Kovra needs, when any is missing.
# Usage: scripts/deps.sh [extra-package ...]
# The one list of what the project builds and runs on.
set -euo pipefail

PACKAGES=(
  cmake g++ ninja-build pkg-config
  qt6-base-dev            # the platform layer's widgets
  fonts-noto-cjk          # so the Chinese texts render
  libgsoap-dev gsoap      # the SOAP runtime and its soapcpp2 generator
  libsqlite3-dev          # the stand-in query service's database
  sqlite3                 # its tests share the database with the sqlite3 shell
  libssl-dev              # HMAC-SHA-256 of the service's stored keys
  libgtest-dev libgmock-dev libbenchmark-dev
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
