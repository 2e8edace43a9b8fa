#!/usr/bin/env bash
# Builds the libcurl that utm-prune links statically on Linux, from Debian 13's source package
# (8.14.1, with Debian's patches and then the project's, scripts/patches/curl-*.patch), against
# the system's OpenSSL and nghttp2, and prints the folder it is installed in (include/, lib/,
# lib/cmake/CURL/). The presets find it through UTM_PRUNE_CURL:
#
#   cmake --preset dev -DUTM_PRUNE_CURL="$(scripts/linux-libs.sh)"
#
# Only what the tool uses: HTTP and HTTPS, HTTP/2, proxies (https:// ones too); no other
# protocol, no LDAP, SSH, PSL, IDN or compression. The system's roots are where Debian's own
# libcurl looks for them.
#
# Built once into a cache outside the clone (UTM_PRUNE_CACHE, default /var/cache/utm-prune), in
# a folder named after a hash of what goes in: the source package built (its version and .dsc),
# the project's patches, these scripts (their flags), the compiler, and the versions of the
# system's OpenSSL and nghttp2 headers it is compiled against. The versions on offer lead to it
# through a link named after their own hash, so that a later run fetches nothing. Two runs at
# once wait for each other. SOURCES beside the library records what went in.
#
# Needs gcc, cmake, make, pkg-config, dpkg-dev, libssl-dev and libnghttp2-dev (scripts/deps.sh
# build), and writes the project's deb-src entry when it is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debian-sources.sh
. "$here/debian-sources.sh"
cache=${UTM_PRUNE_CACHE:-/var/cache/utm-prune}/linux
release=13 # Debian's release whose libcurl is built
jobs=${UTM_PRUNE_JOBS:-2}

log() { printf 'linux-libs: %s\n' "$*" >&2; }

ensure_sources linux-libs

# What a build depends on besides the source package.
tools_material() {
  gcc --version | head -n 1
  cmake --version | head -n 1
  dpkg-query -W -f='${Package} ${Version}\n' libssl-dev libnghttp2-dev
  cat "$0" "$here/debian-sources.sh"
  patches_of curl
}
offer_key=$(
  echo "curl $(suite_versions curl "$release" | tr '\n' ' ')" |
    cat - <(tools_material) | sha256sum | cut -c1-16
)
enter_cache

version=$(fetch_source curl "$release")
key=$(
  echo "curl $version $(sha256sum <"$(dsc_of curl "$version")" | cut -c1-64)" |
    cat - <(tools_material) | sha256sum | cut -c1-16
)
use_built "$key"

# Debian applies all its patches to the OpenSSL flavour too: the GnuTLS one's build patch only
# touches the autotools files, which this build does not use.
dir=$(unpack curl "$version")
log "curl $version"
# Debian's hardening flags, and no build path in an object.
cflags="-O2 -fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2"
cflags+=" -ffile-prefix-map=$work=. -ffile-prefix-map=$prefix=/linux-libs"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(source_date "$dir")
run_logged curl-configure cmake -S "$dir" -B "$work/build" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$cflags" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_TESTING=OFF -DBUILD_CURL_EXE=OFF \
  -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DUSE_NGHTTP2=ON -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs \
  -DCURL_CA_FALLBACK=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DCURL_USE_GSSAPI=OFF -DENABLE_ARES=OFF -DENABLE_THREADED_RESOLVER=ON -DCURL_DISABLE_LDAP=ON \
  -DCURL_DISABLE_WEBSOCKETS=ON -DCURL_DISABLE_SRP=ON -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_USE_PKGCONFIG=ON
run_logged curl-build cmake --build "$work/build" -j"$jobs"
run_logged curl-install cmake --install "$work/build"

echo "curl $version" | complete_build
log "built in $((SECONDS - started)) s, $(du -sh "$prefix/lib/libcurl.a" | cut -f1) libcurl.a: $prefix"
echo "$prefix"
