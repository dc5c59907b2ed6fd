#!/usr/bin/env python3
"""A plan that draws a warning: applied with the warning shown, refused
with strict.

The plan gives the three adapters a node count of 8, so node ids 3 to 7 are
held by no node of the plan. Without strict the run sets each adapter and
the program's warning is the task's warning (and in plan_warnings); with
strict, in check mode and in the run, the plan is refused, nothing is sent,
and the warning, as a refusal, is among the message's lines.
"""

import ansible_setup as ansible
from ansible_setup import check, setup

PLAN = setup.PLAN.replace("node_count = 3", "node_count = 8")
VALUES = [[values[0], values[1], 8, *values[3:]] for values in setup.VALUES]


def main():
    args = ansible.start()

    def body():
        with ansible.ansible(args.collection) as runner, setup.segment("ansiblewarn") as ns, \
                setup.plan_file(PLAN) as plan:
            strict = []
            for check_mode in (True, False):
                wires = setup.Wires(ns)
                strict.append((check_mode, runner.playbook(
                    ns, {"plan": plan, "strict": True}, args.program, check_mode=check_mode)))
                frames, stray = wires.stop()
                setup.expect_nothing_sent(f"strict, check mode {check_mode}", frames, stray)
            wires = setup.Wires(ns)
            status, task, _, _ = runner.playbook(ns, {"plan": plan}, args.program)
            frames, stray = wires.stop()

        ansible.expect_play_status("without strict", status, task, 0)
        check.expect_equal("without strict: changed", task["changed"], True)
        warnings = task["plan_warnings"]
        if len(warnings) != 1 or not warnings[0].startswith(f"{plan}: warning: "):
            raise check.Failed(f"without strict: plan_warnings {warnings!r}")
        check.expect_equal("without strict: the task's warnings", task.get("warnings"), warnings)
        for (name, _, _), seen, values in zip(setup.ADAPTERS, frames, VALUES):
            check.expect_frames(f"without strict: frames on {name}'s wire", seen,
                                [check.Sent(values)])
        check.expect_equal("without strict: frames on the other link", stray, [])

        for check_mode, (status, task, _, _) in strict:
            what = f"strict, check mode {check_mode}"
            ansible.expect_play_status(what, status, task, 2)
            check.expect_equal(f"{what}: changed", task["changed"], False)
            check.expect_equal(f"{what}: program's status", task["rc"], 2)
            lines = task["msg"].split("\n")
            # With strict the warning is a refusal: the same line without "warning: ".
            refusal = f"{plan}: " + warnings[0][len(f"{plan}: warning: "):]
            if refusal not in lines or lines[-1] != f"{plan}: " + setup.REFUSED.rstrip("\n"):
                raise check.Failed(f"{what}: message {task['msg']!r}")

    check.main(body)


if __name__ == "__main__":
    main()
