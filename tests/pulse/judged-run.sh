#!/usr/bin/env bash
# Runs a test command until a run of it could judge what it tests, up to ATTEMPTS times:
#   judged-run.sh ATTEMPTS COMMAND [ARGS...]
# A run that GoogleTest reports as skipped (the test found it could not judge, say because its
# own threads were late) is run again; the last one's output is shown. Passes with the first run
# that was not skipped and succeeded, fails when a run failed or every run was skipped.
set -uo pipefail
attempts=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((i = 1; i <= attempts; i++)); do
  "$@" >"$out" 2>&1
  status=$?
  if ! grep -q '^\[  SKIPPED \]' "$out"; then
    cat "$out"
    exit "$status"
  fi
  echo "judged-run: attempt $i of $attempts could not judge; $( grep -m1 -i 'late\|skip' "$out")"
done
cat "$out"
echo "judged-run: no run of $attempts could judge" >&2
exit 1
