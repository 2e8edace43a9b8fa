#!/usr/bin/env bash
# HTTP/1.1 connection reuse against a server that says what it does with its connections:
# Debian's Apache httpd 2.4 as the appliance (TLS, HTTP/1.1, `KeepAlive On`, `KeepAliveTimeout
# 5`), deleting N users, with MaxKeepAliveRequests at each of the values given. Prints, per
# binary and value, the run's wall time and the TLS connections Apache accepted.
#
#   unshare -n sh -c 'ip link set lo up && bench/keepalive.sh build/utm-prune [OTHER...]'
#
# Options (before the binaries): --users 2400  --max "7 100"  --runs 3
# Apache listens on 127.0.25.50:4444, so run it in a network namespace of its own (above);
# it is stopped at the end, and by a time limit in any case. Installs apache2 and bc (deps group
# keepalive).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
users=2400 maxes="7 100" runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --users) users=$2; shift ;;
    --max) maxes=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: $0 [--users N] [--max \"7 100\"] [--runs N] UTM_PRUNE..." >&2; exit 2; }
command -v apache2 >/dev/null && command -v bc >/dev/null ||
  "$repo/scripts/deps.sh" keepalive >/dev/null

host=127.0.25.50
work=$(mktemp -d)
chmod 755 "$work"
httpd_pid=""
cleanup() {
  [ -z "$httpd_pid" ] || kill "$httpd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The collection and the CA, made by the mock's own code.
node --input-type=module -e "
  import {makeCertificates, makeUser} from '$repo/tests/mock/index.mjs';
  import {copyFile, mkdir, writeFile} from 'node:fs/promises';
  const certs = await makeCertificates('$work/certs');
  const leaf = await certs.issue('$host');
  await copyFile(leaf.certFile, '$work/leaf.pem');
  await copyFile(leaf.keyFile, '$work/leaf.key');
  await copyFile(certs.caFile, '$work/ca.pem');
  await mkdir('$work/root');
  await writeFile('$work/root/users.json', JSON.stringify(Array.from({length: $users},
    (_, i) => makeUser({ref: 'REF_AaaUse' + i, name: 'user' + i}))));
"
chmod -R a+rX "$work"
: >"$work/keep.csv"

start_httpd() {
  cat >"$work/httpd.conf" <<EOF
ServerRoot /usr/lib/apache2
ServerName $host
LoadModule mpm_event_module modules/mod_mpm_event.so
LoadModule authz_core_module modules/mod_authz_core.so
LoadModule ssl_module modules/mod_ssl.so
LoadModule rewrite_module modules/mod_rewrite.so
User www-data
Group www-data
Listen $host:4444
PidFile $work/httpd.pid
DefaultRuntimeDir $work
ErrorLog $work/error.log
LogFormat "%k" keepalives
CustomLog $work/access.log keepalives
KeepAlive On
KeepAliveTimeout 5
MaxKeepAliveRequests $1
Protocols http/1.1
DocumentRoot $work/root
<Directory $work/root>
  Require all granted
</Directory>
SSLEngine on
SSLCertificateFile $work/leaf.pem
SSLCertificateKeyFile $work/leaf.key
RewriteEngine On
RewriteCond %{REQUEST_METHOD} =DELETE
RewriteRule ^/api/objects/aaa/user/. - [R=204]
RewriteRule ^/api/objects/aaa/user/$ /users.json [L]
EOF
  : >"$work/access.log"
  chown www-data "$work/access.log"
  timeout 600 apache2 -f "$work/httpd.conf" -DFOREGROUND &
  httpd_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/$host/4444") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "apache2 did not start: $(cat "$work/error.log")" >&2
  exit 1
}

printf '%-40s %6s %9s %12s %6s\n' binary max seconds connections exit
for max in $maxes; do
  start_httpd "$max"
  for tool in "$@"; do
    for _ in $(seq "$runs"); do
      : >"$work/access.log"
      begin=$(date +%s.%N)
      status=0
      SSL_CERT_FILE=$work/ca.pem "$tool" -ip "$host" -token t -path "$work/keep.csv" \
        >"$work/out.txt" || status=$?
      end=$(date +%s.%N)
      sleep 0.2  # the log's last lines
      # %k is the request's number on its connection, 0 for the first: one 0 per connection.
      connections=$(grep -c '^0$' "$work/access.log" || true)
      printf '%-40s %6s %9.2f %12s %6s\n' "$tool" "$max" "$(echo "$end - $begin" | bc)" \
        "$connections" "$status"
      [ "$status" -eq 0 ] || tail -2 "$work/out.txt" >&2
    done
  done
  kill "$httpd_pid"
  wait "$httpd_pid" 2>/dev/null || true
  httpd_pid=""
done
