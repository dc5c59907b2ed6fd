#!/usr/bin/env python3
"""The Windows segment program under Wine: a plan of two nodes, each set.

Wine's wpcap.dll lists the namespace's links with their Linux names as
descriptions, so the two veths named after the product are the adapters,
and Wine's GetIfTable gives their addresses, which the plan names them by.
Each adapter's wire must carry exactly its node's frame, the link that is
none nothing; the report has one line per node, in the plan's order, with
the address, the capture device's name (Npcap's form, rpcap:// and the
device path, its backslashes shown escaped as all outside text is), the
node id, the time and
"saved", each ended by CR LF (text-mode standard output); the exit status
is 0.
"""

import os
import re

import wine_session as wine
from wine_session import check, netns

ADAPTERS = (
    ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab"),
    ("VardolinPelorn2", "pelornpeer2", "02:00:00:1c:2d:3e"),
)
PLAN = """\
[segment]
node_count = 2
transmit_opportunity_timer = 40

[[node]]
adapter = "02:00:00:05:00:ab"
local_node_id = 0

[[node]]
adapter = "02:00:00:1c:2d:3e"
local_node_id = 1
scope_trigger = 3
"""
VALUES = ([1, 0, 2, 0, 128, 40, 0, 0, 0], [1, 1, 2, 0, 128, 40, 0, 0, 3])


def main():
    args = wine.start()

    def body():
        with netns.Namespace("wsegment") as ns:
            ns.add_veth("plain0", "plainpeer0")
            for name, peer, address in ADAPTERS:
                ns.add_veth(name, peer, address=address)
            with wine.Wine(ns) as session:
                folder = session.folder("plans")
                with open(os.path.join(folder, "lab.toml"), "w", encoding="utf-8") as plan:
                    plan.write(PLAN)
                wires = [ns.capture(peer) for _, peer, _ in ADAPTERS]
                other = ns.capture("plainpeer0")
                completed = session.run(args.program, "",
                                        args=(session.windows_path(plan.name),))
                frames = [capture.stop() for capture in wires]
                stray = other.stop()

        table = check.CaseTable()
        with table.case("exit"):
            check.expect_equal("exit status", completed.returncode, 0)
            check.expect_equal("standard error", completed.stderr, b"")
        with table.case("report"):
            lines = completed.stdout.split(b"\r\n")
            check.expect_equal("lines of the report", len(lines), len(ADAPTERS) + 1)
            check.expect_equal("after the last line", lines[-1], b"")
            for (_, _, address), line in zip(ADAPTERS, lines):
                print(f"report line {line!r}")
                if not re.fullmatch(re.escape(address.encode())
                                    + rb" rpcap://\S+ id \d+ \d{4}-\d\d-\d\dT[\d:.]+Z saved", line):
                    raise check.Failed(f"report line {line!r} is not "
                                       f"{address} rpcap://DEVICE id ID TIME saved")
        for (name, _, _), seen, values in zip(ADAPTERS, frames, VALUES):
            with table.case(f"frame on {name}'s wire"):
                check.expect_frames(f"frames on {name}'s wire", seen, [check.Sent(values)])
        with table.case("nothing on the other link"):
            check.expect_equal("frames on the other link", stray, [])
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
