#!/usr/bin/env python3
"""The adapter disappears while the menu waits, and comes back later.

The link is deleted after the menu has been shown, as when the adapter is
unplugged: Save cannot open it and says so once, and the cause says that a
link with no USB device behind it is not found again (run the tool again),
never that it could be plugged back in; the menu comes back with the values
as typed. A link made later with the same name and address is another
link (the kernel gives it a new index), not the adapter that was listed: Save
keeps failing to open the adapter and sends nothing on the new link.
"""

import fault_setup as fault
from fault_setup import ADAPTER, SELECT, check

from expected_output import CAUSE_LEFT_WITHOUT_DEVICE, LOCAL_NODE_ID, OPEN_FAILED, SCOPE_TRIGGER


def main():
    args = check.start()

    run = fault.listed_alone()
    run.edit(LOCAL_NODE_ID, 7).menu().edit(SCOPE_TRIGGER, 3).menu()
    run.write(OPEN_FAILED + check.DESCRIPTION + "\n" + CAUSE_LEFT_WITHOUT_DEVICE).menu()
    run.write(OPEN_FAILED + check.DESCRIPTION + "\n" + CAUSE_LEFT_WITHOUT_DEVICE).menu()
    expected = run.bytes()

    def body():
        with fault.namespace("unplugged") as ns:
            listed = ns.link_index(ADAPTER[0])
            before = ns.capture(ADAPTER[1])
            talk = fault.at_menu(ns, args.program)
            talk.answer("1\n7\n8\n3\n")
            talk.wait_for(SELECT, 3)
            # Deleting the adapter takes its peer with it, and the capture there.
            frames_before = before.stop()
            ns.ip("link", "del", ADAPTER[0])
            shown = ns.ip("link", "show", ADAPTER[0], check=False)
            if shown.returncode == 0:
                raise check.Failed(f"{ADAPTER[0]} is still there: {shown.stdout!r}")
            talk.answer("9\n")
            talk.wait_for(OPEN_FAILED)
            talk.wait_for(SELECT, 4)
            # Another link: same name, same address, a new index; up and
            # running, so that only its identity keeps Save from it.
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            again = ns.link_index(ADAPTER[0])
            if again == listed:
                raise check.Failed(f"the new {ADAPTER[0]} has the old index {listed}")
            check.wait_for_operstate(ns, ADAPTER[0], "up")
            capture = ns.capture(ADAPTER[1])
            talk.answer("9\n")
            talk.wait_for(SELECT, 5)
            talk.answer("10\n")
            ended = talk.finish()
            frames = capture.stop()
        transcript = fault.clean_transcript(ended)
        descriptions = check.expect_transcript_around_descriptions(
            "adapter deleted while the menu waits", transcript, expected, ADAPTER[0])
        check.expect_equal("the same description both times",
                           descriptions[0], descriptions[1])
        check.expect_equal("frames before the adapter went", frames_before, [])
        check.expect_frames("frames on the new link of the same name", frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
