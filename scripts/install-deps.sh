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
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
