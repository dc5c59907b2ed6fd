#!/usr/bin/env python3
"""A plan of three nodes whose second adapter is down: the others are set.

The second adapter's link is down, so the capture library cannot open it.
Every node is still tried: the first and third wires carry their frames,
the second nothing; the report has the second node's line with the failure
and the cause that the settings program prints after it, on one line; the
exit status is 1.
"""

import segment_setup as setup
from segment_setup import check

from expected_output import OPEN_FAILED, cause_down


def main():
    args = setup.start()
    down = setup.ADAPTERS[1]

    def body():
        with setup.segment("segdown", down=(down[0],)) as ns, \
                setup.plan_file(setup.PLAN) as plan:
            wires = setup.Wires(ns)
            completed = setup.run_timed(ns, args.program, (plan,))
            frames, stray = wires.stop()
            failed = setup.failed_line(ns, down, OPEN_FAILED + check.DESCRIPTION + "; "
                                       + cause_down(down[0]))
            expected = (setup.saved_line(ns, setup.ADAPTERS[0]) + failed
                        + setup.saved_line(ns, setup.ADAPTERS[2]))
        check.expect_equal("exit status", completed.returncode, 1)
        check.expect_equal("standard error", completed.stderr, b"")
        check.expect_transcript_around_descriptions("report", completed.stdout,
                                                    expected.encode(), down[0])
        check.expect_frames("frames on the first wire", frames[0], [check.Sent(setup.VALUES[0])])
        check.expect_equal("frames on the wire of the adapter that is down", frames[1], [])
        check.expect_frames("frames on the third wire", frames[2], [check.Sent(setup.VALUES[2])])
        check.expect_equal("frames on the other link", stray, [])

    check.main(body)


if __name__ == "__main__":
    main()
