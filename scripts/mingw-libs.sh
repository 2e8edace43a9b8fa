#!/usr/bin/env bash
# Builds the libraries that utm-prune.exe links statically (OpenSSL, nghttp2 and libcurl) for
# 64-bit Windows with mingw-w64, from Debian's source packages with Debian's patches, and prints
# the directory they are installed in (include/, lib/, lib/cmake/). Each comes from the Debian
# release named below, whatever else the machine's apt sources list: libcurl 8.14.1 and
# OpenSSL 3.5 (its long-term release) from Debian 13, nghttp2 from 12.
#
#   prefix=$(scripts/mingw-libs.sh)
#   cmake --preset mingw -DUTM_PRUNE_MINGW_LIBS="$prefix"
#
# They are built once into a cache outside the clone (UTM_PRUNE_CACHE, default
# /var/cache/utm-prune), in a directory named after a hash of what goes in: the Debian source
# packages built (versions and .dsc files), this script (its build flags, what it keeps), the
# patches beside it (scripts/patches/PACKAGE-*.patch), and the cross compiler's version. The
# versions that the archive offers lead to it through a link named after their own hash, so
# that a run finds the build without fetching anything; when the offer changes, the sources are
# fetched, and built only if that makes another key (a mirror may offer a version that it does
# not serve yet: the key names the one built). Otherwise every clone and CI run on the machine
# reuses the same build. Two runs at once wait for each other.
#
# The build is reproducible, so that a key names the bytes in it: each package's time stamps
# come from its Debian changelog (as dpkg-buildpackage sets SOURCE_DATE_EPOCH), the build
# folder's path is mapped away, OpenSSL compiles in fixed Windows folders rather than this
# cache's path, and archives are written without time stamps (ar's default here). Beside the
# libraries, SOURCES records what went in, for the executable's bill of materials: each Debian
# source package (its .dsc) and every patch applied (Debian's, Debian's taken off, the
# project's own), with their SHA-256; and licenses/PACKAGE.txt, each library's license as its
# source package states it (upstream's license file, then debian/copyright), which the Windows
# packages ship.
#
# Needs g++-mingw-w64-x86-64-posix, cmake, make, perl and dpkg-dev, and writes the project's
# deb-src entry when it is missing (debian-sources.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debian-sources.sh
. "$here/debian-sources.sh"
cache=${UTM_PRUNE_CACHE:-/var/cache/utm-prune}/mingw-w64
packages=(openssl nghttp2 curl)
declare -A release=([openssl]=13 [nghttp2]=12 [curl]=13)
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix
jobs=${UTM_PRUNE_JOBS:-2}

log() { printf 'mingw-libs: %s\n' "$*" >&2; }

# Each library's license file upstream, in its source's top folder.
declare -A license_file=([openssl]=LICENSE.txt [nghttp2]=COPYING [curl]=COPYING)
# Keeps the license of the PACKAGE unpacked in DIR, both files as they are, each under a line
# that names it.
keep_license() {
  local package=$1 dir=$2 file
  mkdir -p "$prefix/licenses"
  {
    printf '%s %s, from its Debian source package: %s, then debian/copyright.\n' \
      "$package" "${versions[$package]}" "${license_file[$package]}"
    for file in "${license_file[$package]}" debian/copyright; do
      printf '\n==> %s <==\n\n' "$file"
      cat "$dir/$file"
    done
  } >"$prefix/licenses/$package.txt"
}

ensure_sources mingw-libs

# What a build depends on besides the sources: the compiler, these scripts, the patches.
tools_material() {
  "$cc" --version | head -n 1
  cat "$0" "$here/debian-sources.sh"
  for package in "${packages[@]}"; do
    patches_of "$package"
  done
}
offer_key=$(
  for package in "${packages[@]}"; do
    echo "$package $(suite_versions "$package" "${release[$package]}" | tr '\n' ' ')"
  done | cat - <(tools_material) | sha256sum | cut -c1-16
)
# A build folder of its own, whose path is mapped away in every object.
enter_cache

declare -A versions
for package in "${packages[@]}"; do
  versions[$package]=$(fetch_source "$package" "${release[$package]}")
done

# The key: what is built.
key=$(
  for package in "${packages[@]}"; do
    version=${versions[$package]}
    echo "$package $version $(sha256sum <"$(dsc_of "$package" "$version")" | cut -c1-64)"
  done | cat - <(tools_material) | sha256sum | cut -c1-16
)
use_built "$key"
# Installed in place: libcurl's CMake package names its libraries by absolute path.
stage=$prefix

cmake_cross=(
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_RC_COMPILER=$triple-windres
  -DCMAKE_FIND_ROOT_PATH="/usr/$triple;$stage"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
)
# No build path in an object: the build folder and the install folder mapped to fixed names.
prefix_map="-ffile-prefix-map=$work=. -ffile-prefix-map=$stage=/mingw-libs"

cmake_build() {
  local name=$1 dir=$2
  shift 2
  SOURCE_DATE_EPOCH=$(source_date "$dir") \
    run_logged "$name-configure" cmake -S "$dir" -B "$work/build-$name" "${cmake_cross[@]}" "$@"
  SOURCE_DATE_EPOCH=$(source_date "$dir") \
    run_logged "$name-build" cmake --build "$work/build-$name" -j"$jobs"
  run_logged "$name-install" cmake --install "$work/build-$name"
}

# OpenSSL: the libraries alone (no program, tests or manuals), without the features that a TLS
# client of today does without, and without loading modules at run time.
# Its folders are compiled in (OpenSSL_version names them): OpenSSL's own defaults for Windows,
# folders only an administrator can write, rather than this cache's path. Nothing reads them:
# libcurl loads no configuration file and the tool names its roots.
dir=$(unpack openssl "${versions[openssl]}")
keep_license openssl "$dir"
log "openssl ${versions[openssl]}"
(
  cd "$dir"
  export SOURCE_DATE_EPOCH=$(source_date "$dir")
  openssl_dirs=(
    OPENSSLDIR="C:/Program Files/Common Files/SSL"
    ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3"
    MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules"
  )
  run_logged openssl-configure ./Configure mingw64 --prefix="$stage" --libdir=lib \
    CC="$cc" AR=$triple-ar RANLIB=$triple-ranlib RC=$triple-windres \
    no-shared no-module no-tests no-engine no-legacy no-comp no-srp no-dtls no-ssl3
  run_logged openssl-build make -j"$jobs" "${openssl_dirs[@]}" build_libs
  run_logged openssl-install make "${openssl_dirs[@]}" install_dev
)

# nghttp2: the library only. Without clock_gettime (from winpthread, which the library would
# then need) it reads the time through GetTickCount64.
dir=$(unpack nghttp2 "${versions[nghttp2]}")
keep_license nghttp2 "$dir"
log "nghttp2 ${versions[nghttp2]}"
cmake_build nghttp2 "$dir" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
  -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=OFF -DCMAKE_C_FLAGS="$prefix_map"

# libcurl: HTTP and HTTPS only, OpenSSL and nghttp2, no built-in CA bundle or directory (the
# tool chooses its roots), and no OpenSSL configuration file read at start: on Windows its
# default place is a shared folder that other software may fill. Debian applies all its
# patches to the OpenSSL flavour too (the GnuTLS one's touches only the autotools files).
dir=$(unpack curl "${versions[curl]}")
keep_license curl "$dir"
log "curl ${versions[curl]}"
cmake_build curl "$dir" -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$stage" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
  -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$stage/include" \
  -DNGHTTP2_LIBRARY="$stage/lib/libnghttp2.a" -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB $prefix_map" \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_WINDOWS_SSPI=OFF -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_WEBSOCKETS=ON

for package in "${packages[@]}"; do
  echo "$package ${versions[$package]}"
done | complete_build
size=$(du -sh "$prefix" | cut -f1)
log "built in $((SECONDS - started)) s, $size: $prefix"
echo "$prefix"
