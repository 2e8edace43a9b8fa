#!/usr/bin/env bash
# Deletions per second: utm-prune against the scripts an administrator would write, against
# the floor (h2load: the same requests, one after the other on one connection, no work between)
# and against libcurl alone (bench/libcurl_job.cpp: the same requests, nothing of the tool's),
# on loopback and across a link with 1 ms of added round trip; and where the time goes.
#
#   bench/bench.sh            the full bench: N = 1,000 and 10,000, 5 runs each; the RSS, and
#                             fetching against fetching and decoding, at N = 100,000; the decode
#                             benchmark; instructions a deletion (callgrind) at N = 10,000;
#                             writes bench/RESULTS.md and bench/per-deletion.png
#   bench/bench.sh --smoke    CI: N = 200, one run per contender, every part, every check; writes
#                             its results in the work directory only
#
# Options: --sizes "1000 10000"  --runs 5  --script-runs 3 (bash+curl+jq, at its sizes)
#          --script-sizes 1000  --rss-size 100000  --out DIR  --work DIR (kept afterwards)
#          --links "loopback delayed"  --protos "h2 h1"  --contenders "utm-prune floor ..."
#          --parts "jobs rss fetch decode profile" (which parts to run; default all)
#          --fetch-rounds 15  --decode-sizes "2000 100000"  --profile-size 10000
#          --cpus "SERVER CLIENT" (the CPUs nginx and the contenders are pinned to; default
#          "0 1" on a machine with 2 or more, none on one; "" to pin nothing)
#          --no-wait (do not wait for a quiet machine)  --quiet-load 0.7
#          --quiet-deadline TIME (as `date -d` reads it, e.g. 11:30 for today's 11:30 UTC;
#          default: 30 minutes after the start; after it, figures are taken anyway and say so)
#          --tree DIR (build utm-prune and the bench's programs from that source tree, another
#          checkout, for figures before a change; its CMakeLists.txt must add bench/)
#          --label TEXT (names the build measured in the report; default its commit)
# UTM_PRUNE=path/to/utm-prune uses that binary instead of building build-bench (Release); the
# bench's own programs (decode_bench, fetch_bench) are built in build-bench all the same.
#
# The stand-in appliance is nginx on 127.0.5.1:4444 (HTTP/2 and HTTP/1.1 offered) and
# 127.0.5.2:4444 (HTTP/1.1 only), with a throwaway CA made here; the delaying relay listens on
# 127.0.5.3:4444 and 127.0.5.4:4444 and forwards to them. Everything it starts stops with it,
# and by itself after a time limit in any case.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
PY=/usr/bin/python3  # Debian's, with python3-requests

sizes="1000 10000" runs=5 script_runs=3 script_sizes=1000 rss_size=100000
links="loopback delayed" protos="h2 h1" only="" parts="jobs rss fetch decode profile"
fetch_rounds=15 decode_sizes="2000 100000" profile_size=10000 decode_time=2 profile_protos=""
cpus=$([ "$(nproc)" -ge 2 ] && echo "0 1" || echo "")
tree=$repo label=""
out=$here work="" keep_work=0 wait_quiet=1 quiet_load=0.7 quiet_deadline="30 minutes" smoke=0
while [ $# -gt 0 ]; do
  case $1 in
    --smoke)
      smoke=1 sizes=200 runs=1 script_runs=1 script_sizes=200 rss_size=2000 wait_quiet=0 out=""
      fetch_rounds=2 decode_sizes=2000 profile_size=200 decode_time=0.05 profile_protos=h2
      ;;
    --sizes) sizes=$2; shift ;;
    --runs) runs=$2; shift ;;
    --script-runs) script_runs=$2; shift ;;
    --script-sizes) script_sizes=$2; shift ;;
    --rss-size) rss_size=$2; shift ;;
    --links) links=$2; shift ;;
    --protos) protos=$2; shift ;;
    --contenders) only=$2; shift ;;
    --parts) parts=$2; shift ;;
    --fetch-rounds) fetch_rounds=$2; shift ;;
    --decode-sizes) decode_sizes=$2; shift ;;
    --profile-size) profile_size=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    --out) out=$2; shift ;;
    --tree) tree=$(realpath "$2"); shift ;;
    --label) label=$2; shift ;;
    --work) work=$2; keep_work=1; shift ;;
    --no-wait) wait_quiet=0 ;;
    --quiet-load) quiet_load=$2; shift ;;
    --quiet-deadline) quiet_deadline=$2; shift ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

# Only what each contender is given: no proxy, no trust store but the bench's CA.
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy \
  SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE REQUESTS_CA_BUNDLE

say() { printf '[bench %s] %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }
die() { say "FAILED: $*"; exit 1; }
part() { case " $parts " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# Server and client on CPUs of their own: unpinned, the two share or swap CPUs with whatever
# else runs, and runs spread from a third to five times the time.
server_cpu="" client_cpu=""
if [ -n "$cpus" ]; then
  read -r server_cpu client_cpu <<<"$cpus"
  [ -n "$client_cpu" ] || die "--cpus takes two CPUs: SERVER CLIENT"
fi
# As command prefixes: taskset execs the command, so a server started in the background keeps
# the PID it is stopped by.
on_server=() on_client=()
[ -z "$server_cpu" ] || on_server=(taskset -c "$server_cpu")
[ -z "$client_cpu" ] || on_client=(taskset -c "$client_cpu")

# --- what the bench needs -------------------------------------------------------------------
"$here/deps.sh"
"$repo/scripts/deps.sh" build bench
say "building the bench's programs$([ -n "${UTM_PRUNE:-}" ] || echo " and utm-prune") ($tree/build-bench, Release)"
# A tree from before the project built its libcurl links the system's.
curl_option=()
[ ! -x "$tree/scripts/linux-libs.sh" ] ||
  curl_option=(-DUTM_PRUNE_CURL="$("$tree/scripts/linux-libs.sh")")
cmake -S "$tree" -B "$tree/build-bench" -DCMAKE_BUILD_TYPE=Release -DUTM_PRUNE_BENCH=ON \
  -DUTM_PRUNE_TESTS=OFF "${curl_option[@]}" >/dev/null
targets=(decode_bench fetch_bench)
# A tree from before the libcurl contender has no such program: the contender is then left out.
libcurl_job=""
if grep -q libcurl_job "$tree/bench/CMakeLists.txt"; then
  targets+=(libcurl_job)
  libcurl_job=$tree/build-bench/bench/libcurl_job
fi
[ -n "${UTM_PRUNE:-}" ] || targets+=(utm-prune)
cmake --build "$tree/build-bench" --target "${targets[@]}" -j2 >/dev/null
tool=$(realpath "${UTM_PRUNE:-$tree/build-bench/utm-prune}")
decode_bench=$tree/build-bench/bench/decode_bench
fetch_bench=$tree/build-bench/bench/fetch_bench

if [ -z "$work" ]; then work=$(mktemp -d /tmp/utm-prune-bench.XXXXXX); fi
mkdir -p "$work"
work=$(realpath "$work")
chmod 755 "$work"  # nginx's worker reads the collections from here
[ -n "$out" ] || out=$work
mkdir -p "$out"
say "work directory $work"

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ "$keep_work" = 0 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Stops the servers if this script dies without its trap (SIGKILL): they go with it.
start_watchdog() {
  local owner=$$
  (
    while kill -0 "$owner" 2>/dev/null; do sleep 2; done
    for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  ) </dev/null >/dev/null 2>&1 &
}

# --- throwaway CA and the appliance's certificate (no key outlives the run) -----------------
say "making a throwaway CA"
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
    -out ca.pem -days 2 -subj "/CN=utm-prune bench CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
    -out server.csr -subj "/CN=utm-prune bench appliance"
  printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
    'extendedKeyUsage=serverAuth' \
    'subjectAltName=IP:127.0.5.1,IP:127.0.5.2,IP:127.0.5.3,IP:127.0.5.4' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -out server.pem -extfile server.ext
  rm -f ca.key server.csr
) >/dev/null 2>&1 || die "openssl could not make the CA"
ca=$work/ca.pem

# --- collections ------------------------------------------------------------------------------
# shellcheck disable=SC2086 # lists of sizes, split on purpose
all_sizes=$(printf '%s\n' $sizes $rss_size $decode_sizes $profile_size | sort -nu)
for n in $all_sizes; do
  "$PY" "$here/gen.py" "$n" "$work/n$n"
  sed 's|^|https://127.0.5.1:4444|' "$work/n$n/deletions.txt" >"$work/n$n/uris.txt"
  {
    echo "GET /api/objects/aaa/user/ 200"
    sed 's|^\(.*\)$|DELETE \1 204|' "$work/n$n/deletions.txt"
  } >"$work/n$n/expected.txt"
  { sed 's/^/Deleting user: /' "$work/n$n/names.txt"; echo "ended !"; } >"$work/n$n/output.txt"
done
mkdir -p "$work/www"
use_size() { ln -sfn "../n$1/users.json" "$work/www/users.json"; }
use_size "$(head -1 <<<"$all_sizes")"

# --- the stand-in appliance -------------------------------------------------------------------
token=bench-token-0123456789
auth=$(printf 'token:%s' "$token" | base64 -w0)
mkdir -p "$work/nginx-tmp"
cat >"$work/api.conf" <<EOF
root $work/www;
if (\$http_authorization != "Basic $auth") { return 401; }
location = /api/objects/aaa/user/ {
  if (\$request_method != GET) { return 405; }
  default_type application/json;
  try_files /users.json =404;
}
location ^~ /api/objects/aaa/user/ {
  # The floor sends its requests with one method: GET here stands for the deletion.
  if (\$request_method !~ ^(DELETE|GET)$) { return 405; }
  return 204;
}
location / { return 404; }
EOF
cat >"$work/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
  log_format bench '\$server_addr \$connection \$connection_requests \$server_protocol '
                   '\$request_method \$request_uri \$status \$ssl_protocol';
  client_body_temp_path $work/nginx-tmp/body;
  proxy_temp_path $work/nginx-tmp/proxy;
  fastcgi_temp_path $work/nginx-tmp/fastcgi;
  uwsgi_temp_path $work/nginx-tmp/uwsgi;
  scgi_temp_path $work/nginx-tmp/scgi;
  keepalive_requests 10000000;
  keepalive_timeout 600s;
  ssl_certificate $work/server.pem;
  ssl_certificate_key $work/server.key;
  ssl_protocols TLSv1.2 TLSv1.3;
  server_tokens off;

  # HTTP/2, and HTTP/1.1 for a client that does not offer h2.
  server {
    listen 127.0.5.1:4444 ssl http2;
    access_log $work/access.log bench;
    include $work/api.conf;
  }
  # HTTP/1.1 only.
  server {
    listen 127.0.5.2:4444 ssl;
    access_log $work/access.log bench;
    include $work/api.conf;
  }
}
EOF
nginx -t -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" >/dev/null 2>&1 ||
  { nginx -t -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log"; die "nginx configuration"; }
"${on_server[@]}" nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" &
nginx_pid=$!
pids+=("$nginx_pid")

# --- the delaying relay: 0.5 ms each way, so 1 ms of round trip -----------------------------
g++ -O2 -std=c++17 -pthread -o "$work/relay" "$here/relay.cpp" || die "relay build"
lifetime=$((smoke ? 900 : 10800))
"${on_server[@]}" "$work/relay" 500 "$lifetime" 127.0.5.3:4444=127.0.5.1:4444 127.0.5.4:4444=127.0.5.2:4444 &
pids+=($!)
start_watchdog "${pids[@]}"

for host in 127.0.5.1 127.0.5.2 127.0.5.3 127.0.5.4; do
  for _ in $(seq 50); do
    kill -0 "$nginx_pid" 2>/dev/null || die "nginx did not start: $(tail -1 "$work/nginx-error.log")"
    curl -s --cacert "$ca" -o /dev/null -H "Authorization: Basic $auth" \
      "https://$host:4444/api/objects/aaa/user/" && continue 2
    sleep 0.1
  done
  die "the stand-in appliance does not answer on $host"
done
: >"$work/access.log"  # nginx appends to the open file: the readiness probes are gone

# --- one run of one contender ---------------------------------------------------------------
results=$work/results.tsv
printf 'link\tproto\tn\tcontender\trun\twall\tuser\tsys\trss_kib\tconnections\trequests\tserved\n' \
  >"$results"

log_lines() { wc -l <"$work/access.log"; }

# Waits until nginx has logged `want` lines past `from` (it logs each request as it ends), or
# until the log stops growing.
settle_log() {
  local from=$1 want=$2 last=-1 now i
  for i in $(seq 200); do
    now=$(log_lines)
    [ $((now - from)) -ge "$want" ] && [ "$now" = "$last" ] && return
    [ "$now" = "$last" ] && [ "$i" -gt 20 ] && return
    last=$now
    sleep 0.01
  done
}

# run_contender LINK PROTO N NAME RUN HOST COMMAND...
run_contender() {
  local link=$1 proto=$2 n=$3 name=$4 run=$5 host=$6
  shift 6
  local dir=$work/n$n label="$link-$proto-$n-$name-$run"
  local expected_requests=$(($(wc -l <"$dir/deletions.txt") + 1))
  local from t0 t1 status=0
  from=$(log_lines)
  t0=$(date +%s%N)
  "${on_client[@]}" /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >"$work/out.txt" \
    2>"$work/err.txt" || status=$?
  t1=$(date +%s%N)
  settle_log "$from" "$expected_requests"
  tail -n +"$((from + 1))" "$work/access.log" >"$work/run.log"
  [ "$status" = 0 ] || { cat "$work/err.txt" >&2; die "$label exited with status $status"; }

  # Each made exactly the expected requests, in order, to the expected server and protocol.
  local server=127.0.5.1 want_proto=HTTP/2.0
  [ "$proto" = h1 ] && server=127.0.5.2
  [ "$proto" = h1 ] || [ "$name" = python ] && want_proto=HTTP/1.1
  if [ "$name" = floor ]; then
    # h2load sends every request with one method: the floor's GET stands for the DELETE.
    sed 's/^DELETE /GET /' "$dir/expected.txt" >"$work/expected.txt"
  else
    cp "$dir/expected.txt" "$work/expected.txt"
  fi
  awk '{print $5, $6, $7}' "$work/run.log" >"$work/made.txt"
  if ! cmp -s "$work/made.txt" "$work/expected.txt"; then
    diff "$work/expected.txt" "$work/made.txt" | head -5 >&2
    die "$label: the requests made are not the expected ones ($(wc -l <"$work/made.txt") logged)"
  fi
  awk -v s="$server" -v p="$want_proto" '$1 != s || $4 != p {bad = 1} END {exit bad}' \
    "$work/run.log" || die "$label: requests not on $server over $want_proto"
  # What it printed: one line per deletion, in order, then "ended !".
  if [ "$name" = floor ]; then
    grep -q "$expected_requests succeeded, 0 failed, 0 errored" "$work/out.txt" ||
      { cat "$work/out.txt" >&2; die "$label: h2load did not complete every request"; }
  elif [ "$name" = libcurl ]; then
    [ ! -s "$work/out.txt" ] || die "$label: unexpected output"
  else
    cmp -s "$work/out.txt" "$dir/output.txt" || die "$label: unexpected output"
  fi

  local connections
  connections=$(awk '{print $2}' "$work/run.log" | sort -u | wc -l)
  read -r _ user sys rss <"$work/time.txt"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$link" "$proto" "$n" "$name" \
    "$run" "$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", (b - a) / 1e9}')" "$user" "$sys" \
    "$rss" "$connections" "$(wc -l <"$work/run.log")" \
    "$(awk '{print $4}' "$work/run.log" | sort -u | tr '\n' ' ' | sed 's/ $//')" >>"$results"
}

# The collection, then every deletion's URL: the same requests as the job, for HOST.
floor_urls() {
  { echo "https://$1:4444/api/objects/aaa/user/"; sed "s|127.0.5.1|$1|" "$2/uris.txt"; } \
    >"$2/uris-$1.txt"
}

# Sets `cmd` to the command line of a contender: NAME HOST PROTO N
contender_command() {
  local name=$1 host=$2 proto=$3 n=$4 dir=$work/n$4
  case $name in
    utm-prune) cmd=(env SSL_CERT_FILE="$ca" "$tool" -path "$dir/keep.txt" -ip "$host" -token "$token") ;;
    python) cmd=("$PY" "$here/prune.py" "$dir/keep.txt" "$host" "$token" "$ca") ;;
    curl-jq) cmd=("$here/prune.sh" "$dir/keep.txt" "$host" "$token" "$ca") ;;
    libcurl)
      floor_urls "$host" "$dir"
      cmd=(env SSL_CERT_FILE="$ca" "$libcurl_job" "$dir/uris-$host.txt" "Basic $auth" "$proto")
      ;;
    floor)
      floor_urls "$host" "$dir"
      cmd=(h2load -n "$(wc -l <"$dir/uris-$host.txt")" -c 1 -m 1 -t 1
        -H "Authorization: Basic $auth" -H "Content-Type: application/json" -i "$dir/uris-$host.txt")
      if [ "$proto" = h1 ]; then cmd+=(--h1); fi
      ;;
  esac
}

deadline=$(date -u -d "$quiet_deadline" +%s) || die "--quiet-deadline: cannot read $quiet_deadline"
load_now() { cut -d' ' -f1 /proc/loadavg; }
quiet_note=""
# Waits for a 1-minute load under the threshold, until the deadline; past it, goes on and says so.
wait_for_quiet() {
  [ "$wait_quiet" = 1 ] || return 0
  while awk -v l="$(load_now)" -v q="$quiet_load" 'BEGIN {exit !(l >= q)}'; do
    if [ "$(date -u +%s)" -ge "$deadline" ]; then
      say "load $(load_now) still at or over $quiet_load at $(date -u -d "@$deadline" +%H:%M) UTC: measuring anyway"
      quiet_note="${quiet_note}$1 started at a 1-minute load of $(load_now). "
      return 0
    fi
    sleep 10
  done
}

# --- the comparison ---------------------------------------------------------------------------
set_loads=$work/loads.tsv
: >"$set_loads"
part jobs && for link in $links; do
  for proto in $protos; do
    case $link-$proto in
      loopback-h2) host=127.0.5.1 ;;
      loopback-h1) host=127.0.5.2 ;;
      delayed-h2) host=127.0.5.3 ;;
      delayed-h1) host=127.0.5.4 ;;
    esac
    for n in $sizes; do
      use_size "$n"
      contenders="utm-prune python floor${libcurl_job:+ libcurl}"
      case " $script_sizes " in *" $n "*) contenders="$contenders curl-jq" ;; esac
      if [ -n "$only" ]; then
        contenders=$(for c in $contenders; do case " $only " in *" $c "*) echo "$c" ;; esac; done | paste -sd" ")
      fi
      wait_for_quiet "$link $proto N=$n"
      printf '%s\t%s\t%s\t%s\n' "$link" "$proto" "$n" "$(load_now)" >>"$set_loads"
      say "$link $proto N=$n: $contenders ($runs runs; load $(load_now))"
      for run in $(seq "$runs"); do
        for name in $contenders; do
          [ "$name" = curl-jq ] && [ "$run" -gt "$script_runs" ] && continue
          contender_command "$name" "$host" "$proto" "$n"
          run_contender "$link" "$proto" "$n" "$name" "$run" "$host" "${cmd[@]}"
        done
      done
    done
  done
done

# --- peak RSS on a large collection -----------------------------------------------------------
# The whole job, then the retrieval alone by each way of decoding (fetch_bench, one request).
collection_bytes=$(stat -c %s "$work/n$rss_size/users.json")
rss_modes=$work/rss-modes.tsv
: >"$rss_modes"
if part rss; then
  use_size "$rss_size"
  wait_for_quiet "RSS N=$rss_size"
  printf '%s\t%s\t%s\t%s\n' rss h2 "$rss_size" "$(load_now)" >>"$set_loads"
  rss_runs=$((smoke ? 1 : 3))
  say "peak RSS of utm-prune at N=$rss_size ($rss_runs runs)"
  for run in $(seq "$rss_runs"); do
    contender_command utm-prune 127.0.5.1 h2 "$rss_size"
    run_contender rss h2 "$rss_size" utm-prune "$run" 127.0.5.1 "${cmd[@]}"
  done
  for mode in fetch fetch+decode; do
    for run in $(seq "$rss_runs"); do
      SSL_CERT_FILE=$ca "${on_client[@]}" /usr/bin/time -f '%M' -o "$work/time.txt" \
        "$fetch_bench" 127.0.5.1 "$token" 1 "$mode" >/dev/null 2>"$work/err.txt" ||
        { cat "$work/err.txt" >&2; die "fetch_bench $mode"; }
      printf '%s\t%s\t%s\n' "$mode" "$run" "$(cat "$work/time.txt")" >>"$rss_modes"
    done
  done
fi

# --- fetching against fetching and decoding, in the same run ----------------------------------
fetch_results=$work/fetch.tsv
: >"$fetch_results"
if part fetch; then
  use_size "$rss_size"
  for proto in $protos; do
    host=127.0.5.1
    [ "$proto" = h1 ] && host=127.0.5.2
    wait_for_quiet "fetch $proto N=$rss_size"
    printf '%s\t%s\t%s\t%s\n' fetch "$proto" "$rss_size" "$(load_now)" >>"$set_loads"
    say "fetching against fetching and decoding, $proto, N=$rss_size ($fetch_rounds rounds)"
    SSL_CERT_FILE=$ca "${on_client[@]}" "$fetch_bench" "$host" "$token" "$fetch_rounds" \
      >"$work/fetch-$proto.tsv" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; die "fetch_bench"; }
    sed "s/^/$proto\t/" "$work/fetch-$proto.tsv" >>"$fetch_results"
    awk -F'\t' -v n="$rss_size" '$2 ~ /decode|stream/ && $6 != n {bad = 1} END {exit bad}' \
      "$fetch_results" || die "fetch_bench did not decode $rss_size users"
  done
fi

# --- the decode benchmark (in memory, no network) ---------------------------------------------
decode_results=$work/decode.json
echo '{"benchmarks": []}' >"$decode_results"
if part decode; then
  wait_for_quiet "decode"
  printf '%s\t%s\t%s\t%s\n' decode - "$decode_sizes" "$(load_now)" >>"$set_loads"
  say "decode benchmark at N = $decode_sizes"
  # shellcheck disable=SC2046 # one file per size
  (cd "$work" && "${on_client[@]}" "$decode_bench" --benchmark_min_time="$decode_time" \
    --benchmark_format=json --benchmark_out="$decode_results" --benchmark_out_format=json \
    $(for n in $decode_sizes; do echo "n$n/users.json"; done) >/dev/null 2>"$work/err.txt") ||
    { cat "$work/err.txt" >&2; die "decode_bench"; }
fi

# --- instructions a deletion (callgrind): independent of the machine's load -------------------
profile_results=$work/profile.tsv
: >"$profile_results"
if part profile; then
  use_size "$profile_size"
  for proto in ${profile_protos:-$protos}; do
    host=127.0.5.1
    [ "$proto" = h1 ] && host=127.0.5.2
    say "callgrind: utm-prune and the floor, $proto, N=$profile_size"
    contender_command utm-prune "$host" "$proto" "$profile_size"
    # `env` execs the tool, and callgrind follows the exec.
    "${on_client[@]}" valgrind --tool=callgrind --trace-children=yes \
      --callgrind-out-file="$work/callgrind-$proto.out" \
      "${cmd[@]}" >"$work/out.txt" 2>"$work/err.txt" ||
      { tail "$work/err.txt" >&2; die "utm-prune under callgrind"; }
    cmp -s "$work/out.txt" "$work/n$profile_size/output.txt" || die "callgrind $proto: unexpected output"
    contender_command floor "$host" "$proto" "$profile_size"
    "${on_client[@]}" valgrind --tool=callgrind --callgrind-out-file="$work/callgrind-floor-$proto.out" \
      "${cmd[@]}" >"$work/out.txt" 2>"$work/err.txt" ||
      { tail "$work/err.txt" >&2; die "the floor under callgrind"; }
    "$PY" "$here/profile.py" --proto "$proto" --deletions "$(wc -l <"$work/n$profile_size/deletions.txt")" \
      --tool "$work/callgrind-$proto.out" --floor "$work/callgrind-floor-$proto.out" \
      >>"$profile_results" || die "profile.py"
  done
fi

# --- report -----------------------------------------------------------------------------------
kernel="$(uname -r), $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)"
[ -n "$label" ] || label="$(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$tree" diff --quiet HEAD -- src 2>/dev/null || echo ' + local changes')"
versions="utm-prune $label, \
$(nginx -v 2>&1 | sed 's|nginx version: ||'), $(curl --version | head -1 | cut -d' ' -f1-2), \
$(jq --version), Python $("$PY" -c 'import platform, requests; print(platform.python_version(), "requests", requests.__version__)'), \
$(h2load --version | head -1)"
"$PY" "$here/report.py" --results "$results" --loads "$set_loads" --out "$out" \
  --rss-size "$rss_size" --collection-bytes "$collection_bytes" --runs "$runs" \
  --script-runs "$script_runs" --machine "$kernel" --versions "$versions" \
  --quiet-note "$quiet_note" --quiet-load "$quiet_load" --smoke "$smoke" --waited "$wait_quiet" \
  --rss-modes "$rss_modes" --fetch "$fetch_results" --fetch-rounds "$fetch_rounds" \
  --decode "$decode_results" --profile "$profile_results" --profile-size "$profile_size" \
  --cpus "$cpus"
[ "$results" -ef "$out/results.tsv" ] || cp "$results" "$out/results.tsv"
if [ "$out" = "$work" ] && [ "$keep_work" = 0 ]; then
  cat "$out/RESULTS.md"  # the work directory goes with the run
else
  say "done: $out/RESULTS.md"
fi
