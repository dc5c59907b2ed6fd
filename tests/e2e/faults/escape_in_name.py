#!/usr/bin/env python3
"""An interface name that holds ESC, on a link that goes down and comes back.

Linux takes any byte but '/', ':' and white space in an interface name, so a
name can carry ESC; every description opens with the name. The adapter's
link is taken down while the menu waits: libpcap 1.10 refuses to open a link
that is not up ("That device is not up"), so Save reports the open failure
once, and that the interface is down (its name in that line shown the same
way, and the command that would bring it up left out: the name cannot be
typed as shown), with the name's ESC shown as \\x1b and no raw control
anywhere but in the tool's own colours, and keeps the values as typed. With
the link up again, the next Save sends exactly those values.
"""

import fault_setup as fault
from fault_setup import SELECT, check

from expected_output import NODE_COUNT, OPEN_FAILED, SAVED, TEST_MODE, cause_down

# 15 bytes, the most a name may have.
NAME = "\x1bVardolinPelorn"
NAME_SHOWN = rb"\x1bVardolinPelorn"
ADAPTER = (NAME, "escpeer0", "02:00:00:0e:5c:01")


def main():
    args = check.start()

    run = fault.listed_alone(ADAPTER)
    run.edit(NODE_COUNT, 5).menu().edit(TEST_MODE, 2).menu()
    run.write(OPEN_FAILED + check.DESCRIPTION + "\n" + cause_down(NAME_SHOWN.decode(), typed=False))
    run.menu()
    run.saved().menu()
    expected = run.bytes()
    typed = check.Sent(run.values)

    def body():
        with fault.namespace("escname", ADAPTER) as ns:
            if ns.link_index(NAME) is None:
                raise check.Failed(f"the kernel did not take the name {NAME!r}")
            # The peer stays up throughout, and its capture with it.
            capture = ns.capture(ADAPTER[1])
            talk = fault.at_menu(ns, args.program)
            talk.answer("2\n5\n6\n2\n")
            talk.wait_for(SELECT, 3)
            ns.ip("link", "set", NAME, "down")
            check.wait_for_operstate(ns, NAME, "down")
            talk.answer("9\n")
            talk.wait_for(OPEN_FAILED)
            talk.wait_for(SELECT, 4)
            ns.ip("link", "set", NAME, "up")
            check.wait_for_operstate(ns, NAME, "up")
            talk.answer("9\n")
            talk.wait_for(SAVED)
            talk.answer("10\n")
            ended = talk.finish()
            frames = capture.stop()
        transcript = fault.clean_transcript(ended)
        check.expect_no_raw_controls("name with ESC", transcript)
        descriptions = check.expect_transcript_around_descriptions(
            "name with ESC, link down", transcript, expected, NAME_SHOWN.decode())
        if not descriptions[0].startswith(NAME_SHOWN):
            raise check.Failed(f"the description {descriptions[0]!r} does not open with "
                               f"the name shown as {NAME_SHOWN!r}")
        check.expect_frames("frames on the adapter's wire", frames, [typed])

    check.main(body)


if __name__ == "__main__":
    main()
