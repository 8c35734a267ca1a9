#!/usr/bin/env bash
# Installs what is missing, builds, shows orvanth-get downloading a file from a local nginx
# (started and stopped here; the sha256 of both sides is printed), then starts the desktop
# application, under Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/release -j "$(nproc)" orvanth-get orvanth_app

# --- orvanth-get on a real download --------------------------------------------------------
WORK=$(mktemp -d /tmp/orvanth-demo.XXXXXX)
PORT=${DEMO_PORT:-18477}
cleanup() {
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid" 2>/dev/null)" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/root" "$WORK/logs" "$WORK/downloads"
head -c $((64 * 1048576)) /dev/urandom > "$WORK/root/demo.bin"
# nginx's workers may run as another user (nobody, when started as root).
chmod 755 "$WORK" "$WORK/root"
chmod 644 "$WORK/root/demo.bin"
cat > "$WORK/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/body;
  proxy_temp_path $WORK/proxy;
  fastcgi_temp_path $WORK/fcgi;
  uwsgi_temp_path $WORK/uwsgi;
  scgi_temp_path $WORK/scgi;
  server { listen 127.0.0.1:$PORT; root $WORK/root; }
}
CONF
/usr/sbin/nginx -c "$WORK/nginx.conf" -p "$WORK"
sleep 0.3
echo "== orvanth-get -n 8 http://127.0.0.1:$PORT/demo.bin"
./build/release/cli/orvanth-get -n 8 -d "$WORK/downloads" "http://127.0.0.1:$PORT/demo.bin"
echo "server:     $(sha256sum < "$WORK/root/demo.bin" | cut -d' ' -f1)"
echo "downloaded: $(sha256sum < "$WORK/downloads/demo.bin" | cut -d' ' -f1)"
[ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid" 2>/dev/null)" 2>/dev/null || true
rm -f "$WORK/nginx.pid"

# --- the desktop application ---------------------------------------------------------------
if [ "${ORVANTH_NO_GUI:-}" = 1 ]; then exit 0; fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "== no display: starting the application on a virtual display (Xvfb :77);"
  echo "   it runs until you press Ctrl-C (scripts/screenshots.sh saves pictures of it)"
  Xvfb :77 -screen 0 1280x800x24 >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=:77
  sleep 1
else
  echo "== starting the application"
fi
./build/release/app/orvanth
