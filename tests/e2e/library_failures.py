#!/usr/bin/env python3
"""The system lets the tool down: a capture library that loads but cannot
open anything, and a kernel whose list of links cannot be read.

stand-in libpcap: laid over the real one for this run only, in a private
mount namespace. The devices are the kernel's, so the adapter is listed as
ever; Save cannot open it and says so with its description, then that the
system gave no reason; the library's own error text is never shown, and
nothing is sent.

links unreadable: a preloaded stand-in refuses the routing netlink socket.
The run ends after the banner with one plain message and status 0, although
an adapter is there, and nothing is sent.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import (BANNER, CAUSE_OPEN_NO_REASON, LIST_UNREADABLE, OPEN_FAILED,
                             ExpectedRun, address_tail)

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")

# $0 is the stand-in, $1 the library; the program and its arguments follow.
LAY_OVER_AND_RUN = 'mount --bind "$0" "$1" && shift && exec "$@"'


def main():
    args = check.start(extra=("--library", "--stand-in", "--no-netlink"))
    opening_refused = ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu()
    # The link is there, up and with carrier, and the program may send:
    # nothing the library or the system tells explains the refusal, and the
    # cause says so.
    opening_refused.write(OPEN_FAILED + check.DESCRIPTION + "\n" + CAUSE_OPEN_NO_REASON).menu()

    # name, wrapper, the transcript's check
    def library_cannot_open(completed):
        check.expect_transcript_around_descriptions(
            "stand-in libpcap", completed.stdout, opening_refused.bytes(), ADAPTER[0])
        if b"stand-in" in completed.stdout:
            raise check.Failed("stand-in libpcap: the library's own error text was shown")

    def links_unreadable(completed):
        check.expect_transcript("links unreadable", completed.stdout,
                                (BANNER + LIST_UNREADABLE).encode())

    cases = (
        ("stand-in libpcap",
         ("unshare", "--mount", "--propagation", "private",
          "sh", "-c", LAY_OVER_AND_RUN, args.stand_in, args.library),
         library_cannot_open),
        # Preloaded into the program alone: `ip netns exec` needs the socket.
        ("links unreadable", ("env", f"LD_PRELOAD={args.no_netlink}"), links_unreadable),
    )

    def body():
        table = check.CaseTable()
        for name, wrapper, expect in cases:
            with netns.Namespace("libfail") as ns:
                ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
                capture = ns.capture(ADAPTER[1])
                completed = ns.run_program(args.program, "9\n10\n", wrapper=wrapper)
                frames = capture.stop()
            with table.case(name):
                check.expect_ended_cleanly(name, completed)
                expect(completed)
                check.expect_equal(f"{name}: frames on the wire", frames, [])
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
