#!/usr/bin/env bash
# Two builds of one commit give the same bytes. Compares the release artifacts of this clone,
# as scripts/test-debian.sh and scripts/test-windows.sh left them (build-release/: utm-prune and
# the .deb; build-mingw/: utm-prune.exe, the win64 zip and the MSI), with a second build of the
# same commit: a fresh clone in another folder, built later, in another time zone and with
# another umask. Only what the artifacts need is built again: the tool for Linux, the .exe
# against the same Windows libraries (from their cache), and the packages. Then the signed
# Windows release (scripts/release-windows.sh), made in each clone with one throwaway key
# (tests/windows/signing-pki.sh) and one signing time: every file of it the same too. Compared
# byte for byte; diffoscope says where they differ when they do.
#
# The second clone is of the last commit: run it with no uncommitted change.
set -euo pipefail
cd "$(dirname "$0")/.."
first=$PWD

scripts/deps.sh build debian windows release

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "uncommitted changes: the second build, of the last commit, would differ; commit first" >&2
  exit 1
fi
commit=$(git rev-parse HEAD)

# The packages as the first build's cpack named them.
package() {
  sed -n "s/^CPack: - package: \(.*\.$2\) generated\.\$/\1/p" "$1/cpack.log"
}
deb=$(package build-release deb)
zip=$(package build-mingw zip)
msi=$(package build-mingw msi)
artifacts=(build-release/utm-prune "${deb#"$first"/}" build-mingw/utm-prune.exe "${zip#"$first"/}"
  "${msi#"$first"/}")
# The libraries the first builds were configured with.
libs=$(sed -n 's/^UTM_PRUNE_MINGW_LIBS:[A-Z]*=//p' build-mingw/CMakeCache.txt)
curl=$(sed -n 's/^UTM_PRUNE_CURL:[A-Z]*=//p' build-release/CMakeCache.txt)
for artifact in "${artifacts[@]}" "$libs/VERSIONS" "$curl/VERSIONS"; do
  [ -f "$artifact" ] || {
    echo "$artifact missing: run scripts/test-debian.sh and scripts/test-windows.sh first" >&2
    exit 1
  }
done

# Another folder, at another depth, than the first clone's.
scratch=$(mktemp -d /var/tmp/utm-prune-reproducible.XXXXXX)
second=$scratch/second/clone/of/utm-prune
# The signed release: one key for both, and a signing time, which makes the signatures the
# same bytes.
pki=$scratch/pki
sh tests/windows/signing-pki.sh "$pki"
signed=(--key "$pki/signer.key" --pass-file "$pki/signer.pass" --cert "$pki/chain.pem"
  --signing-time "$(cat "$pki/start")")
release() {
  scripts/release-windows.sh "${signed[@]}" --out "$1" >"$1.log" 2>&1 ||
    { cat "$1.log" >&2; exit 1; }
}
release "$scratch/release"
git clone -q --no-hardlinks "$first" "$second"
git -C "$second" checkout -q --detach "$commit"
echo "second build of $(git log -1 --format='%h (%cd)' --date=iso-strict "$commit") in $second"
(
  cd "$second"
  umask 0002
  export TZ=Pacific/Kiritimati  # 14 hours ahead of UTC
  started=$SECONDS
  cmake --preset release -DUTM_PRUNE_CURL="$curl" >/dev/null
  cmake --build --preset release -j2 >build.log 2>&1 || { cat build.log >&2; exit 1; }
  # Packed with umask 022, as scripts/test-debian.sh and dpkg-buildpackage do.
  (umask 022 && cd build-release && cpack >cpack.log 2>&1) ||
    { cat build-release/cpack.log >&2; exit 1; }
  cmake --preset mingw -DUTM_PRUNE_MINGW_LIBS="$libs" -DUTM_PRUNE_TESTS=OFF >/dev/null
  cmake --build --preset mingw --target utm-prune >build-mingw.log 2>&1 ||
    { cat build-mingw.log >&2; exit 1; }
  (umask 022 && cd build-mingw && cpack >cpack.log 2>&1) ||
    { cat build-mingw/cpack.log >&2; exit 1; }
  release "$scratch/second/release"
  echo "built in $((SECONDS - started)) s"
)
# Every file of the signed release, by its path in the release folder.
mapfile -t released < <(cd "$scratch/release" && find . -type f | sed 's|^\./||' | sort)

status=0
# compare FIRST SECOND NAME
compare() {
  if cmp -s "$1" "$2"; then
    echo "same bytes: $3 ($(sha256sum <"$1" | cut -c1-16)…)"
  else
    echo "DIFFERENT: $3" >&2
    diffoscope --no-progress --text - "$1" "$2" | head -n 200 >&2 || true
    status=1
  fi
}
for artifact in "${artifacts[@]}"; do
  compare "$artifact" "$second/$artifact" "$artifact"
done
for file in "${released[@]}"; do
  compare "$scratch/release/$file" "$scratch/second/release/$file" "signed release: $file"
done
[ "$(cd "$scratch/second/release" && find . -type f | wc -l)" -eq ${#released[@]} ] ||
  { echo "DIFFERENT: the second signed release holds other files" >&2; status=1; }
if [ $status -eq 0 ]; then
  rm -rf "$scratch"
else
  echo "the second build is kept in $second" >&2
fi
exit $status
