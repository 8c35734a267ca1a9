#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need, and nothing when all is present.
# Debian 12, as root (or through sudo), non-interactive.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  zlib1g-dev libssl-dev libpsl-dev publicsuffix libgtest-dev libgmock-dev qt6-base-dev
  # tests: real peers started on loopback, tools the test scripts call
  nginx-light h2o openssl python3 binutils xvfb xauth dante-server tinyproxy vsftpd passwd squid
  # the browser way in: a private session bus, gdbus, a real browser and its driver's runtime
  dbus-daemon libglib2.0-bin chromium firefox-esr nodejs
  # the Debian package: making it, its icons and manual pages, and checking it as installed
  dpkg-dev debhelper fakeroot lintian help2man librsvg2-bin desktop-file-utils appstream man-db
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm comes with some builds of nodejs and is a package of its own with Debian's.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser test's driver and linter, as pinned by the lockfile, into the clone (cache too);
# never a browser download: the test drives Debian's chromium.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if ! cmp -s "$browser_tests/package-lock.json" "$browser_tests/node_modules/.orvanth-lock"; then
  echo "installing the browser test's npm packages"
  (cd "$browser_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --cache "$browser_tests/.npm-cache" \
    --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$browser_tests/package-lock.json" "$browser_tests/node_modules/.orvanth-lock"
fi
