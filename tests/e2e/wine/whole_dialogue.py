#!/usr/bin/env python3
"""The whole operator dialogue of the Linux test, by the Windows program.

Wine's wpcap.dll lists the namespace's links with their Linux names as
descriptions, so the veth named after the product is the one adapter; its
label must carry the tail of the veth's own address, found through Wine's
GetIfTable. The transcript is the Linux one with every line ended by CR LF
(text-mode standard output); the frames on the wire are the same bytes.
"""

import wine_session as wine
from wine_session import check, netns

import whole_dialogue as linux


def main():
    args = wine.start()

    def body():
        with netns.Namespace("wdialog") as ns:
            ns.add_veth("plain0", "plainpeer0")
            ns.add_veth("VardolinPelorn1", "pelornpeer1", address=linux.ADAPTER_ADDRESS)
            ns.add_veth("plain1", "plainpeer1")
            with wine.Wine(ns) as session:
                print(f"Wine prefix made in {session.seconds_to_create:.1f} s")
                on_adapter = ns.capture("pelornpeer1")
                elsewhere = [ns.capture("plainpeer0"), ns.capture("plainpeer1")]
                completed = session.run(args.program, linux.KEYSTROKES)
                frames = on_adapter.stop()
                stray = [f for capture in elsewhere for f in capture.stop()]
        wine.expect_ended_cleanly("dialogue", completed)
        wine.expect_transcript("dialogue", completed.stdout, linux.expected_transcript())
        check.expect_frames("frames on the adapter's wire", frames, linux.EXPECTED_FRAMES)
        check.expect_equal("frames on the other links", stray, [])

    check.main(body)


if __name__ == "__main__":
    main()
