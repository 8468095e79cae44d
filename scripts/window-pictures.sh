#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders the five windows against the virtual programmer into
# docs/pictures/*.png for the README: the main window connected and after a
# download, the configuration window with a file in its view, the chooser,
# the password dialog and the calibration dialog. Offscreen: no display
# needed. Re-running it refreshes the pictures; the same build and fonts give
# the same files.
#
# Usage: scripts/window-pictures.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${1:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target qimwriter

# Fixed conditions: offscreen platform at scale 1, the C locale, no user
# style or font settings from the environment.
env -u QT_SCREEN_SCALE_FACTORS -u QT_STYLE_OVERRIDE -u QT_FONT_DPI \
  QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 QT_ENABLE_HIGHDPI_SCALING=0 LC_ALL=C.UTF-8 \
  "$BUILD_DIR/qimwriter" --window-pictures=docs/pictures

ls -1 docs/pictures/*.png
