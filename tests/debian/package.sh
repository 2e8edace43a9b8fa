#!/bin/sh
# Checks the Debian package as it is released: lintian (Debian 12's) finds no error and no
# warning, and every override in it gives its reason; the manual page renders without a
# warning, is found by `man utm-prune` where the package puts it, and says what the tool's
# usage lists (each option), its exit statuses, environment and files; the copyright file says
# that no license is chosen for the tool, and names the libcurl built in (the version of
# LIBCURL, its build's VERSIONS file) with its license; the changelog's latest entry is the
# package's version.
#   package.sh PACKAGE.deb PROGRAM LIBCURL
set -eu
deb=$1
program=$2
libcurl=$3

fail() {
  echo "$*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "lintian $(lintian --version | sed 's/^Lintian v//'): $deb"
# Root is warned against, not refused: the package is only read. The overridden tags are
# listed (below, with their reasons) but not shown: lintian would count them as failures.
status=0
lintian --fail-on error,warning --display-level '>=warning' "$deb" \
  >"$work/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian.txt" || true
[ "$status" -eq 0 ] || fail "lintian: errors or warnings (status $status)"

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
for overrides in "$work"/root/usr/share/lintian/overrides/*; do
  [ -f "$overrides" ] || continue
  # Each override follows a comment that says why the tag does not apply.
  awk '/^#/ { why = 1; next } /^[[:space:]]*$/ { next }
       { if (!why) { print FILENAME ": no reason given for: " $0; bad = 1 } why = 0 }
       END { exit bad }' "$overrides" >&2 || fail "an override without its reason"
  sed -n 's/^\([^#[:space:]].*\)/overridden: \1/p' "$overrides"
done

page=$work/root/usr/share/man/man1/utm-prune.1.gz
[ -f "$page" ] || fail "no manual page in the package"
found=$(MANPATH=$work/root/usr/share/man man -w utm-prune) || fail "man utm-prune finds no page"
[ "$found" = "$page" ] || fail "man utm-prune finds $found"
# Rendered for a terminal of 80 columns, groff's warnings kept apart.
LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings -l "$page" \
  >"$work/page.txt" 2>"$work/warnings.txt" </dev/null
[ ! -s "$work/warnings.txt" ] || { cat "$work/warnings.txt" >&2; fail "the manual page has warnings"; }
text=$(col -bx <"$work/page.txt")
has() { printf '%s\n' "$text" | grep -q -- "$1" || fail "the manual page does not say: $1"; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLE; do
  has "^$section\$"
done
# Every option of the tool's usage, as the tool prints it.
options=$("$program" -h 2>&1 | sed -n 's/^  \(-[a-z]*\) .*/\1/p')
[ -n "$options" ] || fail "no option read from $program -h"
for option in $options -h; do
  has "^       $option"
done
for status in 0 1 2; do
  has "^       $status  "
done
for variable in SSL_CERT_FILE SSL_CERT_DIR HTTPS_PROXY https_proxy HTTP_PROXY http_proxy \
  NO_PROXY no_proxy; do
  has "$variable"
done
has 'comptes.csv'
has 'utm-prune -path comptes.csv'
echo "manual page: $(printf '%s\n' "$text" | wc -l) lines, the options$(printf ' %s' $options -h)"

grep -q '^License: none$' "$work/root/usr/share/doc/utm-prune/copyright" &&
  grep -q 'No license has been chosen yet' "$work/root/usr/share/doc/utm-prune/copyright" ||
  fail "the copyright file does not say that no license is chosen"
curl=$(sed -n 's/^curl //p' "$libcurl")
[ -n "$curl" ] || fail "no curl version in $libcurl"
# The stanza of the libcurl linked in: its license, and the version built.
awk -v curl="$curl" -v upstream="${curl%%-*}" '
  /^Files: libcurl\// { in_curl = 1; next }
  /^$/ { in_curl = 0 }
  in_curl && /^License: curl$/ { licensed = 1 }
  in_curl && index($0, "libcurl " upstream " ") { named = 1 }
  in_curl && index($0, "curl " curl ",") { package = 1 }
  /^License: curl$/ && !in_curl { text = 1 }
  END { exit !(licensed && named && package && text) }' \
  "$work/root/usr/share/doc/utm-prune/copyright" ||
  fail "the copyright file does not name libcurl ${curl%%-*} (Debian's curl $curl) and its license"
version=$(dpkg-deb -f "$deb" Version)
gzip -dc "$work/root/usr/share/doc/utm-prune/changelog.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -SVersion)
[ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, the package $version"
echo "package $version: lintian clean, manual page, copyright (libcurl $curl) and changelog as expected"
