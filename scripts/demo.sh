#!/usr/bin/env bash
# Installs what is needed, builds utm-prune, and runs it against the bundled mock appliance on
# loopback with the sample keep list (demo/comptes.csv).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target utm-prune >/dev/null
node demo/demo.mjs build/utm-prune
