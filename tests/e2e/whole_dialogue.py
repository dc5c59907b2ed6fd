#!/usr/bin/env python3
"""One adapter among other links: the whole operator dialogue and its frames.

The adapter is the only link whose name carries the product's name, so it is
listed alone, numbered 1, and chosen without a question. The operator edits
settings in every way the reader takes numbers, saves twice with changes in
between, and quits; the transcript and the frames on the wire must be exactly
what the operator and the device expect.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import (BURST_COUNT, BURST_TIMER, ExpectedRun, LOCAL_NODE_ID,
                             NODE_COUNT, PLCA_ENABLE, SCOPE_TRIGGER,
                             STATUS_REPORT_INTERVAL, TEST_MODE,
                             TRANSMIT_OPPORTUNITY_TIMER, address_tail)

ADAPTER_ADDRESS = "02:00:00:05:00:ab"

KEYSTROKES = (
    "9\n"            # defaults go out first
    "3 2\n"          # two numbers on one line: pick Burst Count, then its value
    "+3\n7\n"        # a plus sign picks the same row
    "03\n4\n"        # and so do leading zeros
    "1\n-1\n"        # stored and shown as typed, sent as FF
    "2\n256\n"       # shown as 256, sent as its low byte 00
    "7\n300\n"       # 300 = 0x012C, sent low byte first
    "4\n200\n"       # Burst Timer's prompt is an empty line
    "0\n0\n"
    "5\n+17\n"
    "6\n3\n"
    "8\n5\n"
    "9\n"
    "7\n65536\n"     # only 16 bits of the interval reach the device
    "9\n"
    "9\n"            # nothing changed: the same frame again
    "10\n"
)


def expected_transcript():
    run = ExpectedRun().adapter_list([address_tail(ADAPTER_ADDRESS)])
    run.menu().saved().menu()
    run.edit(BURST_COUNT, 2).menu()
    run.edit(BURST_COUNT, 7).menu()
    run.edit(BURST_COUNT, 4).menu()
    run.edit(LOCAL_NODE_ID, -1).menu()
    run.edit(NODE_COUNT, 256).menu()
    run.edit(STATUS_REPORT_INTERVAL, 300).menu()
    run.edit(BURST_TIMER, 200).menu()
    run.edit(PLCA_ENABLE, 0).menu()
    run.edit(TRANSMIT_OPPORTUNITY_TIMER, 17).menu()
    run.edit(TEST_MODE, 3).menu()
    run.edit(SCOPE_TRIGGER, 5).menu()
    run.saved().menu()
    run.edit(STATUS_REPORT_INTERVAL, 65536).menu()
    run.saved().menu()
    run.saved().menu()
    return run.bytes()


CHANGED = check.Sent(
    [0, -1, 256, 4, 200, 17, 3, 300, 5],
    check.frame("01 16  AA 01  00 FF 00 04 C8 11 03  2C 01  01  05  00 00 00 00 00"))
INTERVAL_WRAPPED = check.Sent(
    [0, -1, 256, 4, 200, 17, 3, 65536, 5],
    check.frame("02 42  AA 01  00 FF 00 04 C8 11 03  00 00  01  05  00 00 00 00 00"))

EXPECTED_FRAMES = [check.DEFAULT_SENT, CHANGED, INTERVAL_WRAPPED, INTERVAL_WRAPPED]


def main():
    args = check.start()

    def body():
        with netns.Namespace("dialogue") as ns:
            ns.add_veth("plain0", "plainpeer0")
            ns.add_veth("VardolinPelorn1", "pelornpeer1", address=ADAPTER_ADDRESS)
            ns.add_veth("plain1", "plainpeer1")
            on_adapter = ns.capture("pelornpeer1")
            elsewhere = [ns.capture("plainpeer0"), ns.capture("plainpeer1")]
            completed = ns.run_program(args.program, KEYSTROKES)
            frames = on_adapter.stop()
            stray = [f for capture in elsewhere for f in capture.stop()]
        check.expect_ended_cleanly("dialogue", completed)
        check.expect_transcript("dialogue", completed.stdout, expected_transcript())
        check.expect_frames("frames on the adapter's wire", frames, EXPECTED_FRAMES)
        check.expect_equal("frames on the other links", stray, [])

    check.main(body)


if __name__ == "__main__":
    main()
