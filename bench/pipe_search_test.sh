#!/usr/bin/env bash
# The pipe's setting search (bench/pipe_search.sh) on made-up trials and made-up pipes: no server.
set -euo pipefail
# shellcheck source=bench/pipe_search.sh
. "$(dirname "$0")/pipe_search.sh"

# shellcheck source=bench/expect.sh
. "$(dirname "$0")/expect.sh"

# target | trials so far | the next setting
while IFS='|' read -r target tried want; do
  expect "next for $target ms after '$tried'" "$(next_pipe_setting "$target" "$tried")" "$want"
done <<'EOF'
10||20
10|20=9.5|none
10|20=11|none
10|20=11.1|18
30|60=20|90
30|60=20 90=40|75
30|10=2 100=300|18
30|74=26 75=34|none
30|60=20 50=35|none
8|16=16|8
1|2=3|none
600|1000=100|none
30|60=1|240
5|2=0.5|8
30|20=nan 40=15|80
10|20=?|none
10|20=-nan|none
EOF

# target | trials | the closest
while IFS='|' read -r target tried want; do
  expect "closest to $target ms of '$tried'" "$(closest_pipe_setting "$target" "$tried")" "$want"
done <<'EOF'
10|20=9.5 30=14|20 9.5 within
20|40=22|40 22 within
30|60=20 90=40|60 20 outside
30|74=26.5 75=34|74 26.5 outside
10|20=nan|none
10||none
EOF

# A made-up pipe whose latency is SLOPE × setting + OFFSET ms, with no latency below FLOOR
# settings (the trial measured nothing there). TRIALS counts the trials the search made.
SLOPE=0 OFFSET=0 FLOOR=0 TRIALS=0 LISTED=""
model_trial() {
  TRIALS=$((TRIALS + 1))
  if [ "$1" -lt "$FLOOR" ]; then
    LISTED+=" $1=nan"
  else
    LISTED+=" $1=$(awk -v s="$1" -v a="$SLOPE" -v b="$OFFSET" 'BEGIN { printf "%.2f", a * s + b }')"
  fi
}
model_list() { echo "$LISTED"; }

# slope | offset | floor | target | tries | what the search settles on | most trials it may take
while IFS='|' read -r slope offset floor target tries want most; do
  SLOPE=$slope OFFSET=$offset FLOOR=$floor TRIALS=0 LISTED=""
  got=$(search_pipe_setting "$target" "$tries" model_trial model_list; echo "trials=$TRIALS")
  expect "pipe $slope×N+$offset for $target ms" "${got%%$'\n'*}" "$want"
  trials=${got##*trials=}
  if [ "$trials" -le "$most" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: pipe $slope×N+$offset for $target ms: $trials trials, at most $most wanted"
  fi
done <<'EOF'
0.5|0|0|29.08|6|58 29.00 within|1
0.3|0.5|0|10.71|6|34 10.70 within|2
0.9|4|0|88|6|95 89.50 within|2
2|0|0|30.5|6|15 30.00 within|2
0.2|10|0|30|6|94 28.80 within|3
1|-20|0|30|6|50 30.00 within|3
0.05|1|0|68|6|1000 51.00 outside|3
0.05|1|0|68|2|544 28.20 outside|2
0.5|20|0|10|6|2 21.00 outside|3
0.5|0|30|10|6|none|1
EOF

finish
