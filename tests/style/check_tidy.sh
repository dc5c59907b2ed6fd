#!/usr/bin/env bash
# The checks .clang-tidy lists, over every C++ file of the programs, their
# core and their tests as the Linux build compiles them (its
# compile_commands.json). Each finding names its file, line and check; the
# check's own documentation says how to mend it, and a site that breaks a
# check on purpose carries a NOLINT naming the check, with the reason.
#
# usage: check_tidy.sh SOURCE_DIR BUILD_DIR [CLANG_TIDY]
set -euo pipefail
top=$1
build=$2
clang_tidy=${3:-clang-tidy}
if ! command -v "$clang_tidy" >/dev/null 2>&1; then
  echo "SKIPPED: $clang_tidy is not installed"
  exit 77
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "FAILED: no compile_commands.json in $build (CMAKE_EXPORT_COMPILE_COMMANDS)"
  exit 1
fi
mapfile -d '' files < <(python3 - "$top" "$build/compile_commands.json" <<'PY'
import json, os, sys
top = os.path.realpath(sys.argv[1])
seen = set()
for entry in json.load(open(sys.argv[2])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, top)
    if relative.split(os.sep)[0] in ("Settings", "Segment", "fuzz") and path.endswith(".cc"):
        seen.add(path)
for path in sorted(seen):
    sys.stdout.write(path + "\0")
PY
)
if [ "${#files[@]}" -eq 0 ]; then
  echo "FAILED: no C++ file of the project in $build/compile_commands.json"
  exit 1
fi
# A few files to each run, a few runs at a time: the machine runs other
# tests beside this one.
jobs=$(( $(nproc) / 4 ))
[ "$jobs" -ge 1 ] || jobs=1
if printf '%s\0' "${files[@]}" |
    xargs -0 -n 4 -P "$jobs" "$clang_tidy" -p "$build" --quiet 2>/dev/null; then
  echo "ok: ${#files[@]} files clean of the checks .clang-tidy lists"
else
  echo "FAILED: findings above"
  exit 1
fi
