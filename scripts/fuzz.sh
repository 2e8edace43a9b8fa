#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`: clang 19 with ASan and UBSan, in build-fuzz/) and
# runs each for SECONDS (default 30), one after the other, from its seeds in fuzz/corpus/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#                   targets: users refusal command_line keep_list transport
#
# The transport target plays its inputs to the tool's transport from a server of its own on
# 127.0.0.1 (a port the system picks); nothing leaves the loopback.
#
# Inputs found along the way go to build-fuzz/corpus/<target> (the seeds are left alone), so
# later runs start from there. On a crash, a sanitizer report or a broken property the script
# stops with status 1, the log's end and the input that did it (build-fuzz/findings/).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(users refusal command_line keep_list transport)

scripts/deps.sh build fuzz
cmake --preset fuzz -DUTM_PRUNE_CURL="$(scripts/linux-libs.sh)" >/dev/null
cmake --build --preset fuzz -j2 --target "${targets[@]/#/fuzz_}" >/dev/null

mkdir -p build-fuzz/findings build-fuzz/logs
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  log=build-fuzz/logs/$target.log
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="build-fuzz/findings/$target-")
  case $target in
    users | refusal) options+=(-dict=fuzz/json.dict) ;;
    command_line) options+=(-dict=fuzz/command_line.dict) ;;
    # An allocation the size an answer announces is a finding, not a slow run.
    transport) options+=(-dict=fuzz/http.dict -malloc_limit_mb=64) ;;
  esac
  if ! "build-fuzz/fuzz/fuzz_$target" "${options[@]}" "$corpus" "fuzz/corpus/$target" \
    >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz $target: FAILED (log: $log; inputs: build-fuzz/findings/$target-*)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  inputs=$(find "$corpus" -type f | wc -l)
  echo "fuzz $target: ${runs:-?} executions in $seconds s, corpus of $inputs inputs, no finding"
done
