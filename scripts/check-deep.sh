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
#   package  the Debian package (scripts/build-package.sh, build-package):
#         lintian reports no error, the package holds the executables, the
#         udev rule, the settings as its one configuration file, the icon,
#         metadata, manual pages and completion, its program reads
#         /etc/qimwriter/qimwriter.conf, and hardening-check passes on both
#         executables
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
PACKAGE_FILES=(
  ./usr/bin/qimwriter
  ./usr/bin/qimwriter-cli
  ./usr/lib/udev/rules.d/70-qimwriter-programmer.rules
  ./etc/qimwriter/qimwriter.conf
  ./usr/share/applications/qimwriter.desktop
  ./usr/share/icons/hicolor/scalable/apps/qimwriter.svg
  ./usr/share/metainfo/org.qimwriter.QimWriter.metainfo.xml
  ./usr/share/man/man1/qimwriter.1.gz
  ./usr/share/man/man1/qimwriter-cli.1.gz
  ./usr/share/bash-completion/completions/qimwriter-cli
  ./usr/share/doc/qimwriter/copyright
  ./usr/share/doc/qimwriter/changelog.gz
)

stage_package() {
  mkdir -p build-package
  QIM_JOBS=$JOBS ./scripts/build-package.sh >build-package/build.log 2>&1
  local built=$? status=0 deb f
  cat build-package/build.log
  deb=$(ls build-package/qimwriter_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || { echo "package: no .deb built"; return 1; }
  [ $built -eq 0 ] || status=1
  if grep -q '^E:' build-package/lintian.txt; then echo "package: lintian reports errors"; status=1; fi

  local listing=build-package/contents.txt root=build-package/root
  dpkg-deb -c "$deb" | awk '{print $6}' >"$listing"
  for f in "${PACKAGE_FILES[@]}"; do
    grep -qxF "$f" "$listing" || { echo "package: $f missing"; status=1; }
  done
  local conffiles
  conffiles=$(dpkg-deb -I "$deb" conffiles 2>/dev/null)
  [ "$conffiles" = /etc/qimwriter/qimwriter.conf ] ||
    { echo "package: conffiles should list /etc/qimwriter/qimwriter.conf alone, has: ${conffiles:-nothing}"; status=1; }
  dpkg-deb -I "$deb" postinst | grep -q 'udevadm control --reload-rules' ||
    { echo "package: postinst does not reload the udev rules"; status=1; }

  rm -rf "$root" && dpkg-deb -x "$deb" "$root" || return 1
  # The packaged window and tool use the packaged settings file; both
  # executables name the packaged rule.
  for exe in qimwriter qimwriter-cli; do
    grep -aqF /etc/qimwriter/qimwriter.conf "$root/usr/bin/$exe" ||
      { echo "package: $exe does not use /etc/qimwriter/qimwriter.conf"; status=1; }
  done
  for f in qimwriter qimwriter-cli; do
    grep -aqF /usr/lib/udev/rules.d "$root/usr/bin/$f" ||
      { echo "package: $f does not look for its rule in /usr/lib/udev/rules.d"; status=1; }
  done
  # The packaged executables are hardened as every optimised build is.
  tests/packaging/hardening_test.sh RelWithDebInfo "$root/usr/bin/qimwriter" "$root/usr/bin/qimwriter-cli" ||
    { echo "package: hardening-check fails"; status=1; }
  desktop-file-validate "$root/usr/share/applications/qimwriter.desktop" || status=1
  appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || status=1
  local version
  version=$(dpkg-deb -f "$deb" Version)
  zcat "$root/usr/share/doc/qimwriter/changelog.gz" | head -n 1 | grep -qF "qimwriter ($version)" ||
    { echo "package: the change log's first entry is not version $version"; status=1; }
  # Both programs report the package's version.
  for exe in qimwriter qimwriter-cli; do
    [ "$("$root/usr/bin/$exe" --version 2>&1)" = "$exe $version" ] ||
      { echo "package: $exe --version does not say $exe $version"; status=1; }
  done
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
