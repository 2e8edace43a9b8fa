#!/usr/bin/env bash
# The library scripts take each package's versions from its own Debian release's suites only,
# whatever else the machine's apt sources list: here a listing of OpenSSL and curl from both
# releases, the binary packages among them, as a machine with a Debian 13 deb-src entry beside
# Debian 12's shows it.
set -euo pipefail
. "$(dirname "$0")/../../scripts/debian-sources.sh"

# apt-cache as the library scripts call it: `apt-cache madison PACKAGE`.
apt-cache() {
  [ "$1" = madison ] || return 1
  case $2 in
  openssl)
    cat <<'LISTING'
   openssl | 3.0.17-1~deb12u2 | http://deb.debian.org/debian bookworm/main amd64 Packages
   openssl | 3.0.20-1~deb12u2 | http://deb.debian.org/debian bookworm/main Sources
   openssl | 3.0.17-1~deb12u2 | http://deb.debian.org/debian bookworm-updates/main Sources
   openssl | 3.0.22-1~deb12u2 | http://deb.debian.org/debian-security bookworm-security/main Sources
   openssl | 3.5.7-1~deb13u2 | http://deb.debian.org/debian trixie/main Sources
   openssl | 3.5.10-1~deb13u1 | http://deb.debian.org/debian-security trixie-security/main Sources
   openssl | 3.5.9-1~deb13u1 | http://deb.debian.org/debian trixie/main Sources
   openssl | 3.6.0-1 | http://deb.debian.org/debian sid/main Sources
LISTING
    ;;
  curl)
    cat <<'LISTING'
      curl | 7.88.1-10+deb12u15 | http://deb.debian.org/debian bookworm/main Sources
      curl | 8.14.1-2+deb13u7 | http://deb.debian.org/debian trixie/main Sources
      curl | 8.14.1-2+deb13u7 | http://deb.debian.org/debian-security trixie-security/main Sources
      curl | 8.18.0-1~bpo12+1 | http://deb.debian.org/debian bookworm-backports/main Sources
LISTING
    ;;
  esac
}

status=0
expect() {
  local got
  got=$(suite_versions "$1" "$2" | tr '\n' ' ')
  if [ "$got" != "$3" ]; then
    echo "$1 from Debian $2: $got, expected $3" >&2
    status=1
  fi
}
expect openssl 12 "3.0.22-1~deb12u2 3.0.20-1~deb12u2 3.0.17-1~deb12u2 "
expect openssl 13 "3.5.10-1~deb13u1 3.5.9-1~deb13u1 3.5.7-1~deb13u2 "
expect curl 13 "8.14.1-2+deb13u7 "
expect curl 12 "7.88.1-10+deb12u15 "
expect nghttp2 13 ""
[ "$status" -eq 0 ] && echo "each release's suites alone give the versions"
exit "$status"
