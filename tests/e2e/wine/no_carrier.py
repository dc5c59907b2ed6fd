#!/usr/bin/env python3
"""Save on an adapter whose link has no carrier, under Wine, then again once it has.

The adapter's veth is up but its peer is down, so the link has no carrier.
Wine's capture library opens such a device and answers 0 to every send, and
the kernel drops the frame; Wine's GetIfTable still calls the link
operational. What does tell is the IP Helper: GetIfEntry2 reports the medium
disconnected, and the row's outbound discards grow with each frame dropped.
So the program can know, and must: the operator is told that the settings
could not be sent, with the adapter's description, and nothing is handed to
the link. Once the peer is up and the link has its carrier, a Save sends the
values the operator had set, kept through the failure.

The peer cannot be captured on while it is down, and a capture on the
adapter's own side does not see a frame the link drops for want of a carrier.
The kernel counts each such frame in the adapter's transmit drops: that count
must not move while there is no carrier. A capture on the peer, started when
it comes up, sees what arrives.
"""

import subprocess
import time

import wine_session as wine
from wine_session import check, netns

from expected_output import BURST_COUNT, DEFAULTS, SEND_FAILED, ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")

KEPT = list(DEFAULTS)
KEPT[BURST_COUNT] = 2
SAVED_WITH_CARRIER = check.Sent(KEPT)


def carrier(ns, link):
    """Whether the kernel reports a carrier on `link` inside `ns`."""
    shown = subprocess.run(ns.exec_args("cat", f"/sys/class/net/{link}/carrier"),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
    return shown.stdout.strip() == b"1"


def transmit_drops(ns, link):
    """The frames the kernel dropped on their way out of `link`."""
    shown = subprocess.run(ns.exec_args("cat", f"/sys/class/net/{link}/statistics/tx_dropped"),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    if shown.returncode != 0:
        raise check.Failed(f"no transmit drop count for {link}: {shown.stderr!r}")
    return int(shown.stdout)


def wait_for_carrier(ns, link, seconds=20):
    deadline = time.monotonic() + seconds
    while not carrier(ns, link):
        if time.monotonic() > deadline:
            raise check.Failed(f"{link} has no carrier {seconds} s after its peer came up")
        time.sleep(0.1)


def main():
    args = wine.start()
    run = ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu()
    run.edit(BURST_COUNT, 2).menu()
    run.write(SEND_FAILED + check.DESCRIPTION + "\n").menu()
    run.saved().menu()
    expected = wine.crlf(run.bytes())

    def body():
        with netns.Namespace("wcarrier") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2], up=False)
            ns.ip("link", "set", ADAPTER[0], "up")
            if carrier(ns, ADAPTER[0]):
                raise check.Failed(f"{ADAPTER[0]} has a carrier with its peer down")
            with wine.Wine(ns) as session:
                drops_before = transmit_drops(ns, ADAPTER[0])
                talk = session.conversation(args.program, timeout=120)
                talk.wait_for("Select Setting")
                talk.answer("3\n2\n")
                talk.wait_for("Select Setting", 2)
                talk.answer("9\n")
                talk.wait_for("Select Setting", 3)
                without_carrier = bytes(talk.output)
                dropped = transmit_drops(ns, ADAPTER[0]) - drops_before

                ns.ip("link", "set", ADAPTER[1], "up")
                wait_for_carrier(ns, ADAPTER[0])
                arrived = ns.capture(ADAPTER[1])
                talk.answer("9\n")
                talk.wait_for("Select Setting", 4)
                talk.answer("10\n")
                status, stdout, stderr = talk.finish()
                on_peer = arrived.stop()

        table = check.CaseTable()
        with table.case("exit"):
            check.expect_equal("exit status", status, 0)
            check.expect_equal("standard error", stderr, b"")
        with table.case("transcript"):
            if SEND_FAILED.encode() not in without_carrier:
                raise check.Failed(f"no {SEND_FAILED!r} after the Save without a carrier; "
                                   f"the program wrote {without_carrier!r}")
            check.expect_transcript_around_descriptions(
                "save without a carrier, then with", stdout, expected, ADAPTER[0])
        with table.case("nothing sent without a carrier"):
            check.expect_equal("frames the link dropped while it had no carrier", dropped, 0)
        with table.case("frames on the peer"):
            check.expect_frames("frames on the peer once it was up", on_peer,
                                [SAVED_WITH_CARRIER])
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
