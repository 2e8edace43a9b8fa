#!/usr/bin/env bash
# Installs what is needed, builds, and runs every check the project has: formatting and lint,
# the unit and end-to-end tests, the same under AddressSanitizer/UBSan plus one valgrind run,
# the Windows build's tests under Wine, a short fuzzing pass, and the benchmark's smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s\n' "$*"; }

scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUTM_PRUNE_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

step "clang-format"
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'fuzz/*.cpp' 'fuzz/*.h')
clang-format --dry-run --Werror "${sources[@]}"

step "clang-tidy"
mapfile -t tidy_sources < <(git ls-files 'src/*.cpp')
if ! tidy_out=$(clang-tidy-19 --quiet -p "$build" "${tidy_sources[@]}" 2>&1); then
  echo "$tidy_out" >&2
  exit 1
fi

step "unit and end-to-end tests"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

step "sanitizers and valgrind"
scripts/test-asan.sh

step "Windows build under Wine"
scripts/test-windows.sh

step "fuzzing, 30 s a target"
scripts/fuzz.sh 30

step "benchmark smoke run (N = 200: proves the bench works; figures come from bench/bench.sh)"
UTM_PRUNE=$PWD/$build/utm-prune bench/bench.sh --smoke
