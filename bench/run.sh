#!/usr/bin/env bash
# Downloads from a local nginx on loopback with orvanth-get, aria2c, axel and curl, side by
# side in one run, and prints one table (median of RUNS runs, tools alternated run by run).
#   S1: a 1 GiB file, unthrottled, into /dev/shm, with 1, 4, 8 and 16 connections
#   S2: a 200 MiB file limited to 20 MB/s per connection, with 1, 4, 8 and 16 connections
#   S3: the S1 file over HTTPS with 8 connections (compare with S1 at 8)
# A second table has "floor" (bench/floor.cpp) at every count of S1 and S2: a bare
# receive-and-write loop over the same connections, the least any downloader that receives into
# memory and writes a file can spend.
# Usage: bench/run.sh [build folder]   (RUNS=3 S1_SIZE_MB=1024 S2_SIZE_MB=200 to change)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build/release}")
GET=$BUILD/cli/orvanth-get
FLOOR=$BUILD/bench/bench_floor
RUNS=${RUNS:-3}
S1_MB=${S1_SIZE_MB:-1024}
S2_MB=${S2_SIZE_MB:-200}
COUNTS=${COUNTS:-"1 4 8 16"}
[ -x "$GET" ] && [ -x "$FLOOR" ] || { echo "build orvanth-get and bench_floor first ($BUILD)"; exit 1; }
for tool in nginx aria2c axel curl; do
  command -v $tool >/dev/null || command -v /usr/sbin/$tool >/dev/null ||
    { echo "missing $tool (apt-get install -y nginx-light aria2 axel curl)"; exit 1; }
done

WORK=$(mktemp -d /tmp/orvanth-bench.XXXXXX)
OUT=/dev/shm/orvanth-bench
PORT=${PORT:-18931}
mkdir -p "$WORK/root" "$WORK/logs" "$OUT"
trap '[ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null; rm -rf "$WORK" "$OUT"' EXIT

head -c $((S1_MB * 1048576)) /dev/urandom > "$WORK/root/s1.bin"
head -c $((S2_MB * 1048576)) /dev/urandom > "$WORK/root/s2.bin"
# nginx's workers may run as another user (nobody, when started as root).
chmod 755 "$WORK" "$WORK/root"
chmod 644 "$WORK/root/"*
# The files were just written: let their write-back finish before anything is timed, or it
# competes with the first runs.
sync
SHA1=$(sha256sum < "$WORK/root/s1.bin" | cut -d' ' -f1)
SHA2=$(sha256sum < "$WORK/root/s2.bin" | cut -d' ' -f1)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >/dev/null 2>&1
TLS_PORT=$((PORT + 1))
cat > "$WORK/nginx.conf" <<CONF
worker_processes 2;
daemon on;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/body;
  proxy_temp_path $WORK/proxy;
  fastcgi_temp_path $WORK/fcgi;
  uwsgi_temp_path $WORK/uwsgi;
  scgi_temp_path $WORK/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/root;
    location /slow/ { alias $WORK/root/; limit_rate 20m; }
  }
  server {
    listen 127.0.0.1:$TLS_PORT ssl;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/key.pem;
    root $WORK/root;
  }
}
CONF
/usr/sbin/nginx -c "$WORK/nginx.conf" -p "$WORK" 2>/dev/null || nginx -c "$WORK/nginx.conf" -p "$WORK"
sleep 0.3

# run TOOL N URL -> prints "wall cpu rss_kb" and checks the output once
measure() {
  local tool=$1 n=$2 url=$3 file=$OUT/out.bin
  rm -f "$OUT"/*
  local cmd
  case $tool in
    orvanth) cmd=("$GET" -q -n "$n" --no-check-certificate -d "$OUT" -o out.bin "$url") ;;
    aria2c) cmd=(aria2c -q -x "$n" -s "$n" -k 1M --file-allocation=none --allow-overwrite=true
                 --check-certificate=false -d "$OUT" -o out.bin "$url") ;;
    axel) cmd=(axel -q -n "$n" -o "$file" "$url") ;;
    curl) cmd=(curl -s -o "$file" "$url") ;;
    floor) cmd=("$FLOOR" 127.0.0.1 "$PORT" "${url#http://127.0.0.1:$PORT}" "$file" "$n") ;;
  esac
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "${cmd[@]}" >"$WORK/tool.log" 2>&1 ||
    { echo "fail"; echo "$tool $n $url failed: $(tail -3 "$WORK/tool.log")" >&2; return; }
  read -r wall user sys rss < "$WORK/time"
  echo "$wall $(echo "$user + $sys" | bc -l) $rss $(sha256sum < "$file" | cut -d' ' -f1)"
}

RESULTS=$WORK/results
: > "$RESULTS"
for scenario in ${SCENARIOS:-S1 S2 S3}; do
  counts=$COUNTS
  case $scenario in
    S1) url=http://127.0.0.1:$PORT/s1.bin; mb=$S1_MB; sha=$SHA1 ;;
    S2) url=http://127.0.0.1:$PORT/slow/s2.bin; mb=$S2_MB; sha=$SHA2 ;;
    S3) url=https://127.0.0.1:$TLS_PORT/s1.bin; mb=$S1_MB; sha=$SHA1; counts=8 ;;
  esac
  for n in $counts; do
    tools="orvanth aria2c axel floor"
    [ "$n" = 1 ] && tools="$tools curl"
    [ $scenario = S3 ] && tools="orvanth aria2c"
    for run in $(seq "$RUNS"); do
      for tool in $tools; do
        r=$(measure $tool "$n" "$url")
        if [ "$r" = fail ]; then echo "$scenario $n $tool 0 0 0 $mb fail" >> "$RESULTS"; continue; fi
        set -- $r
        ok=bad; [ "${4:-}" = "$sha" ] && ok=ok
        echo "$scenario $n $tool $1 $2 $3 $mb $ok" >> "$RESULTS"
      done
    done
  done
done

python3 - "$RESULTS" <<'PY'
import statistics, sys, collections
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    s, n, tool, wall, cpu, rss, mb, ok = line.split()
    if ok == "fail":
        continue
    rows[(s, int(n), tool)].append((float(wall), float(cpu), int(rss), int(mb), ok))
def table(keep):
    print("| scenario | conns | tool | median wall s | MB/s | CPU s per GiB | peak RSS MiB | sha256 |")
    print("|---|---|---|---|---|---|---|---|")
    order = lambda kv: (kv[0][0], kv[0][1], kv[0][2] != "orvanth", kv[0][2])
    for (s, n, tool), runs in sorted(rows.items(), key=order):
        if not keep(tool):
            continue
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        rss = max(r[2] for r in runs) / 1024
        mb = runs[0][3]
        ok = "ok" if all(r[4] == "ok" for r in runs) else "MISMATCH"
        print(f"| {s} | {n} | {tool} | {wall:.2f} | {mb * 1.048576 / wall:.0f} | {cpu / (mb / 1024):.2f} | {rss:.1f} | {ok} |")
table(lambda tool: tool != "floor")
# Not a downloader: what the receive-and-write loop alone costs here, for reading the rest.
if any(key[2] == "floor" for key in rows):
    print()
    table(lambda tool: tool == "floor")
PY
