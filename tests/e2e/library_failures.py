#!/usr/bin/env python3
"""A capture library that loads but cannot list the devices.

A stand-in libpcap is laid over the real one for this run only, in a private
mount namespace. The run ends after the banner with one plain message and
status 0, although an adapter is there; the library's own error text is
never shown, and nothing is sent.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import BANNER, LIST_UNREADABLE

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")

# $0 is the stand-in, $1 the library; the program and its arguments follow.
LAY_OVER_AND_RUN = 'mount --bind "$0" "$1" && shift && exec "$@"'


def main():
    args = check.start(extra=("--library", "--stand-in"))

    def body():
        with netns.Namespace("libfail") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            capture = ns.capture(ADAPTER[1])
            wrapper = ("unshare", "--mount", "--propagation", "private",
                       "sh", "-c", LAY_OVER_AND_RUN, args.stand_in, args.library)
            completed = ns.run_program(args.program, "9\n10\n", wrapper=wrapper)
            frames = capture.stop()
        check.expect_ended_cleanly("device list unreadable", completed)
        check.expect_transcript("device list unreadable", completed.stdout,
                                (BANNER + LIST_UNREADABLE).encode())
        check.expect_equal("frames on the wire", frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
