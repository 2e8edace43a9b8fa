#!/bin/sh
# Makes the Windows release package as it is released (cpack, in the build directory), then
# unpacks it and checks it: exactly the executable, the README and SHA256SUMS, the checksums
# right, and the packed executable starting under Wine.
#   package.sh BUILD_DIR RUNNER
set -eu
build=$1
runner=$2

cd "$build"
cpack -G ZIP --config CPackConfig.cmake >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
zip=$(sed -n 's/^CPack: - package: \(.*\.zip\) generated\.$/\1/p' cpack.log)
[ -f "$zip" ] || { cat cpack.log >&2; echo "no package made" >&2; exit 1; }
echo "package: $zip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cmake -E tar xf "$zip"
top=$(basename "$zip" .zip)
listed=$(cd "$top" && find . -type f | sort | tr '\n' ' ')
[ "$listed" = "./README.md ./SHA256SUMS ./utm-prune.exe " ] ||
  { echo "unexpected contents: $listed" >&2; exit 1; }
(cd "$top" && sha256sum --strict -c SHA256SUMS)
usage=$("$runner" "$top/utm-prune.exe" -h 2>&1 >/dev/null | head -n 1)
case $usage in
"Usage of "*) ;;
*) echo "the packed utm-prune.exe -h said: $usage" >&2; exit 1 ;;
esac
