#!/usr/bin/env python3
"""Only other links: the run ends after the banner with the no-adapter message.

Nothing is asked, so whatever the operator has typed ahead is never read,
and nothing goes out on any link.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import BANNER, NO_ADAPTER

# Near misses of the product's name; none of them makes a link an adapter.
LINKS = (
    ("plain0", "plainpeer0", None),
    ("vardolinpelorn1", "lowerpeer1", None),
    ("Vardolin0", "halfpeer0", "Pelorn adapter"),
    ("usb0", "usbpeer0", "VARDOLINPELORN T1S"),
)


def main():
    args = check.start()

    def body():
        with netns.Namespace("none") as ns:
            for name, peer, alias in LINKS:
                ns.add_veth(name, peer, alias=alias)
            captures = [ns.capture(peer) for _, peer, _ in LINKS]
            completed = ns.run_program(args.program, "1\n9\n10\n")
            frames = [f for capture in captures for f in capture.stop()]
        check.expect_ended_cleanly("no adapter", completed)
        check.expect_transcript("no adapter", completed.stdout,
                                (BANNER + NO_ADAPTER).encode())
        check.expect_equal("frames sent", frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
