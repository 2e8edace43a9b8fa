#!/usr/bin/env bash
# Installs what is needed, builds, checks formatting and lint, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUTM_PRUNE_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

sources=$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 2>/dev/null || find src tests -name '*.cpp' -o -name '*.h')
echo "clang-format: checking"
clang-format --dry-run --Werror $sources
echo "clang-tidy: checking"
tidy_sources=$(echo "$sources" | tr ' ' '\n' | grep '^src/.*\.cpp$')
if ! tidy_out=$(clang-tidy-19 --quiet -p "$build" $tidy_sources 2>&1); then
  echo "$tidy_out" >&2
  exit 1
fi

ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
