# Process helpers for the private sound servers' scripts (pulse-server.sh, pipewire-server.sh),
# which source this file.

# Alive and not a zombie: a dead server whose parent (often pid 1 in a container) has not reaped it
# yet still answers kill -0, but it is gone for our purposes.
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != "Z" ] && [ "$state" != "X" ]
}

# recorded_pid FILE COMM: the pid recorded in FILE, when it is alive and still the program COMM
# (a recycled pid belongs to some other program, which is not ours to stop).
recorded_pid() {
  [ -f "$1" ] || return 1
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  alive "$pid" || return 1
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "${2:0:15}" ] || return 1
  echo "$pid"
}

# stop_pid PID WHAT TIMEOUT_S: SIGTERM, and SIGKILL once it has been ignored for TIMEOUT_S.
stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  local waited=0
  while alive "$1"; do
    if [ "$waited" -ge $(($3 * 10)) ]; then
      echo "$2 $1 ignored SIGTERM for ${3}s, killing it" >&2
      kill -KILL "$1" 2>/dev/null || true
      break
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

# answers SERVER: a client gets an answer from the server at SERVER.
answers() {
  PULSE_SERVER=$1 timeout 2 pactl info >/dev/null 2>&1
}
