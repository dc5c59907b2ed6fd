#!/usr/bin/env python3
"""Save on an adapter whose link is down: the capture library cannot open it.

The operator is told once per Save, with the adapter's description, and
why: the interface is down, with the command that brings it up; nothing
goes out, the values stay as they were, and the menu comes back so that the
operator can try again.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import (BURST_COUNT, OPEN_FAILED, ExpectedRun, address_tail,
                             cause_down)

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")


def main():
    args = check.start()
    run = ExpectedRun().adapter_list([address_tail(ADAPTER[2])])
    failed = OPEN_FAILED + check.DESCRIPTION + "\n" + cause_down(ADAPTER[0])
    run.menu().write(failed).menu()
    run.edit(BURST_COUNT, 2).menu()
    run.write(failed).menu()
    expected = run.bytes()

    def body():
        with netns.Namespace("savefail") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2], up=False)
            ns.ip("link", "set", ADAPTER[1], "up")
            capture = ns.capture(ADAPTER[1])
            completed = ns.run_program(args.program, "9\n3\n2\n9\n10\n")
            frames = capture.stop()
        check.expect_ended_cleanly("save on a link that is down", completed)
        descriptions = check.expect_transcript_around_descriptions(
            "save on a link that is down", completed.stdout, expected, ADAPTER[0])
        check.expect_equal("the same description both times",
                           descriptions[0], descriptions[1])
        check.expect_equal("frames sent", frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
