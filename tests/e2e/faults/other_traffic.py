#!/usr/bin/env python3
"""Other traffic on a link, as other programs on the host make it: raw
frames of a local experimental EtherType (0x88B5), broadcast, no IP, so
that no capture of the settings frame (UDP port 8) counts them. Run inside
the test's namespace, on the link it names.

  other_traffic.py LINK SIZE COUNT          COUNT frames at once, then ends
  other_traffic.py LINK SIZE RATE --steady  RATE frames a second until ended

A frame the link refuses (its queue full) is passed over: other traffic
has no say in the test.
"""

import argparse
import socket
import time

ETHERTYPE = 0x88B5


def frames(link, size):
    sender = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    sender.bind((link, 0))
    source = sender.getsockname()[4]
    frame = (b"\xff" * 6 + source + ETHERTYPE.to_bytes(2, "big")).ljust(size, b"\x00")

    def send():
        try:
            sender.send(frame)
        except OSError:
            pass
    return send


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("link")
    parser.add_argument("size", type=int)
    parser.add_argument("number", type=int)
    parser.add_argument("--steady", action="store_true")
    args = parser.parse_args()
    send = frames(args.link, args.size)
    if not args.steady:
        for _ in range(args.number):
            send()
        return
    # A few frames at a time, on a clock, so that the rate holds however
    # long one send takes.
    start = time.monotonic()
    sent = 0
    while True:
        due = int((time.monotonic() - start) * args.number)
        while sent < due:
            send()
            sent += 1
        time.sleep(0.005)


if __name__ == "__main__":
    main()
