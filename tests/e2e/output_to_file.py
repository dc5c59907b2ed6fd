#!/usr/bin/env python3
"""Standard output redirected to a file, and input taken from a file.

There is no terminal to switch colours on, and the run goes on anyway: the
file holds the colour sequences exactly as they are written to a terminal.
"""

import os
import subprocess
import tempfile

import e2e_checks as check
from e2e_checks import netns
from expected_output import NODE_COUNT, ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
KEYSTROKES = "2\n3\n10\n"


def main():
    args = check.start()
    run = ExpectedRun().adapter_list([address_tail(ADAPTER[2])])
    run.menu().edit(NODE_COUNT, 3).menu()
    expected = run.bytes()

    def body():
        with tempfile.TemporaryDirectory(prefix="oxapelorn-output-") as directory, \
                netns.Namespace("tofile") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            keystrokes = os.path.join(directory, "keystrokes")
            transcript = os.path.join(directory, "transcript")
            with open(keystrokes, "w") as f:
                f.write(KEYSTROKES)
            with open(keystrokes, "rb") as stdin, open(transcript, "wb") as stdout:
                completed = subprocess.run(ns.exec_args(args.program), stdin=stdin,
                                           stdout=stdout, stderr=subprocess.PIPE,
                                           timeout=60)
            with open(transcript, "rb") as f:
                written = f.read()
        check.expect_equal("exit status", completed.returncode, 0)
        check.expect_equal("standard error", completed.stderr, b"")
        check.expect_transcript("output to a file", written, expected)

    check.main(body)


if __name__ == "__main__":
    main()
