#!/usr/bin/env python3
"""The adapter is renamed while the menu waits, and another link takes its
name: Save still goes to the adapter that was listed and chosen.

The tool knows an adapter by the kernel's index of its link, not by the
name it had when listed. Here the adapter `VardolinPelorn1` becomes `other1`,
and the link `spare0`, no adapter, becomes `VardolinPelorn1`. Save must say
"Settings Saved !!!" and the frame must leave through the link that was
listed, now `other1`, and never through the one that took its name.

Kernels from 6.x on rename a link that is up; older ones refuse, and there
the link is taken down for the rename and brought up again.
"""

import fault_setup as fault
from fault_setup import ADAPTER, SELECT, check

from expected_output import BURST_COUNT, SCOPE_TRIGGER

SPARE = ("spare0", "sparepeer0", "02:00:00:5b:a2:e0")
RENAMED = "other1"


def main():
    args = check.start()

    run = fault.listed_alone()
    run.edit(BURST_COUNT, 6).menu().edit(SCOPE_TRIGGER, 4).menu()
    run.saved().menu()
    expected = run.bytes()
    typed = check.Sent(run.values)

    def body():
        with fault.namespace("renamed", ADAPTER, SPARE) as ns:
            listed = ns.link_index(ADAPTER[0])
            spare = ns.link_index(SPARE[0])
            # The peers keep their names, and their captures run throughout.
            on_listed = ns.capture(ADAPTER[1])
            on_spare = ns.capture(SPARE[1])
            talk = fault.at_menu(ns, args.program)
            talk.answer("3\n6\n8\n4\n")
            talk.wait_for(SELECT, 3)
            ns.rename(ADAPTER[0], RENAMED)
            ns.rename(SPARE[0], ADAPTER[0])
            check.expect_equal(f"index of {RENAMED}", ns.link_index(RENAMED), listed)
            check.expect_equal(f"index of the new {ADAPTER[0]}",
                               ns.link_index(ADAPTER[0]), spare)
            for link in (RENAMED, ADAPTER[0]):
                check.wait_for_operstate(ns, link, "up")
            talk.answer("9\n")
            talk.wait_for(SELECT, 4)
            talk.answer("10\n")
            ended = talk.finish()
            frames = on_listed.stop()
            stray = on_spare.stop()
        transcript = fault.clean_transcript(ended)
        check.expect_transcript("adapter renamed, its name taken", transcript, expected)
        wires = check.CaseTable()
        with wires.case("listed adapter's wire"):
            check.expect_frames(f"frames through the listed adapter, now {RENAMED}",
                                frames, [typed])
        with wires.case("wire of the link that took the name"):
            check.expect_frames(f"frames through the link that took the name {ADAPTER[0]}",
                                stray, [])
        wires.finish()

    check.main(body)


if __name__ == "__main__":
    main()
