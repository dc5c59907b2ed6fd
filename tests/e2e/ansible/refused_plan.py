#!/usr/bin/env python3
"""A refused plan fails the task before anything is sent.

The plan misspells a key. In check mode and in the run alike, no wire may
carry a frame; the task fails, unchanged, with no node's result, and its
message is the program's refusal: the line that names the file's line, the
node and the key, then the refusal.
"""

import ansible_setup as ansible
from ansible_setup import check, setup

PLAN = setup.PLAN.replace("burst_timer = 100", "burst_timr = 100")


def main():
    args = ansible.start()

    def body():
        results = []
        with ansible.ansible(args.collection) as runner, setup.segment("ansiblerefused") as ns, \
                setup.plan_file(PLAN) as plan:
            for check_mode in (True, False):
                wires = setup.Wires(ns)
                results.append((check_mode, plan,
                                runner.playbook(ns, {"plan": plan}, args.program,
                                                check_mode=check_mode)))
                frames, stray = wires.stop()
                setup.expect_nothing_sent(f"check mode {check_mode}", frames, stray)
        for check_mode, plan, (status, task, recap, _) in results:
            what = "check mode" if check_mode else "run"
            ansible.expect_play_status(f"{what}", status, task, 2)
            check.expect_equal(f"{what}: task failed", task.get("failed"), True)
            check.expect_equal(f"{what}: task changed", task["changed"], False)
            check.expect_equal(f"{what}: program's status", task["rc"], 2)
            check.expect_equal(f"{what}: nodes", task["nodes"], [])
            lines = task["msg"].split("\n")
            check.expect_equal(f"{what}: message", lines, task["errors"])
            if not (len(lines) >= 2 and lines[0].startswith(f"{plan}:")
                    and "burst_timr: unknown key" in lines[0]
                    and lines[-1] == f"{plan}: " + setup.REFUSED.rstrip("\n")):
                raise check.Failed(f"{what}: message {task['msg']!r}")

    check.main(body)


if __name__ == "__main__":
    main()
