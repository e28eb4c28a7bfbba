#!/usr/bin/env bash
# Runs the layer check over a small made-up source tree and compares what it
# reports with the includes planted against the layers.
set -euo pipefail

check="$(dirname "$0")/CheckLayers.sh"
tree="$(mktemp -d "${TMPDIR:-/tmp}/morvane-layers-XXXXXX")"
trap 'rm -rf "$tree"' EXIT
src="$tree/src"

put() {  # put PATH LINE... : writes a source file below src/
  mkdir -p "$(dirname "$src/$1")"
  local path="$1"
  shift
  printf '%s\n' "$@" >"$src/$path"
}

fail() {
  echo "FAIL: $1"
  echo "--- the check said:"
  echo "$out"
  exit 1
}

# A tree that keeps to the layers passes.
put app/Window.cpp '#include "app/Window.h"' '#include "crypto/Front.h"' \
  '#include "platform/ui/Forms.h"' '#include <vector>'
put crypto/Front.h '#pragma once' '#include "builtin/Engine.h"' '#include "provider/Prov.h"'
put builtin/Engine.h '  #  include "provider/Prov.h"' '#include "platform/pack/Types.h"'
put provider/Prov.h '// #include "app/Window.h" is a comment' '#include "platform/rtl/SysUtils.h"'
put platform/ui/Forms.h '#include "platform/pack/Types.h"' '#include "platform/rtl/Classes.h"'
put platform/pack/Types.h '#include "platform/rtl/SysUtils.h"'
put platform/rtl/SysUtils.h '#include <string>'
if ! out="$(bash "$check" "$src")"; then fail "a tree that keeps to the layers is refused"; fi

# Every kind of include against the layers is named by file and line, and
# nothing else is.
put platform/rtl/Up.cpp '#include <string>' '' '#include "platform/pack/Types.h"'
put platform/pack/Ui.h '#include "platform/rtl/SysUtils.h"' '#include "platform/ui/Forms.h"'
put provider/Key.cpp '#include "provider/Prov.h"' '#include "builtin/Engine.h"'
put builtin/Front.cpp '#include "crypto/Front.h"'
put crypto/Shot.cpp '#include "platform/ui/Forms.h"'
put crypto/Local.cpp '#include "Front.h"' '#include "../app/Window.h"'
put stray/Loose.cpp '#include "platform/rtl/SysUtils.h"'
if out="$(bash "$check" "$src")"; then fail "includes against the layers pass"; fi
expected='src/builtin/Front.cpp:1: builtin may not include from crypto
src/crypto/Local.cpp:1: "Front.h" is not written from src/
src/crypto/Local.cpp:2: "../app/Window.h" is not written from src/
src/crypto/Shot.cpp:1: crypto may not include from platform/ui
src/platform/pack/Ui.h:2: platform/pack may not include from platform/ui
src/platform/rtl/Up.cpp:3: platform/rtl may not include from platform/pack
src/provider/Key.cpp:2: provider may not include from builtin
src/stray/Loose.cpp:1: the file is in no layer'"'"'s folder'
got="$(grep '^src/' <<<"$out" | sed -E 's/^(src\/[^:]*:[0-9]+: ("[^"]*" is not written from src\/|[^ ]+ may not include from [^ ]+|the file is in no layer.s folder)).*/\1/' | sort)"
if [ "$got" != "$expected" ]; then
  echo "expected:"
  echo "$expected"
  fail "the check named other places"
fi
grep -q '^8 place(s) against the layers$' <<<"$out" || fail "the count of faults is wrong"

# An empty or mistyped source folder is an error, not a pass.
if out="$(bash "$check" "$tree/none")"; then fail "a missing source folder passes"; fi
echo "the layer check names every include against the layers"
