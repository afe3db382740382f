#!/usr/bin/env bash
# The benchmark: Ferrotone's relay beside PulseAudio's own loopback module and a parec | pacat
# pipe, on one private server, in one run. bench/README.md says what each figure means and how
# long each mode takes.
#
#   bench/run.sh [--sizes "128 256 441 1024 2000"] [--seconds 60] [--trial 10] [--no-compare]
#   bench/run.sh --long [--sizes 441]      one 10-minute relay per size, nothing compared
#   bench/run.sh --pipewire [...]          Ferrotone alone on a private PipeWire and its pulse
#                                          server (tests/pulse/pipewire-server.sh) instead
#   bench/run.sh --one-clock [...]         the same on PulseAudio with both devices on one clock
#                                          (two channel pairs of one null sink: no drift between
#                                          them; tests/pulse/pulse-server.sh says why)
#   bench/run.sh --pause-ms 30 [...]       each relay's process stopped (SIGSTOP) for that long
#                                          4 s after it began (2 s into the measurement): how it
#                                          comes through a stalled machine. 12-second relays at
#                                          256 to 2000 frames, nothing compared, written to
#                                          bench/results-pause.md unless told otherwise
#   bench/run.sh --relay-args "ARGS" [...] options given to every relay_bench (the buffer
#                                          figures: --chunk-divisor, --margin-us, ...), to
#                                          measure other figures than the product's
#
# Builds what it needs with the default preset, starts its own server in a temporary directory
# (never the user's), prints the table and writes it to bench/results.md (--out FILE elsewhere).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
ARGS="$*"

SIZES="128 256 441 1024 2000"
RUN_S=60
TRIAL_S=10
COMPARE=1
OUT=$ROOT/bench/results.md
SERVER=pulseaudio
CLOCKS=separate
PAUSE_MS=0
RELAY_ARGS=""
LEAD_S=2
# Settings tried for the loopback's latency_msec and the pipe's --latency-msec, lowest first.
LOOPBACK_MS="1 2 3 5 8 10 15 20 30 50 80 100 150 200"
PIPE_MS="4 8 12 16 20 30 40 60 80 100 150 200"

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) SIZES=$2; shift 2 ;;
    --seconds) RUN_S=$2; shift 2 ;;
    --trial) TRIAL_S=$2; shift 2 ;;
    --no-compare) COMPARE=0; shift ;;
    --relay-args) RELAY_ARGS=$2; shift 2 ;;
    --long) RUN_S=600; COMPARE=0; [ "$SIZES" = "128 256 441 1024 2000" ] && SIZES=441; shift ;;
    --out) OUT=$2; shift 2 ;;
    --pipewire) SERVER=pipewire; COMPARE=0
      [ "$OUT" = "$ROOT/bench/results.md" ] && OUT=$ROOT/bench/results-pipewire.md; shift ;;
    --one-clock) CLOCKS=one
      [ "$OUT" = "$ROOT/bench/results.md" ] && OUT=$ROOT/bench/results-one-clock.md; shift ;;
    --pause-ms) PAUSE_MS=$2; COMPARE=0
      [ "$RUN_S" = 60 ] && RUN_S=12
      [ "$SIZES" = "128 256 441 1024 2000" ] && SIZES="256 441 1024 2000"
      [ "$OUT" = "$ROOT/bench/results.md" ] && OUT=$ROOT/bench/results-pause.md; shift 2 ;;
    *) echo "usage: $0 [--sizes \"N ...\"] [--seconds S] [--trial S] [--no-compare] [--long] [--pipewire] [--one-clock] [--pause-ms MS] [--relay-args \"ARGS\"] [--out FILE]" >&2
       exit 2 ;;
  esac
done

cmake --preset default >/dev/null
cmake --build --preset default --target relay_bench bench_probe timer_jitter
BIN=$ROOT/build/default/bench

SERVER_SCRIPT=$ROOT/tests/pulse/$([ "$SERVER" = pipewire ] && echo pipewire || echo pulse)-server.sh
WORK=$(mktemp -d /tmp/ferrotone-bench.XXXXXX)
SERVER_DIR=$WORK/server
CHILDREN=()
cleanup() {
  for pid in "${CHILDREN[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  "$SERVER_SCRIPT" stop "$SERVER_DIR" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
if [ "$SERVER" = pipewire ]; then
  # PipeWire's graph, where the audio is moved, runs in the pipewire process.
  eval "export $("$SERVER_SCRIPT" start "$SERVER_DIR")"
  SERVER_PID=$(cat "$SERVER_DIR/pipewire.pid")
  SERVER_DESC="PipeWire $(pipewire --version 2>/dev/null | sed -n 's/^Linked with libpipewire //p') with its pulse server (WirePlumber), private, null sinks at 44.1 kHz"
else
  # The server as a desktop runs it: real-time device threads and audio through shared memory.
  eval "export $(PULSE_SERVER_REALTIME=yes PULSE_SERVER_SHM=yes PULSE_SERVER_CLOCKS=$CLOCKS \
    "$SERVER_SCRIPT" start "$SERVER_DIR")"
  SERVER_PID=$(cat "$SERVER_DIR/server.pid")
  DEVICES="null sinks at 44.1 kHz"
  [ "$CLOCKS" = one ] && DEVICES="both devices two channel pairs of one null sink at 44.1 kHz (one clock)"
  SERVER_DESC="$(pulseaudio --version 2>/dev/null | head -n 1), private server with $DEVICES (real-time device threads, shared memory)"
fi

# The value of KEY in a key=value file, or "?" when it is missing.
val() { local v; v=$(sed -n "s/^$2=//p" "$1" | head -n 1); echo "${v:-?}"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
load1() { cut -d' ' -f1 /proc/loadavg; }
log() { echo "bench: $*" >&2; }

# One probe run of S seconds with the watches given; its key=value output goes to FILE.
probe() {
  local file=$1 seconds=$2
  shift 2
  "$BIN/bench_probe" --seconds "$seconds" --lead "$LEAD_S" "$@" >"$file"
}

ROWS=()
DETAILS=()
SERIES=()
row() { ROWS+=("| $* |"); }

# Discontinuities per minute of a probe file.
per_min() { calc "%.0f" "$(val "$1" arrived_discontinuities) * 60 / $(val "$1" measured_seconds)"; }
clean() { [ "$(val "$1" arrived_discontinuities)" = 0 ] && [ "$(val "$1" emitted_discontinuities)" = 0 ]; }
# The loopback resamples (bench/README.md), so altered samples and slips of a few frames, where its
# filter rings at the pattern's steps, are its way of working; a setting passes when no silence
# came in and nothing slipped by more than 64 frames (1.5 ms), as a dropped piece of audio would.
no_dropout() {
  [ "$(val "$1" arrived_silent_runs)" = 0 ] && [ "$(val "$1" arrived_max_slip_frames)" -le 64 ] &&
    [ "$(val "$1" emitted_discontinuities)" = 0 ]
}

# ---- Ferrotone ---------------------------------------------------------------------------------
ferrotone() {
  local frames=$1 seconds=$2 relay_out=$WORK/relay-$1.txt probe_out=$WORK/probe-ft-$1.txt
  # shellcheck disable=SC2086 # the tuning options are split as words on purpose
  "$BIN/relay_bench" --frames "$frames" $RELAY_ARGS >"$relay_out" 2>"$WORK/relay-$frames.err" &
  local pid=$!
  CHILDREN+=("$pid")
  local waited=0
  until grep -q '^relaying' "$relay_out" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ $waited -ge 50 ]; then
      log "relay_bench did not start: $(cat "$WORK/relay-$frames.err")"
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ "$PAUSE_MS" -gt 0 ]; then
    (sleep 4; kill -STOP "$pid"; sleep "$(calc "%.3f" "$PAUSE_MS / 1000")"; kill -CONT "$pid") &
    CHILDREN+=("$!")
  fi
  probe "$probe_out" "$seconds" --watch relay="$pid" --watch server="$SERVER_PID"
  kill -TERM "$pid"
  wait "$pid" || true
  local block blocks geometry lead_ms wait_ms
  block=$(val "$relay_out" block_ms)
  # The blocks between a sample's capture and its playback that the playback ring's lead was
  # chosen for; the server's own buffering lies within them.
  blocks=$(val "$relay_out" blocks_between)
  geometry=$(calc "%.1f" "$blocks * $block")
  lead_ms=$(calc "%.2f" "$(val "$relay_out" playback_lead_bytes) / 176.4")
  # The wait of a captured block for the playback block end that takes it: a block less the
  # playback position's lead over the capture position, as sampled during the run.
  wait_ms=$(calc "%.2f" "$block - $(val "$relay_out" playback_lead_ms)")
  row "Ferrotone | $frames frames ($(calc "%.1f" "$block") ms) | $geometry ($blocks blocks) |" \
      "$(val "$probe_out" latency_ms) ($(val "$probe_out" latency_min_ms)–$(val "$probe_out" latency_max_ms)) |" \
      "$(per_min "$probe_out") | $(val "$probe_out" relay_cpu_ms_per_s) | $(val "$probe_out" server_cpu_ms_per_s) |" \
      "$(val "$probe_out" relay_rss_start_kib)→$(val "$probe_out" relay_rss_end_kib) ($(val "$probe_out" relay_anon_start_kib)→$(val "$probe_out" relay_anon_end_kib)) | $(calc "%.0f" "$(val "$probe_out" measured_seconds)") | $(load1)"
  DETAILS+=("| $frames | $lead_ms | $wait_ms | $(val "$relay_out" capture_fragsize_bytes) | $(val "$relay_out" playback_tlength_bytes) | $(val "$relay_out" playback_minreq_bytes) |"\
" $(val "$relay_out" capture_latency_ms) | $(val "$relay_out" playback_latency_ms) |"\
" $(val "$probe_out" emitted_sink_latency_ms) | $(val "$probe_out" arrived_sink_latency_ms) |"\
" $(val "$probe_out" arrived_slips) | $(val "$probe_out" arrived_silent_runs) | $(val "$probe_out" arrived_frames_lost) | $(val "$probe_out" arrived_frames_repeated) |"\
" $(val "$relay_out" underflows) | $(val "$relay_out" overflows) | $(val "$probe_out" emitted_discontinuities) |")
  local breaks
  # The probe prints the key with nothing after it when there was no break.
  breaks=$(val "$probe_out" arrived_first_breaks_s)
  [ "$breaks" = "?" ] && breaks=none
  SERIES+=("- $frames frames: first breaks at (s): $breaks" \
           "  latency of each second (ms): $(val "$probe_out" latency_by_second_ms)")
  log "Ferrotone $frames frames: latency $(val "$probe_out" latency_ms) ms, $(val "$probe_out" arrived_discontinuities) discontinuities in $(val "$probe_out" measured_seconds) s"
}

# ---- PulseAudio's loopback module --------------------------------------------------------------
loopback() {
  local ms=$1 seconds=$2 file=$3 module
  module=$(pactl load-module module-loopback source=ferrotone_in.monitor sink=ferrotone_out \
    latency_msec="$ms")
  sleep 1
  probe "$file" "$seconds" --watch server="$SERVER_PID"
  pactl unload-module "$module"
}

# ---- A record | play pipe of the server's own clients ----------------------------------------
# pacat gets --latency-msec=N and parec a quarter of it. With the same N on both, pacat's whole
# buffer is one of parec's fragments: it runs dry just before each fragment comes, at every N
# tried, so that pipe never runs clean at any setting and says nothing about the setting.
pipe_capture_ms() { local q=$(($1 / 4)); [ $q -lt 1 ] && q=1; echo $q; }
pipe() {
  local ms=$1 seconds=$2 file=$3 fifo=$WORK/pipe.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec="$(pipe_capture_ms "$ms")" \
    -d ferrotone_in.monitor >"$fifo" &
  local rec=$!
  pacat --raw --format=s16le --rate=44100 --channels=2 --latency-msec="$ms" \
    -d ferrotone_out <"$fifo" &
  local play=$!
  CHILDREN+=("$rec" "$play")
  sleep 1
  probe "$file" "$seconds" --watch relay="$rec,$play" --watch server="$SERVER_PID"
  kill -TERM "$rec" "$play" 2>/dev/null || true
  wait "$rec" "$play" 2>/dev/null || true
}

# The lowest setting from LIST whose TRIAL_S trial passes PASS, then confirmed over RUN_S; prints
# the setting, with its full run's probe output in $WORK/<name>-final.txt. At most five
# confirmations are tried.
search() {
  local name=$1 list=$2 pass=$3 confirms=0 ms
  for ms in $list; do
    "$name" "$ms" "$TRIAL_S" "$WORK/$name-trial-$ms.txt"
    if ! "$pass" "$WORK/$name-trial-$ms.txt"; then
      log "$name $ms ms: $(val "$WORK/$name-trial-$ms.txt" arrived_discontinuities) discontinuities in the trial"
      continue
    fi
    log "$name $ms ms: trial passes, confirming over $RUN_S s"
    "$name" "$ms" "$RUN_S" "$WORK/$name-final.txt"
    if "$pass" "$WORK/$name-final.txt"; then
      echo "$ms"
      return 0
    fi
    log "$name $ms ms: $(val "$WORK/$name-final.txt" arrived_discontinuities) discontinuities over $RUN_S s"
    confirms=$((confirms + 1))
    [ $confirms -ge 5 ] && break
  done
  echo none
}

jitter() {
  "$BIN/timer_jitter" --seconds 10 >"$WORK/jitter-$1.txt"
  local f=$WORK/jitter-$1.txt
  echo "$(val "$f" late_over_2ms) of $(val "$f" wakeups) wake-ups more than 2 ms late, $(val "$f" late_over_5ms) more than 5 ms; 99th percentile $(val "$f" late_p99_ms) ms, latest $(val "$f" late_max_ms) ms (real-time: $(val "$f" realtime))"
}

START_DATE=$(date -u '+%Y-%m-%d %H:%M UTC')
JITTER_START=$(jitter start)
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
log "server $PULSE_SERVER (pid $SERVER_PID); load $LOAD_START"

# The server's own cost with nothing relaying: the probe's three streams alone.
probe "$WORK/baseline.txt" "$TRIAL_S" --watch server="$SERVER_PID" --arrived ferrotone_in.monitor
BASE_CPU=$(val "$WORK/baseline.txt" server_cpu_ms_per_s)
log "server alone with the probe: $BASE_CPU ms/s"

for n in $SIZES; do
  ferrotone "$n" "$RUN_S"
done

if [ $COMPARE = 1 ]; then
  LB=$(search loopback "$LOOPBACK_MS" no_dropout)
  if [ "$LB" != none ]; then
    f=$WORK/loopback-final.txt
    row "module-loopback | latency_msec=$LB | $LB (its target) |" \
        "$(val "$f" latency_ms) ($(val "$f" latency_min_ms)–$(val "$f" latency_max_ms)) |" \
        "$(per_min "$f") (slips $(val "$f" arrived_slips)) |" \
        "$(calc "%.2f" "$(val "$f" server_cpu_ms_per_s) - $BASE_CPU") (in the server) |" \
        "$(val "$f" server_cpu_ms_per_s) | (in the server) | $(calc "%.0f" "$(val "$f" measured_seconds)") | $(load1)"
  else
    row "module-loopback | none of $LOOPBACK_MS ms passed | | | | | | | |"
  fi
  PIPE=$(search pipe "$PIPE_MS" clean)
  if [ "$PIPE" != none ]; then
    f=$WORK/pipe-final.txt
    row "parec \\| pacat | pacat $PIPE ms, parec $(pipe_capture_ms "$PIPE") ms | ≤ $((PIPE + $(pipe_capture_ms "$PIPE"))) |" \
        "$(val "$f" latency_ms) ($(val "$f" latency_min_ms)–$(val "$f" latency_max_ms)) |" \
        "$(per_min "$f") | $(val "$f" relay_cpu_ms_per_s) | $(val "$f" server_cpu_ms_per_s) |" \
        "$(val "$f" relay_rss_start_kib)→$(val "$f" relay_rss_end_kib) ($(val "$f" relay_anon_start_kib)→$(val "$f" relay_anon_end_kib)) | $(calc "%.0f" "$(val "$f" measured_seconds)") | $(load1)"
  else
    row "parec \\| pacat | none of $PIPE_MS ms passed | | | | | | | |"
  fi
fi

LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)
JITTER_END=$(jitter end)
{
  echo "# Benchmark results"
  echo
  echo "Run of \`bench/run.sh${ARGS:+ $ARGS}\` on $START_DATE: $(nproc) cores ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)),"
  echo "Linux $(uname -r), $SERVER_DESC."
  if [ -n "$RELAY_ARGS" ]; then echo "Every relay_bench ran with \`$RELAY_ARGS\` (not the product's figures)."; fi
  echo "Load average (1, 5, 15 min) at the start: $LOAD_START; at the end: $LOAD_END."
  echo "A thread sleeping 1 ms at a time for 10 s (bench/timer_jitter), at the start: $JITTER_START;"
  echo "at the end: $JITTER_END."
  echo
  echo "| method | buffer | geometry (ms) | measured latency, median (range) (ms) | discontinuities/min | relay CPU (ms/s) | server CPU (ms/s) | relay RSS start→end (private part) (KiB) | measured (s) | load (1 min) |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
  echo
  echo "Server CPU with only the probe's own streams: $BASE_CPU ms/s."
  echo
  echo "Ferrotone's rings as the server granted them, and the breaks in detail:"
  echo
  echo "| frames | playback lead (ms) | wait of a captured block (ms) | capture fragsize (B) | playback tlength (B) | playback minreq (B) | capture ring latency (ms) | playback ring latency (ms) | ferrotone_in latency (ms) | ferrotone_out latency (ms) | slips | silent runs | frames lost | frames repeated | server underflows | server overflows | breaks at the source |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${DETAILS[@]}"
  echo
  echo "Ferrotone over time: when the first breaks came (at most 32 are placed) and the latency of"
  echo "each one-second window in order:"
  echo
  printf '%s\n' "${SERIES[@]}"
} >"$OUT"
echo
cat "$OUT"
