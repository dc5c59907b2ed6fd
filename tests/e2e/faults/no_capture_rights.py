#!/usr/bin/env python3
"""No right to capture: the adapter is listed, but Save cannot open it.

The program runs as nobody with every capability gone, from the bounding set
too, so not even a file capability could bring CAP_NET_RAW back. Listing the
devices and reading their addresses needs no rights: the adapter is listed
and chosen as usual. Each Save says the adapter could not be opened, and that the
program has no right to send raw frames because its bounding set lacks
CAP_NET_RAW (no file or group could help); the menu keeps the values as
typed, and Quit ends the run with status 0. The same
keystrokes as root then send those values, so the rights alone made the
difference.
"""

import re
import shutil
import sys

import fault_setup as fault
from fault_setup import ADAPTER, check, netns

from expected_output import CAUSE_NO_RIGHT_OUTSIDE_BOUNDING_SET, NODE_COUNT, OPEN_FAILED, TEST_MODE
AS_NOBODY = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             "--inh-caps=-all", "--bounding-set=-all")
KEYSTROKES = "2\n4\n9\n6\n2\n9\n10\n"


def expected_run(save_outcome):
    run = fault.listed_alone()
    run.edit(NODE_COUNT, 4).menu()
    first = list(run.values)
    save_outcome(run).menu()
    run.edit(TEST_MODE, 2).menu()
    save_outcome(run).menu()
    return run.bytes(), [check.Sent(first), check.Sent(run.values)]


def main():
    args = check.start()
    if shutil.which("setpriv") is None:
        print("SKIPPED: setpriv (util-linux) is not installed")
        sys.exit(netns.SKIP)

    refused, _ = expected_run(
        lambda run: run.write(OPEN_FAILED + check.DESCRIPTION + "\n" + CAUSE_NO_RIGHT_OUTSIDE_BOUNDING_SET))
    allowed, typed = expected_run(lambda run: run.saved())

    def body():
        with fault.namespace("norights") as ns:
            # What the program runs with: nobody, no capability of any kind.
            status = ns.run_program("/bin/cat", "", args=("/proc/self/status",),
                                    wrapper=AS_NOBODY).stdout.decode()
            for field in ("CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"):
                value = re.search(rf"^{field}:\s*([0-9a-f]+)$", status, re.M)
                if value is None or int(value.group(1), 16) != 0:
                    raise check.Failed(f"{field} is not empty as nobody:\n{status}")
            if not re.search(r"^Uid:\s+65534\s", status, re.M):
                raise check.Failed(f"not running as nobody:\n{status}")

            capture = ns.capture(ADAPTER[1])
            as_nobody = ns.run_program(args.program, KEYSTROKES, wrapper=AS_NOBODY)
            refused_frames = capture.stop()
            capture = ns.capture(ADAPTER[1])
            as_root = ns.run_program(args.program, KEYSTROKES)
            sent_frames = capture.stop()
        check.expect_ended_cleanly("as nobody", as_nobody)
        descriptions = check.expect_transcript_around_descriptions(
            "as nobody", as_nobody.stdout, refused, ADAPTER[0])
        check.expect_equal("the same description both times",
                           descriptions[0], descriptions[1])
        check.expect_equal("frames sent as nobody", refused_frames, [])
        check.expect_ended_cleanly("as root", as_root)
        check.expect_transcript("as root", as_root.stdout, allowed)
        check.expect_frames("frames sent as root", sent_frames, typed)

    check.main(body)


if __name__ == "__main__":
    main()
