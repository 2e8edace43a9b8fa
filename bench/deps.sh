#!/usr/bin/env bash
# Installs what the bench needs, from Debian's archive. Building utm-prune itself needs
# scripts/deps.sh with no arguments. The bench starts nginx of its own, on loopback addresses of
# its own; a system one that the package may start is left alone and not used.
set -euo pipefail

packages=(
  nginx                  # the stand-in appliance
  nghttp2-client         # h2load, the floor
  curl jq                # the administrator's script
  python3 python3-requests  # the Python script (Debian's own python3, not another one on PATH)
  openssl                # the throwaway CA, made at bench time
  time                   # GNU time: wall, CPU and peak RSS of each run
  gnuplot-nox            # the plot
)

"$(dirname "$0")/../scripts/deps.sh" "${packages[@]}"
