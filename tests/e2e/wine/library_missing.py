#!/usr/bin/env python3
"""No wpcap.dll in the system directory, under Wine: the missing-library
message, even with a wpcap.dll beside the program, in the current folder
and on PATH.

Wine's own wpcap.dll is deleted from the prefix, and WINEDLLOVERRIDES
wpcap=n keeps Wine from putting its built-in one in its place. The decoys
are working capture libraries that note every process that loads them; a
probe that loads wpcap.dll by its bare name finds each of them, so the
program's never loading one is down to the program alone.
"""

import os

import wine_session as wine
from wine_session import check, netns

from expected_output import ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")


def main():
    args = wine.start()
    planted = wine.Planted(args.planted)
    decoy, packet, probe = planted.wpcap, planted.packet, planted.probe

    def body():
        with netns.Namespace("wnolib") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            with wine.Wine(ns) as session:
                tool = session.folder("tool", args.program, decoy, packet, probe)
                work = session.folder("work", decoy, packet)
                on_path = session.folder("onpath", decoy, packet)
                bare = session.folder("bare", probe)
                decoys = (tool, work, on_path)
                program = os.path.join(tool, os.path.basename(args.program))
                where = dict(cwd=work, wine_path=session.windows_path(on_path))

                # With the library in place the adapter is found, and the
                # decoy beside the program is not taken either.
                control = session.run(program, "10\n", **where)
                control_loads = wine.loaded_markers(*decoys)

                session.plant_capture_library()
                # Each decoy is what a search by bare name finds: first the
                # program's folder, then the current folder, then PATH.
                found = [session.run(os.path.join(folder, "search_probe.exe"), "",
                                     args=("wpcap.dll",), cwd=cwd,
                                     wine_path=session.windows_path(on_path))
                         for folder, cwd in ((tool, work), (bare, work), (bare, bare))]
                probe_loads = wine.loaded_markers(*decoys)
                wine.remove_markers(*decoys)

                capture = ns.capture(ADAPTER[1])
                completed = session.run(program, "9\n10\n", **where)
                frames = capture.stop()
                program_loads = wine.loaded_markers(*decoys)

        wine.expect_ended_cleanly("library in place", control)
        wine.expect_transcript("library in place", control.stdout,
                               ExpectedRun().adapter_list([address_tail(ADAPTER[2])])
                               .menu().bytes())
        check.expect_equal("decoys loaded with the library in place", control_loads, [])

        expected_found = [session.windows_path(os.path.join(folder, "wpcap.dll"))
                          for folder in decoys]
        check.expect_equal("where the probes found wpcap.dll",
                           [p.stdout.decode("latin-1").strip().lower() for p in found],
                           [path.lower() for path in expected_found])
        check.expect_equal("decoys the probes loaded",
                           [os.path.dirname(m) for m in probe_loads if "wpcap" in m],
                           sorted(decoys))

        wine.expect_ended_cleanly("library missing", completed)
        wine.expect_transcript("library missing", completed.stdout,
                               wine.banner_and(wine.MISSING_LIBRARY))
        check.expect_equal("decoys the program loaded", program_loads, [])
        check.expect_equal("frames sent", frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
