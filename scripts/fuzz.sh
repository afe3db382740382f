#!/usr/bin/env bash
# Fuzzes the resource and version parsers with libFuzzer for a while (default 60 s), starting from
# the version fixtures and the program itself. Findings land in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target version_fuzz Ferrotone ferrotone_resources_file
corpus=build/fuzz/corpus
mkdir -p "$corpus" build/fuzz/findings
bash tests/version/make_fixtures.sh build/fuzz/fixtures x86_64-w64-mingw32-windres x86_64-w64-mingw32-ld cpp >/dev/null
cp build/fuzz/fixtures/corpus/* build/fuzz/Ferrotone build/fuzz/res/ferrotone.res "$corpus"/
./build/fuzz/tests/fuzz/version_fuzz -max_total_time="$seconds" -max_len=300000 \
  -artifact_prefix=build/fuzz/findings/ "$corpus"
