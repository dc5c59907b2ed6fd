#!/usr/bin/env python3
"""The settings frame as the device expects it, built from first principles.

This module knows nothing of the program's own code: it lays out the
Ethernet, IPv4 and UDP headers field by field, computes both checksums
itself (RFC 791 for the IPv4 header, RFC 768 for UDP) and so gives tests an
independent opinion of what the program should have put on the wire.

    expected = build_frame([1, 0, 8, 0, 128, 32, 0, 0, 0])
    problems = check_frame(captured)          # [] when the frame is sound
    values = decode_frame(captured).values    # the nine values on the wire

Command line:
    settings_frame.py expect V0 ... V8     hex of the expected 60-byte frame
    settings_frame.py check HEX            validates a frame, prints its values
"""

import ipaddress
import struct
import sys
from typing import List, NamedTuple, Optional, Sequence

FRAME_BYTES = 60
PAYLOAD_OFFSET = 42
PAYLOAD_BYTES = 18
SETTING_COUNT = 9

# The names the operator sees in the menu, in menu order.
SETTING_NAMES = (
    "PLCA Enable",
    "Local Node Id",
    "Node Count",
    "Burst Count",
    "Burst Timer",
    "Transmit Oppuritunity Timer",
    "Enable Test Mode",
    "Transmit Status Report Interval",
    "Oscilliscope Trigger",
)
DEFAULT_VALUES = (1, 0, 8, 0, 128, 32, 0, 0, 0)
STATUS_REPORT_INTERVAL = 7  # the one 16-bit setting

BROADCAST = b"\xff" * 6
# The tool's fixed source address: IANA's identifier, then 1C 00 00.
VENDOR_IDENTIFIER = bytes([0x00, 0x00, 0x5E])
SOURCE_TAIL = bytes([0x1C, 0x00, 0x00])
ETHERTYPE_IPV4 = 0x0800
SOURCE_IP = ipaddress.IPv4Address("192.168.0.1")
DESTINATION_IP = ipaddress.IPv4Address("192.168.0.255")
TTL = 64
DONT_FRAGMENT = 0x4000
PROTOCOL_UDP = 17
PORT = 8
TAG = 0x01AA
CONSTANT = 0x01
CONSTANT_OFFSET = 11   # within the payload
PADDING_OFFSET = 13
PADDING_BYTES = 5


def ones_complement_sum(data: bytes) -> int:
    """16-bit one's complement sum of big-endian words, odd tail padded."""
    if len(data) % 2:
        data += b"\x00"
    total = 0
    for (word,) in struct.iter_unpack("!H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total


def ipv4_checksum(header: bytes) -> int:
    return ~ones_complement_sum(header) & 0xFFFF


def udp_checksum(source: bytes, destination: bytes, udp_segment: bytes) -> int:
    """RFC 768: over pseudo-header, header (checksum zero) and data."""
    pseudo = source + destination + struct.pack("!BBH", 0, PROTOCOL_UDP, len(udp_segment))
    checksum = ~ones_complement_sum(pseudo + udp_segment) & 0xFFFF
    # Zero means "no checksum" in UDP, so a computed zero goes out as FFFF.
    return checksum or 0xFFFF


def wire_values(values: Sequence[int]) -> List[int]:
    """Each value cut to its field the way two's complement truncation does."""
    if len(values) != SETTING_COUNT:
        raise ValueError(f"need {SETTING_COUNT} values, got {len(values)}")
    return [v & (0xFFFF if i == STATUS_REPORT_INTERVAL else 0xFF) for i, v in enumerate(values)]


def build_payload(values: Sequence[int], constant: int = CONSTANT,
                  padding: bytes = bytes(PADDING_BYTES)) -> bytes:
    """The 18 payload bytes; `constant` and `padding` may be spoiled on purpose."""
    v = wire_values(values)
    payload = (struct.pack("<H", TAG) + bytes(v[0:7]) + struct.pack("<H", v[7])
               + bytes([constant, v[8]]) + bytes(padding))
    if len(payload) != PAYLOAD_BYTES:
        raise ValueError("padding must be five bytes")
    return payload


def frame_around(payload: bytes, vendor: bytes = VENDOR_IDENTIFIER,
                 source_port: int = PORT, destination_port: int = PORT) -> bytes:
    """A broadcast Ethernet/IPv4/UDP frame carrying `payload`, checksums computed."""
    source_ip, destination_ip = SOURCE_IP.packed, DESTINATION_IP.packed
    udp_length = 8 + len(payload)
    udp_header = struct.pack("!HHHH", source_port, destination_port, udp_length, 0)
    checksum = udp_checksum(source_ip, destination_ip, udp_header + payload)
    udp = struct.pack("!HHHH", source_port, destination_port, udp_length, checksum) + payload

    ip_fields = [0x45, 0, 20 + len(udp), 0, DONT_FRAGMENT, TTL, PROTOCOL_UDP]
    ip_header = struct.pack("!BBHHHBBH4s4s", *ip_fields, 0, source_ip, destination_ip)
    ip_header = struct.pack("!BBHHHBBH4s4s", *ip_fields, ipv4_checksum(ip_header),
                            source_ip, destination_ip)

    ethernet = BROADCAST + vendor + SOURCE_TAIL + struct.pack("!H", ETHERTYPE_IPV4)
    frame = ethernet + ip_header + udp
    return frame + bytes(max(0, FRAME_BYTES - len(frame)))


def build_frame(values: Sequence[int] = DEFAULT_VALUES, **payload_faults) -> bytes:
    """The 60 bytes the tool must send for these values, exactly as typed."""
    return frame_around(build_payload(values, **payload_faults))


class DecodedFrame(NamedTuple):
    values: List[int]          # the nine settings as they stand on the wire
    udp_checksum: int
    vendor: bytes


def decode_frame(frame: bytes) -> DecodedFrame:
    """The settings a frame carries; raises ValueError when it is not one."""
    if len(frame) < FRAME_BYTES:
        raise ValueError(f"frame has {len(frame)} bytes, a settings frame has {FRAME_BYTES}")
    payload = frame[PAYLOAD_OFFSET:PAYLOAD_OFFSET + PAYLOAD_BYTES]
    if struct.unpack("<H", payload[0:2])[0] != TAG:
        raise ValueError(f"payload does not open with the tag AA 01: {payload[:2].hex(' ')}")
    values = list(payload[2:9]) + [struct.unpack("<H", payload[9:11])[0], payload[12]]
    return DecodedFrame(values, struct.unpack("!H", frame[40:42])[0], bytes(frame[6:9]))


def check_frame(frame: bytes, expected_values: Optional[Sequence[int]] = None,
                vendor: Optional[bytes] = VENDOR_IDENTIFIER) -> List[str]:
    """Every way `frame` differs from a sound settings frame; [] when none.

    With `expected_values`, the settings must also be those values cut to their
    fields. `vendor=None` accepts any first three bytes of the source address.
    """
    problems = []
    if len(frame) != FRAME_BYTES:
        problems.append(f"length {len(frame)}, expected {FRAME_BYTES}")
        if len(frame) < FRAME_BYTES:
            return problems
    try:
        decoded = decode_frame(frame)
    except ValueError as error:
        return problems + [str(error)]
    rebuilt = frame_around(frame[PAYLOAD_OFFSET:PAYLOAD_OFFSET + PAYLOAD_BYTES],
                           vendor=vendor if vendor is not None else bytes(frame[6:9]))
    names = field_names()
    for offset in range(FRAME_BYTES):
        if frame[offset] != rebuilt[offset]:
            problems.append(f"offset {offset} ({names[offset]}): {frame[offset]:02X}, "
                            f"expected {rebuilt[offset]:02X}")
    payload = frame[PAYLOAD_OFFSET:PAYLOAD_OFFSET + PAYLOAD_BYTES]
    if payload[CONSTANT_OFFSET] != CONSTANT:
        problems.append(f"constant byte is {payload[CONSTANT_OFFSET]:02X}, expected 01")
    padding = payload[PADDING_OFFSET:PADDING_OFFSET + PADDING_BYTES]
    if any(padding):
        problems.append(f"padding is {padding.hex(' ').upper()}, expected zeros")
    if expected_values is not None:
        for name, got, want in zip(SETTING_NAMES, decoded.values, wire_values(expected_values)):
            if got != want:
                problems.append(f"{name}: {got} on the wire, expected {want}")
    return problems


def field_names() -> List[str]:
    """A name for every frame offset, for readable complaints."""
    layout = [
        (6, "Ethernet destination"), (3, "vendor identifier"), (3, "source address tail"),
        (2, "EtherType"), (1, "IPv4 version/IHL"), (1, "IPv4 TOS"), (2, "IPv4 total length"),
        (2, "IPv4 identification"), (2, "IPv4 flags/fragment"), (1, "IPv4 TTL"),
        (1, "IPv4 protocol"), (2, "IPv4 header checksum"), (4, "IPv4 source"),
        (4, "IPv4 destination"), (2, "UDP source port"), (2, "UDP destination port"),
        (2, "UDP length"), (2, "UDP checksum"), (2, "payload tag"),
    ]
    layout += [(1, name) for name in SETTING_NAMES[:7]]
    layout += [(2, SETTING_NAMES[7]), (1, "constant"), (1, SETTING_NAMES[8]),
               (PADDING_BYTES, "padding")]
    names = [name for width, name in layout for _ in range(width)]
    assert len(names) == FRAME_BYTES
    return names


def to_hex(frame: bytes) -> str:
    return frame.hex(" ").upper()


def from_hex(text: str) -> bytes:
    return bytes.fromhex("".join(c for c in text if c not in " :\t\n-"))


def main(argv: Sequence[str]) -> int:
    usage = ("usage: settings_frame.py expect V0 ... V8\n"
             "       settings_frame.py check HEX [V0 ... V8]\n")
    if len(argv) == 1 + SETTING_COUNT and argv[0] == "expect":
        print(to_hex(build_frame([int(v, 0) for v in argv[1:]])))
        return 0
    if argv and argv[0] == "check" and len(argv) in (2, 2 + SETTING_COUNT):
        frame = from_hex(argv[1])
        expected = [int(v, 0) for v in argv[2:]] or None
        problems = check_frame(frame, expected)
        try:
            decoded = decode_frame(frame)
            for name, value in zip(SETTING_NAMES, decoded.values):
                print(f"{name}: {value}")
            print(f"UDP checksum: 0x{decoded.udp_checksum:04X}")
        except ValueError:
            pass
        for problem in problems:
            print(f"BAD: {problem}")
        print("OK" if not problems else f"{len(problems)} problem(s)")
        return 0 if not problems else 1
    sys.stderr.write(usage)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
