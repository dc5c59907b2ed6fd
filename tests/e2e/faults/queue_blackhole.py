#!/usr/bin/env python3
"""A queue that swallows the frame: Save says it was not sent.

A blackhole queueing discipline on the adapter's link takes every frame and
throws it away, and says nothing to the sender: pcap_sendpacket succeeds and
the link's own tx_dropped stays as it was, only the queue counts the drop.
The operator must get the send-failure line, not "Settings Saved !!!", and
no frame may reach the peer; once the queue is gone, Save sends exactly the
values as typed.
"""

import fault_setup as fault
from fault_setup import ADAPTER, SELECT, check, netns

from expected_output import NODE_COUNT, SAVED, SEND_FAILED


def main():
    args = check.start()
    check.require_tc()

    run = fault.listed_alone()
    run.edit(NODE_COUNT, 4).menu()
    run.write(SEND_FAILED + check.DESCRIPTION + "\n").menu()
    run.saved().menu()
    expected = run.bytes()
    typed = check.Sent(run.values)

    def body():
        with fault.namespace("blackhole") as ns:
            capture = ns.capture(ADAPTER[1])
            netns.run(*ns.exec_args("tc", "qdisc", "add", "dev", ADAPTER[0], "root",
                                    "blackhole"))
            talk = fault.at_menu(ns, args.program)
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
            ended = talk.finish()
            frames = capture.stop()
        transcript = fault.clean_transcript(ended)
        check.expect_transcript_around_descriptions(
            "frame swallowed by the queue", transcript, expected, ADAPTER[0])
        # Only the Save after the queue was removed reached the wire.
        check.expect_frames("frames on the adapter's wire", frames, [typed])

    check.main(body)


if __name__ == "__main__":
    main()
