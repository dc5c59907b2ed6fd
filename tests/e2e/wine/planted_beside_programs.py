#!/usr/bin/env python3
"""Neither program loads a DLL from its own folder, the current folder or
PATH: IPHLPAPI.DLL, wpcap.dll and Packet.dll, the DLLs they load, come from
the system directory, and copies of them planted in those folders never
run.

Wine is made to search for those three native-first (NAME=n,b), which is
how Windows searches for any DLL that is not a known DLL: the program's
folder first. A probe in the programs' folder that loads each name by its
bare name takes the decoy beside itself, which shows the decoys would be
found. Both programs then run the whole way through Wine's own capture
library: the settings program finds the adapter by its address, from the
interface table, and Saves; the segment program sets a one-node plan. No
decoy's DllMain ran in either.
"""

import os

import wine_session as wine
from wine_session import check, netns

from expected_output import ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
DECOYS = ("IPHLPAPI.DLL", "wpcap.dll", "Packet.dll")
NATIVE_FIRST = "iphlpapi,wpcap,packet=n,b"
PLAN = f"""\
[segment]
# The coordinator alone: a segment of one node, which no warning is about.
node_count = 1

[[node]]
adapter = "{ADAPTER[2]}"
local_node_id = 0
"""


def main():
    args = wine.start(("--segment-program",))
    planted = wine.Planted(args.planted)
    decoys = [os.path.join(args.planted, "decoys", name) for name in DECOYS]

    def body():
        with netns.Namespace("wplanted") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            with wine.Wine(ns) as session:
                tool = session.folder("tool", args.program, args.segment_program,
                                      planted.probe, *decoys)
                work = session.folder("work", *decoys)
                on_path = session.folder("onpath", *decoys)
                folders = (tool, work, on_path)
                with open(os.path.join(work, "lab.toml"), "w", encoding="utf-8") as plan:
                    plan.write(PLAN)
                where = dict(cwd=work, wine_path=session.windows_path(on_path),
                             dll_overrides=NATIVE_FIRST)

                probed = {}
                for name in DECOYS:
                    run = session.run(os.path.join(tool, "search_probe.exe"), "", args=(name,),
                                      **where)
                    probed[name] = (run.returncode, run.stdout.decode("utf-8", "replace").strip())
                probe_loads = wine.loaded_markers(*folders)
                wine.remove_markers(*folders)

                settings = session.run(os.path.join(tool, os.path.basename(args.program)),
                                       "9\n10\n", **where)
                settings_loads = wine.loaded_markers(*folders)
                segment = session.run(os.path.join(tool, os.path.basename(args.segment_program)),
                                      "", args=("lab.toml",), **where)
                segment_loads = wine.loaded_markers(*folders)

        table = check.CaseTable()
        with table.case("the decoys are what a search finds"):
            for name in DECOYS:
                check.expect_equal(f"probe of {name}", probed[name],
                                   (0, session.windows_path(os.path.join(tool, name))))
            check.expect_equal("decoys the probe loaded", probe_loads,
                               sorted(os.path.join(tool, name + ".loaded") for name in DECOYS))
        with table.case("settings program"):
            check.expect_equal("decoys the settings program loaded", settings_loads, [])
            wine.expect_ended_cleanly("dialogue", settings)
            wine.expect_transcript("dialogue", settings.stdout,
                                   ExpectedRun().adapter_list([address_tail(ADAPTER[2])])
                                   .menu().saved().menu().bytes())
        with table.case("segment program"):
            check.expect_equal("decoys the segment program loaded", segment_loads, [])
            check.expect_equal("segment: exit status", segment.returncode, 0)
            check.expect_equal("segment: standard error", segment.stderr, b"")
            if not segment.stdout.startswith(ADAPTER[2].encode() + b" "):
                raise check.Failed(f"segment report {segment.stdout!r} is not about {ADAPTER[2]}")
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
