#!/usr/bin/env python3
"""The operator's terminal goes away: the run ends as at the end of input.

Closing a terminal window (or losing an ssh connection) closes the master of
the program's pseudo-terminal: the kernel hangs the terminal up and sends
its controlling process SIGHUP, and reads from it give end of input from
then on. The program runs as that controlling process, on a terminal of its
own, and waits at a question when the master is closed; it must end at
once with status 0, as it does at the end of input, not be killed by the
signal. Nothing is sent.
"""

import fcntl
import os
import select
import subprocess
import termios
import time

import e2e_checks as check
from e2e_checks import netns

ADAPTERS = (("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab"),
            ("VardolinPelorn2", "pelornpeer2", "02:00:00:05:00:cd"))

# name, adapters, typed, the question on the screen when the terminal goes
CASES = (
    ("at the menu", ADAPTERS[:1], b"", b"Select Setting"),
    ("at a setting's prompt", ADAPTERS[:1], b"3\n", b"Max Burst Count"),
    ("at the adapter question", ADAPTERS, b"", b"Select Adapter"),
)

# The end comes at once: a read of a hung-up terminal returns at once.
SECONDS_TO_END = 10


def read_until(master, text, received, deadline):
    """Reads the terminal until `text` has been shown; answers all it got."""
    while text not in received:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([master], [], [], left)[0]:
            raise check.Failed(f"waited in vain for {text!r}; the terminal got {bytes(received)!r}")
        try:
            chunk = os.read(master, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            raise check.Failed(f"the terminal closed before {text!r}; it got {bytes(received)!r}")
        received += chunk
    return received


def run_until_hangup(ns, program, typed, wait_for):
    """Starts the program on a new pseudo-terminal, as its controlling
    process; types `typed` once the menu or list is up, closes the master
    once `wait_for` is shown. Answers the program's status."""
    master, slave = os.openpty()

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    process = subprocess.Popen(ns.exec_args(program), stdin=slave, stdout=slave, stderr=slave,
                               preexec_fn=own_terminal)
    os.close(slave)
    deadline = time.monotonic() + 30
    try:
        received = read_until(master, b"Select ", bytearray(), deadline)
        if typed:
            os.write(master, typed)
        read_until(master, wait_for, received, deadline)
        os.close(master)
        master = None
        try:
            return process.wait(timeout=SECONDS_TO_END)
        except subprocess.TimeoutExpired:
            raise check.Failed(f"the program still ran {SECONDS_TO_END} s after its terminal "
                               "was hung up") from None
    finally:
        if master is not None:
            os.close(master)
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    args = check.start()

    def body():
        table = check.CaseTable()
        for name, adapters, typed, wait_for in CASES:
            with netns.Namespace("hangup") as ns:
                for adapter in adapters:
                    ns.add_veth(*adapter[:2], address=adapter[2])
                captures = [ns.capture(adapter[1]) for adapter in adapters]
                with table.case(name):
                    status = run_until_hangup(ns, args.program, typed, wait_for)
                    # subprocess gives a signal's end as its negative number.
                    check.expect_equal(f"{name}: exit status", status, 0)
                frames = [frame for capture in captures for frame in capture.stop()]
            with table.case(f"{name}: nothing sent"):
                check.expect_equal(f"{name}: frames sent", frames, [])
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
