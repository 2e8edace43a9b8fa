#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's archive; or, given package
# names, those packages instead. Quick when all is already there: apt is only called for
# packages that are missing.
#
#   scripts/deps.sh [PACKAGE...]
set -euo pipefail

packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(
  cmake g++ make pkg-config
  libcurl4-openssl-dev  # HTTPS, HTTP/2, proxies
  nlohmann-json3-dev    # JSON tokenising
  libgtest-dev googletest
  clang-format clang-tidy-19  # 19: the first that reads g++ 12's <expected>
  nodejs openssl ca-certificates  # the mock appliance and its throwaway CA
  clang-19 libclang-rt-19-dev  # libFuzzer and the sanitizers' runtime for scripts/fuzz.sh
  valgrind  # the memcheck run of scripts/test-asan.sh
  g++-mingw-w64-x86-64-posix wine64  # the Windows build, its tests run under Wine
  dpkg-dev patch perl make  # the Windows libraries, built from Debian's source packages
)

missing=()
for p in "${packages[@]}"; do
  # A Node from elsewhere than Debian's archive will do, as long as `node` runs.
  [ "$p" = nodejs ] && command -v node >/dev/null && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
