#!/usr/bin/env bash
# Installs what building and running need, where it is missing (no test packages), builds
# Ferrotone and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target Ferrotone
exec ./build/default/Ferrotone
