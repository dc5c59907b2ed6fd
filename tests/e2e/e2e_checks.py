"""Checks shared by the end-to-end tests: arguments, transcripts, frames."""

import argparse
import difflib
import importlib.util
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from lib import netns  # noqa: E402

# Bytes 0 to 39 of every settings frame: broadcast, the tool's fixed source
# address, IPv4 192.168.0.1 -> 192.168.0.255 with its fixed header checksum,
# UDP port 8 to port 8, length 26. Only the checksum and payload follow.
FRAME_HEAD = bytes.fromhex(
    "FFFFFFFFFFFF" "00005E1C0000" "0800"
    "4500002E000040004011B86E" "C0A80001" "C0A800FF"
    "0008" "0008" "001A")

DEFAULT_FRAME = FRAME_HEAD + bytes.fromhex(
    "4A36" "AA01" "0100" "0800" "8020" "00" "0000" "01" "00" "0000000000")


def frame(tail_hex):
    """A whole frame from its head and the 20 bytes from the UDP checksum on."""
    tail = bytes.fromhex(tail_hex.replace(" ", ""))
    assert len(tail) == 20, tail_hex
    return FRAME_HEAD + tail


class Failed(Exception):
    pass


def arguments(extra=()):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    for name in extra:
        parser.add_argument(name)
    return parser.parse_args()


def start(extra=()):
    args = arguments(extra)
    netns.require_root()
    if not os.access(args.program, os.X_OK):
        print(f"FAILED: {args.program} is not an executable program")
        sys.exit(1)
    return args


def _lines(data):
    return [repr(line) for line in data.splitlines(keepends=True)]


def expect_transcript(what, actual, expected):
    """Byte for byte; on a mismatch, a line diff with every byte visible."""
    if actual == expected:
        return
    offset = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
                  min(len(actual), len(expected)))
    diff = "\n".join(difflib.unified_diff(_lines(expected), _lines(actual),
                                          "expected", "actual", lineterm="", n=2))
    raise Failed(f"{what}: transcript differs from byte {offset} "
                 f"(actual {len(actual)} bytes, expected {len(expected)})\n{diff}")


def expect_equal(what, actual, expected):
    if actual != expected:
        raise Failed(f"{what}: got {actual!r}, expected {expected!r}")


def expect_ended_cleanly(what, completed):
    """Status 0 and nothing on standard error: every message goes to stdout."""
    expect_equal(f"{what}: exit status", completed.returncode, 0)
    expect_equal(f"{what}: standard error", completed.stderr, b"")


def _load_frame_decoder():
    path = os.path.join(HERE, "..", "lib", "settings_frame.py")
    if not os.path.exists(path):
        return None
    spec = importlib.util.spec_from_file_location("independent_settings_frame", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def udp_checksum_holds(data):
    """RFC 768 over pseudo-header, UDP header and payload sums to 0xFFFF."""
    udp = data[34:60]
    pseudo = data[26:34] + bytes([0, 17]) + udp[4:6]
    words = pseudo + udp
    total = 0
    for (word,) in struct.iter_unpack(">H", words):
        total += word
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total == 0xFFFF


def expect_frames(what, actual, expected):
    """The frames seen on the wire are exactly these, in this order."""
    if len(actual) != len(expected):
        raise Failed(f"{what}: {len(actual)} frames captured, expected {len(expected)}: "
                     + ", ".join(f.hex() for f in actual))
    for number, (got, want) in enumerate(zip(actual, expected), start=1):
        if len(got) != 60:
            raise Failed(f"{what}: frame {number} has {len(got)} bytes, not 60: {got.hex()}")
        if not udp_checksum_holds(got):
            raise Failed(f"{what}: frame {number} has a bad UDP checksum: {got.hex()}")
        if got != want:
            raise Failed(f"{what}: frame {number} is\n  {got.hex(' ')}\nexpected\n  {want.hex(' ')}")


def main(body):
    """Runs a test body and turns its failure into a readable exit status 1."""
    try:
        body()
    except Failed as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
    print("PASSED")
    sys.exit(0)
