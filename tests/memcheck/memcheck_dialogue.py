#!/usr/bin/env python3
"""The whole dialogue under valgrind's memcheck, with a real Save.

Two adapters and a choice between them, edits, a bad answer and a Save that
goes out on the wire, then Quit. memcheck must find no invalid access, no use
of unset memory, and nothing definitely or indirectly lost: what the tool
keeps for the whole run (the capture library, the device list and its texts)
has to stay reachable until the end.
"""

import os
import re
import shutil
import sys
import tempfile

E2E = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e")
sys.path.insert(0, E2E)

import e2e_checks as check  # noqa: E402
from e2e_checks import netns  # noqa: E402
from expected_output import (BURST_COUNT, STATUS_REPORT_INTERVAL,  # noqa: E402
                             ExpectedRun, address_tail)

FIRST = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
SECOND = ("VardolinPelorn2", "pelornpeer2", "02:00:00:1c:2d:3e")
KEYSTROKES = "2\n3\n6\nnot-a-number\n7\n300\n9\n10\n"


def main():
    args = check.start()
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        print("SKIPPED: valgrind is not installed")
        sys.exit(netns.SKIP)

    run = ExpectedRun().adapter_list([address_tail(FIRST[2]), address_tail(SECOND[2])])
    run.select_adapter_question().chosen(address_tail(SECOND[2])).menu()
    run.edit(BURST_COUNT, 6).menu()
    run.menu()  # the bad answer: dropped, and the menu asks again
    run.edit(STATUS_REPORT_INTERVAL, 300).menu()
    run.saved().menu()
    expected = run.bytes()

    def body():
        log_dir = tempfile.mkdtemp(prefix="oxapelorn-memcheck-")
        log = os.path.join(log_dir, "memcheck.log")
        try:
            with netns.Namespace("memcheck") as ns:
                ns.add_veth("plain0", "plainpeer0")
                for name, peer, address in (FIRST, SECOND):
                    ns.add_veth(name, peer, address=address)
                capture = ns.capture(SECOND[1])
                completed = ns.run_program(
                    args.program, KEYSTROKES, timeout=300,
                    wrapper=(valgrind, "--tool=memcheck", "--error-exitcode=1",
                             "--leak-check=full", "--show-leak-kinds=definite,indirect",
                             "--errors-for-leak-kinds=definite,indirect",
                             "--track-origins=yes", f"--log-file={log}"))
                frames = capture.stop()
            with open(log, encoding="utf-8", errors="replace") as f:
                report = f.read()
        finally:
            shutil.rmtree(log_dir, ignore_errors=True)
        if "Memcheck" not in report:
            raise check.Failed(f"valgrind did not run memcheck:\n{report}")
        summary = re.search(r"ERROR SUMMARY: (\d+) errors", report)
        if completed.returncode != 0 or summary is None or summary.group(1) != "0":
            raise check.Failed(f"memcheck found errors (status {completed.returncode}):\n{report}")
        for kind in ("definitely", "indirectly"):
            lost = re.search(rf"{kind} lost: ([\d,]+) bytes", report)
            if lost is not None and lost.group(1) != "0":
                raise check.Failed(f"{kind} lost {lost.group(1)} bytes:\n{report}")
        check.expect_equal("standard error", completed.stderr, b"")
        check.expect_transcript("dialogue under memcheck", completed.stdout, expected)
        check.expect_frames("frames from the chosen adapter", frames,
                            [check.Sent(run.values)])

    check.main(body)


if __name__ == "__main__":
    main()
