#!/usr/bin/env python3
"""Nothing could be tried: the task fails with the program's one cause line.

ansible-playbook runs as a user who is neither root nor in the group
oxapelorn, and the build's program file has no capability, so the program
has no right to send raw frames: it stops before the first node with status
3. The task fails, unchanged, with no node's result; its message is the
program's lines, the cause among them; no wire carries a frame.
"""

import os

import ansible_setup as ansible
from ansible_setup import check, setup

NOBODY = 65534


def main():
    args = ansible.start()

    def body():
        with ansible.ansible(args.collection) as runner, setup.segment("ansiblenoright") as ns, \
                setup.plan_file(setup.PLAN) as plan:
            # Ansible's folder and the plan become the other user's.
            for folder in (runner.folder, os.path.dirname(plan)):
                for root, folders, files in os.walk(folder):
                    for name in [root, *(os.path.join(root, n) for n in folders + files)]:
                        os.chown(name, NOBODY, NOBODY)
            wires = setup.Wires(ns)
            status, task, _, _ = runner.playbook(
                ns, {"plan": plan}, args.program,
                wrapper=("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"),
                env={"HOME": runner.folder})
            frames, stray = wires.stop()
        setup.expect_nothing_sent("no right to send", frames, stray)
        ansible.expect_play_status("no right to send", status, task, 2)
        check.expect_equal("changed", task["changed"], False)
        check.expect_equal("program's status", task["rc"], 3)
        check.expect_equal("nodes", task["nodes"], [])
        lines = task["msg"].split("\n")
        check.expect_equal("message", lines, task["errors"])
        if not any(line.startswith("Cause: no right to send raw frames") for line in lines):
            raise check.Failed(f"no cause line in the message {task['msg']!r}")

    check.main(body)


if __name__ == "__main__":
    main()
