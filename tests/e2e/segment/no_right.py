#!/usr/bin/env python3
"""Without the right to send: one cause line before any node, status 3.

The three adapters and the plan of the other segment tests (on standard
input), the program run as nobody (outside the package's group, from a build without the
capability). Every node would fail alike, so the run, the dry run and the
JSON report stop before the first node: standard error holds the one cause
line the settings program gives for it, the text report nothing, the JSON
report only its last line (status 3, that line among its errors); no wire
carries anything.
"""

import json

import segment_setup as setup
from segment_setup import check

NOBODY = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")


def main():
    args = setup.start()

    def body():
        table = check.CaseTable()
        with setup.segment("segnoright") as ns:
            wires = setup.Wires(ns)
            # On standard input: nobody may not read the test's own files.
            runs = {label: ns.run_program(args.program, setup.PLAN, args=arguments,
                                          wrapper=NOBODY)
                    for label, arguments in (("run", ("-",)), ("dry run", ("--dry-run", "-")),
                                             ("json", ("--json", "-")))}
            frames, stray = wires.stop()
        for label, completed in runs.items():
            with table.case(label):
                check.expect_equal(f"{label}: exit status", completed.returncode, 3)
                shown = completed.stderr.decode("utf-8")
                if (shown.count("\n") != 1
                        or not shown.startswith("Cause: no right to send raw frames")):
                    raise check.Failed(f"{label}: standard error is {completed.stderr!r}, not "
                                       "one cause line of the right to send")
                if label == "json":
                    last = json.loads(completed.stdout)
                    check.expect_equal("json: the last line", last, {
                        "totals": {"nodes": 3, "saved": 0, "failed": 0, "would_get": 0,
                                   "would_fail": 0},
                        "dry_run": False, "status": 3, "errors": [shown.rstrip("\n")],
                        "warnings": []})
                else:
                    check.expect_equal(f"{label}: standard output", completed.stdout, b"")
        with table.case("nothing sent"):
            setup.expect_nothing_sent("without the right", frames, stray)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
