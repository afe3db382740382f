#!/usr/bin/env bash
# Builds the version-information fixtures: each resource script of fixtures/ becomes a
# resource-only Windows DLL (PE32+), linked by the mingw linker. The fuzz corpus is seeded with them.
# Usage: make_fixtures.sh OUT_DIR WINDRES LD CPP
set -euo pipefail
out=$1 windres=$2 ld=$3 cpp=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/corpus"
for rc in "$here"/fixtures/*.rc; do
  name=$(basename "$rc" .rc)
  "$windres" --preprocessor="$cpp" -c 65001 -O coff -i "$rc" -o "$out/$name.o"
  "$ld" --dll -e 0 -o "$out/$name.dll" "$out/$name.o"
  rm -f "$out/$name.o"
  cp "$out/$name.dll" "$out/corpus/$name.dll"
done
echo "fixtures in $out"
