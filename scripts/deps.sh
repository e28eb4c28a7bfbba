#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests, the benchmarks and the format check
# need.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-private-dev libgl1-mesa-dev
      libcrypto++-dev nettle-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
      xvfb xauth libengine-gost-openssl clang e2fsprogs fuse3 exfat-fuse exfatprogs btrfs-progs xfsprogs
      clang-format-14)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
