#!/usr/bin/env bash
# Installs the Debian packages that Ferrotone needs to build, run, test and benchmark.
# This list is the only place they are named. Packages already present are left alone, so the
# script can run as often as you like; apt is only called when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain and build
  g++ cmake ninja-build pkg-config
  # resource script compiler and the PE linker the version tests build fixtures with
  binutils-mingw-w64-x86-64
  # tests and fuzzing
  googletest libgtest-dev libgmock-dev clang libclang-rt-14-dev
  # the window (Qt 6 Widgets) and a Japanese font standing in for the dialog font
  qt6-base-dev libgl-dev fonts-ipafont-gothic
  # audio: libpulse for the backend, a private server and its clients for the tests and benchmark
  libpulse-dev pulseaudio pulseaudio-utils sox
  # name-based device identifiers (version 5 UUIDs)
  uuid-dev
  # PipeWire's pulse server, as Debian 12's desktops run it, for the PipeWire tests and benchmark
  pipewire pipewire-pulse wireplumber dbus-daemon
  # screenshots under a virtual display
  xvfb xauth x11-apps imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
# The PipeWire packages are here for the PipeWire tests and benchmark, which start a PipeWire of
# their own. Installed, they enable PipeWire's user services for every user, and on a desktop that
# runs PulseAudio the next login would find two servers after one socket. So what their installation enabled, and was
# not enabled before, is disabled again: the desktop keeps the sound server it had.
PIPEWIRE_UNITS=(pipewire.socket pipewire.service pipewire-pulse.socket pipewire-pulse.service
  wireplumber.service)
enabled_before=()
if command -v systemctl >/dev/null; then
  for u in "${PIPEWIRE_UNITS[@]}"; do
    [ "$(systemctl --global is-enabled "$u" 2>/dev/null)" = enabled ] && enabled_before+=("$u")
  done
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

if command -v systemctl >/dev/null; then
  for u in "${PIPEWIRE_UNITS[@]}"; do
    [[ " ${enabled_before[*]} " == *" $u "* ]] && continue
    if [ "$(systemctl --global is-enabled "$u" 2>/dev/null)" = enabled ]; then
      $SUDO systemctl --global disable "$u" >/dev/null 2>&1 ||
        echo "install-deps: could not disable $u for all users; disable it if PipeWire must not start" >&2
    fi
  done
fi
