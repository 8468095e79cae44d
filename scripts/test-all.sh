#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every test, headless: the suite of the normal build (./build, made by
# scripts/setup.sh), then the deep checks (sanitizer builds and fuzzing,
# scripts/check-deep.sh). QIM_SKIP_DEEP=1 runs the suite alone.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen

ctest --test-dir build --output-on-failure -j"$(nproc)"
if [ "${QIM_SKIP_DEEP:-0}" != 1 ]; then
  ./scripts/check-deep.sh
fi
