#!/usr/bin/env bash
# Installs the packages made by scripts/package.sh into this machine with apt, checks the
# installed files as a user meets them, and purges the packages again, so that nothing stays
# installed. Runs as root. One run at a time on a machine (a lock), and never over an Orvanth
# that was installed before: that one is left alone and the test fails.
#   package_test.sh PACKAGE_DIR
# Checks: desktop-file-validate and appstreamcli validate --no-net of the installed files;
# orvanth-get downloads from a private nginx byte for byte; orvanth --version; the installed
# D-Bus service file starts the installed program on a private bus, which writes no per-user
# registration; the host manifests name the installed host and the extension ids; `man`
# renders both pages; bash completes --conn to --connections; orvanth.pc builds a program;
# after the purge no file of the packages is left.
set -euo pipefail
packages=$(realpath "${1:?usage: package_test.sh PACKAGE_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
version=$(dpkg-parsechangelog -l "$source_dir/packaging/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
debs=("$packages/orvanth_${version}_$arch.deb" "$packages/orvanth-dev_${version}_$arch.deb")
for deb in "${debs[@]}"; do [ -f "$deb" ] || { echo "missing $deb: run scripts/package.sh" >&2; exit 1; }; done
[ "$(id -u)" -eq 0 ] || { echo "package_test.sh installs packages: run it as root" >&2; exit 1; }

exec 9>/run/lock/orvanth-package-test.lock
flock -w 600 9 || { echo "another package test holds the lock" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in orvanth orvanth-dev; do
  if installed "$p"; then
    echo "$p is already installed on this machine: not touching it" >&2
    exit 1
  fi
done

scratch=$(mktemp -d /tmp/orvanth-package-test.XXXXXX)
pids=()
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
clean_up() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq orvanth orvanth-dev >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap clean_up EXIT

echo "== apt install ${debs[*]##*/}"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
  --no-install-recommends "${debs[@]}" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; exit 1; }
dpkg-query -L orvanth orvanth-dev | sort -u >"$scratch/files"

desktop=/usr/share/applications/net.pelldrom.Orvanth.desktop
metainfo=/usr/share/metainfo/net.pelldrom.Orvanth.metainfo.xml
desktop-file-validate "$desktop" && ok "desktop-file-validate" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/as.log" 2>&1 \
  && ok "appstreamcli validate" || { cat "$scratch/as.log" >&2; fail "appstreamcli validate $metainfo"; }
for size in 16x16 32x32 48x48 128x128 256x256 scalable; do
  ls /usr/share/icons/hicolor/$size/apps/net.pelldrom.Orvanth.* >/dev/null 2>&1 || fail "no $size icon"
done

# orvanth-get: a download from nginx, byte for byte.
mkdir -p "$scratch/www" "$scratch/nginx/logs" "$scratch/got"
head -c $((3 * 1024 * 1024 + 11)) /dev/urandom >"$scratch/www/file.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$scratch/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $scratch/nginx/nginx.pid; error_log $scratch/nginx/logs/error.log warn;
events { worker_connections 64; }
http { access_log off; client_body_temp_path $scratch/nginx/body; proxy_temp_path $scratch/nginx/proxy;
  fastcgi_temp_path $scratch/nginx/fcgi; uwsgi_temp_path $scratch/nginx/uwsgi; scgi_temp_path $scratch/nginx/scgi;
  server { listen 127.0.0.1:$port; root $scratch/www; } }
CONF
/usr/sbin/nginx -p "$scratch/nginx/" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/logs/error.log" &
pids+=($!)
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
if /usr/bin/orvanth-get -q -n 4 -d "$scratch/got" "http://127.0.0.1:$port/file.bin" \
  && cmp -s "$scratch/www/file.bin" "$scratch/got/file.bin"; then
  ok "orvanth-get downloads byte for byte"
else
  fail "orvanth-get download"
fi
[ "$(/usr/bin/orvanth --version)" = "orvanth $version" ] && ok "orvanth --version" || fail "orvanth --version: $(/usr/bin/orvanth --version)"
[ "$(/usr/bin/orvanth-get --version)" = "orvanth-get $version" ] && ok "orvanth-get --version" || fail "orvanth-get --version"

# D-Bus activation of the installed program, on a bus of our own that reads the system-wide
# service folder only; the user's folders are empty and must stay so.
home="$scratch/home"
mkdir -p "$home"
cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$scratch/bus.socket</listen>
  <servicedir>/usr/share/dbus-1/services</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
    <allow own="*"/></policy></busconfig>
CONF
env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen dbus-daemon \
  --config-file="$scratch/bus.conf" --nofork --nopidfile 2>"$scratch/bus.log" &
pids+=($!)
for _ in $(seq 50); do [ -S "$scratch/bus.socket" ] && break; sleep 0.1; done
bus() { env -i PATH=/usr/bin:/bin HOME="$home" DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus.socket" "$@"; }
if bus gdbus call --session --timeout 20 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.StartServiceByName net.pelldrom.Orvanth 0 >/dev/null; then
  pid=$(bus gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID net.pelldrom.Orvanth | grep -o '[0-9]\+' | tail -1)
  exe=$(readlink "/proc/$pid/exe" || true)
  [ "$exe" = /usr/bin/orvanth ] && ok "the service file activates /usr/bin/orvanth" || fail "activated $exe"
  # Wait until it has taken its data folder (the files are written before the bus name).
  stray=$(cd "$home" && find . -path ./.local/share/orvanth -prune -o -type f -print)
  [ -z "$stray" ] && ok "no per-user registration when installed" || fail "per-user files written: $stray"
  kill "$pid" 2>/dev/null || true
else
  fail "D-Bus activation of net.pelldrom.Orvanth"
fi

# The browsers' host manifests.
python3 - <<'PY' && ok "host manifests" || fail "host manifests"
import json, os, sys
host = "/usr/lib/orvanth/orvanth-native-host"
assert os.access(host, os.X_OK), host
checks = {
    "/etc/chromium/native-messaging-hosts/net.pelldrom.orvanth.json":
        ("allowed_origins", "chrome-extension://pplgmaaekpenbcdhihlcjmieemmdphfb/"),
    "/etc/opt/chrome/native-messaging-hosts/net.pelldrom.orvanth.json":
        ("allowed_origins", "chrome-extension://pplgmaaekpenbcdhihlcjmieemmdphfb/"),
    "/usr/lib/mozilla/native-messaging-hosts/net.pelldrom.orvanth.json":
        ("allowed_extensions", "orvanth@pelldrom.net"),
}
for path, (key, allowed) in checks.items():
    m = json.load(open(path))
    assert m["name"] == "net.pelldrom.orvanth" and m["type"] == "stdio", path
    assert m["path"] == host, (path, m["path"])
    assert m[key] == [allowed], (path, m[key])
PY
chrome_link=/etc/opt/chrome/native-messaging-hosts/net.pelldrom.orvanth.json
cmp -s "$chrome_link" /etc/chromium/native-messaging-hosts/net.pelldrom.orvanth.json \
  && ok "Google Chrome's manifest (linked by postinst)" || fail "no manifest for Google Chrome"
[ -f /usr/share/orvanth/orvanth-firefox.xpi ] && [ -f /usr/share/orvanth/browser-extension/manifest.json ] \
  && ok "extension files" || fail "extension files"

# The manual pages, as man finds them and from the file.
for page in orvanth-get orvanth; do
  text=$(MANWIDTH=100 MANPAGER=cat man "$page" 2>&1) || true
  echo "$text" | grep -q -- '--version' && ok "man $page" || fail "man $page: $text"
  MANPAGER="cat" man -l "/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q -- '--help' \
    && ok "man -l $page.1.gz" || fail "man -l $page.1.gz"
done
MANWIDTH=100 MANPAGER=cat man orvanth-get | grep -q -- '--connections N' || fail "man orvanth-get lacks --connections"

# Completion: bash, from the folder bash-completion loads on demand.
got=$(bash -c 'source /usr/share/bash-completion/completions/orvanth-get
  COMP_WORDS=(orvanth-get --conn); COMP_CWORD=1; _orvanth_get; echo "${COMPREPLY[*]}"')
[ "$got" = "--connections" ] && ok "bash completes --conn" || fail "bash completion of --conn gave '$got'"
got=$(bash -c 'source /usr/share/bash-completion/completions/orvanth-get
  COMP_WORDS=(orvanth-get --dir "'"$scratch"'/w"); COMP_CWORD=2; _orvanth_get; echo "${COMPREPLY[*]}"')
[ "$got" = "$scratch/www" ] && ok "bash completes a folder after --dir" || fail "--dir completion gave '$got'"

# The development package: a program built with orvanth.pc against the installed library.
cat >"$scratch/use.c" <<'C'
#include <orvanth.h>
int main(void) { return DlInitialize() == 0 && DlCleanup() == 0 ? 0 : 1; }
C
read -r -a pc_flags <<<"$(pkg-config --cflags --libs orvanth)"
if [ "$(pkg-config --modversion orvanth)" = "$version" ] \
  && gcc -o "$scratch/use" "$scratch/use.c" "${pc_flags[@]}" && "$scratch/use"; then
  ok "orvanth.pc builds and links a program"
else
  fail "orvanth.pc"
fi

echo "== apt purge"
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 orvanth orvanth-dev >/dev/null
for p in orvanth orvanth-dev; do installed "$p" && fail "$p still installed"; done
left=$(while read -r f; do if [ -f "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done <"$scratch/files")
[ -e "$chrome_link" ] || [ -L "$chrome_link" ] && left+=" $chrome_link"
[ -z "$left" ] && ok "nothing left after the purge" || fail "left after the purge: $left"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "the installed packages passed every check"
