#!/usr/bin/env python3
"""Command-line arguments change nothing: the same keystrokes give the same
transcript and the same frame with arguments as without.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import BURST_COUNT, ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
KEYSTROKES = "3\n2\n9\n10\n"
BURST_COUNT_TWO = check.Sent(
    [1, 0, 8, 2, 128, 32, 0, 0, 0],
    check.frame("4A 34  AA 01  01 00 08 02 80 20 00  00 00  01  00  00 00 00 00 00"))

ARGUMENT_SETS = (
    ("none", ()),
    ("help", ("--help",)),
    ("menu_numbers", ("10", "9")),
    ("adapter_like", ("VardolinPelorn1", "-i", "pelornpeer1", "--quit")),
    ("empty", ("",)),
)


def main():
    args = check.start()
    run = ExpectedRun().adapter_list([address_tail(ADAPTER[2])])
    run.menu().edit(BURST_COUNT, 2).menu().saved().menu()
    expected = run.bytes()

    def body():
        cases = check.CaseTable()
        with netns.Namespace("args") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            for name, arguments in ARGUMENT_SETS:
                capture = ns.capture(ADAPTER[1])
                completed = ns.run_program(args.program, KEYSTROKES, args=arguments)
                frames = capture.stop()
                with cases.case(name):
                    check.expect_ended_cleanly(name, completed)
                    check.expect_transcript(name, completed.stdout, expected)
                    check.expect_frames(f"{name}: frames", frames, [BURST_COUNT_TWO])
        cases.finish()

    check.main(body)


if __name__ == "__main__":
    main()
