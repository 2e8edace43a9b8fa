#!/usr/bin/env bash
# Makes the Debian package as it is released (preset `release`, then cpack in build-release/)
# and checks it (tests/debian/package.sh): lintian finds no error and no warning, the manual
# page renders and says what the tool does, the copyright file and the changelog are right.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build debian
curl=$(scripts/linux-libs.sh)
cmake --preset release -DUTM_PRUNE_CURL="$curl" >/dev/null
cmake --build --preset release -j2
# umask 022, as dpkg-buildpackage sets it: CPack gives the .deb's members its files' modes.
(umask 022 && cd build-release && cpack) >build-release/cpack.log 2>&1 || { cat build-release/cpack.log; exit 1; }
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' build-release/cpack.log)
[ -f "$deb" ] || { cat build-release/cpack.log >&2; echo "no package made" >&2; exit 1; }
sh tests/debian/package.sh "$deb" build-release/utm-prune "$curl/VERSIONS"
