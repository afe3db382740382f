#!/usr/bin/env bash
# A private PipeWire with its pulse server, as a Debian 12 desktop runs one: PipeWire, WirePlumber
# (which links streams to devices) and pipewire-pulse, each with its own runtime and
# configuration directories under DIR and a session bus of their own, so the user's own sound
# server (if any) is never touched.
#
#   pipewire-server.sh start DIR   starts them (any left running in DIR are stopped first) and
#                                  prints PULSE_SERVER=unix:DIR/runtime/pulse/native once it answers
#   pipewire-server.sh stop DIR    stops what was started in DIR, if anything
#   pipewire-server.sh env DIR     prints the line start prints, for eval in a shell
#
# Devices: the same three null sinks as tests/pulse/pulse-server.sh starts, with the graph at
# 44.1 kHz so nothing is resampled. PipeWire's pulse server runs its graph in cycles of 256 frames
# at the least, whatever latency a client asks for: the clients see requests and fragments of a
# whole cycle at a time.
set -euo pipefail

START_TIMEOUT_S=${PIPEWIRE_SERVER_START_TIMEOUT_S:-10}
STOP_TIMEOUT_S=${PIPEWIRE_SERVER_STOP_TIMEOUT_S:-5}

usage() {
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
cmd=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
socket=$dir/runtime/pulse/native
server="unix:$socket"
# Started in this order, stopped in the reverse one.
PROGRAMS="dbus-daemon pipewire wireplumber pipewire-pulse"

# shellcheck source=tests/pulse/server-processes.sh
. "$(dirname "$0")/server-processes.sh"

# The pid recorded for PROGRAM in DIR, when it is still that program and alive.
running_pid() { recorded_pid "$dir/$1.pid" "$1"; }

stop_all() {
  local name pid
  for name in $(echo "$PROGRAMS" | tr ' ' '\n' | tac); do
    if pid=$(running_pid "$name"); then
      stop_pid "$pid" "pipewire-server: $name" "$STOP_TIMEOUT_S"
    fi
    rm -f "$dir/$name.pid"
  done
}

fail() {
  echo "pipewire-server: $*; the logs:" >&2
  tail -n 20 "$dir"/*.log >&2 || true
  stop_all
  exit 1
}

# Starts PROGRAM detached from the caller, its output in DIR/PROGRAM.log and its pid in
# DIR/PROGRAM.pid.
launch() {
  local name=$1
  shift
  setsid "$name" "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! >"$dir/$name.pid"
}

# Until COMMAND succeeds, for START_TIMEOUT_S at most; then fails with WHY.
wait_until() {
  local why=$1 waited=0
  shift
  until "$@"; do
    [ "$waited" -lt $((START_TIMEOUT_S * 10)) ] || fail "$why"
    sleep 0.1
    waited=$((waited + 1))
  done
}

set_defaults() {
  timeout 5 pactl set-default-sink ferrotone_out 2>/dev/null &&
    timeout 5 pactl set-default-source ferrotone_in.monitor 2>/dev/null
}

start_all() {
  stop_all
  rm -rf "$dir/runtime" "$dir/config" "$dir/state" "$dir/home"
  mkdir -p "$dir/runtime" "$dir/config/pipewire/pipewire.conf.d" "$dir/state" "$dir/home"
  chmod 700 "$dir/runtime"
  cat >"$dir/config/pipewire/pipewire.conf.d/ferrotone.conf" <<'CONF'
context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
CONF

  export HOME=$dir/home
  export XDG_RUNTIME_DIR=$dir/runtime
  export XDG_CONFIG_HOME=$dir/config
  export XDG_STATE_HOME=$dir/state
  unset PULSE_SERVER DISPLAY WAYLAND_DISPLAY
  # WirePlumber will not run without a session bus; this one is theirs alone.
  launch dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/runtime/bus"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus"
  wait_until "no session bus" test -S "$dir/runtime/bus"
  launch pipewire
  wait_until "pipewire did not start" test -S "$dir/runtime/pipewire-0"
  launch wireplumber
  launch pipewire-pulse
  wait_until "no answer on $socket" answers "$server"

  local name description
  export PULSE_SERVER=$server
  for name in in out spare; do
    case $name in
      in) description="Ferrotone 入力" ;;
      out) description="Ferrotone 出力" ;;
      spare) description="Ferrotone 予備" ;;
    esac
    timeout 5 pactl load-module module-null-sink sink_name=ferrotone_$name rate=44100 \
      format=s16le channels=2 "sink_properties='device.description=\"$description\"'" >/dev/null ||
      fail "the null sink ferrotone_$name could not be loaded"
  done
  # The defaults are WirePlumber's to set, once it has seen the sinks.
  wait_until "the default devices could not be set" set_defaults
  echo "PULSE_SERVER=$server"
}

case "$cmd" in
  start) start_all ;;
  stop) stop_all ;;
  env) echo "PULSE_SERVER=$server" ;;
  *) usage ;;
esac
