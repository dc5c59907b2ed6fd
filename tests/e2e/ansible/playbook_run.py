#!/usr/bin/env python3
"""The run: each adapter gets its frame, and the task reports changed.

ansible-playbook runs the module against the segment's three adapters with
the plan made by a template from the host's variables. Each adapter's wire
must carry exactly one frame, byte for byte the one its values make, and the
same the task returns for that node; the other link nothing. The task is ok
and changed, every node saved.
"""

import ansible_setup as ansible
from ansible_setup import check, setup

CONTENT = "{{ lookup('ansible.builtin.template', 'templates/segment.toml.j2') }}"


def main():
    args = ansible.start()

    def body():
        with ansible.ansible(args.collection) as runner, setup.segment("ansiblerun") as ns:
            wires = setup.Wires(ns)
            status, task, recap, completed = runner.playbook(ns, {"content": CONTENT},
                                                             args.program)
            frames, stray = wires.stop()
        ansible.expect_play_status("play", status, task, 0)
        check.expect_equal("task failed", task.get("failed", False), False)
        check.expect_equal("task changed", task["changed"], True)
        check.expect_equal("dry run", task["dry_run"], False)
        check.expect_equal("program's status", task["rc"], 0)
        ansible.expect_nodes("run", task["nodes"], ["saved"] * 3)
        for (name, _, _), seen, values, node in zip(setup.ADAPTERS, frames, setup.VALUES,
                                                    task["nodes"]):
            check.expect_frames(f"frames on {name}'s wire", seen, [check.Sent(values)])
            check.expect_equal(f"frame returned for {name}", node["frame"], seen[0].hex())
        check.expect_equal("frames on the other link", stray, [])
        check.expect_equal("totals", task["totals"],
                           {"nodes": 3, "saved": 3, "failed": 0, "would_get": 0, "would_fail": 0})
        check.expect_equal("recap", (recap["changed"], recap["failures"]), (1, 0))

    check.main(body)


if __name__ == "__main__":
    main()
