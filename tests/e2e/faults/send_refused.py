#!/usr/bin/env python3
"""The link refuses the frame: Save reports it, and the next Save goes out.

A pfifo queue with room for no packets sits on the adapter's link, so the
kernel drops every frame handed to it and pcap_sendpacket reports failure
(the packet socket answers ENOBUFS); the adapter itself opens as usual. The
operator gets the one send-failure line and the menu with the values as
typed; once the queue is gone, Save sends exactly those values.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import e2e_checks as check  # noqa: E402
from e2e_checks import netns  # noqa: E402
from expected_output import (BURST_COUNT, SAVED, SEND_FAILED,  # noqa: E402
                             STATUS_REPORT_INTERVAL, ExpectedRun, address_tail)

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
SELECT = "Select Setting\n"


def main():
    args = check.start()
    check.require_tc()

    run = ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu()
    run.edit(BURST_COUNT, 5).menu().edit(STATUS_REPORT_INTERVAL, 300).menu()
    run.write(SEND_FAILED + check.DESCRIPTION + "\n").menu()
    run.saved().menu()
    expected = run.bytes()
    typed = check.Sent(run.values)

    def body():
        with netns.Namespace("sendrefused") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            capture = ns.capture(ADAPTER[1])
            netns.run(*ns.exec_args("tc", "qdisc", "add", "dev", ADAPTER[0], "root",
                                    "pfifo", "limit", "0"))
            talk = check.Conversation(ns, args.program)
            talk.wait_for(SELECT)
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
            status, transcript, errors = talk.finish()
            frames = capture.stop()
        check.expect_equal("exit status", status, 0)
        check.expect_equal("standard error", errors, b"")
        check.expect_transcript_around_descriptions(
            "send refused by the link", transcript, expected, ADAPTER[0])
        # Only the Save after the queue was removed reached the wire.
        check.expect_frames("frames on the adapter's wire", frames, [typed])

    check.main(body)


if __name__ == "__main__":
    main()
