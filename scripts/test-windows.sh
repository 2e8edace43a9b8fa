#!/usr/bin/env bash
# Cross-builds utm-prune.exe and the network-free tests for 64-bit Windows with mingw-w64, and
# runs them under Wine: quiet, non-interactive, no display needed. The Wine prefix lives in the
# build directory and is made on first use.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

# Debian's wine64 keeps its programs off PATH.
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

build=build-mingw
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no prompt to install Mono or Gecko
unset DISPLAY WAYLAND_DISPLAY

cmake --preset mingw >/dev/null
cmake --build --preset mingw

# The prefix's server is ours alone: stop it when done rather than leave it behind.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: preparing $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$wine64" wineboot --init >/dev/null 2>&1
fi

ctest --preset mingw
