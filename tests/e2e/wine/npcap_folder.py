#!/usr/bin/env python3
"""Npcap installed without its WinPcap-compatible mode: wpcap.dll and its
Packet.dll only in System32\\Npcap. The program takes the library from there,
with the Packet.dll beside it, and no other copy of either.

Wine's built-in wpcap.dll is deleted from the prefix and kept out by
WINEDLLOVERRIDES wpcap=n; stand-ins take Npcap's place. Decoy Packet.dll
copies lie in System32 itself, beside the program and in the current folder.
The stand-in writes the frame it is given to a file: it must be the settings
frame, opened and sent with the arguments the device needs.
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
        with netns.Namespace("wnpcap") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            with wine.Wine(ns) as session:
                npcap = session.plant_capture_library("windows\\system32\\Npcap",
                                                      planted.wpcap, packet)
                system32 = session.folder("windows\\system32", packet)
                tool = session.folder("tool", args.program, packet)
                work = session.folder("work", packet)
                program = os.path.join(tool, os.path.basename(args.program))

                capture = ns.capture(ADAPTER[1])
                completed = session.run(program, "9\n10\n", cwd=work)
                frames = capture.stop()
                loads = wine.loaded_markers(npcap, system32, tool, work)
                with open(os.path.join(npcap, "wpcap.dll.sent"), "rb") as sent:
                    written = sent.read()
                with open(os.path.join(npcap, "wpcap.dll.calls"), "rb") as calls:
                    called = calls.read().decode("latin-1").splitlines()

        wine.expect_ended_cleanly("dialogue", completed)
        wine.expect_transcript("dialogue", completed.stdout,
                               ExpectedRun().adapter_list([address_tail(ADAPTER[2])])
                               .menu().saved().menu().bytes())
        check.expect_equal("DLLs the program loaded", loads,
                           sorted([os.path.join(npcap, "Packet.dll.loaded"),
                                   os.path.join(npcap, "wpcap.dll.loaded")]))
        check.expect_frames("frames the stand-in was given", [written], [check.DEFAULT_SENT])
        check.expect_equal("calls", [c.split(" ", 2)[0] for c in called],
                           ["open", "send", "close"])
        opened = called[0].split(" ")
        check.expect_equal("open: snapshot length, flags, time-out, authentication",
                           opened[2:], ["30", "25", "1", "no-auth"])
        if not opened[1].startswith("rpcap://\\Device\\NPF_{"):
            raise check.Failed(f"opened {opened[1]!r}, not the listed device")
        check.expect_equal("frames on the wire", frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
