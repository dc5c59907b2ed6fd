#!/usr/bin/env python3
"""A console shows each line of the segment program in one encoding.

On a terminal Wine puts its console host between the program and the
terminal, as a Windows console is: what the program writes is shown in the
console's output code page (the OEM one, 437, unless set), and the host
draws it on the terminal, here in UTF-8. A path outside that code page,
written as its UTF-8 bytes, came out as box-drawing characters. The program
hands the console characters, so the terminal shows the path as typed: one
in Cyrillic, Greek and CJK in a line of the program's own words.
"""

import os
import re
import select
import subprocess
import time

import wine_session as wine
from wine_session import check, netns

PATH = "C:\\clean\\ünï\\план σχέδιο 計画.toml"
# What the line says of a path that is not there, after the path.
CANNOT_BE_READ = ": cannot be read: "
CURSOR_HIDDEN_SHOWN = re.compile(rb"\x1b\[\?25[lh]")


def run_on_terminal(session, program, args, timeout=60):
    """All a new pseudo-terminal got from `program` run on it under Wine."""
    master, slave = os.openpty()
    env = session.environment()
    env.update(TERM="xterm", LC_ALL="C.UTF-8")
    process = subprocess.Popen(session.ns.exec_args("wine", program, *args), stdin=slave,
                               stdout=slave, stderr=slave, env=env, start_new_session=True)
    os.close(slave)
    received = bytearray()
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if not select.select([master], [], [], 0.2)[0]:
                if process.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # every holder of the terminal has closed it
                break
            if not chunk:
                break
            received += chunk
        status = process.wait(timeout=max(1.0, deadline - time.monotonic()))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)
    return status, CURSOR_HIDDEN_SHOWN.sub(b"", bytes(received))


def main():
    args = wine.start()

    def body():
        with netns.Namespace("wconsole") as ns:
            with wine.Wine(ns) as session:
                session.folder("clean\\ünï")
                status, shown = run_on_terminal(session, args.program, (PATH,))

        table = check.CaseTable()
        with table.case("exit status"):
            check.expect_equal("exit status", status, 2)
        with table.case("the path as typed, in the line's one encoding"):
            print(f"the terminal got {shown!r}")
            if (PATH + CANNOT_BE_READ).encode() not in shown:
                raise check.Failed(f"the terminal does not show {PATH + CANNOT_BE_READ!r}; "
                                   f"it got {shown!r}")
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
