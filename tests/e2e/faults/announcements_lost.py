#!/usr/bin/env python3
"""Link announcements lost while the menu waits: the listed link may be gone.

The program hears of every link that leaves through the kernel's link
announcements, queued for it until a Save reads them. When so many arrive
that the queue overflows (here: thousands of alias changes on another link,
each announced), the kernel drops some and says so; what was dropped could
have been the adapter's departure. Save then looks afresh at the link that
holds the adapter's index: the untouched adapter (a veth: no USB device,
no permanent address; its index, kind and hardware address as listed) is
still the one listed, and Saves, after a few changes as after thousands.
Where a stranger took its index meanwhile (failure_causes.py), the loss is
the cause.
"""

import tempfile

import fault_setup as fault
from fault_setup import ADAPTER, SELECT, check

from expected_output import CAUSE_ANNOUNCEMENTS_LOST, OPEN_FAILED

SPARE = ("spare0", "sparepeer0")

# Each change of an up link's alias is one announcement of about a kilobyte;
# the program's queue holds at most a few megabytes of them.
CASES = (
    ("few_changes", 20, True),
    ("queue_overflowed", 8000, True),
)


def expected(saved):
    run = fault.listed_alone()
    if saved:
        run.saved()
    else:
        run.write(OPEN_FAILED + check.DESCRIPTION + "\n" + CAUSE_ANNOUNCEMENTS_LOST)
    return run.menu().bytes()


def run_case(args, changes, saved):
    with fault.namespace("lost", ADAPTER, SPARE) as ns, \
            tempfile.NamedTemporaryFile("w") as batch:
        batch.write("".join(f"link set {SPARE[0]} alias churn{n}\n" for n in range(changes)))
        batch.flush()
        check.wait_for_operstate(ns, ADAPTER[0], "up")
        capture = ns.capture(ADAPTER[1])
        talk = fault.at_menu(ns, args.program, timeout=60)
        ns.ip("-batch", batch.name)
        talk.answer("9\n")
        talk.wait_for(SELECT, 2)
        talk.answer("10\n")
        ended = talk.finish()
        frames = capture.stop()
    transcript = fault.clean_transcript(ended)
    check.expect_transcript_around_descriptions(f"after {changes} changes", transcript,
                                                expected(saved), ADAPTER[0])
    check.expect_frames("frames on the adapter's peer", frames,
                        [check.DEFAULT_SENT] if saved else [])


def main():
    args = check.start()

    def body():
        table = check.CaseTable()
        for name, changes, saved in CASES:
            with table.case(name):
                run_case(args, changes, saved)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
