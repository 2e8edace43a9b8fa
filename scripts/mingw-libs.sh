#!/usr/bin/env bash
# Builds the libraries that utm-prune.exe links statically (OpenSSL, nghttp2, libcurl, and
# simdjson) for 64-bit Windows with mingw-w64, from Debian's source packages with Debian's
# patches, and prints the directory they are installed in (include/, lib/, lib/cmake/).
#
#   prefix=$(scripts/mingw-libs.sh)
#   cmake --preset mingw -DUTM_PRUNE_MINGW_LIBS="$prefix"
#
# They are built once into a cache outside the clone (UTM_PRUNE_CACHE, default
# /var/cache/utm-prune), in a directory named after a hash of what goes in: the Debian source
# packages built (versions and .dsc files), this script (its build flags), the patches beside
# it (scripts/patches/PACKAGE-*.patch), and the cross compiler's version. The versions that
# the archive offers lead to it through a link named after their own hash, so that a run finds
# the build without fetching anything; when the offer changes, the sources are fetched, and
# built only if that makes another key (a mirror may offer a version that it does not serve
# yet: the key names the one built). Otherwise every clone and CI run on the machine reuses the
# same build. Two runs at once wait for each other.
#
# The build is reproducible, so that a key names the bytes in it: each package's time stamps
# come from its Debian changelog (as dpkg-buildpackage sets SOURCE_DATE_EPOCH), the build
# folder's path is mapped away, OpenSSL compiles in fixed Windows folders rather than this
# cache's path, and archives are written without time stamps (ar's default here). Beside the
# libraries, SOURCES records what went in, for the executable's bill of materials: each Debian
# source package (its .dsc) and every patch applied (Debian's, Debian's taken off, the
# project's own), with their SHA-256.
#
# Needs g++-mingw-w64-x86-64-posix, cmake, make, perl and dpkg-dev, and adds a deb-src entry
# for the archive and suites the machine already uses when there is none.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
patch_dir=$here/patches
cache=${UTM_PRUNE_CACHE:-/var/cache/utm-prune}/mingw-w64
packages=(openssl nghttp2 curl simdjson)
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix
jobs=${UTM_PRUNE_JOBS:-2}

log() { printf 'mingw-libs: %s\n' "$*" >&2; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Source packages come from the archive that binary packages come from, with its own keys.
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u |
    sort -r -V
}
if [ -z "$(source_versions curl)" ]; then
  list=/etc/apt/sources.list.d/utm-prune-src.sources
  if [ ! -f "$list" ]; then
    log "adding deb-src entries ($list)"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee "$list" >/dev/null
  fi
  $sudo apt-get update -qq >&2
fi

# What a build depends on besides the sources: the compiler, this script, the patches.
tools_material() {
  "$cc" --version | head -n 1
  cat "$0"
  [ -d "$patch_dir" ] && find "$patch_dir" -type f -name '*.patch' -print0 | sort -z |
    xargs -0r cat
  true
}
offer_key=$(
  for package in "${packages[@]}"; do
    echo "$package $(source_versions "$package" | tr '\n' ' ')"
  done | cat - <(tools_material) | sha256sum | cut -c1-16
)
found() {
  [ -f "$cache/$offer_key/VERSIONS" ] || return 1
  readlink -f "$cache/$offer_key"
}
found && exit 0

$sudo mkdir -p "$cache"
[ -w "$cache" ] || $sudo chown "$(id -u):$(id -g)" "$cache"
exec 9>"$cache/.lock"
flock 9
found && exit 0 # built by another run while this one waited

# A build folder of its own, whose path is mapped away in every object.
work=$(mktemp -d "$cache/build.XXXXXX")
prefix=""
trap 'rm -rf "$work"; [ -z "$prefix" ] || [ -f "$prefix/VERSIONS" ] || rm -rf "$prefix"' EXIT
mkdir -p "$work/src"
started=$SECONDS

# The newest version on offer that the archive really serves: a mirror may list a security
# update whose files it does not have yet.
fetch() {
  local package=$1 version
  for version in $(source_versions "$package"); do
    if (cd "$work/src" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1)
    then
      echo "$version"
      return 0
    fi
    log "$package $version: not served by the archive, trying an older version"
  done
  log "$package: no source package could be fetched"
  return 1
}

# What went in, one line each: PACKAGE KIND FILE SHA256 (KIND: dsc, debian, taken-off, project).
record() {
  echo "$1 $2 $3 $(sha256sum <"$4" | cut -c1-64)" >>"$work/SOURCES"
}

# Unpacks with Debian's patches applied, then the project's own; records them. Patches named in
# TAKE_OFF (Debian's, by file name) are taken off again.
unpack() {
  local package=$1 version=$2 dir=$work/src/$1 dsc="${1}_${2#*:}.dsc"
  (cd "$work/src" && dpkg-source -q -x "$dsc" "$dir" >/dev/null 2>&1)
  record "$package" dsc "$dsc" "$work/src/$dsc"
  local patch taken_off=()
  if [ -f "$dir/debian/patches/series" ]; then
    for patch in $(sed -e 's/#.*//' -e 's/[[:space:]].*//' "$dir/debian/patches/series"); do
      case " ${TAKE_OFF:-} " in
      *" $patch "*)
        taken_off=("$patch" "${taken_off[@]}") # the last applied comes off first
        record "$package" taken-off "debian/patches/$patch" "$dir/debian/patches/$patch"
        ;;
      *) record "$package" debian "debian/patches/$patch" "$dir/debian/patches/$patch" ;;
      esac
    done
  fi
  for patch in "${taken_off[@]}"; do
    patch -d "$dir" -p1 -R -s <"$dir/debian/patches/$patch"
  done
  for patch in "$patch_dir/$package"-*.patch; do
    [ -f "$patch" ] || continue
    log "$package: applying $(basename "$patch")"
    patch -d "$dir" -p1 -s <"$patch"
    record "$package" project "$(basename "$patch")" "$patch"
  done
  echo "$dir"
}

# The time stamps a package's build may write: its Debian changelog's last entry.
source_date() {
  dpkg-parsechangelog -l "$1/debian/changelog" -STimestamp
}

run_logged() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    log "$name failed: $*"
    return 1
  fi
}

declare -A versions
for package in "${packages[@]}"; do
  versions[$package]=$(fetch "$package")
done

# The key: what is built.
key=$(
  for package in "${packages[@]}"; do
    version=${versions[$package]}
    echo "$package $version $(sha256sum <"$work/src/${package}_${version#*:}.dsc" | cut -c1-64)"
  done | cat - <(tools_material) | sha256sum | cut -c1-16
)
prefix=$cache/$key
if [ -f "$prefix/VERSIONS" ]; then
  ln -sfn "$key" "$cache/$offer_key"
  log "the versions on offer make $prefix, already built"
  echo "$prefix"
  exit 0
fi
# Installed in place (libcurl's CMake package names its libraries by absolute path); VERSIONS,
# written last, marks a complete build.
stage=$prefix
rm -rf "$stage"
mkdir -p "$stage"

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
log "nghttp2 ${versions[nghttp2]}"
cmake_build nghttp2 "$dir" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
  -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=OFF -DCMAKE_C_FLAGS="$prefix_map"

# libcurl: HTTP and HTTPS only, OpenSSL and nghttp2, no built-in CA bundle or directory (the
# tool chooses its roots), and no OpenSSL configuration file read at start: on Windows its
# default place is a shared folder that other software may fill. Debian's rules take the
# GnuTLS and NSS flavours' patches off for the OpenSSL build: the same here.
dir=$(TAKE_OFF="99_nss.patch 90_gnutls.patch" unpack curl "${versions[curl]}")
log "curl ${versions[curl]}"
cmake_build curl "$dir" -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$stage" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
  -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$stage/include" \
  -DNGHTTP2_LIBRARY="$stage/lib/libnghttp2.a" -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB $prefix_map" \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_WINDOWS_SSPI=OFF -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DENABLE_UNIX_SOCKETS=OFF

# simdjson: the static library and its CMake package (simdjson::simdjson).
dir=$(unpack simdjson "${versions[simdjson]}")
log "simdjson ${versions[simdjson]}"
cmake_build simdjson "$dir" -DSIMDJSON_DEVELOPER_MODE=OFF -DCMAKE_CXX_FLAGS="$prefix_map"

cp "$work/SOURCES" "$stage/SOURCES"
for package in "${packages[@]}"; do
  echo "$package ${versions[$package]}"
done >"$stage/VERSIONS"
ln -sfn "$key" "$cache/$offer_key"
# Builds cut short leave no VERSIONS; complete ones stay for the clones that still use them.
for old in "$cache"/*/; do
  [ -f "$old/VERSIONS" ] || rm -rf "$old"
done
size=$(du -sh "$prefix" | cut -f1)
log "built in $((SECONDS - started)) s, $size: $prefix"
echo "$prefix"
