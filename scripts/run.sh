#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/release -j "$(nproc)" orvanth-demo
./build/release/cli/orvanth-demo
