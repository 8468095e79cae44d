#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the project needs, then configures and builds
# it in ./build. Run from anywhere inside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libhidapi-dev libudev-dev libssl-dev libelf-dev
  # The windows' translations: Qt6LinguistTools for CMake, lrelease and lupdate.
  qt6-tools-dev qt6-l10n-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  srecord
  # The deep checks (scripts/check-deep.sh): clang with libFuzzer and the
  # sanitizer runtimes, and llvm-symbolizer for readable reports.
  clang libclang-rt-14-dev llvm
  # The windows' fonts (src/ui/WindowFonts.h): WenQuanYi Micro Hei in place
  # of 微软雅黑, which the Chinese texts are sized for and Debian lacks, and
  # fonts-wine's Tahoma, made to Tahoma's metrics.
  fonts-wqy-microhei fonts-wine
  # Qt's own dialogs and buttons in the windows' language (qtbase_zh_CN).
  qt6-translations-l10n
  # Emulated programmers for the tests of the real HID path.
  umockdev libumockdev-dev
  # The tool's tests show where a run that does not end was stuck.
  gdb
  # The Debian packages (scripts/build-package.sh, the deep check "package"):
  # dpkg-buildpackage and debhelper for the source package in debian/ (its
  # Build-Depends are above), lintian and blhc for the packages and the build
  # log, the desktop entry's and AppStream metadata's validators, mmdebstrap
  # for the minimal system the tool is installed and upgraded on;
  # bash-completion for the completion's test.
  dpkg-dev debhelper pkgconf lintian blhc desktop-file-utils appstream mmdebstrap bash-completion
  # strace, for the test of how saved files are created.
  strace
)
# A line of stations sharing one database: libpq for the tool, and the
# PostgreSQL server the tests start in a temporary folder (no service used).
PACKAGES+=(libpq-dev postgresql)
# The dashboard (qimwriter-cli serve): its HTTP server library; and, for its
# tests and its picture only, Debian's Chromium run headless with its
# WebDriver (chromedriver), never a dependency of the packages.
PACKAGES+=(libcpp-httplib-dev chromium chromium-driver)
# hardening-check (devscripts), for the test of the executables' hardening
# flags; it needs none of the many packages devscripts recommends.
LEAN_PACKAGES=(devscripts)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
lean_missing=()
for p in "${LEAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || lean_missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ "${#lean_missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
if [ "${#lean_missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${lean_missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
