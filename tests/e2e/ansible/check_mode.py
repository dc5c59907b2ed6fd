#!/usr/bin/env python3
"""Check mode: the dry run sends nothing and returns the would-be frames.

ansible-playbook --check runs the module against the segment's three
adapters, with the plan made by a template from the host's variables. No
wire may carry a frame; the task is ok and changed (every node would get a
frame), and each node comes back as data: its address, interface, node id,
the nine settings and the 60-byte frame it would get, byte for byte the one
its values make.
"""

import ansible_setup as ansible
from ansible_setup import check, setup

CONTENT = "{{ lookup('ansible.builtin.template', 'templates/segment.toml.j2') }}"


def main():
    args = ansible.start()

    def body():
        with ansible.ansible(args.collection) as runner, setup.segment("ansiblecheck") as ns:
            wires = setup.Wires(ns)
            status, task, recap, completed = runner.playbook(
                ns, {"content": CONTENT}, args.program, check_mode=True)
            frames, stray = wires.stop()
        setup.expect_nothing_sent("check mode", frames, stray)
        ansible.expect_play_status("play", status, task, 0)
        check.expect_equal("task failed", task.get("failed", False), False)
        check.expect_equal("task changed", task["changed"], True)
        check.expect_equal("dry run", task["dry_run"], True)
        check.expect_equal("program's status", task["rc"], 0)
        ansible.expect_nodes("check mode", task["nodes"], ["would-get"] * 3)
        check.expect_equal("totals", task["totals"],
                           {"nodes": 3, "saved": 0, "failed": 0, "would_get": 3, "would_fail": 0})
        check.expect_equal("recap", (recap["changed"], recap["failures"]), (1, 0))

    check.main(body)


if __name__ == "__main__":
    main()
