#!/usr/bin/env python3
"""A report that cannot be written: the run stops, says so, and ends with status 1.

The three adapters and the plan of the other segment tests, standard output
on /dev/full. The first node's frame goes out; its report line cannot be
written, so the run stops there: standard error says how far it went, the
status is 1 although the node saved, and no other wire carries anything.
The same with --json.
"""

import subprocess

import segment_setup as setup
from segment_setup import check

STOPPED = ("oxapelorn-segment: the report could not be written to standard output; stopped after "
           "1 of 3 nodes: 1 saved, 0 failed, nothing more sent\n")


def main():
    args = setup.start()

    def body():
        table = check.CaseTable()
        for label, options in (("text", ()), ("json", ("--json",))):
            with table.case(label), setup.segment("segfull") as ns, \
                    setup.plan_file(setup.PLAN) as plan, open("/dev/full", "wb") as full:
                wires = setup.Wires(ns)
                completed = subprocess.run(ns.exec_args(args.program, *options, plan),
                                           stdin=subprocess.DEVNULL, stdout=full,
                                           stderr=subprocess.PIPE, timeout=60)
                frames, stray = wires.stop()
                check.expect_equal(f"{label}: exit status", completed.returncode, 1)
                check.expect_equal(f"{label}: standard error", completed.stderr,
                                   STOPPED.encode())
                check.expect_frames(f"{label}: frames on the first wire", frames[0],
                                    [check.Sent(setup.VALUES[0])])
                check.expect_equal(f"{label}: frames on the other wires", frames[1:] + [stray],
                                   [[], [], []])
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
