#!/usr/bin/env bash
# Downloads from a local nginx on loopback with orvanth-get and other downloaders side by side
# in one run, and prints one table per kind of scenario (median of RUNS runs, MANY_RUNS for S4
# and S5, tools alternated run by run, every output checked byte for byte).
#   S1: a 1 GiB file, unthrottled, into /dev/shm, with 1, 4, 8 and 16 connections
#   S2: a 200 MiB file limited to 20 MB/s per connection, with 1, 4, 8 and 16 connections
#   S3: the S1 file over HTTPS with 8 connections (compare with S1 at 8)
#   S4: many small files, 16 downloads at once with one connection each: 2,000 files of
#       16 KiB and 400 of 256 KiB, each set into /dev/shm and into a folder on disk; beside
#       curl --parallel, wget2 and aria2c -j16
#   S5: S4's 16 KiB files over HTTPS into /dev/shm
# A second table has "floor" (bench/floor.cpp) at every count of S1 and S2: a bare
# receive-and-write loop over the same connections, the least any downloader that receives into
# memory and writes a file can spend.
# BEFORE=<build folder> adds "orvanth (before)" rows: the orvanth-get of another build (an
# older commit) measured in the same run, alternated with the rest.
# Usage: bench/run.sh [build folder]   (RUNS=3 MANY_RUNS=9 (S4, S5) S1_SIZE_MB=1024
#   S2_SIZE_MB=200 to change;
#   SCENARIOS="1 2 3 4 5" chooses scenarios, e.g. SCENARIOS=4 for S4 alone; DISK_DIR is the
#   folder on disk for S4, default /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build/release}")
GET=$BUILD/cli/orvanth-get
FLOOR=$BUILD/bench/bench_floor
RUNS=${RUNS:-3}
# A run of S4 or S5 lasts a fraction of a second, and single runs on a virtual machine move by
# 10 to 30 %: their medians take more runs.
MANY_RUNS=${MANY_RUNS:-9}
S1_MB=${S1_SIZE_MB:-1024}
S2_MB=${S2_SIZE_MB:-200}
COUNTS=${COUNTS:-"1 4 8 16"}
SCENARIO_LIST=""
for s in ${SCENARIOS:-1 2 3 4 5}; do
  s=S${s#S}
  case $s in S1|S2|S3|S4|S5) SCENARIO_LIST="$SCENARIO_LIST $s" ;; *) echo "unknown scenario $s"; exit 1 ;; esac
done
wants() { case " $SCENARIO_LIST " in *" $1 "*) return 0 ;; esac; return 1; }
[ -x "$GET" ] || { echo "build orvanth-get first ($BUILD)"; exit 1; }
if wants S1 || wants S2; then
  [ -x "$FLOOR" ] || { echo "build bench_floor first ($BUILD)"; exit 1; }
fi
BEFORE_GET=""
if [ -n "${BEFORE:-}" ]; then
  BEFORE_GET=$(realpath -m "$BEFORE")/cli/orvanth-get
  [ -x "$BEFORE_GET" ] || { echo "no orvanth-get in the BEFORE build ($BEFORE_GET)"; exit 1; }
fi
needed="nginx aria2c axel curl bc"
if wants S4 || wants S5; then needed="$needed wget2"; fi
for tool in $needed; do
  command -v $tool >/dev/null || command -v /usr/sbin/$tool >/dev/null ||
    { echo "missing $tool (apt-get install -y nginx-light aria2 axel curl bc wget2)"; exit 1; }
done

WORK=$(mktemp -d /tmp/orvanth-bench.XXXXXX)
OUT=/dev/shm/orvanth-bench
DISK_OUT=$(realpath -m "${DISK_DIR:-/var/tmp}")/orvanth-bench-disk.$$
PORT=${PORT:-18931}
mkdir -p "$WORK/root" "$WORK/logs" "$OUT"
trap '[ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null; rm -rf "$WORK" "$OUT" "$DISK_OUT"' EXIT

SHA1="" SHA2=""
if wants S1 || wants S3; then
  head -c $((S1_MB * 1048576)) /dev/urandom > "$WORK/root/s1.bin"
  SHA1=$(sha256sum < "$WORK/root/s1.bin" | cut -d' ' -f1)
fi
if wants S2; then
  head -c $((S2_MB * 1048576)) /dev/urandom > "$WORK/root/s2.bin"
  SHA2=$(sha256sum < "$WORK/root/s2.bin" | cut -d' ' -f1)
fi
# S4 and S5: numbered files of random bytes, with their checksums for comparing every output.
if wants S4 || wants S5; then
  python3 - "$WORK/root" <<'GEN'
import os, sys
root = sys.argv[1]
for folder, count, size in (("small", 2000, 16 * 1024), ("large", 400, 256 * 1024)):
    os.makedirs(os.path.join(root, folder))
    for i in range(count):
        with open(os.path.join(root, folder, f"f{i:04d}.bin"), "wb") as f:
            f.write(os.urandom(size))
GEN
  for set in small large; do
    (cd "$WORK/root/$set" && sha256sum -- * > "$WORK/$set.sha256")
    chmod 755 "$WORK/root/$set"
  done
fi
# nginx's workers may run as another user (nobody, when started as root).
chmod 755 "$WORK" "$WORK/root"
find "$WORK/root" -type f -exec chmod 644 {} +
# The files were just written: let their write-back finish before anything is timed, or it
# competes with the first runs.
sync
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
    ssl_session_cache shared:SSL:10m;
    root $WORK/root;
  }
}
CONF
/usr/sbin/nginx -c "$WORK/nginx.conf" -p "$WORK" 2>/dev/null || nginx -c "$WORK/nginx.conf" -p "$WORK"
sleep 0.3

# timed LABEL CMD... -> prints "wall cpu rss_kb", or "fail" (the tool's last words on stderr).
timed() {
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >"$WORK/tool.log" 2>&1 ||
    { echo "fail"; echo "$label failed: $(tail -3 "$WORK/tool.log")" >&2; return; }
  read -r wall user sys rss < "$WORK/time"
  echo "$wall $(echo "$user + $sys" | bc -l) $rss"
}

# measure TOOL N URL -> prints "wall cpu rss_kb sha256" of one large file
measure() {
  local tool=$1 n=$2 url=$3 file=$OUT/out.bin
  rm -f "$OUT"/*
  local cmd
  case $tool in
    orvanth) cmd=("$GET" -q -n "$n" --no-check-certificate -d "$OUT" -o out.bin "$url") ;;
    orvanth-before) cmd=("$BEFORE_GET" -q -n "$n" --no-check-certificate -d "$OUT" -o out.bin "$url") ;;
    aria2c) cmd=(aria2c -q -x "$n" -s "$n" -k 1M --file-allocation=none --allow-overwrite=true
                 --check-certificate=false -d "$OUT" -o out.bin "$url") ;;
    axel) cmd=(axel -q -n "$n" -o "$file" "$url") ;;
    curl) cmd=(curl -s -o "$file" "$url") ;;
    floor) cmd=("$FLOOR" 127.0.0.1 "$PORT" "${url#http://127.0.0.1:$PORT}" "$file" "$n") ;;
  esac
  local r
  r=$(timed "$tool $n $url" "${cmd[@]}")
  [ "$r" = fail ] && { echo fail; return; }
  echo "$r $(sha256sum < "$file" | cut -d' ' -f1)"
}

# measure_many TOOL SET DEST -> fetches every URL of WORK/SET.urls into DEST, 16 at once with
# one connection each; prints "wall cpu rss_kb ok|bad" (bad: a file missing, extra or not
# byte-equal to the served one).
measure_many() {
  local tool=$1 set=$2 dest=$3 list=$WORK/$2.urls
  rm -rf "$dest"
  mkdir -p "$dest"
  sync  # the last run's files and their removal are not written back on this run's time
  local cmd
  case $tool in
    orvanth) cmd=("$GET" -q -j 16 -n 1 --no-check-certificate -d "$dest") ;;
    orvanth-before) cmd=("$BEFORE_GET" -q -j 16 -n 1 --no-check-certificate -d "$dest") ;;
    curl) cmd=(curl -s -k --parallel --parallel-max 16 --remote-name-all --output-dir "$dest"
               -K "$WORK/$set.curl") ;;
    wget2) cmd=(wget2 -q --max-threads=16 --no-check-certificate --no-hsts --no-hpkp --no-netrc
                --no-robots -P "$dest" -i "$list") ;;
    aria2c) cmd=(aria2c -q -j16 -x1 -s1 --file-allocation=none --allow-overwrite=true
                 --auto-file-renaming=false --check-certificate=false -d "$dest" -i "$list") ;;
  esac
  # orvanth-get takes its list on the command line (2,000 URLs fit easily).
  if [ "$tool" = orvanth ] || [ "$tool" = orvanth-before ]; then
    mapfile -t urls < "$list"
    cmd+=("${urls[@]}")
  fi
  local r
  r=$(timed "$tool $set $dest" "${cmd[@]}")
  [ "$r" = fail ] && { echo fail; return; }
  local ok=ok
  [ "$(find "$dest" -mindepth 1 | wc -l)" = "$(wc -l < "$WORK/$set.sha256")" ] || ok=bad
  (cd "$dest" && sha256sum --quiet --strict -c "$WORK/$set.sha256" >/dev/null 2>&1) || ok=bad
  echo "$r $ok"
}

ORV_TOOLS="orvanth"
[ -n "$BEFORE_GET" ] && ORV_TOOLS="orvanth orvanth-before"

RESULTS=$WORK/results
MANY=$WORK/many
: > "$RESULTS"
: > "$MANY"
for scenario in $SCENARIO_LIST; do
  counts=$COUNTS
  case $scenario in
    S1) url=http://127.0.0.1:$PORT/s1.bin; mb=$S1_MB; sha=$SHA1 ;;
    S2) url=http://127.0.0.1:$PORT/slow/s2.bin; mb=$S2_MB; sha=$SHA2 ;;
    S3) url=https://127.0.0.1:$TLS_PORT/s1.bin; mb=$S1_MB; sha=$SHA1; counts=8 ;;
    *) counts="" ;;
  esac
  for n in $counts; do
    tools="$ORV_TOOLS aria2c axel floor"
    [ "$n" = 1 ] && tools="$tools curl"
    [ $scenario = S3 ] && tools="$ORV_TOOLS aria2c"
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
  case $scenario in
    S4) base=http://127.0.0.1:$PORT; cases="small:shm small:disk large:shm large:disk" ;;
    S5) base=https://127.0.0.1:$TLS_PORT; cases="small:shm" ;;
    *) cases="" ;;
  esac
  for c in $cases; do
    set=${c%%:*} where=${c#*:}
    dest=$OUT/many
    [ "$where" = disk ] && dest=$DISK_OUT
    # The list, one URL a line, and the same as curl's config.
    (cd "$WORK/root/$set" && ls) | sed "s|^|$base/$set/|" > "$WORK/$set.urls"
    sed 's|.*|url = "&"|' "$WORK/$set.urls" > "$WORK/$set.curl"
    for run in $(seq "$MANY_RUNS"); do
      # Each run starts with another tool, so none always follows the same one.
      many_tools=($ORV_TOOLS curl wget2 aria2c)
      shift_by=$(( (run - 1) % ${#many_tools[@]} ))
      for tool in "${many_tools[@]:shift_by}" "${many_tools[@]:0:shift_by}"; do
        r=$(measure_many $tool "$set" "$dest")
        if [ "$r" = fail ]; then echo "$scenario $set $where $tool 0 0 0 fail" >> "$MANY"; continue; fi
        echo "$scenario $set $where $tool $r" >> "$MANY"
      done
    done
    rm -rf "$dest"
  done
done

python3 - "$RESULTS" "$MANY" <<'PY'
import statistics, sys, collections
NAMES = {"orvanth-before": "orvanth (before)"}
RANK = {"orvanth": 0, "orvanth-before": 1}
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    s, n, tool, wall, cpu, rss, mb, ok = line.split()
    if ok == "fail":
        continue
    rows[(s, int(n), tool)].append((float(wall), float(cpu), int(rss), int(mb), ok))
def table(keep):
    print("| scenario | conns | tool | median wall s | MB/s | CPU s per GiB | peak RSS MiB | sha256 |")
    print("|---|---|---|---|---|---|---|---|")
    order = lambda kv: (kv[0][0], kv[0][1], RANK.get(kv[0][2], 2), kv[0][2])
    for (s, n, tool), runs in sorted(rows.items(), key=order):
        if not keep(tool):
            continue
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        rss = max(r[2] for r in runs) / 1024
        mb = runs[0][3]
        ok = "ok" if all(r[4] == "ok" for r in runs) else "MISMATCH"
        print(f"| {s} | {n} | {NAMES.get(tool, tool)} | {wall:.2f} | {mb * 1.048576 / wall:.0f} | {cpu / (mb / 1024):.2f} | {rss:.1f} | {ok} |")
if rows:
    table(lambda tool: tool != "floor")
# Not a downloader: what the receive-and-write loop alone costs here, for reading the rest.
if any(key[2] == "floor" for key in rows):
    print()
    table(lambda tool: tool == "floor")

# Many files: a row per file set, target and tool; failed runs are counted, not timed.
many = collections.defaultdict(list)
failed = collections.Counter()
for line in open(sys.argv[2]):
    s, fileset, where, tool, wall, cpu, rss, ok = line.split()
    if ok == "fail":
        failed[(s, fileset, where, tool)] += 1
    else:
        many[(s, fileset, where, tool)].append((float(wall), float(cpu), int(rss), ok))
if many or failed:
    if rows:
        print()
    SETS = {"small": ("2,000 x 16 KiB", 2000), "large": ("400 x 256 KiB", 400)}
    print("| scenario | files | into | tool | median wall s | files/s | median CPU s | peak RSS MiB | bytes |")
    print("|---|---|---|---|---|---|---|---|---|")
    keys = sorted(set(many) | set(failed),
                  key=lambda k: (k[0], k[1] != "small", k[2] != "shm", RANK.get(k[3], 2), k[3]))
    for key in keys:
        s, fileset, where, tool = key
        label, count = SETS[fileset]
        runs = many.get(key, [])
        note = f" ({failed[key]} failed)" if failed[key] else ""
        if not runs:
            print(f"| {s} | {label} | {where} | {NAMES.get(tool, tool)} | | | | | failed{note} |")
            continue
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        rss = max(r[2] for r in runs) / 1024
        ok = "ok" if all(r[3] == "ok" for r in runs) else "MISMATCH"
        print(f"| {s} | {label} | {where} | {NAMES.get(tool, tool)} | {wall:.2f} | {count / wall:.0f} | {cpu:.2f} | {rss:.1f} | {ok}{note} |")
PY
