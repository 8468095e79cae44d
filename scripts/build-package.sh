#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package build-package/qimwriter_<version>_<arch>.deb and
# runs lintian on it (its report also goes to build-package/lintian.txt).
#
# The package installs under /usr, so it is configured in its own folder with
# that prefix: the settings file goes to /etc/qimwriter/ and the program reads
# it from there. Only the two executables are built (no tests, no
# benchmarks), with Debian's hardening flags (dpkg-buildflags) on top of the
# project's own, which every optimised build has (CMakeLists.txt).
# QIM_JOBS sets the parallel jobs (default: the number of cores). Exit code:
# non-zero when the build fails or lintian reports an error.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${QIM_JOBS:-$(nproc)}
DIR=build-package

eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQIM_BUILD_TESTS=OFF -DQIM_BUILD_BENCH=OFF -DQIM_BUILD_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  "${launcher[@]}" >/dev/null
cmake --build "$DIR" -j"$JOBS"
rm -f "$DIR"/qimwriter_*.deb
(cd "$DIR" && cpack -G DEB >/dev/null)

deb=$(ls "$DIR"/qimwriter_*.deb)
echo "package: $deb"
lintian --fail-on error --display-info "$deb" 2>&1 | tee "$DIR/lintian.txt"
