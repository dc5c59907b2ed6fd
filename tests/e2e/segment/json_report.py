#!/usr/bin/env python3
"""--json, with the plan from standard input: one object a node, then the totals.

The three adapters and the plan of the other segment tests, the plan given
as "-" on standard input. Every line of standard output must be one JSON
object that Python's json reads: one for each node in the plan's order, with
its address, interface, serial, node id, the nine values under the plan's
keys, the frame its values make byte for byte, "saved" and its time (RFC
3339, UTC, within the run); then the totals. A dry run with the second
adapter down gives "would-get" and "would-fail" with the failure and cause
lines, and status 1; a refused plan gives the last line alone, its
refusal among the errors, status 2.
"""

import json

import segment_setup as setup
from segment_setup import check, settings_frame

from expected_output import OPEN_FAILED, cause_down


def node_lines(what, stdout, count):
    lines = stdout.decode("utf-8").splitlines()
    check.expect_equal(f"{what}: lines", len(lines), count + 1)
    try:
        return [json.loads(line) for line in lines]
    except json.JSONDecodeError as error:
        raise check.Failed(f"{what}: not JSON, one object a line: {error}: {stdout!r}")


def main():
    args = setup.start()

    def body():
        table = check.CaseTable()
        down = setup.ADAPTERS[1]
        with setup.segment("segjson") as ns:
            wires = setup.Wires(ns)
            started = setup.now()
            ran = ns.run_program(args.program, setup.PLAN, args=("--json", "-"))
            ended = setup.now()
            frames, _ = wires.stop()
            ns.ip("link", "set", down[0], "down")
            dry = ns.run_program(args.program, setup.PLAN, args=("--json", "--dry-run", "-"))
            refused = ns.run_program(args.program, "[segment]\nnode_cont = 3\n",
                                     args=("--json", "-"))
        with table.case("the run"):
            check.expect_equal("run: exit status", ran.returncode, 0)
            check.expect_equal("run: standard error", ran.stderr, b"")
            objects = node_lines("run", ran.stdout, 3)
            for (name, _, address), values, shown in zip(setup.ADAPTERS, setup.VALUES, objects):
                time = shown.pop("time")
                setup.untimed("run", time.encode(), started, ended)
                check.expect_equal(f"run: {name}'s line", shown, {
                    "address": address, "interface": name, "serial": None,
                    "node_id": values[1], "settings": dict(zip(setup.KEYS, values)),
                    "frame": settings_frame.build_frame(values).hex(), "outcome": "saved",
                    "failure": None, "cause": None})
            check.expect_equal("run: the last line", objects[3], {
                "totals": {"nodes": 3, "saved": 3, "failed": 0, "would_get": 0,
                           "would_fail": 0},
                "dry_run": False, "status": 0, "errors": [], "warnings": []})
            for (name, _, _), seen, values in zip(setup.ADAPTERS, frames, setup.VALUES):
                check.expect_frames(f"frames on {name}'s wire", seen, [check.Sent(values)])
        with table.case("a dry run with an adapter down"):
            check.expect_equal("dry run: exit status", dry.returncode, 1)
            objects = node_lines("dry run", dry.stdout, 3)
            check.expect_equal("dry run: outcomes", [shown["outcome"] for shown in objects[:3]],
                               ["would-get", "would-fail", "would-get"])
            failed = objects[1]
            if not failed["failure"].startswith(OPEN_FAILED) or down[0] not in failed["failure"]:
                raise check.Failed(f"dry run: failure {failed['failure']!r}")
            check.expect_equal("dry run: cause", failed["cause"] + "\n", cause_down(down[0]))
            check.expect_equal("dry run: totals", objects[3]["totals"], {
                "nodes": 3, "saved": 0, "failed": 0, "would_get": 2, "would_fail": 1})
            check.expect_equal("dry run: status", objects[3]["status"], 1)
        with table.case("a refused plan"):
            check.expect_equal("refused: exit status", refused.returncode, 2)
            objects = node_lines("refused", refused.stdout, 0)
            errors = refused.stderr.decode("utf-8").splitlines()
            check.expect_equal("refused: the last line", objects[0], {
                "totals": {"nodes": 0, "saved": 0, "failed": 0, "would_get": 0,
                           "would_fail": 0},
                "dry_run": False, "status": 2, "errors": errors, "warnings": []})
            check.expect_equal("refused: standard error", errors, [
                "<stdin>:2: [segment]: node_cont: unknown key",
                "<stdin>: no [[node]]: the plan names no adapter to set",
                "<stdin>: plan refused, nothing sent"])
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
