#!/bin/bash
# The dissector on a frame the real program sent: the operator sets Burst
# Count to 2 and saves; the capture on the far end of the adapter must show
# exactly that frame, decoded with the menu's values and no expert note.
#
# The adapter is one end of a veth pair inside a namespace made here, so the
# frame never reaches a real network; the namespace goes on every exit.
#
# usage: live_capture_test.sh PROGRAM
set -u

SKIP=77
here=$(cd "$(dirname "$0")" && pwd)
repository=$(cd "$here/../.." && pwd)
program=${1:-$repository/build/linux/bin/oxapelorn-settings}

skip() { echo "SKIPPED: $*"; exit $SKIP; }
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root to create a network namespace"
[ -x "$program" ] || skip "no program at $program"
for tool in ip tcpdump tshark python3 timeout; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

namespace="oxa-dissect-$$-$RANDOM"
work=$(mktemp -d /tmp/oxapelorn-live-XXXXXX)
tcpdump_pid=""

cleanup() {
  if [ -n "$tcpdump_pid" ]; then kill "$tcpdump_pid" 2>/dev/null; wait "$tcpdump_pid" 2>/dev/null; fi
  # Anything still inside would keep the namespace alive.
  for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  ip netns del "$namespace" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

in_ns() { ip netns exec "$namespace" "$@"; }

ip netns add "$namespace" || fail "could not create namespace $namespace"
ip -n "$namespace" link set lo up
ip -n "$namespace" link add VardolinPelorn1 type veth peer name pelornpeer1 || fail "no veth pair"
ip -n "$namespace" link set VardolinPelorn1 address 02:00:00:05:00:ab
ip -n "$namespace" link set VardolinPelorn1 up
ip -n "$namespace" link set pelornpeer1 up

capture="$work/peer.pcap"
# Started without a function or subshell around it, so $! is tcpdump itself.
ip netns exec "$namespace" tcpdump -i pelornpeer1 -n -s 0 --immediate-mode -U -w "$capture" 'udp port 8' \
  2>"$work/tcpdump.err" &
tcpdump_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/tcpdump.err" && break
  kill -0 "$tcpdump_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "listening on" "$work/tcpdump.err" || fail "tcpdump did not start: $(cat "$work/tcpdump.err")"

# Burst Count (3) becomes 2, then Save (9) and Quit (10).
printf '3\n2\n9\n10\n' | in_ns timeout 60 "$program" >"$work/stdout" 2>"$work/stderr"
status=$?
[ "$status" -eq 0 ] || fail "program exited $status: $(cat "$work/stderr")"
grep -qF "+++  OXAPelorn settings example app (v3)" "$work/stdout" || fail "no banner"
grep -qF "Settings Saved !!!" "$work/stdout" || fail "Save did not report success: $(cat "$work/stdout")"

sleep 0.3  # let the frame reach the file before tcpdump goes
# Background jobs of a script ignore SIGINT; tcpdump closes the file on TERM too.
kill -TERM "$tcpdump_pid"
wait "$tcpdump_pid" 2>/dev/null
tcpdump_pid=""

mapfile -t frames < <(python3 "$here/pcap_file.py" hex "$capture")
[ "${#frames[@]}" -eq 1 ] || fail "expected one frame on the wire, captured ${#frames[@]}"
python3 "$repository/tests/lib/settings_frame.py" check "${frames[0]}" 1 0 8 2 128 32 0 0 0 \
  || fail "the frame on the wire is not the one expected"

fields=(oxapelorn.tag oxapelorn.plca_enable oxapelorn.local_node_id oxapelorn.node_count
        oxapelorn.burst_count oxapelorn.burst_timer oxapelorn.to_timer oxapelorn.test_mode
        oxapelorn.status_report_interval oxapelorn.constant oxapelorn.scope_trigger
        oxapelorn.padding _ws.expert.message)
args=()
for f in "${fields[@]}"; do args+=(-e "$f"); done
# An empty HOME keeps a personal copy of the dissector from loading twice.
mkdir "$work/home"
HOME="$work/home" tshark -X "lua_script:$repository/tools/wireshark/oxapelorn.lua" \
  -r "$capture" -T fields -E separator=' ' "${args[@]}" >"$work/fields" 2>"$work/tshark.err"
status=$?
grep -v '^Running as user "root" and group "root". This could be dangerous.$' "$work/tshark.err" \
  >"$work/tshark.other"
[ "$status" -eq 0 ] && [ ! -s "$work/tshark.other" ] || fail "tshark: $(cat "$work/tshark.other")"

decoded=$(cat "$work/fields")
# The trailing blank is the empty expert message: nothing to warn about.
expected="0x01aa 1 0 8 2 128 32 0 0 0x01 0 0000000000 "
[ "$decoded" = "$expected" ] || fail "dissector shows '$decoded', expected '$expected'"
echo "captured frame: ${frames[0]}"
echo "dissected as:   $decoded"
echo "PASSED"
