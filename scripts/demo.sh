#!/usr/bin/env bash
# Installs what the demo needs (a compiler, nlohmann-json, Node.js), builds libcurl once
# (scripts/linux-libs.sh) and utm-prune (preset `release`, in build-release/), and runs it against the bundled mock appliance on
# loopback with the sample keep list (demo/comptes.csv).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build demo
cmake --preset release -DUTM_PRUNE_CURL="$(scripts/linux-libs.sh)" >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null
node demo/demo.mjs build-release/utm-prune
