#!/usr/bin/env python3
"""The capture library cannot be loaded from its one fixed place.

A private mount namespace changes the library's file for one run only: it
takes the file away (an overlay that hides it), or lays another file over
it: an empty one, the same libpcap built for another machine, a library
without libpcap's functions, one that needs a library that is not
installed, or one the operator may not read. Each time the tool must name
the file it could not load, say why in the operator's words and what to do
(only a missing file is to be installed), and end with status 0, although
an adapter is there to be found. Nothing is sent.
"""

import os
import shutil
import tempfile

import e2e_checks as check
from e2e_checks import netns
from expected_output import ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
OTHER_MACHINE_LIBPCAP = "/usr/lib/i386-linux-gnu/libpcap.so.0.8"
NOBODY = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")

# $0 is the file laid over the library, $1 the library; the program and its
# arguments follow.
LAY_OVER_AND_RUN = 'mount --bind "$0" "$1" && shift && exec "$@"'
# $0 is an empty folder for the overlay's own, $1 the library; the library's
# folder is overlaid with one that holds a whiteout in the library's place.
HIDE_AND_RUN = (
    'mount -t tmpfs oxapelorn-hide "$0" && mkdir "$0/upper" "$0/work"'
    ' && mknod "$0/upper/${1##*/}" c 0 0'
    ' && mount -t overlay oxapelorn-hide'
    ' -o "lowerdir=${1%/*},upperdir=$0/upper,workdir=$0/work" "${1%/*}"'
    ' && shift && exec "$@"')


def private_mounts(script, first, library):
    return ("unshare", "--mount", "--propagation", "private", "sh", "-c", script, first, library)


def main():
    args = check.start(extra=("--library", "--lacking", "--refused"))
    if not args.library or not os.path.exists(args.library):
        raise SystemExit(f"FAILED: capture library {args.library!r} does not exist")

    def body():
        directory = tempfile.mkdtemp(prefix="oxapelorn-nolib-")
        try:
            run_cases(directory)
        finally:
            shutil.rmtree(directory, ignore_errors=True)

    def run_cases(directory):
        empty = os.path.join(directory, "empty")
        open(empty, "wb").close()
        unreadable = os.path.join(directory, "unreadable")
        shutil.copy(args.library, unreadable)
        os.chmod(unreadable, 0)
        hidden = os.path.join(directory, "hidden")
        os.mkdir(hidden)
        # name, the wrapper, the reason the message gives
        cases = [
            ("missing", private_mounts(HIDE_AND_RUN, hidden, args.library), "missing"),
            ("empty file", private_mounts(LAY_OVER_AND_RUN, empty, args.library),
             "not for this machine"),
            ("library without libpcap's functions",
             private_mounts(LAY_OVER_AND_RUN, args.lacking, args.library), "lacks functions"),
            ("library that needs one not installed",
             private_mounts(LAY_OVER_AND_RUN, args.refused, args.library), "refused"),
            ("file the operator may not read",
             private_mounts(LAY_OVER_AND_RUN, unreadable, args.library) + NOBODY,
             "no permission"),
        ]
        if os.path.exists(OTHER_MACHINE_LIBPCAP):
            cases.append(("libpcap for another machine",
                          private_mounts(LAY_OVER_AND_RUN, OTHER_MACHINE_LIBPCAP, args.library),
                          "not for this machine"))
        else:
            print(f"note: {OTHER_MACHINE_LIBPCAP} is not installed (libpcap0.8:i386); "
                  "that case is left out")
        table = check.CaseTable()
        with netns.Namespace("nolib") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            # The same run with the library in place finds the adapter: what
            # follows is down to the file changed alone.
            control = ns.run_program(args.program, "10\n")
            with table.case("library in place"):
                check.expect_ended_cleanly("library in place", control)
                check.expect_transcript("library in place", control.stdout,
                                        ExpectedRun().adapter_list([address_tail(ADAPTER[2])])
                                        .menu().bytes())
            for name, wrapper, reason in cases:
                capture = ns.capture(ADAPTER[1])
                completed = ns.run_program(args.program, "9\n10\n", wrapper=wrapper)
                frames = capture.stop()
                with table.case(name):
                    check.expect_ended_cleanly(name, completed)
                    check.expect_library_message(name, completed.stdout, args.library, reason)
                    check.expect_equal(f"{name}: frames sent", frames, [])
        # The library is only changed for those runs.
        with table.case("library untouched outside"):
            if os.path.getsize(args.library) == 0 or not os.access(args.library, os.R_OK):
                raise check.Failed(f"{args.library} looks changed outside the test's mount "
                                   "namespace")
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
