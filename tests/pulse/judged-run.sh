#!/usr/bin/env bash
# Runs a timing-bound test command up to ATTEMPTS times, until one run passes and was not skipped:
#   judged-run.sh ATTEMPTS COMMAND [ARGS...]
# For tests against a real sound server that drops audio now and then by itself, in ways the test
# cannot tell from the fault it looks for (PipeWire does not report every time it ran dry), and
# whose threads can be late on a busy machine (GoogleTest then reports the test as skipped). A
# fault of the code under test is there at every run and fails them all; the last run's output is
# shown, and a line for each earlier one.
set -uo pipefail
attempts=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((i = 1; i <= attempts; i++)); do
  "$@" >"$out" 2>&1
  status=$?
  if [ "$status" -eq 0 ] && ! grep -q '^\[  SKIPPED \]' "$out"; then
    cat "$out"
    exit 0
  fi
  [ "$i" -lt "$attempts" ] &&
    echo "judged-run: attempt $i of $attempts did not pass (status $status): $(grep -m1 -E 'Failure|late|Skipped' "$out")"
done
cat "$out"
echo "judged-run: none of $attempts runs passed" >&2
exit 1
