#!/usr/bin/env bash
# Every C and C++ file of the project is laid out as .clang-format says: the
# check clang-format itself makes (--dry-run --Werror), which names each file
# and line that differs. Mend with: clang-format -i FILE.
#
# usage: check_format.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail
top=$1
clang_format=${2:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "SKIPPED: $clang_format is not installed"
  exit 77
fi
cd "$top"
mapfile -d '' files < <(find Settings Segment tests fuzz bench \
  -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
  echo "FAILED: no C or C++ file found under $top"
  exit 1
fi
"$clang_format" --style=file --dry-run --Werror "${files[@]}"
echo "ok: ${#files[@]} files laid out as .clang-format says"
