#!/usr/bin/env python3
"""Two adapters under Wine: the list, the choice, and the wire Save uses.

Wine's wpcap.dll lists devices in libpcap's order, not in the order the
links were made, so the test reads the order off the list: each label must
carry the tail of one adapter's own address (found through GetIfTable), each
adapter listed once. The operator then picks the second adapter by its
number; the choice label follows, and the frame goes out on that adapter's
wire alone.
"""

import re

import wine_session as wine
from wine_session import check, netns

from expected_output import ExpectedRun, address_tail

FIRST = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
SECOND = ("VardolinPelorn2", "pelornpeer2", "0a:0b:0c:1c:2d:3e")
ADAPTERS = (FIRST, SECOND)

LISTED = re.compile(rb"(\d+): \x1b\[1;32m OXA-Pelorn \x1b\[0m\x1b\[1;33m ([0-9a-f:]+) \x1b\[0m\r\n")


def listed_tails(stdout):
    return [(int(number), tail.decode()) for number, tail in LISTED.findall(stdout)]


def main():
    args = wine.start()

    def body():
        with netns.Namespace("wchoice") as ns:
            ns.add_veth(FIRST[0], FIRST[1], address=FIRST[2])
            ns.add_veth("plain0", "plainpeer0", address="02:00:00:77:88:99")
            ns.add_veth(SECOND[0], SECOND[1], address=SECOND[2])
            with wine.Wine(ns) as session:
                # A first run only to learn the list's order.
                looked = session.run(args.program, "0\n10\n")
                wine.expect_ended_cleanly("listing", looked)
                listed = listed_tails(looked.stdout)
                wanted = sorted(address_tail(address) for _, _, address in ADAPTERS)
                check.expect_equal("tails listed", sorted(t for _, t in listed), wanted)
                check.expect_equal("numbers listed", [n for n, _ in listed], [1, 2])
                tails = [t for _, t in listed]
                number = tails.index(address_tail(SECOND[2])) + 1

                captures = [ns.capture(peer) for _, peer, _ in ADAPTERS]
                completed = session.run(args.program, f"{number}\n9\n10\n")
                frames = [capture.stop() for capture in captures]
        expected = (ExpectedRun().adapter_list(tails).select_adapter_question()
                    .chosen(address_tail(SECOND[2])).menu().saved().menu())
        wine.expect_ended_cleanly("choice", completed)
        wine.expect_transcript("choice", completed.stdout, expected.bytes())
        check.expect_frames(f"frames from {FIRST[0]}", frames[0], [])
        check.expect_frames(f"frames from {SECOND[0]}", frames[1], [check.DEFAULT_SENT])

    check.main(body)


if __name__ == "__main__":
    main()
