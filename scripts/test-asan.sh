#!/usr/bin/env bash
# Memory and undefined-behaviour checks, on top of scripts/test.sh:
#   asan      every unit and end-to-end test, built with AddressSanitizer (leaks included) and
#             UndefinedBehaviorSanitizer: preset `asan`, in build-asan/;
#   valgrind  one end-to-end run under valgrind's memcheck, with a plain debug build (valgrind
#             cannot run a sanitized one): preset `valgrind`, in build-valgrind/.
#
#   scripts/test-asan.sh [asan|valgrind]      both when none is named
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}

scripts/deps.sh build test
curl=$(scripts/linux-libs.sh)

if [ "$mode" = all ] || [ "$mode" = asan ]; then
  cmake --preset asan -DUTM_PRUNE_CURL="$curl" >/dev/null
  cmake --build --preset asan -j2
  # The preset gives a sanitizer report its own exit status (86), so that it cannot pass for
  # the tool's status 1.
  ctest --preset asan -j2
fi

if [ "$mode" = all ] || [ "$mode" = valgrind ]; then
  cmake --preset valgrind -DUTM_PRUNE_CURL="$curl" >/dev/null
  cmake --build --preset valgrind -j2 >/dev/null
  UTM_PRUNE=$PWD/build-valgrind/utm-prune UTM_PRUNE_VALGRIND=valgrind \
    node --test --test-name-pattern=valgrind tests/e2e/faults.test.mjs
fi
