# shellcheck shell=bash
# Choosing the parec | pacat pipe's setting for a latency: sourced by bench/run.sh, tested by
# bench/pipe_search_test.sh. A setting is pacat's --latency-msec (parec gets a quarter of it);
# what it gives is known only from a trial, so the search goes by the trials made so far, each
# given as SETTING=LATENCY_MS, with a latency that is no number where the trial measured none.

PIPE_SETTING_MIN=2
PIPE_SETTING_MAX=1000

# parec's --latency-msec for a setting: a quarter of pacat's, 1 at the least. With the same N on
# both, pacat's whole buffer is one of parec's fragments: it runs dry just before each fragment
# comes, at every N tried, so that pipe never runs clean at any setting and says nothing about it.
pipe_capture_ms() {
  local q=$(($1 / 4))
  [ $q -lt 1 ] && q=1
  echo $q
}

# next_pipe_setting TARGET_MS "SETTING=LATENCY ...": the setting to try next, or "none" once a
# trial came within a tenth of the target, or the trials either side of it are adjacent settings,
# or the search has run into the end of the range or into a setting already tried. The pipe's
# latency grows with its setting, about half of it, so the search starts at twice the target,
# steps in proportion from one side and interpolates once it has both sides.
next_pipe_setting() {
  awk -v target="$1" -v tried="$2" -v least="$PIPE_SETTING_MIN" -v most="$PIPE_SETTING_MAX" '
    function clamp(v, a, b) { return v < a ? a : v > b ? b : v }
    BEGIN {
      n = split(tried, trials, " ")
      for (i = 1; i <= n; i++) {
        split(trials[i], kv, "=")
        s = kv[1] + 0
        seen[s] = 1
        if (kv[2] !~ /^[0-9]+(\.[0-9]+)?$/) continue
        l = kv[2] + 0
        d = l - target
        if (d <= target / 10 && -d <= target / 10) { print "none"; exit }
        if (l < target && (!lo || s > loS)) { lo = 1; loS = s; loL = l }
        if (l > target && (!hi || s < hiS)) { hi = 1; hiS = s; hiL = l }
      }
      if (lo && hi) {
        # Nothing lies between adjacent settings, nor between trials that contradict each other
        # (a higher setting measured lower): the closest trial stands.
        if (hiS - loS <= 1) { print "none"; exit }
        next_s = clamp(int(loS + (target - loL) * (hiS - loS) / (hiL - loL) + 0.5), loS + 1, hiS - 1)
      } else if (lo) {
        if (loS >= most) { print "none"; exit }
        next_s = loL > 0 ? int(loS * target / loL + 0.999) : loS * 4
        next_s = clamp(next_s, loS + 1, loS * 4 < most ? loS * 4 : most)
      } else if (hi) {
        if (hiS <= least) { print "none"; exit }
        next_s = clamp(int(hiS * target / hiL), least, hiS - 1)
      } else {
        next_s = clamp(int(2 * target + 0.5), least, most)
      }
      print (next_s in seen) ? "none" : next_s
    }'
}

# closest_pipe_setting TARGET_MS "SETTING=LATENCY ...": "SETTING LATENCY within" or
# "SETTING LATENCY outside" for the trial whose latency is nearest the target (within a tenth of
# it or not; the lower setting on a tie), or "none" when no trial measured a latency.
closest_pipe_setting() {
  awk -v target="$1" -v tried="$2" '
    BEGIN {
      n = split(tried, trials, " ")
      for (i = 1; i <= n; i++) {
        split(trials[i], kv, "=")
        if (kv[2] !~ /^[0-9]+(\.[0-9]+)?$/) continue
        s = kv[1] + 0
        d = kv[2] - target
        if (d < 0) d = -d
        if (!found || d < bestD || (d == bestD && s < bestS)) {
          found = 1; bestS = s; bestD = d; bestL = kv[2]
        }
      }
      if (!found) { print "none"; exit }
      print bestS, bestL, (bestD <= target / 10 ? "within" : "outside")
    }'
}

# search_pipe_setting TARGET_MS TRIES RUN LIST: tries at most TRIES new settings, each by calling
# RUN SETTING, which makes the trial; LIST prints every trial made so far, earlier ones included
# (a trial RUN could not make is listed with no latency, so it is not tried again). Prints what
# closest_pipe_setting makes of them.
search_pipe_setting() {
  local target=$1 tries=$2 run=$3 list=$4 next
  while [ "$tries" -gt 0 ]; do
    next=$(next_pipe_setting "$target" "$("$list")")
    [ "$next" = none ] && break
    "$run" "$next" || true
    tries=$((tries - 1))
  done
  closest_pipe_setting "$target" "$("$list")"
}
