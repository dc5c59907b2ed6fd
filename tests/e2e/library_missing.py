#!/usr/bin/env python3
"""The capture library cannot be loaded from its one fixed place.

A private mount namespace lays an empty file over the library, so only this
run sees it gone. The tool must name the file it could not load and say how
to get it on Debian and where the library lives, and end with status 0, even
though an adapter is there to be found.
"""

import os
import tempfile

import e2e_checks as check
from e2e_checks import netns
from expected_output import ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")

# $0 is the empty file, $1 the library; the program and its arguments follow.
HIDE_AND_RUN = 'mount --bind "$0" "$1" && shift && exec "$@"'


def main():
    args = check.start(extra=("--library",))
    if not args.library or not os.path.exists(args.library):
        raise SystemExit(f"FAILED: capture library {args.library!r} does not exist")

    def body():
        with tempfile.NamedTemporaryFile(prefix="oxapelorn-empty-") as empty, \
                netns.Namespace("nolib") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            # The same run with the library in place finds the adapter: what
            # follows is down to the hidden file alone.
            control = ns.run_program(args.program, "10\n")
            capture = ns.capture(ADAPTER[1])
            wrapper = ("unshare", "--mount", "--propagation", "private",
                       "sh", "-c", HIDE_AND_RUN, empty.name, args.library)
            completed = ns.run_program(args.program, "9\n10\n", wrapper=wrapper)
            frames = capture.stop()
            # The library is only hidden from that one run.
            after = os.path.getsize(args.library)
        check.expect_ended_cleanly("library in place", control)
        check.expect_transcript("library in place", control.stdout,
                                ExpectedRun().adapter_list([address_tail(ADAPTER[2])])
                                .menu().bytes())
        check.expect_ended_cleanly("library hidden", completed)
        check.expect_missing_library_message("library hidden", completed.stdout,
                                             args.library)
        check.expect_equal("frames sent", frames, [])
        if after == 0:
            raise check.Failed(f"{args.library} looks empty outside the test's mount namespace")

    check.main(body)


if __name__ == "__main__":
    main()
