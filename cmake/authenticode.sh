#!/bin/sh
# Signs a Windows executable or installer in place with an Authenticode signature (SHA-256),
# with Debian 12's osslsigncode 2.5: another version writes other bytes (2.9 does), so any other
# is refused. The settings come from the environment (scripts/release-windows.sh sets them from
# its options):
#   UTM_PRUNE_SIGN_KEY            the private key: a PEM file, or a PKCS#11 URI (pkcs11:...) of
#                                 a key on a token
#   UTM_PRUNE_SIGN_CERT           the signing certificate, then its chain (PEM)
#   UTM_PRUNE_SIGN_PASS_FILE      optional: a file holding the key's passphrase or the token's PIN
#   UTM_PRUNE_SIGN_PKCS11_MODULE  the token's PKCS#11 module (a pkcs11: key only)
#   UTM_PRUNE_SIGN_TIMESTAMP      optional: an RFC 3161 time-stamping server's URL
#   UTM_PRUNE_SIGN_TIME           optional: the signing time, in seconds since 1970, no earlier
#                                 than the certificate's start; without a timestamp, a signature
#                                 made with it is the same bytes every time
#
#   authenticode.sh check        the settings are usable (one line on stderr, status 1, if not)
#   authenticode.sh sign FILE    signs FILE
set -eu

fail() {
  echo "signing: $*" >&2
  exit 1
}

check() {
  command -v osslsigncode >/dev/null ||
    fail "osslsigncode not found: scripts/deps.sh windows installs Debian 12's 2.5"
  version=$(osslsigncode --version 2>&1 | head -n 1)
  case $version in
  "osslsigncode 2.5" | "osslsigncode 2.5,"*) ;;
  *)
    fail "${version%%,*} found, not 2.5: releases are signed with Debian 12's osslsigncode" \
      "2.5, as other versions write other bytes (scripts/deps.sh windows installs it)"
    ;;
  esac
  key=${UTM_PRUNE_SIGN_KEY:-}
  [ -n "$key" ] || fail "no signing key (UTM_PRUNE_SIGN_KEY, --key)"
  cert=${UTM_PRUNE_SIGN_CERT:-}
  [ -n "$cert" ] || fail "a signing key without its certificate (UTM_PRUNE_SIGN_CERT, --cert)"
  [ -r "$cert" ] || fail "cannot read the certificate $cert"
  case $key in
  pkcs11:*)
    module=${UTM_PRUNE_SIGN_PKCS11_MODULE:-}
    [ -n "$module" ] ||
      fail "a PKCS#11 key without its module (UTM_PRUNE_SIGN_PKCS11_MODULE, --pkcs11-module)"
    [ -r "$module" ] || fail "cannot read the PKCS#11 module $module"
    ;;
  *) [ -r "$key" ] || fail "cannot read the key $key" ;;
  esac
  pass=${UTM_PRUNE_SIGN_PASS_FILE:-}
  [ -z "$pass" ] || [ -r "$pass" ] || fail "cannot read the pass file $pass"
  start=$(openssl x509 -in "$cert" -noout -startdate 2>/dev/null) ||
    fail "$cert does not start with a PEM certificate"
  start=$(date -u -d "${start#notBefore=}" +%s)
  time=${UTM_PRUNE_SIGN_TIME:-}
  if [ -n "$time" ]; then
    case $time in
    *[!0-9]*) fail "the signing time \"$time\" is not a number of seconds since 1970" ;;
    esac
    [ "$time" -ge "$start" ] ||
      fail "the signing time $time precedes the certificate's start ($start):" \
        "Windows would not trust it"
  fi
}

sign() {
  file=$1
  set -- sign -h sha256 -n utm-prune -certs "$UTM_PRUNE_SIGN_CERT" -key "$UTM_PRUNE_SIGN_KEY"
  case $UTM_PRUNE_SIGN_KEY in
  pkcs11:*) set -- "$@" -pkcs11module "$UTM_PRUNE_SIGN_PKCS11_MODULE" ;;
  esac
  [ -z "${UTM_PRUNE_SIGN_PASS_FILE:-}" ] || set -- "$@" -readpass "$UTM_PRUNE_SIGN_PASS_FILE"
  [ -z "${UTM_PRUNE_SIGN_TIMESTAMP:-}" ] || set -- "$@" -ts "$UTM_PRUNE_SIGN_TIMESTAMP"
  [ -z "${UTM_PRUNE_SIGN_TIME:-}" ] || set -- "$@" -time "$UTM_PRUNE_SIGN_TIME"
  rm -f "$file.signed"
  # osslsigncode says why it failed on its standard output, with its progress.
  if ! log=$(osslsigncode "$@" -in "$file" -out "$file.signed" 2>&1); then
    rm -f "$file.signed"
    printf '%s\n' "$log" >&2
    fail "osslsigncode could not sign $file"
  fi
  mv "$file.signed" "$file"
}

case ${1:-} in
check) check ;;
sign)
  [ $# -eq 2 ] || fail "usage: authenticode.sh sign FILE"
  check
  sign "$2"
  ;;
*) fail "usage: authenticode.sh check | sign FILE" ;;
esac
