#!/usr/bin/env bash
# Installs what is missing, then runs the benchmark (bench/run.sh; bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
exec bench/run.sh "$@"
