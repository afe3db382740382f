#!/usr/bin/env bash
# Installs what is missing, the test packages too, builds everything and runs the whole test
# suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
cmake --preset default
cmake --build --preset default
ctest --preset default
