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

alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != "Z" ] && [ "$state" != "X" ]
}

# The pid recorded for PROGRAM in DIR, when it is still that program and alive.
running_pid() {
  local file=$dir/$1.pid pid
  [ -f "$file" ] || return 1
  pid=$(cat "$file" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  alive "$pid" || return 1
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "${1:0:15}" ] || return 1
  echo "$pid"
}

answers() {
  PULSE_SERVER=$server timeout 2 pactl info >/dev/null 2>&1
}

stop_all() {
  local name pid waited
  for name in $(echo "$PROGRAMS" | tr ' ' '\n' | tac); do
    if pid=$(running_pid "$name"); then
      kill -TERM "$pid" 2>/dev/null || true
      waited=0
      while alive "$pid"; do
        if [ "$waited" -ge $((STOP_TIMEOUT_S * 10)) ]; then
          echo "pipewire-server: $name $pid ignored SIGTERM for ${STOP_TIMEOUT_S}s, killing it" >&2
          kill -KILL "$pid" 2>/dev/null || true
          break
        fi
        sleep 0.1
        waited=$((waited + 1))
      done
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
  local waited=0
  until [ -S "$dir/runtime/bus" ]; do
    [ "$waited" -lt $((START_TIMEOUT_S * 10)) ] || fail "no session bus"
    sleep 0.1
    waited=$((waited + 1))
  done
  launch pipewire
  waited=0
  until [ -S "$dir/runtime/pipewire-0" ]; do
    [ "$waited" -lt $((START_TIMEOUT_S * 10)) ] || fail "pipewire did not start"
    sleep 0.1
    waited=$((waited + 1))
  done
  launch wireplumber
  launch pipewire-pulse
  waited=0
  until answers; do
    [ "$waited" -lt $((START_TIMEOUT_S * 10)) ] || fail "no answer on $socket"
    sleep 0.1
    waited=$((waited + 1))
  done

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
  waited=0
  until timeout 5 pactl set-default-sink ferrotone_out 2>/dev/null &&
    timeout 5 pactl set-default-source ferrotone_in.monitor 2>/dev/null; do
    [ "$waited" -lt $((START_TIMEOUT_S * 10)) ] || fail "the default devices could not be set"
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "PULSE_SERVER=$server"
}

case "$cmd" in
  start) start_all ;;
  stop) stop_all ;;
  env) echo "PULSE_SERVER=$server" ;;
  *) usage ;;
esac
