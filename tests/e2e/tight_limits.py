#!/usr/bin/env python3
"""Started under tight limits of open files and memory: every message true.

Under `ulimit -n 4` to `7` the program's own descriptors fill most of what
it may open, and under `ulimit -v 4000` it has too little address space for
libpcap and the libraries libpcap needs. Wherever the run then stops, what it
says must be so, at the start, at the listing and at Save:

- at the start, the library message says the limit is the cause, never
  that the library is missing (it is there);
- the listing either cannot be read, and says so, or lists the adapter
  that is there: never that there is none;
- a Save either puts its frame on the wire and says it was saved, or
  sends nothing and says the adapter could not be opened, with the cause
  that too many files are open (the adapter is plugged in, up, with
  carrier, and the program runs as root: the shortage is the only cause
  that is true).

Where the limit is still tight enough to stop the start, the message must be
the one for that limit: at `-n 4` (standard streams, and the link watch's
socket) and at `-v 4000`. The run ends with status 0 each time.

A sanitizer's runtime needs descriptors and address space of its own (it
maps far more than `ulimit -v` allows, and checks memory through a pipe):
under these limits it fails itself, so such a build is not run here. A
limit tighter still (`-n 3`, a very small `-v`) stops the dynamic loader
before the program runs; that is the system's failure, not the program's,
and is documented instead.
"""

import sys

import e2e_checks as check
from e2e_checks import netns
from expected_output import (CAUSE_TOO_MANY_FILES, LIST_UNREADABLE, OPEN_FAILED, ExpectedRun,
                             address_tail, library_message)

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")

# limit, the shell's ulimit arguments, the library message it may give, and
# whether the start must stop there
CASES = (
    ("-n 4", "-n 4", "too many open files", True),
    ("-n 5", "-n 5", "too many open files", False),
    ("-n 6", "-n 6", "too many open files", False),
    ("-n 7", "-n 7", "too many open files", False),
    ("-v 4000", "-v 4000", "out of memory", True),
)


def true_endings(library, reason):
    """Every transcript that tells the truth of a run with the adapter there,
    each with the number of frames it implies on the wire."""
    tail = address_tail(ADAPTER[2])
    return {
        "stopped at the start": (ExpectedRun().write(library_message(library, reason)), 0),
        "listing unreadable": (ExpectedRun().write(LIST_UNREADABLE), 0),
        "saved": (ExpectedRun().adapter_list([tail]).menu().saved().menu(), 1),
        "not opened": (ExpectedRun().adapter_list([tail]).menu()
                       .write(OPEN_FAILED + ADAPTER[0] + "\n" + CAUSE_TOO_MANY_FILES).menu(), 0),
    }


def main():
    args = check.start(extra=("--library",))
    if check.sanitized(args.program):
        print("SKIPPED: a sanitizer's runtime fails by itself under these limits")
        sys.exit(netns.SKIP)

    def body():
        table = check.CaseTable()
        with netns.Namespace("limits") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            for name, limit, reason, stops in CASES:
                capture = ns.capture(ADAPTER[1])
                completed = ns.run_program(args.program, "9\n10\n",
                                           wrapper=("sh", "-c", f'ulimit {limit} && exec "$@"',
                                                    "sh"))
                frames = capture.stop()
                with table.case(name):
                    check.expect_ended_cleanly(name, completed)
                    endings = true_endings(args.library, reason)
                    found = [ending for ending, (run, _) in endings.items()
                             if completed.stdout == run.bytes()]
                    if not found:
                        raise check.Failed(f"{name}: the run said what is not so: "
                                           f"{completed.stdout!r}")
                    ending = found[0]
                    sent = endings[ending][1]
                    if len(frames) != sent:
                        raise check.Failed(f"{name}: the run ended {ending!r}, but "
                                           f"{len(frames)} frames went out")
                    if stops and ending != "stopped at the start":
                        raise check.Failed(f"{name}: the start did not stop with the "
                                           f"message for the limit; it ended {ending!r}")
                    print(f"{name}: {ending}")
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
