#!/usr/bin/env bash
# The job as an administrator would script it: curl for each request (one curl, so one TLS
# connection, per deletion), jq to pick the users.
#
#   prune.sh KEEP_LIST HOST TOKEN CA_FILE
set -euo pipefail
keep_list=$1 host=$2 token=$3 ca=$4
base="https://$host:4444/api/objects/aaa/user/"
auth="Authorization: Basic $(printf 'token:%s' "$token" | base64 -w0)"

declare -A keep=([Administrateur]=1)
while IFS= read -r name || [ -n "$name" ]; do
  name=${name%$'\r'}
  [ -n "$name" ] && keep[$name]=1
done <"$keep_list"

users=$(curl -sS --fail --cacert "$ca" -H 'Content-Type: application/json' -H "$auth" "$base")
while IFS=$'\t' read -r ref name; do
  [ -n "${keep[$name]+kept}" ] && continue
  echo "Deleting user: $name"
  curl -sS --fail --cacert "$ca" -X DELETE -H 'Content-Type: application/json' -H "$auth" \
    -H 'X-Restd-Err-Ack: all' -H 'X-Restd-Lock-Override: yes' -o /dev/null "$base$ref"
done < <(jq -r '.[] | select(.authentication == "remote") | [._ref, .name] | @tsv' <<<"$users")
echo "ended !"
