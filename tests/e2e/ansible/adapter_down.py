#!/usr/bin/env python3
"""One adapter down: check mode predicts it, the run fails the task with
its cause, and the other adapters are set.

The second adapter's link is down. In check mode nothing is sent, and the
task fails with that node's would-fail line. Then the run: the first and
third wires carry their frames, the second nothing; the task fails, its
message is the node's failure and cause as the program's report writes
them, it is changed (two nodes saved), and every node's result comes back.
The plan is a file on the host, named by the module's plan option.
"""

import ansible_setup as ansible
from ansible_setup import check, setup

from expected_output import OPEN_FAILED, cause_down


def main():
    args = ansible.start()
    down = setup.ADAPTERS[1]

    def failed_line(verb, description):
        return (f"{down[2]} {down[0]} {verb}: {OPEN_FAILED}{description}; "
                + cause_down(down[0]).rstrip("\n"))

    def body():
        with ansible.ansible(args.collection) as runner, \
                setup.segment("ansibledown", down=(down[0],)) as ns, \
                setup.plan_file(setup.PLAN) as plan:
            wires = setup.Wires(ns)
            checked = runner.playbook(ns, {"plan": plan}, args.program, check_mode=True)
            frames, stray = wires.stop()
            setup.expect_nothing_sent("check mode", frames, stray)

            wires = setup.Wires(ns)
            ran = runner.playbook(ns, {"plan": plan}, args.program)
            frames, stray = wires.stop()

        status, task, recap, _ = checked
        ansible.expect_play_status("check mode", status, task, 2)
        check.expect_equal("check mode: task failed", task.get("failed"), True)
        check.expect_equal("check mode: outcomes", [n["outcome"] for n in task["nodes"]],
                           ["would-get", "would-fail", "would-get"])
        description = task["nodes"][1]["failure"][len(OPEN_FAILED):]
        check.expect_equal("check mode: message", task["msg"],
                           failed_line("would fail", description))

        status, task, recap, _ = ran
        ansible.expect_play_status("run", status, task, 2)
        check.expect_equal("run: task failed", task.get("failed"), True)
        check.expect_equal("run: task changed", task["changed"], True)
        check.expect_equal("run: program's status", task["rc"], 1)
        ansible.expect_nodes("run", task["nodes"], ["saved", "failed", "saved"])
        node = task["nodes"][1]
        if down[0] not in node["failure"] or not node["failure"].startswith(OPEN_FAILED):
            raise check.Failed(f"run: failure {node['failure']!r}")
        check.expect_equal("run: cause", node["cause"], cause_down(down[0]).rstrip("\n"))
        check.expect_equal("run: message", task["msg"],
                           failed_line("failed", node["failure"][len(OPEN_FAILED):]))
        check.expect_frames("frames on the first wire", frames[0], [check.Sent(setup.VALUES[0])])
        check.expect_equal("frames on the wire of the adapter that is down", frames[1], [])
        check.expect_frames("frames on the third wire", frames[2], [check.Sent(setup.VALUES[2])])
        check.expect_equal("frames on the other link", stray, [])
        check.expect_equal("recap", (recap["changed"], recap["failures"]), (0, 1))

    check.main(body)


if __name__ == "__main__":
    main()
