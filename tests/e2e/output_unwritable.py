#!/usr/bin/env python3
"""Standard output that cannot be written: a pipe nobody reads, a full device.

Writing to a pipe whose reader has gone raises SIGPIPE, which ends a program
by default; a full device fails every write with ENOSPC. Neither may end the
run early or make it spin: the tool goes on reading its input, sends the
Save it was asked for, and ends at Quit or at the end of input with status
0. Each run is given at most BOUND seconds: one that runs out of them is
taken as spinning, since the whole dialogue needs a fraction of that.
"""

import os
import subprocess

import e2e_checks as check
from e2e_checks import netns

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
BOUND = 20


def run_with_stdout(ns, program, stdout, keystrokes):
    """Runs the program with `stdout` as its standard output, SIGPIPE at its
    default (subprocess restores it in the child), and answers
    (status, standard error)."""
    try:
        completed = subprocess.run(ns.exec_args(program), input=keystrokes.encode(),
                                   stdout=stdout, stderr=subprocess.PIPE, timeout=BOUND,
                                   restore_signals=True)
    except subprocess.TimeoutExpired:
        raise check.Failed(f"the program did not end within {BOUND} s") from None
    return completed.returncode, completed.stderr


def reader_gone_before(ns, program, keystrokes):
    """The pipe's reading end is closed before the program starts."""
    reading, writing = os.pipe()
    os.close(reading)
    try:
        return run_with_stdout(ns, program, writing, keystrokes)
    finally:
        os.close(writing)


def full_device(ns, program, keystrokes):
    with open("/dev/full", "wb") as full:
        return run_with_stdout(ns, program, full, keystrokes)


def reader_gone_at_menu(ns, program, keystrokes):
    """The reader reads up to the menu and goes; the keystrokes come after."""
    talk = check.Conversation(ns, program, timeout=BOUND)
    talk.wait_for("Select Setting\n")
    talk.stop_reading()
    talk.answer(keystrokes)
    status, _, errors = talk.finish()
    return status, errors


# name, how standard output is set up, the keystrokes.
CASES = (
    ("pipe_without_reader", reader_gone_before, "9\n10\n"),
    ("pipe_without_reader_end_of_input", reader_gone_before, "9\n"),
    ("full_device", full_device, "9\n10\n"),
    ("full_device_end_of_input", full_device, "9\n"),
    ("reader_leaves_at_the_menu", reader_gone_at_menu, "9\n10\n"),
)


def main():
    args = check.start()

    def body():
        cases = check.CaseTable()
        with netns.Namespace("unwritable") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            for name, setup, keystrokes in CASES:
                capture = ns.capture(ADAPTER[1])
                with cases.case(name):
                    try:
                        status, errors = setup(ns, args.program, keystrokes)
                    finally:
                        frames = capture.stop()
                    if status < 0:
                        raise check.Failed(f"{name}: ended by signal {-status}; "
                                           f"standard error {errors!r}")
                    check.expect_equal(f"{name}: exit status", status, 0)
                    check.expect_equal(f"{name}: standard error", errors, b"")
                    check.expect_frames(f"{name}: frames on the adapter's wire", frames,
                                        [check.DEFAULT_SENT])
        cases.finish()

    check.main(body)


if __name__ == "__main__":
    main()
