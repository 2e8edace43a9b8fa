#!/usr/bin/env bash
# Makes the Windows release, in this order: utm-prune.exe (the mingw preset's Release build,
# stripped), signed when a key is given; from it the zip and the MSI (cpack); the MSI signed;
# SHA256SUMS, the checksums of the two, in sha256sum's format; then the winget and Scoop
# manifests of the two (packaging/windows/manifests.py). Into build-mingw/release/, unless --out
# names another folder (what an earlier release wrote there is replaced). Two runs of one commit
# make the same bytes, signed too when the signing time is given and no timestamp is asked for.
#
#   scripts/release-windows.sh [--key KEY --cert CERT [--pass-file FILE]
#       [--pkcs11-module MODULE] [--timestamp URL] [--signing-time SECONDS]] [--url URL]
#       [--out DIR]
#
# Signing, each option or the environment variable beside it (cmake/authenticode.sh reads them;
# no key: nothing is signed):
#   --key KEY             UTM_PRUNE_SIGN_KEY: the private key, a PEM file or the PKCS#11 URI of
#                         a key on a token (pkcs11:token=...;object=...;type=private)
#   --cert CERT           UTM_PRUNE_SIGN_CERT: the code-signing certificate, then its chain (PEM)
#   --pass-file FILE      UTM_PRUNE_SIGN_PASS_FILE: the key's passphrase or the token's PIN
#   --pkcs11-module PATH  UTM_PRUNE_SIGN_PKCS11_MODULE: the token's PKCS#11 module (.so)
#   --timestamp URL       UTM_PRUNE_SIGN_TIMESTAMP: an RFC 3161 time-stamping server
#   --signing-time SECS   UTM_PRUNE_SIGN_TIME: the signing time (seconds since 1970, not before
#                         the certificate's start), for signatures that are the same bytes twice
# Publishing:
#   --url URL             UTM_PRUNE_PUBLISH_URL: where the files will be published, each as
#                         URL/<version>/<file> (the manifests name them there); a placeholder
#                         under example.org by default, for whoever publishes to fill in
#   --out DIR             the release folder
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/release-windows.sh [--key KEY --cert CERT [--pass-file FILE]" \
    "[--pkcs11-module MODULE] [--timestamp URL] [--signing-time SECONDS]] [--url URL]" \
    "[--out DIR] (the options are described at the top of the script)" >&2
  exit 2
}
out=build-mingw/release
url=${UTM_PRUNE_PUBLISH_URL:-https://example.org/utm-prune/releases}
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
  --key) export UTM_PRUNE_SIGN_KEY=$2 ;;
  --cert) export UTM_PRUNE_SIGN_CERT=$2 ;;
  --pass-file) export UTM_PRUNE_SIGN_PASS_FILE=$2 ;;
  --pkcs11-module) export UTM_PRUNE_SIGN_PKCS11_MODULE=$2 ;;
  --timestamp) export UTM_PRUNE_SIGN_TIMESTAMP=$2 ;;
  --signing-time) export UTM_PRUNE_SIGN_TIME=$2 ;;
  --url) url=$2 ;;
  --out) out=$2 ;;
  *) usage ;;
  esac
  shift 2
done

scripts/deps.sh build windows
# Refused here, before the build, rather than half-way through the packages.
if [ -n "${UTM_PRUNE_SIGN_KEY:-}" ]; then
  sh cmake/authenticode.sh check
  echo "signing with $UTM_PRUNE_SIGN_KEY" >&2
else
  unset UTM_PRUNE_SIGN_KEY
  echo "no signing key: the release is not signed" >&2
fi

libs=$(scripts/mingw-libs.sh)
cmake --preset mingw -DUTM_PRUNE_MINGW_LIBS="$libs" >/dev/null
cmake --build --preset mingw --target utm-prune

# What an earlier release left there goes, and nothing else of the folder.
mkdir -p "$out"
rm -rf "$out/cpack" "$out/winget" "$out/scoop" "$out/SHA256SUMS" "$out"/utm-prune-*-win64.zip \
  "$out"/utm-prune-*-win64.msi
cpack --config build-mingw/CPackConfig.cmake -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
packages=()
for kind in zip msi; do
  package=$(sed -n "s/^CPack: - package: \(.*\.$kind\) generated\.\$/\1/p" "$out/cpack.log")
  mv "$package" "$out/"
  packages+=("$(basename "$package")")
done
rm -rf "$out/cpack" "$out/cpack.log"
(cd "$out" && sha256sum "${packages[@]}" >SHA256SUMS)
python3 packaging/windows/manifests.py "$out" "$url"

echo "release in $out:" >&2
(cd "$out" && ls -l SHA256SUMS "${packages[@]}" scoop/* winget/*) >&2
