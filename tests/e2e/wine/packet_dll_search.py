#!/usr/bin/env python3
"""The capture library's own import, Packet.dll, comes from the system
directory too, never from beside the program, the current folder or PATH.

The system directory holds a stand-in wpcap.dll (Wine's built-in one kept
out by WINEDLLOVERRIDES wpcap=n) and a stand-in Packet.dll; decoy copies of
Packet.dll lie in the three other places. A probe that loads the very same
system wpcap.dll by its full path, with the loader's default search, binds
the decoy beside itself: that is what the program must not do. The program
runs the whole way through the stand-in: the adapter, its address from the
interface table, and a Save whose frame the stand-in writes to a file.
"""

import os

import wine_session as wine
from wine_session import check, netns

from expected_output import ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")


def main():
    args = wine.start()
    planted = wine.Planted(args.planted)
    packet = planted.packet

    def body():
        with netns.Namespace("wpacket") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            with wine.Wine(ns) as session:
                system32 = session.plant_capture_library("windows\\system32",
                                                         planted.wpcap, packet)
                tool = session.folder("tool", args.program, packet, planted.probe)
                work = session.folder("work", packet)
                on_path = session.folder("onpath", packet)
                decoys = (tool, work, on_path)
                program = os.path.join(tool, os.path.basename(args.program))
                where = dict(cwd=work, wine_path=session.windows_path(on_path))

                probed = session.run(os.path.join(tool, "search_probe.exe"), "",
                                     args=(session.windows_path(
                                         os.path.join(system32, "wpcap.dll")),), **where)
                probe_loads = wine.loaded_markers(system32, *decoys)
                wine.remove_markers(system32, *decoys)

                capture = ns.capture(ADAPTER[1])
                completed = session.run(program, "9\n10\n", **where)
                frames = capture.stop()
                program_loads = wine.loaded_markers(system32, *decoys)
                with open(os.path.join(system32, "wpcap.dll.sent"), "rb") as sent:
                    written = sent.read()

        check.expect_equal("probe", probed.returncode, 0)
        check.expect_equal("Packet.dll bound by the default search",
                           [m for m in probe_loads if "Packet" in m],
                           [os.path.join(tool, "Packet.dll.loaded")])

        wine.expect_ended_cleanly("dialogue", completed)
        wine.expect_transcript("dialogue", completed.stdout,
                               ExpectedRun().adapter_list([address_tail(ADAPTER[2])])
                               .menu().saved().menu().bytes())
        check.expect_equal("DLLs the program loaded", program_loads,
                           sorted([os.path.join(system32, "Packet.dll.loaded"),
                                   os.path.join(system32, "wpcap.dll.loaded")]))
        check.expect_frames("frames the stand-in was given", [written], [check.DEFAULT_SENT])
        check.expect_equal("frames on the wire", frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
