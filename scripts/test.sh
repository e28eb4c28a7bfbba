#!/usr/bin/env bash
# Installs what is missing, builds (Release) and runs every test.
# With MORVANE_SANITIZE=ON in the environment the build uses ASan and UBSan;
# MORVANE_BUILD_DIR names another build folder (CC and CXX pick the compiler);
# MORVANE_WERROR=ON treats warnings as errors; MORVANE_BENCH=OFF leaves out the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
SAN="${MORVANE_SANITIZE:-OFF}"
DIR=build
[ "$SAN" = ON ] && DIR=build-asan
DIR="${MORVANE_BUILD_DIR:-$DIR}"
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_SANITIZE="$SAN" \
  -DMORVANE_WERROR="${MORVANE_WERROR:-OFF}" -DMORVANE_BENCH="${MORVANE_BENCH:-ON}"
cmake --build "$DIR"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$DIR" --output-on-failure -j "$(nproc)"
