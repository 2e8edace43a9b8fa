#!/usr/bin/env bash
# Installs what is needed, builds, and runs every check the project has: formatting and lint,
# the unit and end-to-end tests, the same under AddressSanitizer/UBSan plus one valgrind run,
# the Debian package (lintian, the manual page), the Windows build's tests under Wine, the
# release artifacts built again in a second clone (the same bytes), a short fuzzing pass, and
# the benchmark's smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s\n' "$*"; }

scripts/deps.sh build test
cmake --preset dev -DUTM_PRUNE_CURL="$(scripts/linux-libs.sh)" >/dev/null
cmake --build --preset dev -j"$(nproc)"

step "clang-format"
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'fuzz/*.cpp' 'fuzz/*.h')
clang-format --dry-run --Werror "${sources[@]}"

step "clang-tidy"
# The Windows files are checked by the mingw build, not here: this build has no windows.h.
mapfile -t tidy_sources < <(git ls-files 'src/*.cpp' ':!src/*_windows.cpp')
if ! tidy_out=$(clang-tidy-19 --quiet -p build "${tidy_sources[@]}" 2>&1); then
  echo "$tidy_out" >&2
  exit 1
fi

step "unit and end-to-end tests, chaos runs"
ctest --preset dev -j"$(nproc)"

step "sanitizers and valgrind"
scripts/test-asan.sh

step "Debian package: lintian and the manual page"
scripts/test-debian.sh

step "Windows build under Wine"
scripts/test-windows.sh

step "reproducible builds: the release artifacts built again in a second clone"
scripts/test-reproducible.sh

step "fuzzing, 30 s a target"
scripts/fuzz.sh 30

step "benchmark smoke run (N = 200: proves the bench works; figures come from bench/bench.sh)"
UTM_PRUNE=$PWD/build/utm-prune bench/bench.sh --smoke
