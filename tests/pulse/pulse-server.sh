#!/usr/bin/env bash
# A private PulseAudio server for the tests and the benchmark: its own runtime, state and
# configuration directories and its own socket under DIR, so the user's own server (if any) is
# never touched and never answers our clients.
#
#   pulse-server.sh start DIR   starts the server (a server left running in DIR is stopped first)
#                               and prints PULSE_SERVER=unix:DIR/native once it answers
#   pulse-server.sh stop DIR    stops the server started in DIR, if any
#   pulse-server.sh env DIR     prints the line start prints, for eval in a shell
#
# Devices: three null sinks at 44.1 kHz s16le stereo, so nothing is ever resampled and a relay
# can be checked bit for bit. Idle sinks are suspended at once, as on a desktop: an idle null sink
# that is not suspended renders two seconds ahead, and the first stream to join it then waits that
# long before it moves at all. ferrotone_in and ferrotone_out are the relay's devices; the spare
# one is there to be unloaded by the fault tests without disturbing the other two.
#
# Null sinks keep time each by itself, and each rounds every chunk it renders down to whole
# microseconds: two of them, rendering chunks of different sizes for different clients, run
# hundreds of ppm apart, so a relay between them gains or loses a block every few tens of
# seconds. With PULSE_SERVER_CLOCKS=one, ferrotone_in and ferrotone_out are two pairs of channels
# of one four-channel null sink instead (remapping sinks on it, as the channels of one sound card):
# one clock for both, at some processor time in the server.
set -euo pipefail

START_TIMEOUT_S=${PULSE_SERVER_START_TIMEOUT_S:-10}
# yes: the server's threads ask for real-time scheduling and a high priority, as a desktop's server
# does by default (the benchmark's setting); the tests' server runs without, like any process.
REALTIME=${PULSE_SERVER_REALTIME:-no}
# yes: audio passes through shared memory, as on a desktop (the benchmark's setting). The tests'
# server passes it through the socket: with shared memory it died now and then under the
# end-to-end runs, after warnings about its memfd blocks.
SHM=${PULSE_SERVER_SHM:-no}
[ "$SHM" = yes ] && DISABLE_SHM=no || DISABLE_SHM=yes
STOP_TIMEOUT_S=${PULSE_SERVER_STOP_TIMEOUT_S:-5}
CLOCKS=${PULSE_SERVER_CLOCKS:-separate}

usage() {
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
cmd=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
pidfile=$dir/server.pid
socket=$dir/native
server="unix:$socket"

# shellcheck source=tests/pulse/server-processes.sh
. "$(dirname "$0")/server-processes.sh"

# The server's pid, when the one recorded in DIR is still that server and still alive.
running_pid() { recorded_pid "$pidfile" pulseaudio; }

stop_server() {
  local pid
  if pid=$(running_pid); then
    stop_pid "$pid" "pulse-server: server" "$STOP_TIMEOUT_S"
  fi
  rm -f "$pidfile" "$socket"
}

start_server() {
  stop_server
  # Whatever a crashed run left behind (a stale socket, a lock, cookies, the previous state) goes,
  # so every start sees the same devices and nothing remembered from an earlier run.
  rm -rf "$dir/runtime" "$dir/state" "$dir/config" "$dir/home"
  mkdir -p "$dir/runtime" "$dir/state" "$dir/config" "$dir/home"
  chmod 700 "$dir/runtime"

  local stereo="rate=44100 format=s16le channels=2"
  local in_args="sink_name=ferrotone_in $stereo sink_properties=\"device.description='Ferrotone 入力'\""
  local out_args="sink_name=ferrotone_out $stereo sink_properties=\"device.description='Ferrotone 出力'\""
  local devices
  case "$CLOCKS" in
    separate)
      devices="load-module module-null-sink $in_args
load-module module-null-sink $out_args" ;;
    one)
      local remap="module-remap-sink master=ferrotone_card remix=no channel_map=front-left,front-right"
      devices="load-module module-null-sink sink_name=ferrotone_card rate=44100 format=s16le channels=4 channel_map=front-left,front-right,rear-left,rear-right sink_properties=\"device.description='Ferrotone card'\"
load-module $remap master_channel_map=front-left,front-right $in_args
load-module $remap master_channel_map=rear-left,rear-right $out_args" ;;
    *) echo "pulse-server: PULSE_SERVER_CLOCKS is separate or one, not $CLOCKS" >&2; exit 2 ;;
  esac
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
$devices
load-module module-null-sink sink_name=ferrotone_spare rate=44100 format=s16le channels=2 sink_properties="device.description='Ferrotone 予備'"
load-module module-suspend-on-idle timeout=0
set-default-sink ferrotone_out
set-default-source ferrotone_in.monitor
PA

  (
    export HOME=$dir/home
    export XDG_RUNTIME_DIR=$dir/runtime
    export XDG_CONFIG_HOME=$dir/config
    export XDG_STATE_HOME=$dir/state
    export PULSE_RUNTIME_PATH=$dir/runtime
    export PULSE_STATE_PATH=$dir/state
    export PULSE_CONFIG_PATH=$dir/config
    unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS DISPLAY
    # setsid and closed descriptors: the caller (ctest, a shell) neither waits for the server's
    # output nor takes it down with its own process group.
    exec setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      --realtime=$REALTIME --high-priority=$REALTIME --disable-shm=$DISABLE_SHM --log-target=stderr --log-level=notice \
      -F "$dir/default.pa" </dev/null >"$dir/server.log" 2>&1
  ) &
  local pid=$!
  echo "$pid" >"$pidfile"

  local waited=0
  until answers "$server"; do
    if ! alive "$pid"; then
      echo "pulse-server: pulseaudio exited during start-up; its log:" >&2
      cat "$dir/server.log" >&2
      rm -f "$pidfile"
      exit 1
    fi
    if [ "$waited" -ge $((START_TIMEOUT_S * 10)) ]; then
      echo "pulse-server: no answer on $socket after ${START_TIMEOUT_S}s; its log:" >&2
      cat "$dir/server.log" >&2
      stop_server
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "PULSE_SERVER=$server"
}

case "$cmd" in
  start) start_server ;;
  stop) stop_server ;;
  env) echo "PULSE_SERVER=$server" ;;
  *) usage ;;
esac
