#!/usr/bin/env bash
# Installs what the bench needs, from Debian's archive (the `bench` group of scripts/deps.sh).
# The bench starts nginx of its own, on loopback addresses of its own; a system one that the
# package may start is left alone and not used.
set -euo pipefail

"$(dirname "$0")/../scripts/deps.sh" bench
