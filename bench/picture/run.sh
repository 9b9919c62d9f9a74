#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the picture benchmark: the barcodes of a 12-megapixel
# photo of a box label found, beside the photo's decoding alone; medians of
# the runs, their ratio and the peak memory. Arguments: the number of runs
# (default 7).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/scripts/deps.sh" --tests
BUILD=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$BUILD" -G Ninja -DKOVRA_BUILD_BENCH=ON -DKOVRA_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target picture_bench
exec env QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$BUILD/bench/picture/picture_bench" "$@"
