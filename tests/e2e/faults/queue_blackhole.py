#!/usr/bin/env python3
"""A queue that swallows or keeps the frame: Save says it was not sent.

A blackhole queueing discipline on the adapter's link takes every frame and
throws it away, and says nothing to the sender: pcap_sendpacket succeeds and
the link's own tx_dropped stays as it was, only the queue counts the drop.
A token bucket shaper with a tiny rate lets one frame through on its burst
and keeps the next one in its queue, where it stays until the queue is
removed with it; nothing is dropped while the tool looks. Held so, and the
far end then gone, the link loses carrier and the kernel empties the queue
without counting a drop. Each time the operator must get the send-failure
line with its cause (frames dropped, the frame still in the queue when Save
stops waiting, no carrier), not "Settings Saved !!!", and exactly the frames
reported saved may reach the peer; once the queue is gone, Save sends
exactly the values as typed.
"""

import time

import fault_setup as fault
from fault_setup import ADAPTER, SELECT, check, netns

from expected_output import (NODE_COUNT, SAVED, SEND_FAILED, cause_held_in_queue, cause_no_carrier,
                             cause_taken_away)


def swallowed(ns, before, after):
    """Only the queue knows: it counted the drop, the link's own count did not move."""
    if after["queue_drops"] <= before["queue_drops"]:
        raise check.Failed(f"the queue dropped nothing "
                           f"({before['queue_drops']} -> {after['queue_drops']})")
    check.expect_equal("the link's own tx_dropped", after["link_dropped"],
                       before["link_dropped"])


def kept(ns, before, after):
    """The frame sits in the queue, counted by no drop count."""
    if after["queued"] <= before["queued"]:
        raise check.Failed(f"the queue holds nothing new ({before['queued']} -> {after['queued']})")
    check.expect_equal("the queue's drops", after["queue_drops"], before["queue_drops"])
    check.expect_equal("the link's own tx_dropped", after["link_dropped"],
                       before["link_dropped"])


def emptied(ns, before, after):
    """The queue was emptied with the carrier, and no drop was counted."""
    check.expect_equal("the queue's backlog", after["queued"], 0)
    check.expect_equal("the queue's drops", after["queue_drops"], before["queue_drops"])


def far_end_gone(ns):
    """While the Save waits on the held frame: after the adapter's settling
    time, within the time Save gives a queue. Gone earlier or later, the
    Save fails all the same, for want of carrier or of the queue's
    handing the frame on."""
    time.sleep(0.25)
    ns.ip("link", "set", ADAPTER[1], "down")


def far_end_back(ns):
    ns.ip("link", "set", ADAPTER[1], "up")
    check.wait_for_operstate(ns, ADAPTER[0], "up")


# A burst of one 60-byte frame, then 8 bit/s: the next frame would leave
# after a minute, and the queue is removed long before.
SHAPER = ("tbf", "rate", "8bit", "burst", "60", "limit", "10000")

# name, the root queue, Saves its burst lets through first, what proves the
# failed Save's frame did not go out, what happens while it is made, and
# before the last Save, and the failure's cause.
CASES = (
    ("blackhole", ("blackhole",), 0, swallowed, None, None, cause_taken_away(ADAPTER[0])),
    ("shaper_keeping_the_frame", SHAPER, 1, kept, None, None, cause_held_in_queue(ADAPTER[0])),
    ("shaper_emptied_by_the_carrier", SHAPER, 1, emptied, far_end_gone, far_end_back,
     cause_no_carrier(ADAPTER[0])),
)


def counts(ns):
    return {"queue_drops": ns.queue_drops(ADAPTER[0]), "queued": ns.queue_backlog(ADAPTER[0]),
            "link_dropped": ns.link_tx_dropped(ADAPTER[0])}


def run_case(args, name, queue, saved_first, proof, during, after, cause):
    run = fault.listed_alone()
    run.edit(NODE_COUNT, 4).menu()
    for _ in range(saved_first):
        run.saved().menu()
    run.write(SEND_FAILED + check.DESCRIPTION + "\n" + cause)
    run.menu()
    run.saved().menu()
    expected = run.bytes()
    typed = check.Sent(run.values)

    with netns.Namespace("blackhole") as ns:
        ns.add_veth(*ADAPTER[:2], address=ADAPTER[2], up=False)
        # The link's own IPv6 chatter would spend the shaper's burst.
        netns.run(*ns.exec_args("sysctl", "-qw",
                                f"net.ipv6.conf.{ADAPTER[0]}.disable_ipv6=1"), check=False)
        ns.ip("link", "set", ADAPTER[0], "up")
        ns.ip("link", "set", ADAPTER[1], "up")
        capture = ns.capture(ADAPTER[1])
        netns.run(*ns.exec_args("tc", "qdisc", "add", "dev", ADAPTER[0], "root", *queue))
        talk = fault.at_menu(ns, args.program)
        talk.answer("2\n4\n")
        menus = 2
        talk.wait_for(SELECT, menus)
        for _ in range(saved_first):
            talk.answer("9\n")
            menus += 1
            talk.wait_for(SELECT, menus)
        before = counts(ns)
        talk.answer("9\n")
        if during is not None:
            during(ns)
        talk.wait_for(SEND_FAILED)
        menus += 1
        talk.wait_for(SELECT, menus)
        proof(ns, before, counts(ns))
        if after is not None:
            after(ns)
        netns.run(*ns.exec_args("tc", "qdisc", "del", "dev", ADAPTER[0], "root"))
        talk.answer("9\n")
        talk.wait_for(SAVED, saved_first + 1)
        talk.answer("10\n")
        ended = talk.finish()
        frames = capture.stop()
    transcript = fault.clean_transcript(ended)
    check.expect_transcript_around_descriptions(
        f"{name}: frame not sent", transcript, expected, ADAPTER[0])
    # Only the Saves reported saved reached the wire.
    check.expect_frames(f"{name}: frames on the adapter's wire", frames,
                        [typed] * (saved_first + 1))


def main():
    args = check.start()
    check.require_tc()

    def body():
        cases = check.CaseTable()
        for name, queue, saved_first, proof, during, after, cause in CASES:
            with cases.case(name):
                run_case(args, name, queue, saved_first, proof, during, after, cause)
        cases.finish()

    check.main(body)


if __name__ == "__main__":
    main()
