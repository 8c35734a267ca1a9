#!/usr/bin/env bash
# Screenshots of the application's windows, for looking at them: starts a private Xvfb
# display, runs the screenshot tour (real windows, real downloads from a local test server
# on 127.0.0.1) and leaves PNG files in the output folder (default: build/screenshots).
# The tour runs three times: plain (NAME.png), at twice the scale on a screen twice as large
# (NAME-2x.png, QT_SCALE_FACTOR=2) and in the dark look (NAME-dark.png, ORVANTH_DARK=1).
#
#   scripts/screenshots.sh [output folder]
#
# BUILD_DIR selects the build folder (default: build/release); the tour target is built there.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/release}
OUT=$(realpath -m "${1:-build/screenshots}")

command -v Xvfb >/dev/null || { echo "Xvfb is missing (package xvfb)" >&2; exit 1; }
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$BUILD_DIR" orvanth_screenshot_tour >/dev/null

scratch=$(mktemp -d)
xvfb_pid=""
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  return 0
}
cleanup() {
  stop_xvfb
  rm -rf "$scratch"
}
trap cleanup EXIT

# Starts a private Xvfb with a screen of the given size; sets DISPLAY.
start_xvfb() {
  rm -f "$scratch/display"
  # A display number nobody uses: Xvfb picks one and writes it to the given descriptor.
  exec 3>"$scratch/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 50); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
  done
  [ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
  DISPLAY=":$(cat "$scratch/display")"
  export DISPLAY
}

# tour SCREEN SUFFIX [VAR=VALUE...]: one run of the tour, with a fresh data folder.
tour() {
  local screen=$1 suffix=$2
  shift 2
  start_xvfb "$screen"
  rm -rf "$scratch/home"
  env "$@" QT_QPA_PLATFORM=xcb ORVANTH_HOME="$scratch/home" \
    "$BUILD_DIR/app/orvanth_screenshot_tour" "$OUT" "$suffix"
  stop_xvfb
}

mkdir -p "$OUT"
tour 1280x800 "" ORVANTH_DARK=0
tour 2560x1600 -2x ORVANTH_DARK=0 QT_SCALE_FACTOR=2
tour 1280x800 -dark ORVANTH_DARK=1
ls -1 "$OUT"/*.png
