#!/bin/sh
# The Windows release as scripts/release-windows.sh makes it, checked as Windows takes it. With
# a throwaway CA and code-signing certificate (signing-pki.sh), the release is made three times:
# - signed with the key file and a fixed signing time: the release's SHA256SUMS right;
#   `osslsigncode verify` passes the executable (in the zip) and the MSI; under Wine,
#   WinVerifyTrust (windows_authenticode) finds both trusted, a tampered copy of the executable
#   a bad digest, and an unsigned executable and MSI not signed; a tampered MSI fails
#   osslsigncode's check (Wine's WinVerifyTrust reads an MSI's signature but not its digest);
#   the manifests valid (manifests.py);
# - signed with the same key on a PKCS#11 token (SoftHSM), at the same time: the same bytes;
# - signed with an RFC 3161 timestamp (tsa.py): verified, the timestamp's time shown;
# then the first one's MSI under Wine (msi.test.mjs): an upgrade from an older version (made
# here), a run from a new console, the uninstall.
#
#   release.sh BUILD_DIR   (the mingw build, its tests built: windows_authenticode among them)
#
# Wine opens its sockets through the prefix's server, started here: run it in a network
# namespace of its own, as scripts/test-windows.sh is.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
runner=$build/wine
prefix=$build/wineprefix
wineserver=$(sed -n 's/^UTM_PRUNE_WINESERVER:[A-Z]*=//p' "$build/CMakeCache.txt")
verify_program=$build/tests/windows/windows_authenticode.exe
softhsm=/usr/lib/softhsm/libsofthsm2.so

work=$(mktemp -d)
cleanup() {
  sh "$here/wine-prefix.sh" stop "$prefix" "$runner" "$wineserver" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

pki=$work/pki
sh "$here/signing-pki.sh" "$pki"
signing_time=$(cat "$pki/start")
release() {
  out=$1
  shift
  "$root/scripts/release-windows.sh" --cert "$pki/chain.pem" --out "$out" "$@" >"$out.log" 2>&1 ||
    { cat "$out.log" >&2; fail "scripts/release-windows.sh $*"; }
}
# The executable as the zip holds it, unpacked into FOLDER.
unpack() {
  mkdir -p "$2"
  (cd "$2" && cmake -E tar xf "$1"/*.zip && mv utm-prune-*-win64/* . && rmdir utm-prune-*-win64)
}
# A copy with its middle byte changed: in an MSI, inside the cabinet that holds the files.
tamper() {
  python3 -c 'import sys; data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0xff
open(sys.argv[2], "wb").write(data)' "$1" "$2"
}
verified() {
  osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$1" \
    >"$work/verify.log" 2>&1
}

echo "== signed with a key file"
started=$(date +%s)
release "$work/key" --key "$pki/signer.key" --pass-file "$pki/signer.pass" \
  --signing-time "$signing_time"
echo "released in $(($(date +%s) - started)) s:"
(cd "$work/key" && wc -c -- ./*.zip ./*.msi | sed '$d')
(cd "$work/key" && sha256sum --quiet --strict -c SHA256SUMS) || fail "the release's SHA256SUMS"
unpack "$work/key" "$work/files"
(cd "$work/files" && sha256sum --quiet --strict -c SHA256SUMS) || fail "the zip's SHA256SUMS"
msi=$(ls "$work/key"/*.msi)
for file in "$work/files/utm-prune.exe" "$msi"; do
  verified "$file" || { cat "$work/verify.log" >&2; fail "osslsigncode verify $file"; }
done
tamper "$msi" "$work/tampered.msi"
! verified "$work/tampered.msi" || fail "osslsigncode verify passes a tampered MSI"
python3 "$here/manifests.py" "$work/key"

echo "== signed with the same key on a PKCS#11 token"
export SOFTHSM2_CONF="$work/softhsm2.conf"
mkdir "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$work/tokens" >"$SOFTHSM2_CONF"
echo 246810 >"$work/pin"
softhsm2-util --init-token --free --label utm-prune-release --pin 246810 --so-pin 135791 >/dev/null
softhsm2-util --import "$pki/signer.pk8" --token utm-prune-release --label signer --id 01 \
  --pin 246810 >/dev/null
release "$work/token" --key "pkcs11:token=utm-prune-release;object=signer;type=private" \
  --pass-file "$work/pin" --pkcs11-module "$softhsm" --signing-time "$signing_time"
for file in "$work/key"/*.zip "$work/key"/*.msi; do
  cmp -s "$file" "$work/token/$(basename "$file")" ||
    fail "$(basename "$file"): signed on the token, not the same bytes as with the key file"
done
echo "the same bytes as with the key file"

echo "== signed with an RFC 3161 timestamp"
python3 "$here/tsa.py" "$pki" "$root/scripts/release-windows.sh" --key "$pki/signer.key" \
  --pass-file "$pki/signer.pass" --cert "$pki/chain.pem" --timestamp @TSA@ \
  --out "$work/timestamped" >"$work/timestamped.log" 2>&1 ||
  { cat "$work/timestamped.log" >&2; fail "the timestamped release"; }
unpack "$work/timestamped" "$work/timestamped-files"
for file in "$work/timestamped-files/utm-prune.exe" "$work/timestamped"/*.msi; do
  if ! { verified "$file" && grep -q "^The signature is timestamped: " "$work/verify.log"; }; then
    cat "$work/verify.log" >&2
    fail "$file: no verified timestamp"
  fi
  grep "^The signature is timestamped: " "$work/verify.log"
done

echo "== under Wine"
sh "$here/wine-prefix.sh" start "$prefix" "$runner" "$wineserver"
# The older version: the same files and one more, which the upgrade must take away.
mkdir "$work/old"
cp -R "$work/files"/. "$work/old/"
echo "only in the older version" >"$work/old/OLDER.txt"
python3 "$root/cmake/windows-msi.py" "$work/old.msi" 0.0.1 "An older utm-prune" "$work/old"
tamper "$work/files/utm-prune.exe" "$work/tampered.exe"
# Each file, and what WinVerifyTrust must make of it.
for expected in "trusted $work/files/utm-prune.exe" "trusted $msi" \
  "trusted $work/timestamped-files/utm-prune.exe" "trusted $(ls "$work/timestamped"/*.msi)" \
  "bad-digest $work/tampered.exe" \
  "not-signed $build/utm-prune.exe" "not-signed $work/old.msi"; do
  file=${expected#* }
  got=$("$runner" "$verify_program" "$file" | tr -d '\r')
  [ "$got" = "${expected%% *}" ] || fail "WinVerifyTrust: $file is $got, not ${expected%% *}"
  echo "WinVerifyTrust: $got: ${file#"$work"/}"
done
UTM_PRUNE_WINE=$runner UTM_PRUNE_WINEPREFIX=$prefix UTM_PRUNE_MSI=$msi \
  UTM_PRUNE_MSI_OLD=$work/old.msi UTM_PRUNE_FILES=$work/files \
  node --test "$here/msi.test.mjs"
