#!/usr/bin/env bash
# Fuzzes the resource and version readers with libFuzzer for a while (default 60 s in all), each
# target for its share of the time, or only the targets named:
#   fuzz.sh [SECONDS] [version|resblock|dlgtemplate|icon ...]
# Each target keeps its corpus in build/fuzz/corpus/<target>, seeded from the version fixtures,
# the program and its resource block; crashing inputs land in build/fuzz/findings/<target>-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
all=(version resblock dlgtemplate icon)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
  if [[ " ${all[*]} " != *" $t "* ]]; then
    echo "fuzz.sh: no target '$t' (targets: ${all[*]})" >&2
    exit 2
  fi
done
share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1

bash scripts/install-deps.sh --tests
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/%/_fuzz}" fuzz_seeds Ferrotone
seeds=build/fuzz/tests/fuzz/seeds
mkdir -p build/fuzz/findings
for t in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  cp "$seeds/$t"/* "$corpus"/
  if [ "$t" = version ]; then
    bash tests/version/make_fixtures.sh build/fuzz/fixtures x86_64-w64-mingw32-windres \
      x86_64-w64-mingw32-ld cpp >/dev/null
    cp build/fuzz/fixtures/corpus/* build/fuzz/Ferrotone build/fuzz/res/ferrotone.res "$corpus"/
  fi
  echo "fuzz.sh: ${t}_fuzz for $share s"
  "./build/fuzz/tests/fuzz/${t}_fuzz" -max_total_time="$share" -max_len=300000 \
    -artifact_prefix="build/fuzz/findings/$t-" "$corpus"
done
