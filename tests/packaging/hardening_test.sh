#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the hardening of the built executables with hardening-check
# (package devscripts): PIE, stack protector, fortified functions, read-only
# relocations and immediate binding. Only optimised builds carry the flags;
# the test is skipped (exit code 77) for other builds and when
# hardening-check is not installed.
#
# Control-flow protection: hardening-check looks for the IBT/SHSTK property
# note, which the linker keeps only when every object linked has it, and the
# C runtime's start files of Debian 12 (Scrt1.o, crti.o, crtn.o) have none,
# so no executable linked there carries it. The code's own instrumentation
# (-fcf-protection: an endbr64 at the start of every function that may be
# called indirectly) is checked instead, at main.
# Usage: hardening_test.sh BUILD_TYPE EXECUTABLE...
set -uo pipefail
build_type=$1
shift
case "$build_type" in
  Release | RelWithDebInfo | MinSizeRel) ;;
  *)
    echo "skipped: the build type '$build_type' is not an optimised one"
    exit 77
    ;;
esac
if ! command -v hardening-check >/dev/null; then
  echo "skipped: hardening-check is not installed (package devscripts, see scripts/setup.sh)"
  exit 77
fi
status=0
for exe in "$@"; do
  # Exit code non-zero when any of the checks fails.
  hardening-check --nocfprotection "$exe" || status=1
  if nm "$exe" 2>/dev/null | grep -q ' T main$'; then
    if objdump -d --no-show-raw-insn --disassemble=main "$exe" | grep -A1 '<main>:' | grep -q endbr64; then
      echo " Control flow protection (-fcf-protection): yes (main starts with endbr64)"
    else
      echo " Control flow protection (-fcf-protection): no, main does not start with endbr64"
      status=1
    fi
  else
    # A stripped executable (as packaged) names no function: count the
    # endbr64 instructions instead. Without the flag there are none (the
    # start files and the linker's PLT carry none here); with it every
    # function that may be called indirectly starts with one.
    marks=$(objdump -d --no-show-raw-insn "$exe" | grep -c 'endbr64')
    if [ "$marks" -ge 100 ]; then
      echo " Control flow protection (-fcf-protection): yes (stripped; $marks endbr64 instructions)"
    else
      echo " Control flow protection (-fcf-protection): no, only $marks endbr64 instructions"
      status=1
    fi
  fi
done
exit $status
