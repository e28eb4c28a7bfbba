#!/usr/bin/env bash
# Checks that every C++ source under src/, tests/, support/, bench/ and tools/ is formatted as
# .clang-format says (clang-format 14). Names each file that would change and fails if any
# would; changes nothing. To format a file: clang-format-14 -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$FORMAT" > /dev/null; then
  echo "check-format: $FORMAT not found (bash scripts/deps.sh installs it)" >&2
  exit 2
fi
mapfile -d '' FILES < <(find src tests support bench tools -type f \( -name '*.h' -o -name '*.cpp' \) \
  -print0 | sort -z)
BAD=()
for F in "${FILES[@]}"; do
  "$FORMAT" --dry-run -Werror "$F" > /dev/null 2>&1 || BAD+=("$F")
done
if ((${#BAD[@]})); then
  echo "Not formatted with $FORMAT (${#BAD[@]} of ${#FILES[@]} files):" >&2
  printf '  %s\n' "${BAD[@]}" >&2
  echo "Fix with: $FORMAT -i FILE..." >&2
  exit 1
fi
echo "check-format: ${#FILES[@]} files formatted"
