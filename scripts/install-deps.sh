#!/bin/bash
# Installs the Debian 12 packages that building and testing KORU needs.
# Run as root, or as a user who may use sudo.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake
  libgtest-dev libbenchmark-dev
  libadplug-dev
  libsdl2-dev libsoxr-dev
  midicsv
  adplay
  gcc-multilib
  qemu-system-x86
  bochs bochsbios vgabios bochs-term
  grub-pc-bin xorriso mtools
  dosbox
  pkg-config groff-base
  python3
)
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${PACKAGES[@]}"
