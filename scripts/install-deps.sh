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
  # PipeWire's pulse server, as Debian 12's desktops run it, for the tests against it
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
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
