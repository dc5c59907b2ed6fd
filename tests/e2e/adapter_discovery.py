#!/usr/bin/env python3
"""Which links count as adapters, and the label of one without an address.

An adapter is a link whose description carries the product's name with the
exact letter case: in its interface name or in the alias an operator gave it.
A point-to-point tunnel has no Ethernet address at all; it is still listed,
counted and selectable, and its label shows 0:0:0.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import NO_ADDRESS_TAIL, ExpectedRun, address_tail

ALIASED = ("t1s0", "t1speer0", "02:00:00:1c:2d:3e")
NAMED = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
TUNNEL = "VardolinPelorn9"

TAILS = [address_tail(ALIASED[2]), address_tail(NAMED[2]), NO_ADDRESS_TAIL]

# name, keystrokes, the listed adapter that the number picks (0-based), and
# the peer that should see the one Save (None: no Save).
CASES = (
    ("aliased_adapter", "1\n9\n10\n", 0, ALIASED[1]),
    ("named_adapter", "2\n9\n10\n", 1, NAMED[1]),
    ("tunnel_without_address", "3\n10\n", 2, None),
)


def expected_transcript(picked, saves):
    run = ExpectedRun().adapter_list(TAILS).select_adapter_question()
    run.chosen(TAILS[picked]).menu()
    if saves:
        run.saved().menu()
    return run.bytes()


def main():
    args = check.start()

    def body():
        with netns.Namespace("discovery") as ns:
            ns.add_veth(ALIASED[0], ALIASED[1], address=ALIASED[2],
                        alias="USB VardolinPelorn T1S port")
            # Letter case differs: neither of these is an adapter.
            ns.add_veth("vardolinpelorn0", "lowerpeer0", address="02:00:00:01:02:03")
            ns.add_veth("plain0", "plainpeer0", address="02:00:00:04:05:06",
                        alias="VARDOLINPELORN")
            ns.add_veth(NAMED[0], NAMED[1], address=NAMED[2])
            ns.ip("tuntap", "add", "mode", "tun", "name", TUNNEL)
            peers = (ALIASED[1], NAMED[1], "lowerpeer0", "plainpeer0")
            cases = check.CaseTable()
            for name, keystrokes, picked, sending_peer in CASES:
                captures = {peer: ns.capture(peer) for peer in peers}
                completed = ns.run_program(args.program, keystrokes)
                frames = {peer: capture.stop() for peer, capture in captures.items()}
                with cases.case(name):
                    check.expect_ended_cleanly(name, completed)
                    check.expect_transcript(name, completed.stdout,
                                            expected_transcript(picked, sending_peer is not None))
                    for peer in peers:
                        wanted = [check.DEFAULT_SENT] if peer == sending_peer else []
                        check.expect_frames(f"{name}: frames seen by {peer}",
                                            frames[peer], wanted)
        cases.finish()

    check.main(body)


if __name__ == "__main__":
    main()
