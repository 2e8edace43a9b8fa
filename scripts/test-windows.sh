#!/usr/bin/env bash
# Cross-builds utm-prune.exe for 64-bit Windows with mingw-w64, against OpenSSL, nghttp2 and
# libcurl built from Debian's sources (scripts/mingw-libs.sh: once, then from its cache), and
# runs under Wine the unit tests, the Windows tests, the release packages' check (which makes
# build-mingw/utm-prune-<version>-win64.zip and .msi) and the end-to-end suite; then the
# release as scripts/release-windows.sh makes it, signed, checked by tests/windows/release.sh
# (signatures, manifests, and the MSI installed, upgraded and uninstalled under Wine): quiet,
# non-interactive, no display needed. The Wine prefix lives in the build directory.
#
# Wine programs open their sockets through the prefix's server, which the tests start in their
# own network namespace: run it as `unshare -n sh -c 'ip link set lo up && scripts/test-windows.sh'`
# where other tests share the machine's loopback.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build test windows windows-checks
libs=$(scripts/mingw-libs.sh)
cmake --preset mingw -DUTM_PRUNE_MINGW_LIBS="$libs" >/dev/null
cmake --build --preset mingw
ctest --preset mingw
tests/windows/release.sh build-mingw
