#!/bin/sh
# Makes the Windows release packages as they are released (cpack, in the build directory), then
# unpacks them and checks them: the zip holds exactly the executable, the README, the bill of
# materials, the licenses and SHA256SUMS, the checksums right, every license file non-empty and
# the libraries' the same bytes as their build kept; the MSI holds the same files, byte for
# byte; the packed executable starts under Wine and says what it is (resource.py), and the bill
# of materials names what the libraries' record names (bom.py); both name the pinned versions
# (PIN: LIBRARY=VERSION, e.g. curl=8.14.1). (The MSI is installed and checked under Wine by
# release.sh.)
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
msi=$(sed -n 's/^CPack: - package: \(.*\.msi\) generated\.$/\1/p' cpack.log)
if [ ! -f "$zip" ] || [ ! -f "$msi" ]; then
  cat cpack.log >&2
  echo "no package made" >&2
  exit 1
fi
echo "packages: $zip $msi"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cmake -E tar xf "$zip"
top=$(basename "$zip" .zip)
listed=$(cd "$top" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
licenses="boost curl gcc-runtime mingw-w64 nghttp2 openssl utm-prune"
# shellcheck disable=SC2086 # one word a license
expected="./README.md ./SHA256SUMS $(printf './licenses/%s.txt ' $licenses)"
[ "$listed" = "${expected}./utm-prune.cdx.json ./utm-prune.exe " ] ||
  { echo "unexpected contents: $listed" >&2; exit 1; }
(cd "$top" && sha256sum --quiet --strict -c SHA256SUMS)
[ "$(wc -l <"$top/SHA256SUMS")" -eq 10 ] || { echo "SHA256SUMS lists $(cat "$top/SHA256SUMS")" >&2; exit 1; }
for license in $licenses; do
  [ -s "$top/licenses/$license.txt" ] || { echo "licenses/$license.txt is empty" >&2; exit 1; }
done
for kept in "$libraries"/licenses/*; do
  cmp "$kept" "$top/licenses/$(basename "$kept")" ||
    { echo "licenses/$(basename "$kept") is not the libraries' build's $kept" >&2; exit 1; }
done
echo "the zip: $(echo "$listed" | wc -w) files; licenses: $licenses"
msiextract -C "$work/msi" "$msi" >/dev/null
diff -r "$top" "$work/msi/utm-prune" ||
  { echo "the MSI does not hold the zip's files" >&2; exit 1; }
echo "the MSI: the same files"
usage=$("$runner" "$top/utm-prune.exe" -h 2>&1 >/dev/null | head -n 1)
case $usage in
"Usage of "*) ;;
*) echo "the packed utm-prune.exe -h said: $usage" >&2; exit 1 ;;
esac
"$python" "$here/resource.py" "$top/utm-prune.exe" "$version" "$libraries" "$@"
"$python" "$here/bom.py" "$zip" "$version" "$libraries" "$@"
