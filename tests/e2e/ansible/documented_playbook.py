#!/usr/bin/env python3
"""The inventory, template and playbook of the operator's guide, as they
stand, and what the guide says the operator sees.

The guide's inventory has two bench hosts with two adapters each. Here both
hosts are this machine, reached with the local connection inside one
throwaway namespace that holds all four adapters, so each host's plan finds
its own two; the playbook runs as the guide shows it, without its package
tasks (the program is the build's, given to the module by the play's
defaults). Check mode sends nothing; the run sets each adapter with the
frame its host's variables make; then bench2's second adapter is unplugged
(its link deleted) and the run sets bench1 again while bench2's task fails,
with nothing sent on bench2, and the message the guide shows.
"""

import json
import os
import re

import ansible_setup as ansible
from ansible_setup import check, netns

TOP = os.path.normpath(os.path.join(ansible.HERE, "..", "..", ".."))
GUIDE = os.path.join(TOP, "docs", "operator-guide.md")
SEGMENT_TASK = "Set the segment from the host's plan"


def guide_example():
    """The guide's inventory, template, playbook, and the message it shows
    for the host whose adapter is unplugged."""
    import yaml  # with ansible-core, which start() has found

    with open(GUIDE, encoding="utf-8") as guide:
        text = guide.read()
    section = text.split("## A lab of hosts: Ansible\n", 1)[1].split("\n## ", 1)[0]
    blocks = check.fenced_blocks(section)

    def block(start):
        found = [b for _, b in blocks if b.startswith(start)]
        if len(found) != 1:
            raise check.Failed(f"the guide has {len(found)} blocks that start with {start!r}")
        return found[0]

    unplugged = block("TASK [" + SEGMENT_TASK)
    shown = re.search(r'fatal: \[bench2\.lab\.example\]: FAILED! => .*"msg": ("(?:[^"\\]|\\.)*")',
                      unplugged)
    if shown is None:
        raise check.Failed(f"no message for bench2 in the guide's block:\n{unplugged}")
    return (yaml.safe_load(block("# inventory.yml")), block("{# templates/segment.toml.j2"),
            yaml.safe_load(block("# site.yml")), json.loads(shown.group(1)))


def values_of(count, node):
    """The nine values a node of the guide's template gets: the inventory's
    count, id and burst count, the menu's defaults for the rest."""
    return [1, node["id"], count, node.get("burst_count", 0), 128, 32, 0, 0, 0]


def main():
    args = ansible.start()

    def body():
        inventory, template, playbook, unplugged_message = guide_example()
        hosts = inventory["bench"]["hosts"]
        # Each adapter: (host, link, peer, address, values).
        adapters = []
        for host, host_vars in hosts.items():
            for node in host_vars["segment_nodes"]:
                number = len(adapters) + 1
                adapters.append((host, f"VardolinPelorn{number}", f"pelornpeer{number}",
                                 node["adapter"], values_of(host_vars["segment_node_count"], node)))
        # This machine plays every host, as root already.
        inventory["bench"]["vars"] = {"ansible_connection": "local", "ansible_become": False}
        playbook[0]["module_defaults"] = {ansible.MODULE: {"executable": args.program}}

        with ansible.ansible(args.collection) as runner, netns.Namespace("ansibleguide") as ns:
            for _, link, peer, address, _ in adapters:
                ns.add_veth(link, peer, address=address)
            runner.write("inventory.yml", json.dumps(inventory))
            runner.write("templates/segment.toml.j2", template)
            runner.write("site.yml", json.dumps(playbook))

            def play(*options, plugged=adapters):
                captures = [ns.capture(peer) for _, _, peer, _, _ in plugged]
                completed = runner.run("ansible-playbook", "-i", "inventory.yml", "site.yml",
                                       "--tags", "segment", *options,
                                       wrapper=ns.exec_args(),
                                       env={"ANSIBLE_STDOUT_CALLBACK": "json"})
                frames = [capture.stop() for capture in captures]
                try:
                    report = json.loads(completed.stdout)
                except ValueError:
                    raise check.Failed(f"ansible-playbook wrote no JSON: {completed.stdout!r} "
                                       f"{completed.stderr!r}") from None
                task = next(t for t in report["plays"][0]["tasks"]
                            if t["task"]["name"] == SEGMENT_TASK)
                return completed.returncode, task["hosts"], report["stats"], frames

            checked = play("--check")
            ran = play()
            # Its link and the far end go together.
            ns.ip("link", "del", adapters[3][1])
            after = play(plugged=adapters[:3])

        status, results, stats, frames = checked
        ansible.expect_play_status("check mode", status, results, 0)
        for host in hosts:
            check.expect_equal(f"check mode: {host} changed", results[host]["changed"], True)
            check.expect_equal(f"check mode: {host} outcomes",
                               [n["outcome"] for n in results[host]["nodes"]], ["would-get"] * 2)
        for (_, link, _, _, _), seen in zip(adapters, frames):
            check.expect_equal(f"check mode: frames on {link}'s wire", seen, [])

        status, results, stats, frames = ran
        ansible.expect_play_status("run", status, results, 0)
        for host, link, _, address, values in adapters:
            check.expect_equal(f"run: {host} changed", results[host]["changed"], True)
        for (host, link, _, address, values), seen in zip(adapters, frames):
            check.expect_frames(f"run: frames on {link}'s wire", seen, [check.Sent(values)])
            node = next(n for n in results[host]["nodes"] if n["address"] == address)
            check.expect_equal(f"run: {address}'s outcome", node["outcome"], "saved")
            check.expect_equal(f"run: {address}'s frame", node["frame"], seen[0].hex())

        status, results, stats, frames = after
        ansible.expect_play_status("unplugged", status, results, 2)
        check.expect_equal("unplugged: bench1 changed",
                           results["bench1.lab.example"]["changed"], True)
        bench2 = results["bench2.lab.example"]
        check.expect_equal("unplugged: bench2 failed", bench2.get("failed"), True)
        check.expect_equal("unplugged: bench2 changed", bench2["changed"], False)
        check.expect_equal("unplugged: bench2's nodes", bench2["nodes"], [])
        check.expect_equal("unplugged: bench2's message, as the guide shows it",
                           bench2["msg"], unplugged_message)
        for (host, link, _, _, values), seen in zip(adapters[:3], frames):
            wanted = [check.Sent(values)] if host == "bench1.lab.example" else []
            check.expect_frames(f"unplugged: frames on {link}'s wire", seen, wanted)
        check.expect_equal("unplugged: recap of bench2",
                           (stats["bench2.lab.example"]["failures"],
                            stats["bench2.lab.example"]["changed"]), (1, 0))

    check.main(body)


if __name__ == "__main__":
    main()
