#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages from the source package in debian/ and runs
# lintian on them:
#
#   build-package/qimwriter-cli_<version>_<arch>.deb   the tool (no Qt)
#   build-package/qimwriter_<version>_<arch>.deb       the window
#   build-package/*-dbgsym_<version>_<arch>.deb        their debug symbols
#
# The tree is copied first (the files git knows, or everything but the build
# folders without git) to build-package/src, so the build starts from a clean
# tree wherever this checkout has build folders, and the results land in
# build-package/. dpkg-buildpackage takes SOURCE_DATE_EPOCH from the change
# log, so building the same tree twice gives the same bytes.
#
# QIM_JOBS sets the parallel jobs (default: the number of cores);
# QIM_PACKAGE_CCACHE=1 compiles through ccache (faster rebuilds; the build log
# then names ccache before each compiler line). lintian's report goes to
# build-package/lintian.txt. Exit code: non-zero when the build fails or
# lintian reports anything (tags overridden in debian/*.lintian-overrides
# aside).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${QIM_JOBS:-$(nproc)}
DIR=build-package

rm -rf "$DIR/src"
mkdir -p "$DIR/src"
rm -f "$DIR"/*.deb "$DIR"/*.changes "$DIR"/*.buildinfo
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$DIR/src"
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$DIR/src"
fi

if [ "${QIM_PACKAGE_CCACHE:-0}" = 1 ] && command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
else
  unset CMAKE_CXX_COMPILER_LAUNCHER
fi
(cd "$DIR/src" && DEB_BUILD_OPTIONS="parallel=$JOBS" dpkg-buildpackage -us -uc -b) 2>&1 | tee "$DIR/build.log"

ls "$DIR"/*.deb
changes=$(ls "$DIR"/qimwriter_*.changes)
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$changes" 2>&1 | tee "$DIR/lintian.txt"
