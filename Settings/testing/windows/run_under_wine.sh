#!/bin/sh
# Runs one Windows test program under Wine, for ctest and GoogleTest's test
# discovery in the cross build: run_under_wine.sh PREFIX PROGRAM [ARGS...]
#
# The Wine prefix belongs to the build folder, not to the user, so a build
# never touches ~/.wine and two build folders never share a wineserver. It
# is made on first use; the lock keeps two tests started together by
# `ctest -j` from both making it.
#
# The programs' standard output goes through msvcrt in text mode, which ends
# every line with CR LF. GoogleTest's discovery reads test names line by line
# and would keep the CR as part of each name, so the CRs are dropped here;
# the exit status is the program's own.
set -eu

prefix=$1
shift

WINEPREFIX=$prefix
WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs, no desktop window: tests run headless.
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi

# Wine's server quits 3 seconds after its last program ends, and a program
# that starts just then loses its connection ("recvmsg: Connection reset by
# peer"). Between the tests of one ctest run it is kept up for 30 seconds
# instead; it ends by itself after that. 2: one is already running.
wineserver -p30 >/dev/null 2>&1 || true

status_file=$(mktemp)
trap 'rm -f "$status_file"' EXIT
{ status=0; wine "$@" || status=$?; echo "$status" >"$status_file"; } | tr -d '\r'
exit "$(cat "$status_file")"
