#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Deep checks, run after the normal build and tests (scripts/test-all.sh):
#
#   asan  the whole suite (unit, window and tool tests) built with
#         AddressSanitizer + UndefinedBehaviorSanitizer, no recovery, leak
#         detection on (build-asan, g++)
#   tsan  the unit tests (session and reader thread, virtual programmer and
#         its transport, download) built with ThreadSanitizer (build-tsan)
#   fuzz  every libFuzzer target of fuzz/ built with clang, ASan and UBSan,
#         run for QIM_FUZZ_SECONDS each (default 30), QIM_FUZZ_JOBS at a
#         time (default 2)
#         (build-fuzz); any crash, leak, time-out or out-of-memory fails
#   package  the Debian packages qimwriter-cli and qimwriter from the source
#         package (scripts/build-package.sh, build-package), built twice and
#         compared byte for byte; lintian (pedantic) and blhc report nothing;
#         each package holds its files, the settings are the tool's one
#         configuration file, the tool pulls no graphics stack, the programs
#         read /etc/qimwriter/qimwriter.conf and report the change log's
#         version, hardening-check passes; on a minimal mmdebstrap system
#         (when the machine allows it) the tool installs, an upgrade with
#         changed shipped settings keeps a service code without a question,
#         and a purge leaves nothing
#
# Arguments pick stages (default: all four). Every stage runs; the script
# fails at the end when any of them failed.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
FUZZ_SECONDS=${QIM_FUZZ_SECONDS:-30}
FUZZ_JOBS=${QIM_FUZZ_JOBS:-2}
STAGES=("$@")
[ ${#STAGES[@]} -eq 0 ] && STAGES=(asan tsan fuzz package)
export QT_QPA_PLATFORM=offscreen

# -O1 keeps the builds and the instrumented runs both short; -g1 gives
# file:line in reports.
COMMON_FLAGS="-O1 -g1 -fno-omit-frame-pointer"
ASAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all"

# Reports end the process with an error. No leak is suppressed: the suite,
# the window toolkit included, runs clean offscreen. The tests of the real HID
# path run under umockdev-wrapper, whose preloaded library comes before the
# sanitizer runtime: that order is expected (verify_asan_link_order=0).
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

failed=()
stamp() { date +%s; }
report() { echo "=== deep check $1: $2 ($(( $(stamp) - $3 )) s)"; }

configure() {  # dir compiler flags extra-cmake-args...
  local dir=$1 cxx=$2 flags=$3
  shift 3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DQIM_BUILD_BENCH=OFF "$@" >/dev/null
}

stage_asan() {
  configure build-asan g++ "$COMMON_FLAGS $ASAN_FLAGS" &&
    cmake --build build-asan -j"$JOBS" &&
    ctest --test-dir build-asan --output-on-failure -j"$JOBS"
}

stage_tsan() {
  configure build-tsan g++ "$COMMON_FLAGS -fsanitize=thread" &&
    cmake --build build-tsan -j"$JOBS" --target qim_unit_tests &&
    ./build-tsan/tests/qim_unit_tests --gtest_brief=1
}

fuzz_one() {  # target
  local t=$1 corpus=build-fuzz/corpus/$1 out=build-fuzz/fuzz-logs/$1.log
  mkdir -p "$corpus" build-fuzz/artifacts
  if ./build-fuzz/fuzz/"$t" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/"$t"- \
      "$corpus" build-fuzz/seeds/"$t" tests/data/files >"$out" 2>&1; then
    echo "$t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "$t: FAILED"
    tail -n 60 "$out"
    return 1
  fi
}

stage_fuzz() {
  configure build-fuzz clang++ "$COMMON_FLAGS $ASAN_FLAGS" -DQIM_BUILD_FUZZ=ON -DQIM_BUILD_TESTS=OFF &&
    cmake --build build-fuzz -j"$JOBS" --target qim_fuzz || return 1
  rm -rf build-fuzz/seeds build-fuzz/fuzz-logs
  mkdir -p build-fuzz/fuzz-logs
  ./build-fuzz/fuzz/qim_fuzz_seeds build-fuzz/seeds || return 1
  local targets=() t
  for t in build-fuzz/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
  # Each target is single-threaded: run FUZZ_JOBS of them at a time.
  local status=0 pids=() names=() i
  for t in "${targets[@]}"; do
    fuzz_one "$t" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$FUZZ_JOBS" ]; then
      wait "${pids[0]}" || status=1
      pids=("${pids[@]:1}")
    fi
  done
  for i in "${pids[@]}"; do wait "$i" || status=1; done
  return $status
}

# --- package stage ---
CLI_PACKAGE_FILES=(
  ./usr/bin/qimwriter-cli
  ./usr/lib/udev/rules.d/70-qimwriter-programmer.rules
  ./etc/qimwriter/qimwriter.conf
  ./usr/share/man/man1/qimwriter-cli.1.gz
  ./usr/share/bash-completion/completions/qimwriter-cli
  ./usr/share/doc/qimwriter-cli/copyright
  ./usr/share/doc/qimwriter-cli/changelog.gz
)
GUI_PACKAGE_FILES=(
  ./usr/bin/qimwriter
  ./usr/share/applications/qimwriter.desktop
  ./usr/share/icons/hicolor/scalable/apps/qimwriter.svg
  ./usr/share/metainfo/org.qimwriter.QimWriter.metainfo.xml
  ./usr/share/man/man1/qimwriter.1.gz
  ./usr/share/doc/qimwriter/copyright
  ./usr/share/doc/qimwriter/changelog.gz
)
# Packages of a graphics stack or a desktop: none may come with the tool.
GRAPHICS_PACKAGES='^(libqt6|qt6-|libgl1|libglx|libegl|libgles|libx11|libxcb|libwayland|libgtk|libdrm|mesa-|libvulkan|systemd$|dbus$|fontconfig|libfontconfig)'

package_files() {  # deb name... -> status
  local deb=$1 listing status=0 f
  shift
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for f in "$@"; do
    grep -qxF "$f" <<<"$listing" || { echo "package: $f missing from $(basename "$deb")"; status=1; }
  done
  return $status
}

stage_package() {
  local status=0 first=build-package/first f
  mkdir -p build-package
  # The source package built twice from the same tree: the packages must be
  # the same bytes (SOURCE_DATE_EPOCH from the change log, no build path or
  # time in them).
  if ! QIM_JOBS=$JOBS ./scripts/build-package.sh >build-package/first.log 2>&1; then
    tail -n 80 build-package/first.log
    echo "package: the build fails (or lintian reports tags)"
    return 1
  fi
  rm -rf "$first" && mkdir -p "$first" && cp build-package/*.deb "$first"/
  if ! QIM_JOBS=$JOBS ./scripts/build-package.sh >build-package/second.log 2>&1; then
    tail -n 80 build-package/second.log
    echo "package: the second build fails"
    return 1
  fi
  cat build-package/lintian.txt
  for f in "$first"/*.deb; do
    cmp -s "$f" "build-package/$(basename "$f")" ||
      { echo "package: $(basename "$f") differs between two builds of the same tree"; status=1; }
  done
  # The build log shows every compiler and linker line with Debian's flags.
  blhc --all build-package/build.log || { echo "package: blhc reports missing flags"; status=1; }

  local version cli gui
  version=$(dpkg-parsechangelog -S Version)
  cli=build-package/qimwriter-cli_${version}_$(dpkg --print-architecture).deb
  gui=build-package/qimwriter_${version}_$(dpkg --print-architecture).deb
  for f in "$cli" "$gui" build-package/qimwriter-cli-dbgsym_"$version"_*.deb build-package/qimwriter-dbgsym_"$version"_*.deb; do
    [ -f "$f" ] || { echo "package: $f was not built"; return 1; }
  done
  package_files "$cli" "${CLI_PACKAGE_FILES[@]}" || status=1
  package_files "$gui" "${GUI_PACKAGE_FILES[@]}" || status=1
  local conffiles
  conffiles=$(dpkg-deb -I "$cli" conffiles 2>/dev/null)
  [ "$conffiles" = /etc/qimwriter/qimwriter.conf ] ||
    { echo "package: conffiles should list /etc/qimwriter/qimwriter.conf alone, has: ${conffiles:-nothing}"; status=1; }
  dpkg-deb -I "$cli" postinst | grep -q 'udevadm control --reload-rules' ||
    { echo "package: postinst does not reload the udev rules"; status=1; }
  dpkg-deb -f "$gui" Depends | grep -qF "qimwriter-cli (= $version)" ||
    { echo "package: qimwriter does not depend on qimwriter-cli (= $version)"; status=1; }

  # The tool pulls no graphics stack: neither its own dependencies nor theirs.
  local depends closure
  depends=$(dpkg-deb -f "$cli" Depends | sed 's/([^)]*)//g; s/|/,/g; s/,/ /g')
  echo "package: qimwriter-cli depends on: $depends"
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $depends 2>/dev/null | grep -v '^ ' | sed 's/:.*//; s/^<//; s/>$//' | sort -u)
  if [ -z "$closure" ]; then
    echo "package: cannot resolve qimwriter-cli's dependencies with apt-cache"; status=1
  elif grep -E "$GRAPHICS_PACKAGES" <<<"$closure"; then
    echo "package: qimwriter-cli pulls the graphics packages above"; status=1
  else
    echo "package: qimwriter-cli's dependencies: $(wc -l <<<"$closure") packages in all, no graphics stack"
  fi

  local root=build-package/root
  rm -rf "$root" && mkdir -p "$root" && dpkg-deb -x "$cli" "$root" && dpkg-deb -x "$gui" "$root" || return 1
  # The packaged window and tool use the packaged settings file; both
  # executables name the packaged rule.
  for exe in qimwriter qimwriter-cli; do
    grep -aqF /etc/qimwriter/qimwriter.conf "$root/usr/bin/$exe" ||
      { echo "package: $exe does not use /etc/qimwriter/qimwriter.conf"; status=1; }
    grep -aqF /usr/lib/udev/rules.d "$root/usr/bin/$exe" ||
      { echo "package: $exe does not look for its rule in /usr/lib/udev/rules.d"; status=1; }
  done
  # The packaged executables are hardened as every optimised build is.
  tests/packaging/hardening_test.sh RelWithDebInfo "$root/usr/bin/qimwriter" "$root/usr/bin/qimwriter-cli" ||
    { echo "package: hardening-check fails"; status=1; }
  desktop-file-validate "$root/usr/share/applications/qimwriter.desktop" || status=1
  appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || status=1
  grep -qF "<release version=\"$version\"" "$root"/usr/share/metainfo/*.metainfo.xml ||
    { echo "package: the metainfo names no release $version"; status=1; }
  for f in qimwriter qimwriter-cli; do
    zcat "$root/usr/share/doc/$f/changelog.gz" | head -n 1 | grep -qF "qimwriter ($version)" ||
      { echo "package: $f's change log does not start with version $version"; status=1; }
    zcat "$root/usr/share/man/man1/$f.1.gz" | head -n 1 | grep -qF "\"qimwriter $version\"" ||
      { echo "package: $f(1) does not name version $version"; status=1; }
    # Both programs report the package's version.
    [ "$("$root/usr/bin/$f" --version 2>&1)" = "$f $version" ] ||
      { echo "package: $f --version does not say $f $version"; status=1; }
  done
  package_system_checks "$cli" "$version" || status=1
  return $status
}

# The minimal system's checks alone, on packages already built (stage
# "package-system", not in the default list).
stage_package-system() {
  local version
  version=$(dpkg-parsechangelog -S Version)
  package_system_checks "build-package/qimwriter-cli_${version}_$(dpkg --print-architecture).deb" "$version"
}

# On a minimal Debian system made by mmdebstrap (when this machine allows it:
# root, mmdebstrap and the archive reachable): the tool installs without
# a graphics stack, and an upgrade whose shipped settings changed runs without
# a question over a station where a service code was set, and keeps the code.
package_system_checks() {
  local cli=$1 version=$2 sys=build-package/minimal status=0
  if [ "$(id -u)" -ne 0 ] || ! command -v mmdebstrap >/dev/null; then
    echo "package: minimal system skipped (needs root and mmdebstrap); the dependency check above stands"
    return 0
  fi
  # The archive this machine installs from, with its updates and security
  # suites, as a station's system has them.
  local main_uri security_uri sources
  main_uri=$(awk '/^URIs:/ && !/security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  security_uri=$(awk '/^URIs:/ && /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  [ -n "$main_uri" ] || main_uri=http://deb.debian.org/debian
  [ -n "$security_uri" ] || security_uri=http://deb.debian.org/debian-security
  sources=("deb $main_uri bookworm main" "deb $main_uri bookworm-updates main"
           "deb $security_uri bookworm-security main")
  rm -rf "$sys"
  if ! mmdebstrap --variant=minbase bookworm "$sys" "${sources[@]}" >build-package/mmdebstrap.log 2>&1; then
    tail -n 5 build-package/mmdebstrap.log
    echo "package: minimal system skipped (mmdebstrap cannot reach $main_uri); the dependency check above stands"
    rm -rf "$sys"
    return 0
  fi
  cp /etc/resolv.conf "$sys/etc/resolv.conf" 2>/dev/null || true
  in_sys() { chroot "$sys" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

  cp "$cli" "$sys/tmp/cli.deb"
  dpkg-query --admindir="$sys/var/lib/dpkg" -W -f='${Package}\n' | sort >build-package/minimal-before.txt
  # mmdebstrap leaves no package lists behind; without them (the archive
  # gone away since) there is nothing to check the install against.
  if ! in_sys apt-get update -q >build-package/minimal-update.log 2>&1; then
    tail -n 5 build-package/minimal-update.log
    echo "package: minimal system skipped (its package lists cannot be fetched); the dependency check above stands"
    rm -rf "$sys"
    return 0
  fi
  if ! in_sys apt-get install -y --no-install-recommends /tmp/cli.deb >build-package/minimal-install.log 2>&1; then
    tail -n 20 build-package/minimal-install.log
    echo "package: qimwriter-cli does not install on a minimal system"
    rm -rf "$sys"
    return 1
  fi
  dpkg-query --admindir="$sys/var/lib/dpkg" -W -f='${Package}\n' | sort >build-package/minimal-after.txt
  local added
  added=$(comm -13 build-package/minimal-before.txt build-package/minimal-after.txt)
  echo "package: installing qimwriter-cli on a minimal system adds $(wc -l <<<"$added") packages:" $added
  if grep -E "$GRAPHICS_PACKAGES" <<<"$added"; then
    echo "package: qimwriter-cli pulls the graphics packages above"; status=1
  fi

  # A station's service code, then an upgrade whose shipped settings differ.
  printf 'Up6r4de\nUp6r4de\n' | in_sys qimwriter-cli settings set-service-code full >/dev/null || status=1
  local next=build-package/upgrade
  rm -rf "$next" && dpkg-deb -R "$cli" "$next"
  sed -i "s/^Version: .*/Version: $version+settings/" "$next/DEBIAN/control"
  printf '\n# A comment changed by the next release.\n' >>"$next/etc/qimwriter/qimwriter.conf"
  dpkg-deb --root-owner-group -b "$next" "$sys/tmp/cli-next.deb" >/dev/null
  if ! in_sys dpkg -i /tmp/cli-next.deb </dev/null >build-package/minimal-upgrade.log 2>&1; then
    cat build-package/minimal-upgrade.log
    echo "package: the upgrade with changed shipped settings stops"; status=1
  fi
  grep -qF 'A comment changed by the next release' "$sys/etc/qimwriter/qimwriter.conf" ||
    { echo "package: the upgrade did not install the new shipped settings"; status=1; }
  printf 'Up6r4de\n' | in_sys qimwriter-cli settings check-service-code full >/dev/null ||
    { echo "package: the service code no longer unlocks after the upgrade"; status=1; }
  in_sys dpkg --purge qimwriter-cli >/dev/null || status=1
  [ ! -e "$sys/etc/qimwriter" ] || { echo "package: purge leaves /etc/qimwriter:" "$sys"/etc/qimwriter/*; status=1; }
  rm -rf "$sys"
  [ $status -eq 0 ] && echo "package: minimal system: install, upgrade with changed settings and purge pass"
  return $status
}

for stage in "${STAGES[@]}"; do
  start=$(stamp)
  if "stage_$stage"; then
    report "$stage" passed "$start"
  else
    report "$stage" FAILED "$start"
    failed+=("$stage")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "deep checks failed: ${failed[*]}"
  exit 1
fi
echo "deep checks passed: ${STAGES[*]}"
