#!/bin/sh
# Makes the Windows release package as it is released (cpack, in the build directory), then
# unpacks it and checks it: exactly the executable, the README, the bill of materials and
# SHA256SUMS, the checksums right, the packed executable starting under Wine and saying what it
# is (resource.py), and the bill of materials naming what the libraries' record names (bom.py);
# both name the pinned versions (PIN: LIBRARY=VERSION, e.g. curl=8.14.1). (The MSI that cpack
# makes beside the zip is installed and checked under Wine by release.sh.)
#   package.sh BUILD_DIR RUNNER VERSION LIBRARIES_DIR PYTHON3 PIN...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
runner=$2
version=$3
libraries=$4
python=$5  # Debian's, with python3-pefile
shift 5

cd "$build"
cpack --config CPackConfig.cmake >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
zip=$(sed -n 's/^CPack: - package: \(.*\.zip\) generated\.$/\1/p' cpack.log)
[ -f "$zip" ] || { cat cpack.log >&2; echo "no package made" >&2; exit 1; }
echo "package: $zip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cmake -E tar xf "$zip"
top=$(basename "$zip" .zip)
listed=$(cd "$top" && find . -type f | sort | tr '\n' ' ')
[ "$listed" = "./README.md ./SHA256SUMS ./utm-prune.cdx.json ./utm-prune.exe " ] ||
  { echo "unexpected contents: $listed" >&2; exit 1; }
(cd "$top" && sha256sum --strict -c SHA256SUMS)
[ "$(wc -l <"$top/SHA256SUMS")" -eq 3 ] || { echo "SHA256SUMS lists $(cat "$top/SHA256SUMS")" >&2; exit 1; }
usage=$("$runner" "$top/utm-prune.exe" -h 2>&1 >/dev/null | head -n 1)
case $usage in
"Usage of "*) ;;
*) echo "the packed utm-prune.exe -h said: $usage" >&2; exit 1 ;;
esac
"$python" "$here/resource.py" "$top/utm-prune.exe" "$version" "$libraries" "$@"
"$python" "$here/bom.py" "$zip" "$version" "$libraries" "$@"
