#!/usr/bin/env python3
"""Standard output that takes nothing, under Wine: a pipe nobody reads, and /dev/full.

Wine ignores SIGPIPE, so a write to a pipe whose reader has gone fails
(ERROR_PIPE_NOT_CONNECTED, errno EINVAL from msvcrt) instead of ending the
process; a write to /dev/full fails with ERROR_DISK_FULL. Either way the
operator's keystrokes still come in: the run must go on with them, end when
told to, answer 0, and the Save must still put its one frame on the wire.
A run that spins on the failing writes never ends and fails on the timeout.
"""

import os
import subprocess

import wine_session as wine
from wine_session import check, netns

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
KEYSTROKES = "9\n10\n"
SECONDS_TO_END = 60


def run_into(session, program, stdout):
    """One run with `stdout` as its standard output; answers the status."""
    process = subprocess.Popen(session.ns.exec_args("wine", program), stdin=subprocess.PIPE,
                               stdout=stdout, stderr=subprocess.PIPE,
                               env=session.environment())
    try:
        process.communicate(KEYSTROKES.encode("latin-1"), timeout=SECONDS_TO_END)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise check.Failed(f"the program did not end within {SECONDS_TO_END} s")
    return process.returncode


def unread_pipe(session, program):
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return run_into(session, program, writer)
    finally:
        os.close(writer)


def full_device(session, program):
    with open("/dev/full", "wb") as full:
        return run_into(session, program, full)


CASES = (
    ("a pipe nobody reads", unread_pipe),
    ("/dev/full", full_device),
)


def main():
    args = wine.start()

    def body():
        table = check.CaseTable()
        with netns.Namespace("wunwrit") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            with wine.Wine(ns) as session:
                for name, output in CASES:
                    with table.case(name):
                        capture = ns.capture(ADAPTER[1])
                        try:
                            status = output(session, args.program)
                        finally:
                            frames = capture.stop()
                        check.expect_equal(f"{name}: exit status", status, 0)
                        check.expect_frames(f"{name}: frames on the wire", frames,
                                            [check.DEFAULT_SENT])
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
