#!/usr/bin/env python3
"""A queue that swallows the frame: Save says it was not sent.

A blackhole queueing discipline on the adapter's link takes every frame and
throws it away, and says nothing to the sender: pcap_sendpacket succeeds and
the link's own tx_dropped stays as it was, only the queue counts the drop.
The operator must get the send-failure line, not "Settings Saved !!!", and
no frame may reach the peer; once the queue is gone, Save sends exactly the
values as typed.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import e2e_checks as check  # noqa: E402
from e2e_checks import netns  # noqa: E402
from expected_output import (NODE_COUNT, SAVED, SEND_FAILED,  # noqa: E402
                             ExpectedRun, address_tail)

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
SELECT = "Select Setting\n"


def main():
    args = check.start()
    check.require_tc()

    run = ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu()
    run.edit(NODE_COUNT, 4).menu()
    run.write(SEND_FAILED + check.DESCRIPTION + "\n").menu()
    run.saved().menu()
    expected = run.bytes()
    typed = check.Sent(run.values)

    def body():
        with netns.Namespace("blackhole") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            capture = ns.capture(ADAPTER[1])
            netns.run(*ns.exec_args("tc", "qdisc", "add", "dev", ADAPTER[0], "root",
                                    "blackhole"))
            talk = check.Conversation(ns, args.program)
            talk.wait_for(SELECT)
            talk.answer("2\n4\n")
            talk.wait_for(SELECT, 2)
            queue_before = ns.queue_drops(ADAPTER[0])
            link_before = ns.link_tx_dropped(ADAPTER[0])
            talk.answer("9\n")
            talk.wait_for(SEND_FAILED)
            talk.wait_for(SELECT, 3)
            queue_after = ns.queue_drops(ADAPTER[0])
            link_after = ns.link_tx_dropped(ADAPTER[0])
            # Only the queue knows: the link's own count did not move.
            if queue_after <= queue_before:
                raise check.Failed(f"the queue dropped nothing ({queue_before} -> {queue_after})")
            check.expect_equal("the link's own tx_dropped", link_after, link_before)
            netns.run(*ns.exec_args("tc", "qdisc", "del", "dev", ADAPTER[0], "root"))
            talk.answer("9\n")
            talk.wait_for(SAVED)
            talk.answer("10\n")
            status, transcript, errors = talk.finish()
            frames = capture.stop()
        check.expect_equal("exit status", status, 0)
        check.expect_equal("standard error", errors, b"")
        check.expect_transcript_around_descriptions(
            "frame swallowed by the queue", transcript, expected, ADAPTER[0])
        # Only the Save after the queue was removed reached the wire.
        check.expect_frames("frames on the adapter's wire", frames, [typed])

    check.main(body)


if __name__ == "__main__":
    main()
