#!/usr/bin/env python3
"""The list and its labels are one moment's: the adapter the operator picks
is labelled with the address it was listed with.

While the program waits at "Select Adapter", the second adapter's hardware
address changes; the menu header must show the tail the list showed, not the
new one, and the Save still reaches that adapter, and no other.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import SELECT_ADAPTER, ExpectedRun, address_tail

FIRST = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
SECOND = ("VardolinPelorn2", "pelornpeer2", "02:00:00:1c:2d:3e")
SECOND_LATER = "02:00:00:ff:0:7"


def main():
    args = check.start()
    run = ExpectedRun().adapter_list([address_tail(FIRST[2]), address_tail(SECOND[2])])
    run.select_adapter_question().chosen(address_tail(SECOND[2])).menu().saved().menu()
    expected = run.bytes()

    def body():
        with netns.Namespace("listed") as ns:
            for name, peer, address in (FIRST, SECOND):
                ns.add_veth(name, peer, address=address)
            capture = ns.capture(SECOND[1])
            other = ns.capture(FIRST[1])
            talk = check.Conversation(ns, args.program)
            talk.wait_for(SELECT_ADAPTER)
            ns.ip("link", "set", SECOND[0], "address", SECOND_LATER)
            talk.answer("2\n")
            talk.wait_for("Select Setting\n")
            talk.answer("9\n10\n")
            status, transcript, errors = talk.finish()
            frames = capture.stop()
            other_frames = other.stop()
        check.expect_equal("exit status", status, 0)
        check.expect_equal("standard error", errors, b"")
        check.expect_transcript("address changed before the choice", transcript, expected)
        check.expect_frames("frames from the chosen adapter", frames, [check.DEFAULT_SENT])
        check.expect_frames("frames from the other adapter", other_frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
