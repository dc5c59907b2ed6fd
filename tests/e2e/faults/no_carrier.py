#!/usr/bin/env python3
"""No carrier on the adapter's link: Save fails and says so; with the
carrier back, the next Save sends the values kept.

The far end of the adapter's veth pair goes down while the menu waits, as
when the T1S segment is unplugged: the adapter stays up but has no carrier,
and a frame handed to it reaches no one. Save must report the send failure,
with the adapter's description and the missing carrier as its cause, and keep the values as typed. Once the far
end is up and the adapter's operational state reads "up" again, Save sends
exactly those values, once.

The far end cannot be watched while it is down (a capture there ends with
the link), and without carrier the kernel throws a frame away before even a
capture on the adapter sees it; what the operator is told is the check there.
The adapter's outgoing traffic is captured for the whole run all the same:
it must hold the one frame after the carrier came back, and no other, so a
frame held back and sent late would show.
"""

import fault_setup as fault
from fault_setup import ADAPTER, SELECT, check

from expected_output import BURST_TIMER, LOCAL_NODE_ID, SEND_FAILED, cause_no_carrier


def main():
    args = check.start()

    run = fault.listed_alone()
    run.edit(LOCAL_NODE_ID, 3).menu().edit(BURST_TIMER, 99).menu()
    run.write(SEND_FAILED + check.DESCRIPTION + "\n" + cause_no_carrier(ADAPTER[0])).menu()
    run.saved().menu()
    expected = run.bytes()
    typed = check.Sent(run.values)

    def body():
        with fault.namespace("nocarrier") as ns:
            check.wait_for_operstate(ns, ADAPTER[0], "up")
            outgoing = ns.capture(ADAPTER[0])
            talk = fault.at_menu(ns, args.program)
            talk.answer("1\n3\n4\n99\n")
            talk.wait_for(SELECT, 3)
            ns.ip("link", "set", ADAPTER[1], "down")
            check.wait_for_operstate(ns, ADAPTER[0], "lowerlayerdown")
            shown = ns.ip("-o", "link", "show", ADAPTER[0]).stdout
            if b"LOWER_UP" in shown or b",UP" not in shown:
                raise check.Failed(f"{ADAPTER[0]} should be up without carrier: {shown!r}")
            # The menu after Save comes whatever Save says: the transcript
            # below tells what it said.
            talk.answer("9\n")
            talk.wait_for(SELECT, 4)
            ns.ip("link", "set", ADAPTER[1], "up")
            check.wait_for_operstate(ns, ADAPTER[0], "up")
            far_end = ns.capture(ADAPTER[1])
            talk.answer("9\n")
            talk.wait_for(SELECT, 5)
            talk.answer("10\n")
            ended = talk.finish()
            frames = far_end.stop()
            sent = outgoing.stop()
        transcript = fault.clean_transcript(ended)
        check.expect_transcript_around_descriptions(
            "no carrier, then carrier back", transcript, expected, ADAPTER[0])
        check.expect_frames("frames at the far end once it was back", frames, [typed])
        check.expect_frames("frames leaving the adapter in the whole run", sent, [typed])

    check.main(body)


if __name__ == "__main__":
    main()
