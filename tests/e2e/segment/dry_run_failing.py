#!/usr/bin/env python3
"""--dry-run meets what the run will meet: an adapter down, one without carrier.

The three adapters of the other segment tests; the second's link is down and
the third's far end is down (no carrier). The dry run opens each adapter as a
Save would and reads its link: the first would get its values, the second
and third show "would fail:" with the failure and cause lines the run prints
for them; the exit status is 1, as the run's; no wire carries anything. Then
the run itself fails the same two nodes with the same lines.
"""

import segment_setup as setup
from segment_setup import check

from expected_output import OPEN_FAILED, SEND_FAILED, cause_down, cause_no_carrier


def main():
    args = setup.start()
    first, down, cut = setup.ADAPTERS

    def body():
        with setup.segment("segdryfail", down=(down[0],)) as ns, \
                setup.plan_file(setup.PLAN) as plan:
            ns.ip("link", "set", cut[1], "down")
            check.wait_for_operstate(ns, cut[0], "lowerlayerdown")
            # A peer that is down cannot be captured on, and gets nothing.
            wires = [ns.capture(first[1]), ns.capture(down[1]), ns.capture(setup.OTHER[1])]
            dry = ns.run_program(args.program, "", args=("--dry-run", plan))
            ran = setup.run_timed(ns, args.program, (plan,))
            frames = [capture.stop() for capture in wires]
        check.expect_equal("dry run: exit status", dry.returncode, 1)
        check.expect_equal("dry run: standard error", dry.stderr, b"")
        lines = dry.stdout.decode("utf-8").splitlines(keepends=True)
        heads = [line for line in lines if not line.startswith("  ")]
        check.expect_equal("dry run: its first node", heads[0],
                           f"{first[2]} {first[0]} would get:\n")
        down_line = (f"{down[2]} {down[0]} would fail: {OPEN_FAILED}{check.DESCRIPTION}; "
                     + cause_down(down[0]))
        cut_line = (f"{cut[2]} {cut[0]} would fail: {SEND_FAILED}{check.DESCRIPTION}; "
                    + cause_no_carrier(cut[0]))
        check.expect_transcript_around_descriptions("dry run: the node that is down",
                                                    heads[1].encode(), down_line.encode(),
                                                    down[0])
        check.expect_transcript_around_descriptions("dry run: the node without carrier",
                                                    heads[2].encode(), cut_line.encode(), cut[0])
        check.expect_equal("dry run: lines", len(lines), 3 * 11)
        check.expect_equal("run: exit status", ran.returncode, 1)
        expected = (setup.saved_line(ns, first)
                    + setup.failed_line(ns, down, OPEN_FAILED + check.DESCRIPTION + "; "
                                        + cause_down(down[0]))
                    + setup.failed_line(ns, cut, SEND_FAILED + check.DESCRIPTION + "; "
                                        + cause_no_carrier(cut[0])))
        check.expect_transcript_around_descriptions("run", ran.stdout, expected.encode(),
                                                    "VardolinPelorn")
        check.expect_frames("frames on the first wire: the run's", frames[0],
                            [check.Sent(setup.VALUES[0])])
        check.expect_equal("frames on the wire of the adapter that is down", frames[1], [])
        check.expect_equal("frames on the other link", frames[2], [])

    check.main(body)


if __name__ == "__main__":
    main()
