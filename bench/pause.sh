#!/usr/bin/env bash
# How the relay comes through a pause of its whole process (a loaded or stalled machine): one
# relay at each size, stopped (SIGSTOP) for the given time a few seconds in and then let go on,
# measured by bench_probe like the benchmark's relays. A sound recovery is one break (the audio of
# the pause is lost) and the latency of before.
#
#   bench/pause.sh [--sizes "256 441 1024 2000"] [--pause-ms 30] [--seconds 12] [--one-clock]
#
# Prints one line per size: discontinuities, server underflows, frames lost and repeated, the
# times of the breaks and the latency of each second. Uses its own private server.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SIZES="256 441 1024 2000"
PAUSE_MS=30
RUN_S=12
CLOCKS=separate
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) SIZES=$2; shift 2 ;;
    --pause-ms) PAUSE_MS=$2; shift 2 ;;
    --seconds) RUN_S=$2; shift 2 ;;
    --one-clock) CLOCKS=one; shift ;;
    *) echo "usage: $0 [--sizes \"N ...\"] [--pause-ms MS] [--seconds S] [--one-clock]" >&2; exit 2 ;;
  esac
done

cmake --preset default >/dev/null
cmake --build --preset default --target relay_bench bench_probe >/dev/null
BIN=$ROOT/build/default/bench
SERVER_SCRIPT=$ROOT/tests/pulse/pulse-server.sh
WORK=$(mktemp -d /tmp/ferrotone-pause.XXXXXX)
RELAY=
cleanup() {
  [ -n "$RELAY" ] && kill -CONT "$RELAY" 2>/dev/null && kill -TERM "$RELAY" 2>/dev/null
  "$SERVER_SCRIPT" stop "$WORK/server" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
eval "export $(PULSE_SERVER_REALTIME=yes PULSE_SERVER_SHM=yes PULSE_SERVER_CLOCKS=$CLOCKS \
  "$SERVER_SCRIPT" start "$WORK/server")"
val() { sed -n "s/^$2=//p" "$1" | head -n 1; }

# The probe measures from its start plus its 2-second lead; the pause falls 4 s after the relay
# began, about 2 s into the measurement.
for frames in $SIZES; do
  "$BIN/relay_bench" --frames "$frames" >"$WORK/relay.txt" 2>"$WORK/relay.err" &
  RELAY=$!
  for _ in $(seq 50); do grep -q '^relaying' "$WORK/relay.txt" 2>/dev/null && break; sleep 0.1; done
  (sleep 4; kill -STOP "$RELAY"; sleep "$(awk "BEGIN { print $PAUSE_MS / 1000 }")"; kill -CONT "$RELAY") &
  pauser=$!
  "$BIN/bench_probe" --seconds "$RUN_S" --lead 2 >"$WORK/probe.txt"
  wait "$pauser" || true
  kill -TERM "$RELAY"
  wait "$RELAY" || true
  RELAY=
  p=$WORK/probe.txt
  echo "$frames frames, pause $PAUSE_MS ms: $(val "$p" arrived_discontinuities) discontinuities," \
    "$(val "$WORK/relay.txt" underflows) server underflows, frames lost $(val "$p" arrived_frames_lost)," \
    "repeated $(val "$p" arrived_frames_repeated); breaks at (s): $(val "$p" arrived_first_breaks_s)"
  echo "  latency of each second (ms): $(val "$p" latency_by_second_ms)"
done
