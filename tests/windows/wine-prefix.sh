#!/bin/sh
# The Wine prefix of a build directory, for its tests:
#   start  makes the prefix on first use, in Windows 10 mode (Wine's own default, Windows 7,
#          fails name checks that the tool relies on), then starts its server and services so
#          that the first test does not pay for them;
#   stop   ends the server and every Wine process of the prefix.
#
#   wine-prefix.sh start|stop PREFIX RUNNER WINESERVER
#
# A server that is already running is stopped first: it may have been started outside the
# tests' network namespace, and Wine programs open their sockets through it.
set -eu
action=$1
export WINEPREFIX="$2"
runner=$3
wineserver=$4

"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
[ "$action" = stop ] && exit 0

# Wine's programs get no standard stream of this script's: the persistent ones would hold its
# output open, and ctest would wait for them.
quiet() { "$@" </dev/null >/dev/null 2>&1; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: making $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  quiet "$runner" wineboot --init
  quiet "$wineserver" -w  # the prefix is written in the background
fi
# Persistent until stopped: each test's programs then find the server and services running.
quiet "$wineserver" -p
quiet "$runner" wineboot
version() { "$runner" winecfg /v </dev/null 2>/dev/null | tr -d '\r'; }
[ "$(version)" = win10 ] || quiet "$runner" winecfg /v win10
if [ "$(version)" != win10 ]; then
  echo "wine: the prefix reports \"$(version)\", not win10" >&2
  exit 1
fi
echo "wine: $WINEPREFIX ready (win10), server and services running"
