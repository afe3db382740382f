# shellcheck shell=bash
# The figures and rows of the results file, read from the key=value files a run leaves: sourced by
# bench/run.sh, tested by bench/report_test.sh. A figure a file does not give reads "?", and every
# figure over several runs is taken over the runs that give it.

# The value of KEY in a key=value file, or "?" when it is missing.
val() {
  local v
  v=$(sed -n "s/^$2=//p" "$1" 2>/dev/null | head -n 1)
  echo "${v:-?}"
}

# calc FORMAT EXPRESSION: the expression's value, or "?" when a figure in it is not known.
calc() {
  case "$2" in
    *'?'* | *nan* | *inf*) echo "?" ;;
    *) awk "BEGIN { printf \"$1\\n\", $2 }" ;;
  esac
}

# note FILE TEXT: something that went wrong in the run whose probe output is FILE.
note() { echo "note=$2" >>"$1"; }
# Its notes joined, or nothing.
notes() { sed -n 's/^note=//p' "$1" 2>/dev/null | paste -sd ';' | sed 's/;/; /g'; }

block_ms() { calc "%.1f" "$1 / 44.1"; }
# What a relay of FRAMES-frame blocks should keep its latency within: three blocks and 6 ms.
latency_target_ms() { calc "%.1f" "3 * $1 / 44.1 + 6"; }

# fig FILE KEY: one run's figure. per_min is its discontinuities a minute; relay_cpu is the watched
# processes' time, known only when all of them lived through the measurement; latency_ms is known
# only when some second had frames to time; clean_latency is the latency before the first break.
fig() {
  case "$2" in
    per_min) calc "%.2f" "$(val "$1" arrived_discontinuities) * 60 / $(val "$1" measured_seconds)" ;;
    relay_cpu) if [ "$(val "$1" relay_ok)" = 1 ]; then val "$1" relay_cpu_ms_per_s; else echo "?"; fi ;;
    latency_ms) if [ "$(val "$1" latency_windows)" = 0 ]; then echo "?"; else val "$1" latency_ms; fi ;;
    clean_latency) clean_latency "$1" ;;
    *) val "$1" "$2" ;;
  esac
}

# The latency a run had before its first break: the median of its seconds before the second the
# break came in, or the lowest second when it came in the first. A pacat that runs dry fills its
# buffer again and plays later from then on, so for what a setting gives, the start is what counts.
clean_latency() {
  local breaks
  breaks=$(val "$1" arrived_first_breaks_s)
  if [ "$(fig "$1" latency_ms)" = "?" ] || [ "$breaks" = "?" ]; then
    fig "$1" latency_ms # the probe leaves the list of breaks empty when there was none
    return
  fi
  awk -v seconds="$(val "$1" latency_by_second_ms)" -v first="${breaks%%,*}" \
    -v lowest="$(val "$1" latency_min_ms)" '
    BEGIN {
      n = int(first)
      if (n > split(seconds, v, ",")) n = split(seconds, v, ",")
      if (n < 1) { print lowest; exit }
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      printf "%.2f\n", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }'
}

# over median|max|min FORMAT KEY FILE...: that figure over the runs; FORMAT "count" prints a whole
# number as one and anything else with one decimal.
over() {
  local kind=$1 format=$2 key=$3 f
  shift 3
  for f in "$@"; do fig "$f" "$key"; done | awk -v kind="$kind" -v format="$format" '
    /^-?[0-9]+(\.[0-9]+)?$/ {
      x = $1 + 0
      for (i = n; i > 0 && v[i] > x; i--) v[i + 1] = v[i]
      v[i + 1] = x
      n++
    }
    END {
      if (!n) { print "?"; exit }
      r = kind == "max" ? v[n] : kind == "min" ? v[1] : n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      if (format != "count") printf format "\n", r
      else if (r == int(r)) printf "%d\n", r
      else printf "%.1f\n", r
    }'
}

# Discontinuities a minute over all the runs of FILE... together, with FORMAT.
all_per_min() {
  local format=$1 f breaks=0 seconds=0
  shift
  for f in "$@"; do
    [ "$(val "$f" measured_seconds)" = "?" ] && continue
    breaks=$((breaks + $(val "$f" arrived_discontinuities)))
    seconds=$(calc "%.3f" "$seconds + $(val "$f" measured_seconds)")
  done
  if [ "$seconds" = 0 ]; then echo "?"; else calc "$format" "$breaks * 60 / $seconds"; fi
}

# The runs' files of one method at one size, in the order run: ft (Ferrotone) or pp (the pipe at
# the same latency). run.sh leaves DIR/ft-FRAMES-RUN.probe for every run, and DIR/pp-FRAMES-RUN.probe
# for every run the pipe ran.
run_files() {
  local dir=$1 method=$2 frames=$3 r
  for ((r = 1; ; r++)); do
    [ -e "$dir/ft-$frames-$r.probe" ] || break
    [ -e "$dir/$method-$frames-$r.probe" ] && echo "$dir/$method-$frames-$r.probe"
  done
  return 0
}

run_header() {
  echo "| run | method | measured latency, median (range) (ms) | discontinuities/min | frames lost | frames repeated | altered frames | silent runs | relay CPU (ms/s) | server CPU (ms/s) | relay RSS start→end (private part) (KiB) | measured (s) | load (1 min) |
|---|---|---|---|---|---|---|---|---|---|---|---|---|"
}

# run_row RUN METHOD FILE: one run's row, with what went wrong beside the method.
run_row() {
  local f=$3 why latency rss
  why=$(notes "$f")
  if [ "$(val "$f" measured_seconds)" = "?" ]; then
    echo "| $1 | $2: ${why:-no figures} | | | | | | | | | | | |"
    return
  fi
  latency="$(val "$f" latency_ms) ($(val "$f" latency_min_ms)–$(val "$f" latency_max_ms))"
  [ "$(fig "$f" latency_ms)" = "?" ] && latency="none measured"
  rss="$(val "$f" relay_rss_start_kib)→$(val "$f" relay_rss_end_kib) ($(val "$f" relay_anon_start_kib)→$(val "$f" relay_anon_end_kib))"
  [ "$(val "$f" relay_ok)" = 1 ] || rss="?"
  echo "| $1 | $2${why:+ ($why)} | $latency |" \
    "$(calc "%.0f" "$(fig "$f" per_min)") | $(val "$f" arrived_frames_lost) |" \
    "$(val "$f" arrived_frames_repeated) | $(val "$f" arrived_altered_frames) |" \
    "$(val "$f" arrived_silent_runs) | $(fig "$f" relay_cpu) | $(val "$f" server_cpu_ms_per_s) |" \
    "$rss | $(calc "%.0f" "$(val "$f" measured_seconds)") | $(val "$f" load_1min) |"
}

# summary_rows METHOD FILE...: the median of each figure over the runs, and the worst (the highest
# of each, the lowest of the lowest windows), over the runs that measured a latency.
summary_rows() {
  local method=$1 f timed=()
  shift
  for f in "$@"; do [ "$(fig "$f" latency_ms)" = "?" ] || timed+=("$f"); done
  [ ${#timed[@]} -lt $# ] && method="$method (${#timed[@]} of $# runs)"
  [ ${#timed[@]} -eq 0 ] && return
  summary_row_of median median "$method" "${timed[@]}"
  summary_row_of worst max "$method" "${timed[@]}"
}
summary_row_of() {
  local label=$1 kind=$2 method=$3 low=$2
  shift 3
  [ "$kind" = max ] && low=min
  echo "| $label | $method | $(over "$kind" %.2f latency_ms "$@") ($(over "$low" %.2f latency_min_ms "$@")–$(over "$kind" %.2f latency_max_ms "$@")) |" \
    "$(over "$kind" %.1f per_min "$@") | $(over "$kind" count arrived_frames_lost "$@") |" \
    "$(over "$kind" count arrived_frames_repeated "$@") | $(over "$kind" count arrived_altered_frames "$@") |" \
    "$(over "$kind" count arrived_silent_runs "$@") | $(over "$kind" %.2f relay_cpu "$@") |" \
    "$(over "$kind" %.2f server_cpu_ms_per_s "$@") | | | $(over "$kind" %.2f load_1min "$@") |"
}

# summary_header COMPARED: the head of the table at the top, with the pipe's columns when COMPARED
# is 1.
summary_header() {
  if [ "$1" = 1 ]; then
    echo "| buffer | latency target (ms) | Ferrotone latency (ms) | pipe latency (ms) | Ferrotone discontinuities/min | pipe discontinuities/min | Ferrotone CPU (ms/s) | pipe CPU (ms/s) | pipe setting | Ferrotone within the target | Ferrotone's breaks no more than the pipe's |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
  else
    echo "| buffer | latency target (ms) | Ferrotone latency (ms) | Ferrotone discontinuities/min | Ferrotone CPU (ms/s) | Ferrotone within the target |"
    echo "|---|---|---|---|---|---|"
  fi
}

# pipe_setting_text SETTING_FILE: the pipe's setting at one size as the tables name it.
pipe_setting_text() {
  local s
  [ -e "$1" ] || { echo "not compared"; return; }
  s=$(val "$1" pipe_setting)
  case "$s" in
    "?") echo "not run: Ferrotone measured no latency" ;;
    none) echo "not run: no setting tried measured a latency" ;;
    *) echo "pacat $s ms, parec $(pipe_capture_ms "$s") ms$([ "$(val "$1" fit)" = within ] || echo ": the closest found, not within a tenth")" ;;
  esac
}

# summary_row DIR FRAMES COMPARED: the size's line in the table at the top, over all its runs.
# Latency and processor time are the median over the runs, breaks those of all the runs together.
# Runs where something went wrong count as they measured, and the line says how many there were.
summary_row() {
  local dir=$1 frames=$2 target ft=() pp=() ft_lat within fewer="no run of the pipe" f noted=0 head
  mapfile -t ft < <(run_files "$dir" ft "$frames")
  mapfile -t pp < <(run_files "$dir" pp "$frames")
  for f in "${ft[@]}" "${pp[@]}"; do [ -z "$(notes "$f")" ] || noted=$((noted + 1)); done
  target=$(latency_target_ms "$frames")
  ft_lat=$(over median %.2f latency_ms "${ft[@]}")
  within=$(yes_no "$(calc "%d" "$ft_lat <= $target")")
  head="| $frames frames ($(block_ms "$frames") ms)$(noted_text "$noted") | $target | $ft_lat"
  if [ "$3" != 1 ]; then
    echo "$head | $(all_per_min %.1f "${ft[@]}") | $(over median %.2f relay_cpu "${ft[@]}") | $within |"
    return
  fi
  local pp_lat="" pp_min="" pp_cpu=""
  if [ ${#pp[@]} -gt 0 ]; then
    pp_lat=$(over median %.2f latency_ms "${pp[@]}")
    pp_min=$(all_per_min %.1f "${pp[@]}")
    pp_cpu=$(over median %.2f relay_cpu "${pp[@]}")
    fewer=$(yes_no "$(calc "%d" "$(all_per_min %.4f "${ft[@]}") <= $(all_per_min %.4f "${pp[@]}")")")
  fi
  echo "$head | $pp_lat | $(all_per_min %.1f "${ft[@]}") | $pp_min |" \
    "$(over median %.2f relay_cpu "${ft[@]}") | $pp_cpu |" \
    "$(pipe_setting_text "$dir/pp-$frames.setting") | $within | $fewer |"
}
noted_text() {
  case "$1" in 0) ;; 1) echo "; 1 run with a note below" ;; *) echo "; $1 runs with a note below" ;; esac
}
yes_no() {
  case "$1" in 1) echo yes ;; 0) echo no ;; *) echo "$1" ;; esac
}

# pipe_match_text SETTING_FILE: how the pipe's setting at one size was chosen, or nothing.
pipe_match_text() {
  [ -e "$1" ] && [ "$(val "$1" trial_latency_ms)" != "?" ] || return 0
  local how="within a tenth"
  [ "$(val "$1" fit)" = within ] || how="not within a tenth: the closest of the settings tried"
  local s
  s=$(val "$1" pipe_setting)
  echo " The pipe runs at pacat $s ms, parec $(pipe_capture_ms "$s") ms: its trial measured" \
    "$(val "$1" trial_latency_ms) ms before any break against Ferrotone's $(val "$1" match_ms) ms" \
    "in run $(val "$1" match_run), $how."
}

# size_section DIR FRAMES: the size's table, each run of Ferrotone beside the pipe's run after it,
# then the median and the worst of each.
size_section() {
  local dir=$1 frames=$2 ft=() pp=() r relay
  mapfile -t ft < <(run_files "$dir" ft "$frames")
  mapfile -t pp < <(run_files "$dir" pp "$frames")
  relay=$dir/ft-$frames-1.relay
  for r in "${ft[@]}"; do
    [ "$(val "${r%.probe}.relay" block_ms)" = "?" ] || { relay=${r%.probe}.relay; break; }
  done
  echo "### $frames frames ($(block_ms "$frames") ms)"
  echo
  echo "Geometry $(calc "%.1f" "$(val "$relay" blocks_between) * $(val "$relay" block_ms)") ms" \
    "($(val "$relay" blocks_between) blocks); latency target $(latency_target_ms "$frames") ms" \
    "(three blocks and 6 ms).$(pipe_match_text "$dir/pp-$frames.setting")"
  echo
  run_header
  for ((r = 1; r <= ${#ft[@]}; r++)); do
    run_row "$r" Ferrotone "$dir/ft-$frames-$r.probe"
    [ -e "$dir/pp-$frames-$r.probe" ] && run_row "$r" "parec \\| pacat" "$dir/pp-$frames-$r.probe"
  done
  summary_rows Ferrotone "${ft[@]}"
  [ ${#pp[@]} -eq 0 ] || summary_rows "parec \\| pacat" "${pp[@]}"
}

detail_header() {
  echo "| frames | run | playback lead (ms) | wait of a captured block (ms) | capture fragsize (B) | playback tlength (B) | playback minreq (B) | capture ring latency (ms) | playback ring latency (ms) | ferrotone_in latency (ms) | ferrotone_out latency (ms) | slips | silent runs | frames lost | frames repeated | server underflows | server overflows | breaks at the source |
|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
}

# detail_row DIR FRAMES RUN: Ferrotone's rings in that run as the server granted them, and its
# breaks in detail.
detail_row() {
  local relay=$1/ft-$2-$3.relay probe=$1/ft-$2-$3.probe block
  block=$(val "$relay" block_ms)
  # The lead in bytes of 44.1 kHz 16-bit stereo, and the wait of a captured block for the playback
  # block end that takes it: a block less the playback position's lead over the capture position.
  echo "| $2 | $3 | $(calc "%.2f" "$(val "$relay" playback_lead_bytes) / 176.4") |" \
    "$(calc "%.2f" "$block - $(val "$relay" playback_lead_ms)") | $(val "$relay" capture_fragsize_bytes) |" \
    "$(val "$relay" playback_tlength_bytes) | $(val "$relay" playback_minreq_bytes) |" \
    "$(val "$relay" capture_latency_ms) | $(val "$relay" playback_latency_ms) |" \
    "$(val "$probe" emitted_sink_latency_ms) | $(val "$probe" arrived_sink_latency_ms) |" \
    "$(val "$probe" arrived_slips) | $(val "$probe" arrived_silent_runs) | $(val "$probe" arrived_frames_lost) |" \
    "$(val "$probe" arrived_frames_repeated) | $(val "$relay" underflows) | $(val "$relay" overflows) |" \
    "$(val "$probe" emitted_discontinuities) |"
}

# series_lines FILE WHAT: when the first breaks of a run came and the latency of each second.
series_lines() {
  local breaks
  # The probe prints the key with nothing after it when there was no break.
  breaks=$(val "$1" arrived_first_breaks_s)
  [ "$breaks" = "?" ] && breaks=none
  [ "$(val "$1" measured_seconds)" = "?" ] && breaks="not measured"
  echo "- $2: first breaks at (s): $breaks"
  echo "  latency of each second (ms): $(val "$1" latency_by_second_ms)"
}
