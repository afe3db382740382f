#!/usr/bin/env bash
# The benchmark: Ferrotone's relay beside PulseAudio's own loopback module and a parec | pacat
# pipe, on one private server, in one run. bench/README.md says what each figure means and how
# long each mode takes.
#
#   bench/run.sh [--sizes "128 256 441 1024 2000"] [--runs 3] [--seconds 60] [--trial 10]
#                [--no-compare]
#   bench/run.sh --long [--sizes 441]      one 10-minute relay per size (--runs 1), nothing
#                                          compared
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
# Each size runs --runs times; with the comparisons, each of Ferrotone's runs is followed by as long
# a run of the parec | pacat pipe at the setting whose latency is nearest Ferrotone's, so that both
# see the same conditions. Builds what it needs with the default preset, starts its own server in a
# temporary directory (never the user's), prints the tables and writes them to bench/results.md
# (--out FILE elsewhere).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# The command line as it can be typed again: an argument with a space in it quoted.
ARGS=""
for a in "$@"; do [[ "$a" == *" "* ]] && ARGS+=" \"$a\"" || ARGS+=" $a"; done
ARGS=${ARGS# }

SIZES="128 256 441 1024 2000"
RUN_S=60
RUNS=3
RUNS_GIVEN=0
LONG=0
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
# New settings tried, at most, to bring the pipe within a tenth of Ferrotone's latency at a size.
PIPE_MATCH_TRIES=6

usage() {
  [ $# -gt 0 ] && echo "$0: $1" >&2
  echo "usage: $0 [--sizes \"N ...\"] [--runs N] [--seconds S] [--trial S] [--no-compare] [--long] [--pipewire] [--one-clock] [--pause-ms MS] [--relay-args \"ARGS\"] [--out FILE]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) SIZES=$2; shift 2 ;;
    --seconds) RUN_S=$2; shift 2 ;;
    --runs) RUNS=$2; RUNS_GIVEN=1; shift 2 ;;
    --trial) TRIAL_S=$2; shift 2 ;;
    --no-compare) COMPARE=0; shift ;;
    --relay-args) RELAY_ARGS=$2; shift 2 ;;
    --long) LONG=1; RUN_S=600; COMPARE=0; [ "$SIZES" = "128 256 441 1024 2000" ] && SIZES=441
      [ "$OUT" = "$ROOT/bench/results.md" ] && OUT=$ROOT/bench/results-long.md; shift ;;
    --out) OUT=$2; shift 2 ;;
    --pipewire) SERVER=pipewire; COMPARE=0
      [ "$OUT" = "$ROOT/bench/results.md" ] && OUT=$ROOT/bench/results-pipewire.md; shift ;;
    --one-clock) CLOCKS=one
      [ "$OUT" = "$ROOT/bench/results.md" ] && OUT=$ROOT/bench/results-one-clock.md; shift ;;
    --pause-ms) PAUSE_MS=$2; COMPARE=0
      [ "$RUN_S" = 60 ] && RUN_S=12
      [ "$SIZES" = "128 256 441 1024 2000" ] && SIZES="256 441 1024 2000"
      [ "$OUT" = "$ROOT/bench/results.md" ] && OUT=$ROOT/bench/results-pause.md; shift 2 ;;
    *) usage ;;
  esac
done
# A long run is one run: its length is what it measures.
[ "$LONG" = 1 ] && [ "$RUNS_GIVEN" = 0 ] && RUNS=1
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || usage "--runs wants a whole number of runs"
for s in "$RUN_S" "$TRIAL_S"; do
  if ! [[ "$s" =~ ^[0-9]+(\.[0-9]+)?$ ]] || ! awk "BEGIN { exit !($s > 0) }"; then
    usage "--seconds and --trial want a positive number of seconds"
  fi
done
for s in $SIZES; do
  [[ "$s" =~ ^[1-9][0-9]*$ ]] || usage "--sizes wants block sizes in frames"
done
[[ "$PAUSE_MS" =~ ^[0-9]+$ ]] || usage "--pause-ms wants a whole number of milliseconds"

cmake --preset default >/dev/null
cmake --build --preset default --target relay_bench bench_probe timer_jitter
BIN=$ROOT/build/default/bench

SERVER_SCRIPT=$ROOT/tests/pulse/$([ "$SERVER" = pipewire ] && echo pipewire || echo pulse)-server.sh
WORK=$(mktemp -d /tmp/ferrotone-bench.XXXXXX)
SERVER_DIR=$WORK/server
CHILDREN=()
cleanup() {
  # Only those still this script's children: the pid of one that ended long ago may be another's.
  for pid in "${CHILDREN[@]}"; do
    [ "$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null)" = $$ ] && kill -TERM "$pid" 2>/dev/null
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

# shellcheck source=bench/pipe_search.sh
. "$ROOT/bench/pipe_search.sh"
# shellcheck source=bench/report.sh
. "$ROOT/bench/report.sh"
# alive PID, stop_pid PID WHAT TIMEOUT_S
# shellcheck source=tests/pulse/server-processes.sh
. "$ROOT/tests/pulse/server-processes.sh"

load1() { cut -d' ' -f1 /proc/loadavg; }
log() { echo "bench: $*" >&2; }

# One probe run of S seconds with the watches given; its key=value output goes to FILE, with the
# load at its end. A probe that cannot finish (a server gone or stalled) is ended well after the
# time it was given, and the run goes on with a note in FILE.
probe() {
  local file=$1 seconds=$2 status=0
  shift 2
  timeout -k 5 "$(calc "%.0f" "$seconds + $LEAD_S + 30")" \
    "$BIN/bench_probe" --seconds "$seconds" --lead "$LEAD_S" "$@" >"$file" 2>"$file.err" || status=$?
  if [ $status -ne 0 ]; then
    : >"$file"
    if [ $status = 124 ] || [ $status = 137 ]; then
      note "$file" "the probe did not finish"
    else
      note "$file" "the probe failed: $(head -n 1 "$file.err")"
    fi
    log "$file: $(notes "$file")"
    return 1
  fi
  echo "load_1min=$(load1)" >>"$file"
}

# ended FILE WHAT PID: a note in FILE when the process ended before it was stopped.
ended() {
  alive "$3" && return 0
  local status=0
  wait "$3" 2>/dev/null || status=$?
  note "$1" "$2 ended during the run (status $status)"
  log "$1: $2 ended during the run (status $status)"
}

ROWS=()
row() { ROWS+=("| $* |"); }

# Discontinuities per minute of a probe file.
per_min() { calc "%.0f" "$(fig "$1" per_min)"; }
clean() { [ "$(val "$1" arrived_discontinuities)" = 0 ] && [ "$(val "$1" emitted_discontinuities)" = 0 ]; }
# The loopback resamples (bench/README.md), so altered samples and slips of a few frames, where its
# filter rings at the pattern's steps, are its way of working; a setting passes when no silence
# came in and nothing slipped by more than 64 frames (1.5 ms), as a dropped piece of audio would.
no_dropout() {
  [ "$(val "$1" arrived_silent_runs)" = 0 ] && [ "$(val "$1" arrived_max_slip_frames)" != "?" ] &&
    [ "$(val "$1" arrived_max_slip_frames)" -le 64 ] && [ "$(val "$1" emitted_discontinuities)" = 0 ]
}

# ---- Ferrotone ---------------------------------------------------------------------------------
# ferrotone FRAMES SECONDS RUN: one relay, its own figures in $WORK/ft-FRAMES-RUN.relay and the
# probe's in $WORK/ft-FRAMES-RUN.probe, which is there even when nothing could be measured.
ferrotone() {
  local frames=$1 seconds=$2 base=$WORK/ft-$1-$3
  : >"$base.probe"
  # shellcheck disable=SC2086 # the tuning options are split as words on purpose
  "$BIN/relay_bench" --frames "$frames" $RELAY_ARGS >"$base.relay" 2>"$base.err" &
  local pid=$!
  CHILDREN+=("$pid")
  local waited=0
  until grep -q '^relaying' "$base.relay" 2>/dev/null; do
    if ! alive "$pid" || [ $waited -ge 50 ]; then
      note "$base.probe" "relay_bench did not start: $(head -n 1 "$base.err")"
      log "relay_bench did not start: $(cat "$base.err")"
      stop_pid "$pid" relay_bench 5
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ "$PAUSE_MS" -gt 0 ]; then
    (sleep 4; kill -STOP "$pid"; sleep "$(calc "%.3f" "$PAUSE_MS / 1000")"; kill -CONT "$pid") &
    CHILDREN+=("$!")
  fi
  probe "$base.probe" "$seconds" --watch relay="$pid" --watch server="$SERVER_PID" || true
  ended "$base.probe" relay_bench "$pid"
  stop_pid "$pid" relay_bench 5
  wait "$pid" 2>/dev/null || true
  log "Ferrotone $frames frames, run $3: latency $(val "$base.probe" latency_ms) ms, $(val "$base.probe" arrived_discontinuities) discontinuities in $(val "$base.probe" measured_seconds) s"
}

# ---- PulseAudio's loopback module --------------------------------------------------------------
loopback() {
  local ms=$1 seconds=$2 file=$3 module
  module=$(pactl load-module module-loopback source=ferrotone_in.monitor sink=ferrotone_out \
    latency_msec="$ms")
  sleep 1
  probe "$file" "$seconds" --watch server="$SERVER_PID" || true
  pactl unload-module "$module"
}

# ---- A record | play pipe of the server's own clients ----------------------------------------
# pipe MS SECONDS FILE: parec | pacat at setting MS (pipe_search.sh), measured into FILE.
pipe() {
  local ms=$1 seconds=$2 file=$3 fifo=$WORK/pipe.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec="$(pipe_capture_ms "$ms")" \
    -d ferrotone_in.monitor >"$fifo" 2>"$file.parec.err" &
  local rec=$!
  pacat --raw --format=s16le --rate=44100 --channels=2 --latency-msec="$ms" \
    -d ferrotone_out <"$fifo" 2>"$file.pacat.err" &
  local play=$!
  CHILDREN+=("$rec" "$play")
  sleep 1
  if alive "$rec" && alive "$play"; then
    probe "$file" "$seconds" --watch relay="$rec,$play" --watch server="$SERVER_PID" || true
    ended "$file" parec "$rec"
    ended "$file" pacat "$play"
  else
    : >"$file"
    note "$file" "the pipe did not start: $(cat "$file.parec.err" "$file.pacat.err" | head -n 1)"
    log "pipe $ms ms: $(notes "$file")"
  fi
  stop_pid "$rec" parec 5
  stop_pid "$play" pacat 5
  wait "$rec" "$play" 2>/dev/null || true
}

# trial NAME MS: NAME's TRIAL_S trial at setting MS, in $WORK/NAME-trial-MS.txt; each setting is
# tried once a run, whichever search asks for it first.
trial() {
  local file=$WORK/$1-trial-$2.txt
  [ -e "$file" ] || "$1" "$2" "$TRIAL_S" "$file"
}
# The pipe's trials so far, as pipe_search.sh takes them: each with the latency it had before its
# first break, which is what its setting gives (report.sh, clean_latency).
pipe_trial() { trial pipe "$1"; }
pipe_trials() {
  local f n
  for f in "$WORK"/pipe-trial-*.txt; do
    [ -e "$f" ] || continue
    n=${f##*/pipe-trial-}
    printf '%s=%s ' "${n%.txt}" "$(fig "$f" clean_latency)"
  done
}

# The lowest setting from LIST whose TRIAL_S trial passes PASS, then confirmed over RUN_S; prints
# the setting, with its full run's probe output in $WORK/<name>-final.txt. At most five
# confirmations are tried.
search() {
  local name=$1 list=$2 pass=$3 confirms=0 ms
  for ms in $list; do
    trial "$name" "$ms"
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

# match_pipe FRAMES RUN: the pipe's setting for a size, aimed at the latency Ferrotone measured in
# that run, into $WORK/pp-FRAMES.setting; nothing when that run measured none.
match_pipe() {
  local aim closest setting latency fit file=$WORK/pp-$1.setting
  aim=$(fig "$WORK/ft-$1-$2.probe" latency_ms)
  [ "$aim" = "?" ] && return 0
  log "pipe for $1 frames: looking for a setting near $aim ms"
  closest=$(search_pipe_setting "$aim" "$PIPE_MATCH_TRIES" pipe_trial pipe_trials)
  read -r setting latency fit <<<"$closest"
  printf 'pipe_setting=%s\ntrial_latency_ms=%s\nfit=%s\nmatch_ms=%s\nmatch_run=%s\n' \
    "$setting" "${latency:-?}" "${fit:-?}" "$aim" "$2" >"$file"
  log "pipe for $1 frames: $closest"
}

# size FRAMES: RUNS relays of Ferrotone, each followed by as long a run of the pipe at the same
# latency, so that both meet the same conditions. The pipe's setting is chosen after the first of
# Ferrotone's runs that measures a latency, and kept for the size.
size() {
  local frames=$1 r setting
  [ "$COMPARE" = 1 ] && echo "pipe_setting=?" >"$WORK/pp-$frames.setting"
  for ((r = 1; r <= RUNS; r++)); do
    ferrotone "$frames" "$RUN_S" "$r" || true
    [ "$COMPARE" = 1 ] || continue
    setting=$(val "$WORK/pp-$frames.setting" pipe_setting)
    if [ "$setting" = "?" ]; then
      match_pipe "$frames" "$r"
      setting=$(val "$WORK/pp-$frames.setting" pipe_setting)
    fi
    case "$setting" in
      "?" | none) ;;
      *) pipe "$setting" "$RUN_S" "$WORK/pp-$frames-$r.probe"
         log "pipe $setting ms, $frames frames, run $r: latency $(val "$WORK/pp-$frames-$r.probe" latency_ms) ms, $(val "$WORK/pp-$frames-$r.probe" arrived_discontinuities) discontinuities" ;;
    esac
  done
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
probe "$WORK/baseline.txt" "$TRIAL_S" --watch server="$SERVER_PID" --arrived ferrotone_in.monitor || true
BASE_CPU=$(val "$WORK/baseline.txt" server_cpu_ms_per_s)
log "server alone with the probe: $BASE_CPU ms/s"

for n in $SIZES; do
  size "$n"
done

if [ $COMPARE = 1 ]; then
  LB=$(search loopback "$LOOPBACK_MS" no_dropout)
  if [ "$LB" != none ]; then
    f=$WORK/loopback-final.txt
    row "module-loopback | latency_msec=$LB | $LB (its target) |" \
        "$(val "$f" latency_ms) ($(val "$f" latency_min_ms)–$(val "$f" latency_max_ms)) |" \
        "$(per_min "$f") (slips $(val "$f" arrived_slips)) |" \
        "$(calc "%.2f" "$(val "$f" server_cpu_ms_per_s) - $BASE_CPU") (in the server) |" \
        "$(val "$f" server_cpu_ms_per_s) | (in the server) | $(calc "%.0f" "$(val "$f" measured_seconds)") | $(val "$f" load_1min)"
  else
    row "module-loopback | none of $LOOPBACK_MS ms passed | | | | | | | |"
  fi
  PIPE=$(search pipe "$PIPE_MS" clean)
  if [ "$PIPE" != none ]; then
    f=$WORK/pipe-final.txt
    row "parec \\| pacat | pacat $PIPE ms, parec $(pipe_capture_ms "$PIPE") ms | ≤ $((PIPE + $(pipe_capture_ms "$PIPE"))) |" \
        "$(val "$f" latency_ms) ($(val "$f" latency_min_ms)–$(val "$f" latency_max_ms)) |" \
        "$(per_min "$f") | $(fig "$f" relay_cpu) | $(val "$f" server_cpu_ms_per_s) |" \
        "$(val "$f" relay_rss_start_kib)→$(val "$f" relay_rss_end_kib) ($(val "$f" relay_anon_start_kib)→$(val "$f" relay_anon_end_kib)) | $(calc "%.0f" "$(val "$f" measured_seconds)") | $(val "$f" load_1min)"
  else
    row "parec \\| pacat | none of $PIPE_MS ms passed | | | | | | | |"
  fi
fi

LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)
JITTER_END=$(jitter end)

# The pipe's trials, by setting: what each measured in TRIAL_S seconds, before its first break and
# over the whole trial where that differs.
trials_line() {
  local f n whole out=""
  for f in "$WORK"/pipe-trial-*.txt; do
    [ -e "$f" ] || continue
    n=${f##*/pipe-trial-}
    n=${n%.txt}
    whole=""
    [ "$(fig "$f" latency_ms)" = "$(fig "$f" clean_latency)" ] || whole=" ($(fig "$f" latency_ms) ms over the whole trial)"
    out+="$n $n ms: $(fig "$f" clean_latency) ms$whole, $(val "$f" arrived_discontinuities) discontinuities;"$'\n'
  done
  printf '%s' "$out" | sort -n | cut -d' ' -f2- | paste -sd ' ' | sed 's/;$/./'
}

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
  if [ $COMPARE = 1 ]; then
    echo "Each size: $RUNS runs of $RUN_S s of Ferrotone, each followed by $RUN_S s of the"
    echo "\`parec | pacat\` pipe at the setting whose latency came nearest Ferrotone's."
  else
    echo "Each size: $RUNS runs of $RUN_S s of Ferrotone."
  fi
  echo
  echo "## Summary"
  echo
  summary_header "$COMPARE"
  for n in $SIZES; do summary_row "$WORK" "$n" "$COMPARE"; done
  echo
  echo "Latency and processor time: the median over the runs; discontinuities over all the runs together."
  echo
  echo "## Each size"
  for n in $SIZES; do
    echo
    size_section "$WORK" "$n"
  done
  if [ $COMPARE = 1 ]; then
    echo
    echo "The pipe's trials ($TRIAL_S s each), by setting, with the latency each had before its first"
    echo "break: $(trials_line)"
    echo
    echo "## The server's own ways at their lowest clean settings"
    echo
    echo "| method | buffer | geometry (ms) | measured latency, median (range) (ms) | discontinuities/min | relay CPU (ms/s) | server CPU (ms/s) | relay RSS start→end (private part) (KiB) | measured (s) | load (1 min) |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${ROWS[@]}"
  fi
  echo
  echo "Server CPU with only the probe's own streams: $BASE_CPU ms/s."
  echo
  echo "## Ferrotone's rings as the server granted them, and the breaks in detail"
  echo
  detail_header
  for n in $SIZES; do
    for ((r = 1; r <= RUNS; r++)); do detail_row "$WORK" "$n" "$r"; done
  done
  echo
  echo "## Over time"
  echo
  echo "When the first breaks came (at most 32 are placed) and the latency of each one-second window"
  echo "in order:"
  echo
  for n in $SIZES; do
    for ((r = 1; r <= RUNS; r++)); do
      series_lines "$WORK/ft-$n-$r.probe" "$n frames, run $r, Ferrotone"
      [ -e "$WORK/pp-$n-$r.probe" ] && series_lines "$WORK/pp-$n-$r.probe" "$n frames, run $r, the pipe"
    done
  done
} >"$OUT"
echo
cat "$OUT"
