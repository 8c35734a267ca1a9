#!/bin/sh
# Runs one node script of the browser tests. Exit 77 tells CTest "skipped": only when node is
# not installed. The packages come from scripts/install-deps.sh (npm ci into this folder).
command -v node >/dev/null 2>&1 || { echo "node is not installed: skipped"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$here/node_modules/puppeteer-core" ] || [ ! -d "$here/node_modules/web-ext" ]; then
  echo "tests/browser/node_modules is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
exec node "$@"
