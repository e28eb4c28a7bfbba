#!/usr/bin/env bash
# Checks that programs are linked hardened: position independent, every relocation resolved at
# start (immediate binding) and then made read-only (full RELRO: a GNU_RELRO segment and
# immediate binding). Names each program and what it lacks, and fails if one lacks anything.
# Usage: bash scripts/check-hardening.sh [PROGRAM...] (default: build/morvane_decrypt).
set -euo pipefail
(($#)) || set -- "$(dirname "$0")/../build/morvane_decrypt"
if ! command -v readelf > /dev/null; then
  echo "check-hardening: readelf not found (bash scripts/deps.sh installs it)" >&2
  exit 2
fi
STATUS=0
for BIN in "$@"; do
  if [ ! -f "$BIN" ]; then
    echo "check-hardening: $BIN not found (build it first)" >&2
    STATUS=1
    continue
  fi
  DYNAMIC=$(readelf -dW "$BIN")
  SEGMENTS=$(readelf -lW "$BIN")
  LACKS=()
  NOW=0
  grep -Eq '\(FLAGS\) .*\bBIND_NOW\b|\(FLAGS_1\) .*\bNOW\b' <<< "$DYNAMIC" && NOW=1
  if ((!NOW)); then
    LACKS+=("immediate binding: no BIND_NOW in FLAGS nor NOW in FLAGS_1 (link with -z now)")
  fi
  if ! grep -Eq '^ *GNU_RELRO ' <<< "$SEGMENTS"; then
    LACKS+=("RELRO: no GNU_RELRO segment (link with -z relro)")
  elif ((!NOW)); then
    LACKS+=("full RELRO: a GNU_RELRO segment but lazy binding, so only partial RELRO")
  fi
  if ! grep -Eq '\(FLAGS_1\) .*\bPIE\b' <<< "$DYNAMIC"; then
    LACKS+=("position independence: no PIE in FLAGS_1 (link with -pie)")
  fi
  if ((${#LACKS[@]})); then
    echo "check-hardening: $BIN is not linked hardened; it lacks" >&2
    printf '  %s\n' "${LACKS[@]}" >&2
    STATUS=1
  else
    echo "check-hardening: $BIN: PIE, immediate binding, full RELRO"
  fi
done
exit "$STATUS"
