#!/usr/bin/env bash
# Installs what the bench needs, from Debian's archive. Quick when all is already there: apt is
# only called for packages that are missing. Building utm-prune itself needs scripts/deps.sh.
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

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
# The bench starts nginx of its own, on loopback addresses of its own; a system one that the
# package may start is left alone and not used.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
