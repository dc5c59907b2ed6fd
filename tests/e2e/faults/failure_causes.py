#!/usr/bin/env python3
"""Why a Save failed, as the Linux program tells the operator.

One table: each case lists the adapter, does one thing to it (or to the
program's rights) while the menu waits, and Saves. The failure line stays as
it is; the line after it names the cause, from what the system says at that
moment, with the interface's name where it helps: the adapter not plugged in
(deleted), no right to send raw frames (CAP_NET_RAW taken away, even from
root), the link down (`ip link set ... down`), no carrier (the far end
down), and the kernel's refusal of the send (a queue that takes no packet).
No frame reaches the adapter's peer in any case.
"""

import re
import shutil
import sys

import fault_setup
from fault_setup import ADAPTER, SELECT, check, netns

from expected_output import (CAUSE_NO_RIGHT, CAUSE_NOT_PLUGGED_IN, OPEN_FAILED, SEND_FAILED,
                             cause_down, cause_no_carrier, cause_no_room)

NAME, PEER, ADDRESS = ADAPTER
CAP_NET_RAW = 13
WITHOUT_NET_RAW = ("setpriv", "--inh-caps=-all", "--bounding-set=-net_raw")


def unplug(ns):
    ns.ip("link", "del", NAME)


def take_down(ns):
    ns.ip("link", "set", NAME, "down")
    check.wait_for_operstate(ns, NAME, "down")


def far_end_down(ns):
    ns.ip("link", "set", PEER, "down")
    check.wait_for_operstate(ns, NAME, "lowerlayerdown")


def queue_takes_nothing(ns):
    netns.run(*ns.exec_args("tc", "qdisc", "add", "dev", NAME, "root", "pfifo", "limit", "0"))


def nothing(ns):
    pass


# name, what is done while the menu waits, the program's wrapper, the
# failure line, the cause line.
CASES = (
    ("not_plugged_in", unplug, (), OPEN_FAILED, CAUSE_NOT_PLUGGED_IN),
    ("no_right", nothing, WITHOUT_NET_RAW, OPEN_FAILED, CAUSE_NO_RIGHT),
    ("link_down", take_down, (), OPEN_FAILED, cause_down(NAME)),
    ("no_carrier", far_end_down, (), SEND_FAILED, cause_no_carrier(NAME)),
    ("no_room", queue_takes_nothing, (), SEND_FAILED, cause_no_room(NAME)),
)


def expected(failure, cause):
    run = fault_setup.listed_alone()
    run.write(failure + check.DESCRIPTION + "\n" + cause).menu()
    return run.bytes()


def expect_without_net_raw(ns):
    """The wrapper really leaves the program without CAP_NET_RAW."""
    status = ns.run_program("/bin/cat", "", args=("/proc/self/status",),
                            wrapper=WITHOUT_NET_RAW).stdout.decode()
    effective = re.search(r"^CapEff:\s*([0-9a-f]+)$", status, re.M)
    if effective is None or int(effective.group(1), 16) & (1 << CAP_NET_RAW):
        raise check.Failed(f"CAP_NET_RAW is still effective:\n{status}")


def run_case(args, fault, wrapper, failure, cause):
    with fault_setup.namespace("cause") as ns:
        check.wait_for_operstate(ns, NAME, "up")
        if wrapper:
            expect_without_net_raw(ns)
        capture = ns.capture(PEER)
        talk = fault_setup.at_menu(ns, args.program, wrapper=wrapper)
        if fault is unplug:
            # The peer goes with the adapter, and the capture there with it.
            frames = capture.stop()
            capture = None
        fault(ns)
        talk.answer("9\n")
        talk.wait_for(SELECT, 2)
        talk.answer("10\n")
        ended = talk.finish()
        if capture is not None:
            frames = capture.stop()
    transcript = fault_setup.clean_transcript(ended)
    check.expect_transcript_around_descriptions("the failed Save", transcript,
                                                expected(failure, cause), NAME)
    check.expect_frames("frames on the adapter's peer", frames, [])


def main():
    args = check.start()
    check.require_tc()
    if shutil.which("setpriv") is None:
        print("SKIPPED: setpriv (util-linux) is not installed")
        sys.exit(netns.SKIP)

    def body():
        table = check.CaseTable()
        for name, fault, wrapper, failure, cause in CASES:
            with table.case(name):
                run_case(args, fault, wrapper, failure, cause)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
