#!/usr/bin/env bash
# The results file's figures and rows (bench/report.sh) from made-up probe files: no server.
set -euo pipefail
HERE=$(dirname "$0")
# shellcheck source=bench/pipe_search.sh
. "$HERE/pipe_search.sh"
# shellcheck source=bench/report.sh
. "$HERE/report.sh"

DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

# shellcheck source=bench/expect.sh
. "$HERE/expect.sh"
# expect_cell WHAT ROW N WANT: the Nth cell of a table row.
expect_cell() {
  expect "$1" "$(echo "$2" | awk -F' \\| ' -v n="$3" '{ sub(/^\| /, ""); sub(/ \|$/, ""); print $n }')" "$4"
}

# run FILE LATENCY BREAKS [KEY=VALUE...]: a probe's output for a 60 s run that measured LATENCY ms
# (lowest a millisecond less, highest two more) and BREAKS discontinuities. The keys given come
# first, and the first value of a key is the one read.
run() {
  local f=$1 latency=$2 breaks=$3
  shift 3
  {
    printf '%s\n' "$@"
    echo "measured_seconds=60.000"
    echo "arrived_discontinuities=$breaks"
    echo "latency_windows=60"
    echo "latency_ms=$latency"
    echo "latency_min_ms=$(calc "%.2f" "$latency - 1")"
    echo "latency_max_ms=$(calc "%.2f" "$latency + 2")"
    echo "relay_ok=1"
  } >"$f"
}

# frames | the latency target (three blocks and 6 ms)
while IFS='|' read -r frames want; do
  expect "target at $frames frames" "$(latency_target_ms "$frames")" "$want"
done <<'EOF'
128|14.7
256|23.4
441|36.0
1024|75.7
2000|142.1
EOF

run "$DIR/a" 29.10 1 relay_cpu_ms_per_s=30.00 arrived_frames_lost=0 load_1min=0.5
run "$DIR/b" 31.50 4 relay_cpu_ms_per_s=36.00 arrived_frames_lost=95 load_1min=0.3
run "$DIR/c" 28.00 1 relay_cpu_ms_per_s=33.00 arrived_frames_lost=3 relay_ok=0 load_1min=0.1
: >"$DIR/failed"
note "$DIR/failed" "the probe failed: connection refused"
run "$DIR/silent" 0.00 1 latency_windows=0

# kind | format | key | files | the figure over them
while IFS='|' read -r kind format key files want; do
  # shellcheck disable=SC2086 # a list of files
  expect "$kind of $key over $files" "$(cd "$DIR" && over "$kind" "$format" "$key" $files)" "$want"
done <<'EOF'
median|%.2f|latency_ms|a b c|29.10
median|%.2f|latency_ms|a b|30.30
max|%.2f|latency_ms|a b c failed|31.50
min|%.2f|latency_min_ms|a b c|27.00
median|%.2f|latency_ms|failed silent|?
median|%.2f|latency_ms|a silent|29.10
median|count|arrived_frames_lost|a b c|3
median|count|arrived_frames_lost|a c|1.5
max|count|arrived_frames_lost|a b c|95
median|%.1f|per_min|a b c|1.0
max|%.1f|per_min|a b c|4.0
median|%.2f|relay_cpu|a b c|33.00
max|%.2f|relay_cpu|c|?
EOF

# files | discontinuities a minute over all of them together
while IFS='|' read -r files want; do
  # shellcheck disable=SC2086 # a list of files
  expect "per minute over $files" "$(cd "$DIR" && all_per_min %.2f $files)" "$want"
done <<'EOF'
a b c|2.00
a failed|1.00
failed|?
EOF

# The latency before the first break: breaks in seconds | each second's latency | the figure
while IFS='|' read -r breaks seconds want; do
  run "$DIR/trial" 24.10 1 "arrived_first_breaks_s=$breaks" "latency_by_second_ms=$seconds" \
    latency_min_ms=24.00
  expect "latency before breaks at '$breaks' in $seconds" "$(fig "$DIR/trial" clean_latency)" "$want"
done <<'EOF'
|24.1,24.1,24.2|24.10
3.950,3.962|28.1,28.0,28.2,111.9,111.9,112.0|28.10
2.400|28.1,28.3,111.9,111.9,112.0|28.20
0.300|120.0,119.9|24.00
9.900|28.0,28.2,28.1|28.10
EOF
run "$DIR/trial" 24.10 0 latency_windows=0
expect "latency before breaks when none was measured" "$(fig "$DIR/trial" clean_latency)" "?"

# A run's row: a process that ended leaves its note and no processor time; a run that measured
# nothing says why.
row=$(run_row 2 "parec \\| pacat" "$DIR/c")
expect_cell "ended run's method" "$row" 2 "parec \\| pacat"
note "$DIR/c" "pacat ended during the run (status 143)"
row=$(run_row 2 "parec \\| pacat" "$DIR/c")
expect_cell "ended run's method" "$row" 2 "parec \\| pacat (pacat ended during the run (status 143))"
expect_cell "ended run's processor time" "$row" 9 "?"
expect_cell "ended run's latency" "$row" 3 "28.00 (27.00–30.00)"
expect_cell "ended run's memory" "$row" 11 "?"
expect_cell "failed run" "$(run_row 3 Ferrotone "$DIR/failed")" 2 \
  "Ferrotone: the probe failed: connection refused"
expect_cell "silent run's latency" "$(run_row 1 Ferrotone "$DIR/silent")" 3 "none measured"

# The summary rows over three runs, one of which measured nothing.
rows=$(summary_rows Ferrotone "$DIR/a" "$DIR/failed" "$DIR/b")
expect_cell "median row" "$(echo "$rows" | sed -n 1p)" 1 median
expect_cell "median row's method" "$(echo "$rows" | sed -n 1p)" 2 "Ferrotone (2 of 3 runs)"
expect_cell "median row's latency" "$(echo "$rows" | sed -n 1p)" 3 "30.30 (29.30–32.30)"
expect_cell "worst row" "$(echo "$rows" | sed -n 2p)" 1 worst
expect_cell "worst row's latency" "$(echo "$rows" | sed -n 2p)" 3 "31.50 (28.10–33.50)"
expect_cell "worst row's breaks" "$(echo "$rows" | sed -n 2p)" 4 "4.0"
expect_cell "worst row's frames lost" "$(echo "$rows" | sed -n 2p)" 5 95

# The line at the top for one size: Ferrotone's three runs against the pipe's.
# Ferrotone's and the pipe's latencies | their breaks | the pipe's setting ("-": not compared; "?":
# not run) and fit | within the target | no more breaks | the setting's cell
while IFS='|' read -r ft_lat pp_lat ft_breaks pp_breaks setting fit want_within want_fewer want_setting \
  want_text; do
  size=$(mktemp -d "$DIR/size.XXXXXX")
  compared=1
  [ "$setting" = - ] && compared=0
  for r in 1 2 3; do
    run "$size/ft-441-$r.probe" "$ft_lat" "$ft_breaks" relay_cpu_ms_per_s=30.00
    if [ $compared = 1 ] && [ "$setting" != "?" ]; then
      run "$size/pp-441-$r.probe" "$pp_lat" "$pp_breaks" relay_cpu_ms_per_s=20.00
    fi
  done
  [ $compared = 0 ] ||
    printf 'pipe_setting=%s\nfit=%s\ntrial_latency_ms=%s\nmatch_ms=%s\nmatch_run=1\n' \
      "$setting" "$fit" "$pp_lat" "$ft_lat" >"$size/pp-441.setting"
  line=$(summary_row "$size" 441 "$compared")
  what="441 frames at $ft_lat ms ($ft_breaks breaks) against $pp_lat ms ($pp_breaks)"
  expect_cell "$what: buffer" "$line" 1 "441 frames (10.0 ms)"
  note "$size/ft-441-2.probe" "relay_bench ended during the run (status 139)"
  expect_cell "$what: a run's note" "$(summary_row "$size" 441 "$compared")" 1 "441 frames (10.0 ms); 1 run with a note below"
  expect_cell "$what: target" "$line" 2 "36.0"
  expect_cell "$what: Ferrotone's latency" "$line" 3 "$ft_lat"
  if [ "$compared" = 1 ]; then
    expect_cell "$what: the pipe's latency" "$line" 4 "$pp_lat"
    expect_cell "$what: within" "$line" 10 "$want_within"
    expect_cell "$what: no more breaks" "$line" 11 "$want_fewer"
    expect_cell "$what: setting" "$line" 9 "$want_setting"
    expect "$what: how the setting was chosen" "$(pipe_match_text "$size/pp-441.setting")" \
      "$want_text"
  else
    expect_cell "$what: within" "$line" 6 "$want_within"
    expect "$what: cells" "$(echo "$line" | awk -F' \\| ' '{ print NF }')" 6
  fi
done <<'EOF'
29.08|28.00|1|0|58|within|yes|no|pacat 58 ms, parec 14 ms| The pipe runs at pacat 58 ms, parec 14 ms: its trial measured 28.00 ms before any break against Ferrotone's 29.08 ms in run 1, within a tenth.
36.00|35.00|0|0|72|within|yes|yes|pacat 72 ms, parec 18 ms| The pipe runs at pacat 72 ms, parec 18 ms: its trial measured 35.00 ms before any break against Ferrotone's 36.00 ms in run 1, within a tenth.
36.01|35.00|0|2|72|within|no|yes|pacat 72 ms, parec 18 ms| The pipe runs at pacat 72 ms, parec 18 ms: its trial measured 35.00 ms before any break against Ferrotone's 36.01 ms in run 1, within a tenth.
29.08|20.00|2|3|1000|outside|yes|yes|pacat 1000 ms, parec 250 ms: the closest found, not within a tenth| The pipe runs at pacat 1000 ms, parec 250 ms: its trial measured 20.00 ms before any break against Ferrotone's 29.08 ms in run 1, not within a tenth: the closest of the settings tried.
29.08||1||?||yes|no run of the pipe|not run: Ferrotone measured no latency|
37.00|-|1|-|-|-|no|-|-
EOF

finish
