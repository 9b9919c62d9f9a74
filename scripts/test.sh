#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and runs every test. Idempotent; quick when nothing changed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
BUILD=${BUILD_DIR:-build}
werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S . -B "$BUILD" -G Ninja -DKOVRA_WERROR=$werror >/dev/null
cmake --build "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)"
