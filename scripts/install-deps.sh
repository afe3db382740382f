#!/usr/bin/env bash
# Installs the Debian packages that Ferrotone needs. This list is the only place they are named.
#   install-deps.sh           what building and running the program need
#   install-deps.sh --tests   that, and what the tests, the fuzz targets and the benchmark need
# Packages already present are left alone, so the script can run as often as you like; apt is
# only called when something is missing. Neither set changes which sound server a desktop runs.
set -euo pipefail

# Building and running. No sound server here: the program uses whichever the desktop runs.
RUN_PACKAGES=(
  # toolchain and build; python3 draws the icon theme's PNGs (tools/make_icon.py)
  g++ cmake ninja-build pkg-config python3
  # the resource script compiler, and the PE linker the version tests build fixtures with
  binutils-mingw-w64-x86-64
  # the window (Qt 6 Widgets) and a Japanese font standing in for the dialog font
  qt6-base-dev libgl-dev fonts-ipafont-gothic
  # libpulse for the audio backend
  libpulse-dev
  # name-based device identifiers (version 5 UUIDs)
  uuid-dev
)

# The tests, the fuzz targets and the benchmark.
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev clang libclang-rt-14-dev
  # a private PulseAudio server and its clients for the tests and benchmark
  pulseaudio pulseaudio-utils sox
  # PipeWire's pulse server, as Debian 12's desktops run it, for the PipeWire tests and benchmark
  pipewire pipewire-pulse wireplumber dbus-daemon
  # screenshots under a virtual display
  xvfb xauth x11-apps imagemagick
  # the validators of the desktop entry and the AppStream metadata, and what the Debian package
  # is built with (dpkg-shlibdeps reads the program's libraries, file finds the programs)
  desktop-file-utils appstream dpkg-dev file
)

case "${1:-}" in
  "") PACKAGES=("${RUN_PACKAGES[@]}") ;;
  --tests) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: install-deps.sh [--tests]" >&2
    exit 2
    ;;
esac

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
# The test packages bring two sound servers, PulseAudio and PipeWire, for tests that start private
# servers of their own. Installed, each enables its user services for every user, and the next
# login would find two servers after one socket. So whatever their installation enabled, and was
# not enabled before, is disabled again: the desktop keeps the sound server it had.
SOUND_SERVER_UNITS=(pulseaudio.socket pulseaudio.service
  pipewire.socket pipewire.service pipewire-pulse.socket pipewire-pulse.service wireplumber.service)
enabled_before=()
if command -v systemctl >/dev/null; then
  for u in "${SOUND_SERVER_UNITS[@]}"; do
    [ "$(systemctl --global is-enabled "$u" 2>/dev/null)" = enabled ] && enabled_before+=("$u")
  done
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

if command -v systemctl >/dev/null; then
  for u in "${SOUND_SERVER_UNITS[@]}"; do
    [[ " ${enabled_before[*]} " == *" $u "* ]] && continue
    if [ "$(systemctl --global is-enabled "$u" 2>/dev/null)" = enabled ]; then
      $SUDO systemctl --global disable "$u" >/dev/null 2>&1 ||
        echo "install-deps: could not disable $u for all users; disable it if it must not start" >&2
    fi
  done
fi
