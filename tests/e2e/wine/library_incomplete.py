#!/usr/bin/env python3
"""A wpcap.dll in the system directory that lacks pcap_sendpacket, under
Wine: the program loads it, finds it incomplete, and gives the missing-
library message at once instead of failing at the operator's first Save.

The stand-in notes its loads, so the message is shown to come from the
missing entry point, not from a library that was never found.
"""

import os

import wine_session as wine
from wine_session import check, netns

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")


def main():
    args = wine.start()
    planted = wine.Planted(args.planted)

    def body():
        with netns.Namespace("wpart") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            with wine.Wine(ns) as session:
                system32 = session.plant_capture_library(
                    "windows\\system32", planted.incomplete_wpcap, planted.packet)
                capture = ns.capture(ADAPTER[1])
                completed = session.run(args.program, "9\n10\n")
                frames = capture.stop()
                loads = wine.loaded_markers(system32)
                calls = os.path.exists(os.path.join(system32, "wpcap.dll.calls"))
        wine.expect_ended_cleanly("incomplete library", completed)
        wine.expect_transcript("incomplete library", completed.stdout,
                               wine.banner_and(wine.MISSING_LIBRARY))
        check.expect_equal("DLLs loaded", loads,
                           sorted([os.path.join(system32, "Packet.dll.loaded"),
                                   os.path.join(system32, "wpcap.dll.loaded")]))
        check.expect_equal("calls into the incomplete library", calls, False)
        check.expect_equal("frames sent", frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
