#!/usr/bin/env python3
"""Plans that must be refused: one line per problem, status 2, nothing sent.

The three adapters of the other segment tests, and two more that show one
and the same address. Each plan below is wrong in one way; the program must
name the file's line, the node (its adapter) and the key on standard error,
close with the refusal, write nothing on standard output, end with status 2,
and send nothing on any wire, over all the cases. A wrong command line is
refused the same way.
"""

import re

import segment_setup as setup
from segment_setup import check

NODE_1 = '[[node]]\nadapter = "02:00:00:05:00:ab"\nlocal_node_id = 0\n'
NODE_2 = '[[node]]\nadapter = "02:00:00:1c:2d:3e"\nlocal_node_id = 1\n'
# Two more adapters, both with this address.
TWICE = ("VardolinPelorn4", "pelornpeer4", "VardolinPelorn5", "pelornpeer5",
         "02:00:00:77:77:77")

# (label, plan, the lines before the refusal; PATH stands for the plan's
# path, and a line given as a compiled pattern must match whole)
CASES = (
    ("misspelt key", NODE_1 + NODE_2 + "burst_timr = 100\n",
     ["PATH:7: node 2 (02:00:00:1c:2d:3e): burst_timr: unknown key"]),
    ("plca_enable 2 in [segment]", "[segment]\nplca_enable = 2\n" + NODE_1,
     ["PATH:2: [segment]: plca_enable: 2 does not fit its field (0 to 1)"]),
    ("interval above 16 bits", NODE_1 + "status_report_interval = 65536\n",
     ["PATH:4: node 1 (02:00:00:05:00:ab): status_report_interval: 65536 does not fit its "
      "field (0 to 65535)"]),
    ("256 for a byte", NODE_1 + "burst_count = 256\n",
     ["PATH:4: node 1 (02:00:00:05:00:ab): burst_count: 256 does not fit its field "
      "(0 to 255)"]),
    ("text for a number", NODE_1 + 'burst_timer = "100"\n',
     ["PATH:4: node 1 (02:00:00:05:00:ab): burst_timer: not an integer (0 to 255)"]),
    ("float for a number", NODE_1 + "burst_timer = 1.5e2\n",
     ["PATH:4: node 1 (02:00:00:05:00:ab): burst_timer: not an integer (0 to 255)"]),
    ("two nodes, one adapter", NODE_1 + NODE_1.replace("= 0", "= 1"),
     ["PATH:5: node 2 (02:00:00:05:00:ab): adapter: also node 1's adapter"]),
    ("two nodes, one id", NODE_1 + NODE_2.replace("= 1", "= 0"),
     ["PATH:6: node 2 (02:00:00:1c:2d:3e): local_node_id: 0 is also node 1's"]),
    ("id not below the count", "[segment]\nnode_count = 2\n" + NODE_1
     + '[[node]]\nadapter = "02:00:00:1c:2d:3e"\nlocal_node_id = 2\n',
     ["PATH:8: node 2 (02:00:00:1c:2d:3e): local_node_id: 2 is not below node_count 2"]),
    ("node count 0", "[segment]\nnode_count = 0\n" + NODE_1,
     ["PATH:2: [segment]: node_count: 0 nodes: a segment has at least one node"]),
    ("adapter not listed",
     NODE_1 + '[[node]]\nadapter = "02:00:00:99:99:99"\nlocal_node_id = 1\n',
     ["PATH:5: node 2 (02:00:00:99:99:99): adapter: no listed adapter has this address"]),
    ("address of two listed adapters", f'[[node]]\nadapter = "{TWICE[4]}"\n',
     [f"PATH:2: node 1 (02:00:00:77:77:77): adapter: 2 listed adapters have this address: "
      f"{TWICE[0]}, {TWICE[2]}"]),
    ("malformed address", '[[node]]\nadapter = "02:00:00:05:00"\n',
     ["PATH:2: node 1 (02:00:00:05:00): adapter: not a hardware address (six bytes in hex, "
      "as 02:00:00:05:00:ab)"]),
    ("serial of a link with no USB device behind it", NODE_1 + 'serial = "OX-0001"\n',
     ["PATH:4: node 1 (02:00:00:05:00:ab): serial: the adapter with this address reports no "
      "USB serial number: VardolinPelorn1"]),
    ("no node", "[segment]\nnode_count = 3\n",
     ["PATH: no [[node]]: the plan names no adapter to set"]),
    ("not TOML", "[segment]\nnode_count = = 3\n",
     [re.compile(r"PATH:2:14: not valid TOML: .+")]),
)

USAGE = "Usage: oxapelorn-segment [--dry-run] [--json] [--strict] PLAN (--help tells more)\n"


def expect_refusal(what, completed, lines, path):
    check.expect_equal(f"{what}: exit status", completed.returncode, 2)
    check.expect_equal(f"{what}: standard output", completed.stdout, b"")
    shown = completed.stderr.decode("utf-8").split("\n")
    wanted = [line if isinstance(line, re.Pattern) else line.replace("PATH", path)
              for line in lines] + [f"{path}: {setup.REFUSED.rstrip()}", ""]
    if len(shown) != len(wanted):
        raise check.Failed(f"{what}: standard error is {completed.stderr!r}")
    for got, want in zip(shown, wanted):
        if isinstance(want, re.Pattern):
            if not re.fullmatch(want.pattern.replace("PATH", re.escape(path)), got):
                raise check.Failed(f"{what}: {got!r} does not match {want.pattern!r}")
        elif got != want:
            raise check.Failed(f"{what}: standard error line {got!r}, expected {want!r}")


def main():
    args = setup.start()

    def body():
        table = check.CaseTable()
        with setup.segment("segrefuse") as ns:
            ns.add_veth(TWICE[0], TWICE[1], address=TWICE[4])
            ns.add_veth(TWICE[2], TWICE[3], address=TWICE[4])
            wires = setup.Wires(ns)
            twice = [ns.capture(TWICE[1]), ns.capture(TWICE[3])]
            for label, text, lines in CASES:
                with table.case(label), setup.plan_file(text) as plan:
                    completed = ns.run_program(args.program, "", args=(plan,))
                    expect_refusal(label, completed, lines, plan)
            for label, arguments, message in (
                    ("unknown option", ("--dryrun", "lab.toml"),
                     "oxapelorn-segment: unknown option --dryrun\n" + USAGE),
                    ("no plan", ("--dry-run",), "oxapelorn-segment: no plan given\n" + USAGE),
                    ("two plans", ("a.toml", "b.toml"),
                     "oxapelorn-segment: one plan at a time, not also b.toml\n" + USAGE),
                    ("plan missing", ("/nonexistent/lab.toml",),
                     "/nonexistent/lab.toml: cannot be read: No such file or directory; "
                     "nothing sent\n")):
                with table.case(label):
                    completed = ns.run_program(args.program, "", args=arguments)
                    check.expect_equal(f"{label}: exit status", completed.returncode, 2)
                    check.expect_equal(f"{label}: standard output", completed.stdout, b"")
                    check.expect_equal(f"{label}: standard error", completed.stderr,
                                       message.encode())
            frames, stray = wires.stop()
            stray += [frame for capture in twice for frame in capture.stop()]
        with table.case("nothing sent by any refused plan"):
            setup.expect_nothing_sent("refused plans", frames, stray)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
