#!/usr/bin/env python3
"""The adapter leaves while the menu waits, and a stranger gets its index.

An interface index names a link only while that link exists. The adapter
is deleted after the menu has been shown, and a link is given the same
index, with the same name, alias and address: one made there and then
(`ip link add NAME index N`), or one made in another namespace with that
index and moved in (`ip link set NAME netns ...`). Both are up, with
carrier, so that only the adapter's identity keeps Save from them. Each Save
must fail to open the adapter and say that a link with no USB device behind
it is not found again, and no
frame may reach the stranger's peer; the run goes on with the values as
typed.
"""

import fault_setup as fault
from fault_setup import SELECT, check, netns

from expected_output import BURST_COUNT, CAUSE_LEFT_WITHOUT_DEVICE, NODE_COUNT, OPEN_FAILED

NAME, PEER, ADDRESS = "pelorn0", "pelornpeer0", "02:00:00:05:00:ab"
ALIAS = "VardolinPelorn demo"


def made_here(ns, index, _elsewhere):
    """The stranger made in the adapter's namespace with its index; answers
    the namespace its peer is in."""
    ns.ip("link", "add", NAME, "index", str(index), "address", ADDRESS, "type", "veth",
          "peer", "name", PEER)
    return ns


def moved_in(ns, index, elsewhere):
    """The stranger made in another namespace with the adapter's index, and
    moved into the adapter's; its peer stays behind."""
    elsewhere.ip("link", "add", NAME, "index", str(index), "address", ADDRESS, "type", "veth",
                 "peer", "name", PEER)
    elsewhere.ip("link", "set", NAME, "netns", ns.name)
    return elsewhere


CASES = (
    ("index_asked_for_by_number", made_here),
    ("moved_in_from_another_namespace", moved_in),
)


def expected():
    run = fault.listed_alone((NAME, PEER, ADDRESS))
    run.edit(NODE_COUNT, 3).menu()
    run.write(OPEN_FAILED + check.DESCRIPTION + "\n" + CAUSE_LEFT_WITHOUT_DEVICE).menu()
    run.edit(BURST_COUNT, 2).menu()
    run.write(OPEN_FAILED + check.DESCRIPTION + "\n" + CAUSE_LEFT_WITHOUT_DEVICE).menu()
    return run.bytes()


def run_case(args, make_stranger):
    with netns.Namespace("taken") as ns, netns.Namespace("elsewhere") as elsewhere:
        ns.add_veth(NAME, PEER, address=ADDRESS, alias=ALIAS)
        listed = ns.link_index(NAME)
        talk = fault.at_menu(ns, args.program)
        talk.answer("2\n3\n")
        talk.wait_for(SELECT, 2)
        ns.ip("link", "del", NAME)
        if ns.link_index(NAME) is not None:
            raise check.Failed(f"{NAME} is still there after its deletion")
        peer_side = make_stranger(ns, listed, elsewhere)
        ns.ip("link", "set", NAME, "alias", ALIAS)
        ns.ip("link", "set", NAME, "up")
        peer_side.ip("link", "set", PEER, "up")
        check.expect_equal("the stranger's index", ns.link_index(NAME), listed)
        check.wait_for_operstate(ns, NAME, "up")
        capture = peer_side.capture(PEER)
        talk.answer("9\n")
        talk.wait_for(OPEN_FAILED)
        talk.wait_for(SELECT, 3)
        talk.answer("3\n2\n9\n")
        talk.wait_for(SELECT, 5)
        talk.answer("10\n")
        ended = talk.finish()
        frames = capture.stop()
    transcript = fault.clean_transcript(ended)
    descriptions = check.expect_transcript_around_descriptions(
        "a stranger holds the adapter's index", transcript, expected(), ALIAS)
    check.expect_equal("the same description both times", descriptions[0], descriptions[1])
    check.expect_frames("frames on the stranger's peer", frames, [])


def main():
    args = check.start()

    def body():
        table = check.CaseTable()
        for name, make_stranger in CASES:
            with table.case(name):
                run_case(args, make_stranger)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
