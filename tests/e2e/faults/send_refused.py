#!/usr/bin/env python3
"""The link refuses the frame: Save reports it, and the next Save goes out.

A pfifo queue with room for no packets sits on the adapter's link, so the
kernel drops every frame handed to it and pcap_sendpacket reports failure
(the packet socket answers ENOBUFS); the adapter itself opens as usual. The
operator gets the one send-failure line and the menu with the values as
typed; once the queue is gone, Save sends exactly those values.
"""

import fault_setup as fault
from fault_setup import ADAPTER, SELECT, check, netns

from expected_output import (BURST_COUNT, SAVED, SEND_FAILED, STATUS_REPORT_INTERVAL,
                             cause_no_room)


def main():
    args = check.start()
    check.require_tc()

    run = fault.listed_alone()
    run.edit(BURST_COUNT, 5).menu().edit(STATUS_REPORT_INTERVAL, 300).menu()
    run.write(SEND_FAILED + check.DESCRIPTION + "\n" + cause_no_room(ADAPTER[0])).menu()
    run.saved().menu()
    expected = run.bytes()
    typed = check.Sent(run.values)

    def body():
        with fault.namespace("sendrefused") as ns:
            capture = ns.capture(ADAPTER[1])
            netns.run(*ns.exec_args("tc", "qdisc", "add", "dev", ADAPTER[0], "root",
                                    "pfifo", "limit", "0"))
            talk = fault.at_menu(ns, args.program)
            talk.answer("3\n5\n7\n300\n")
            talk.wait_for(SELECT, 3)
            before = ns.queue_drops(ADAPTER[0])
            talk.answer("9\n")
            talk.wait_for(SEND_FAILED)
            talk.wait_for(SELECT, 4)
            # The failure is the queue's doing: it threw the frame away.
            after = ns.queue_drops(ADAPTER[0])
            if after <= before:
                raise check.Failed(f"the queue dropped nothing ({before} -> {after})")
            netns.run(*ns.exec_args("tc", "qdisc", "del", "dev", ADAPTER[0], "root"))
            talk.answer("9\n")
            talk.wait_for(SAVED)
            talk.answer("10\n")
            ended = talk.finish()
            frames = capture.stop()
        transcript = fault.clean_transcript(ended)
        check.expect_transcript_around_descriptions(
            "send refused by the link", transcript, expected, ADAPTER[0])
        # Only the Save after the queue was removed reached the wire.
        check.expect_frames("frames on the adapter's wire", frames, [typed])

    check.main(body)


if __name__ == "__main__":
    main()
