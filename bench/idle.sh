#!/usr/bin/env bash
# Counts the wake-ups of idle processes, thread by thread, from /proc context-switch counters:
# the application with an empty task list (offscreen), and orvanth-get waiting out a retry
# interval (its server refuses). Usage: bench/idle.sh [build folder, default build/release]
set -euo pipefail
BUILD=$(realpath -m "${1:-build/release}")
SECONDS_WATCHED=${SECONDS_WATCHED:-10}
WORK=$(mktemp -d /tmp/orvanth-idle.XXXXXX)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT

switches() {  # pid -> lines "tid name count"
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "$(basename "$t")" "$(tr ' ' _ < "$t/comm")" \
      "$(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status")"
  done | sort
}

watch() {  # name pid
  sleep 3  # let start-up settle
  switches "$2" > "$WORK/a"
  sleep "$SECONDS_WATCHED"
  switches "$2" > "$WORK/b"
  echo "$1: wake-ups per second, by thread, over $SECONDS_WATCHED s"
  join "$WORK/a" "$WORK/b" | awk -v s="$SECONDS_WATCHED" \
    '{printf "  %-8s %-16s %.1f\n", $1, $2, ($5 - $3) / s}'
}

if [ -x "$BUILD/app/orvanth" ]; then
  mkdir -p "$WORK/home"
  HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
    QT_QPA_PLATFORM=offscreen "$BUILD/app/orvanth" > "$WORK/app.log" 2>&1 &
  PIDS+=($!)
  watch "orvanth (application, no tasks)" "${PIDS[-1]}"
fi

# A port nothing listens on: every attempt is refused, and the download waits 60 s between.
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$WORK/out"
"$BUILD/cli/orvanth-get" -q --retry-wait 60 -d "$WORK/out" "http://127.0.0.1:$PORT/x" \
  < /dev/null > "$WORK/get.log" 2>&1 &
PIDS+=($!)
watch "orvanth-get (waiting to retry)" "${PIDS[-1]}"
