#!/usr/bin/env python3
"""A plan of three nodes: each adapter gets its own frame, and one report line.

Three adapters and a link that is none, in one namespace. The plan gives the
count and a timer in [segment] and each node its id (one its own burst
count, one its own report interval). Each adapter's wire must carry exactly
one frame, byte for byte the one its values make; the other link nothing;
standard output one line per node, in the plan's order, naming the adapter
by its address and its capture device, and "saved"; standard error nothing;
the exit status 0.
"""

import segment_setup as setup
from segment_setup import check


def main():
    args = setup.start()

    def body():
        with setup.segment("segment") as ns, setup.plan_file(setup.PLAN) as plan:
            wires = setup.Wires(ns)
            completed = setup.run_timed(ns, args.program, (plan,))
            frames, stray = wires.stop()
            expected = "".join(setup.saved_line(ns, adapter) for adapter in setup.ADAPTERS)
        check.expect_equal("exit status", completed.returncode, 0)
        check.expect_equal("standard error", completed.stderr, b"")
        check.expect_transcript("report", completed.stdout, expected.encode())
        for (name, _, _), seen, values in zip(setup.ADAPTERS, frames, setup.VALUES):
            check.expect_frames(f"frames on {name}'s wire", seen, [check.Sent(values)])
        check.expect_equal("frames on the other link", stray, [])

    check.main(body)


if __name__ == "__main__":
    main()
