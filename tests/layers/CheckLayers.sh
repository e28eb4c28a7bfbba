#!/usr/bin/env bash
# Keeps the layers of src/ apart: reads every #include "..." below the given
# source folder (default: this project's src/) and names, by file and line,
# each one that reaches a folder its own folder may not use.
#
#   app -> crypto -> builtin -> provider -> platform (pack -> rtl)
#   app -> platform/ui -> platform (pack -> rtl)
#
# Each folder may include from itself and from those after it; the window
# toolkit (platform/ui) sits beside the crypto layers and only the program
# uses it. Includes are written from src/ ("platform/rtl/SysUtils.h"), so one
# without a folder, or with a folder that is no layer, is named too, as is a
# source file in a folder that is no layer.
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/../../src" && pwd)}"
root="${root%/}"
if [ ! -d "$root" ]; then
  echo "no source folder $root"
  exit 1
fi

order=(app crypto builtin provider platform/ui platform/pack platform/rtl)
declare -A may=(
  [app]="app crypto builtin provider platform/ui platform/pack platform/rtl"
  [crypto]="crypto builtin provider platform/pack platform/rtl"
  [builtin]="builtin provider platform/pack platform/rtl"
  [provider]="provider platform/pack platform/rtl"
  [platform/ui]="platform/ui platform/pack platform/rtl"
  [platform/pack]="platform/pack platform/rtl"
  [platform/rtl]="platform/rtl"
)

# The layer a path below src/ belongs to ("" when none).
layer_of() {
  local first="${1%%/*}" rest="${1#*/}"
  [ "$first" = "$1" ] && { echo ""; return; }
  if [ "$first" = platform ]; then
    local second="${rest%%/*}"
    [ "$second" = "$rest" ] && { echo ""; return; }
    first="platform/$second"
  fi
  [ -n "${may[$first]+x}" ] && echo "$first" || echo ""
}

label="$(basename "$root")"
faults=0
fault() {
  echo "$label/$1: $2"
  faults=$((faults + 1))
}

checked=0
while IFS= read -r -d '' file; do
  rel="${file#"$root"/}"
  from="$(layer_of "$rel")"
  if [ -z "$from" ]; then
    fault "$rel:1" "the file is in no layer's folder (the layers: ${order[*]})"
    continue
  fi
  checked=$((checked + 1))
  while IFS=: read -r line text; do
    target=""
    if [[ "$text" =~ \"([^\"]*)\" ]]; then target="${BASH_REMATCH[1]}"; fi
    to="$(layer_of "$target")"
    if [ -z "$to" ]; then
      fault "$rel:$line" "\"$target\" is not written from src/ with the folder of a layer"
    elif [[ " ${may[$from]} " != *" $to "* ]]; then
      fault "$rel:$line" "$from may not include from $to (\"$target\"); it may use: ${may[$from]}"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$root" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$checked" -eq 0 ]; then
  echo "no sources found below $root"
  exit 1
fi
if [ "$faults" -ne 0 ]; then
  echo "$faults place(s) against the layers"
  exit 1
fi
echo "$checked files keep to the layers"
