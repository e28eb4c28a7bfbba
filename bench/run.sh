#!/bin/sh
# Runs the benchmark binary once per OpenSSL code path:
#   unset                 hardware AES and SHA instructions
#   ~0x200000200000000    no AES instructions: OpenSSL's SSSE3 AES
#   ~0x200020200000000    neither AES instructions nor SSSE3: table-driven AES
#   :~0x20000000          no SHA instructions
# Usage: bench/run.sh [path/to/morvane_bench] [benchmark flags...]
# The binary must come from a Release build (the default build type).
set -e
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/morvane_bench}
[ $# -gt 0 ] && shift
if [ ! -x "$bin" ]; then
  echo "benchmark binary not found: $bin (build first: cmake -S . -B build -G Ninja && ninja -C build)" >&2
  exit 1
fi

echo "=== OPENSSL_ia32cap unset ==="
env -u OPENSSL_ia32cap "$bin" "$@"
for cap in "~0x200000200000000" "~0x200020200000000" ":~0x20000000"; do
  echo
  echo "=== OPENSSL_ia32cap=$cap ==="
  OPENSSL_ia32cap="$cap" "$bin" "$@"
done
