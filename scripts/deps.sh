#!/usr/bin/env bash
# Installs from Debian's archive the packages of the groups named, and nothing else; each script
# names the groups it uses. Quick when all is already there: apt is only called for packages
# that are missing. A package named with its version (name=version) must be at that version,
# and is installed at it (downgraded if need be) when it is not.
#
#   scripts/deps.sh GROUP...
#
#   build    compile utm-prune
#   demo     run it against the mock appliance (scripts/demo.sh)
#   test     the unit and end-to-end tests, formatting, lint, valgrind (scripts/test.sh)
#   windows  the Windows cross build, its packages and their signing (scripts/release-windows.sh),
#            and its tests under Wine (scripts/test-windows.sh)
#   windows-checks  the Windows release's own checks (tests/windows/release.sh)
#   debian   the Debian package and its checks (scripts/test-debian.sh)
#   release  the reproducible-build check (scripts/test-reproducible.sh)
#   fuzz     the libFuzzer targets (scripts/fuzz.sh)
#   bench    the benchmark (bench/bench.sh)
set -euo pipefail

packages=()
for group in "$@"; do
  case $group in
    build) packages+=(
      cmake g++ make pkg-config
      libssl-dev libnghttp2-dev  # libcurl's TLS and HTTP/2, linked from the system
      dpkg-dev patch        # libcurl, built from Debian 13's source package (linux-libs.sh)
      libboost-json1.81-dev  # Boost.JSON's push parser, header-only: the JSON bodies
    ) ;;
    demo) packages+=(
      nodejs openssl ca-certificates  # the mock appliance and its throwaway CA
    ) ;;
    test) packages+=(
      git  # the sources that the format and lint steps check (git ls-files)
      libgtest-dev googletest
      clang-format clang-tidy-19  # 19: the first that reads g++ 12's <expected>
      nodejs openssl ca-certificates  # the mock appliance and its throwaway CA
      valgrind  # the memcheck run of scripts/test-asan.sh
      tinyproxy  # the chaos runs' real proxy
    ) ;;
    windows) packages+=(
      g++-mingw-w64-x86-64-posix wine64  # the Windows build, its tests run under Wine
      dpkg-dev patch perl make  # the Windows libraries, built from Debian's source packages
      googletest  # GoogleTest's sources, built with the cross compiler
      python3 python3-pefile  # the zip's writer; the executable's resources read back
      wixl msitools  # the MSI: written by wixl, completed by msibuild, read back by msiinfo
      # Authenticode signatures: Debian 12's own, as bookworm-backports' 2.9 writes other bytes.
      osslsigncode=2.5-4 openssl
    ) ;;
    windows-checks) packages+=(
      openssl  # the throwaway CA and code-signing certificate
      softhsm2 libengine-pkcs11-openssl  # a PKCS#11 token, and OpenSSL's way to its keys
      python3-jsonschema python3-yaml  # the winget manifests against winget's schemas
      nodejs  # the mock appliance that the installed tool runs against
    ) ;;
    debian) packages+=(
      dpkg-dev  # dpkg-shlibdeps, for the package's dependencies
      lintian   # Debian's checks of a package
      man-db groff-base bsdextrautils  # the manual page, rendered as man shows it (col)
    ) ;;
    release) packages+=(
      git         # the second clone
      diffoscope  # says where two builds differ, when they do
    ) ;;
    keepalive) packages+=(
      apache2 bc  # bench/keepalive.sh: an HTTP/1.1 server that says what it keeps
    ) ;;
    fuzz) packages+=(
      clang-19 libclang-rt-19-dev  # libFuzzer and the sanitizers' runtime
      nlohmann-json3-dev  # the JSON targets' oracle
    ) ;;
    bench) packages+=(
      nginx                  # the stand-in appliance
      nghttp2-client         # h2load, the floor
      curl jq                # the administrator's script
      python3 python3-requests  # the Python script (Debian's own python3, not another one on PATH)
      openssl                # the throwaway CA, made at bench time
      time                   # GNU time: wall, CPU and peak RSS of each run
      gnuplot-nox            # the plot
      libbenchmark-dev       # the decode benchmark
      valgrind               # instructions by part (callgrind)
    ) ;;
    *)
      echo "deps.sh: unknown group $group (build, demo, test, windows, windows-checks, debian, release, fuzz, bench, keepalive)" >&2
      exit 2
      ;;
  esac
done
if [ ${#packages[@]} -eq 0 ]; then
  echo "usage: scripts/deps.sh GROUP... (build, demo, test, windows, windows-checks, debian, release, fuzz, bench, keepalive)" >&2
  exit 2
fi

missing=()
for p in "${packages[@]}"; do
  # A Node from elsewhere than Debian's archive will do, as long as `node` runs.
  [ "$p" = nodejs ] && command -v node >/dev/null && continue
  case " ${missing[*]} " in *" $p "*) continue ;; esac
  installed=$(dpkg-query -W -f='${Status}=${Version}' "${p%%=*}" 2>/dev/null || true)
  case $p in
  *=*) [ "$installed" = "install ok installed=${p#*=}" ] || missing+=("$p") ;;
  *) [ "${installed%%=*}" = "install ok installed" ] || missing+=("$p") ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  --allow-downgrades "${missing[@]}" >&2
