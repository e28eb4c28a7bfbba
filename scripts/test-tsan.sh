#!/usr/bin/env bash
# Installs what is missing, builds the tests of the crypto layers (provider framework, built-in
# provider, front ends) and of the folder run with ThreadSanitizer in build-tsan and runs them:
# the crypto tests whole, and of the folder run the tests of the keys derived ahead on worker
# threads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
DIR=build-tsan
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_SANITIZE=thread \
  -DMORVANE_BENCH=OFF
cmake --build "$DIR" --target test_provider test_builtin test_crypto test_app
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Without address-space randomisation: some kernels randomise mappings into the ranges
# ThreadSanitizer reserves for itself.
for T in test_provider test_builtin test_crypto; do
  echo "== $T (ThreadSanitizer)"
  setarch "$(uname -m)" -R "$DIR/$T" --gtest_brief=1
done
echo "== test_app, keys derived ahead (ThreadSanitizer)"
TSAN_OPTIONS="$TSAN_OPTIONS suppressions=$PWD/tests/tsan-qt.supp" setarch "$(uname -m)" -R \
  "$DIR/test_app" --gtest_brief=1 \
  --gtest_filter='KeysAheadTest.*:KeysAheadQueueTest.*:Volumes/ReadAhead*:SecretWipe.KeysDerived*:SecretWipe.WhatADerivation*:FolderRunTest.AChainDeeper*'
