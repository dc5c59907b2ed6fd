#!/usr/bin/env python3
"""Files that are no plan, or plans that crashed the TOML reader: refused, under a memory limit.

Each is given to the program in a throwaway namespace with its address space
limited to 256 MiB: /dev/zero as a file and as standard input, a pipe, a
folder, a sparse file of 1 GiB, 150,000 nested dotted keys (300 KB), a
character not in ASCII in a key and in a value outside quotes, "[*]",
arrays nested 10,000 deep, and 1 MiB of NUL bytes. Each must end in a
refusal: status 2, nothing on standard output, the line that says why on
standard error, and no signal (no crash, no assertion, no memory
exhausted); within its time.
"""

import os
import shutil
import subprocess
import tempfile

import segment_setup as setup
from segment_setup import check

# Room for the program and its plan, not for a file read whole: a plan that
# grew the program past it would end it. A sanitizer's runtime reserves far
# more address space than that by itself, so the sanitized build runs
# without the limit (its own checks then stand in for it).
MEMORY_LIMIT = ("prlimit", f"--as={256 * 1024 * 1024}", "--")


def main():
    args = setup.start()
    limit = () if check.sanitized(args.program) else MEMORY_LIMIT

    def body():
        table = check.CaseTable()
        folder = tempfile.mkdtemp(prefix="oxapelorn-hostile-")
        try:
            def write(name, data):
                path = os.path.join(folder, name)
                with open(path, "wb") as out:
                    out.write(data)
                return path

            big = os.path.join(folder, "big.toml")
            with open(big, "wb") as out:
                out.truncate(1024 ** 3)
            pipe = os.path.join(folder, "pipe")
            os.mkfifo(pipe)
            cases = (
                ("/dev/zero", "/dev/zero", None, "/dev/zero: cannot be read: is a device, not a file"),
                ("standard input of zeros", "-", "/dev/zero",
                 "<stdin>: cannot be read: is larger than 1 MiB"),
                ("a pipe", pipe, None,
                 f"{pipe}: cannot be read: is a pipe, not a file (give - to read standard input)"),
                ("a folder", folder, None, f"{folder}: cannot be read: is a folder"),
                ("1 GiB", big, None, f"{big}: cannot be read: is larger than 1 MiB"),
                ("nested dotted keys", write("dotted.toml", b"a" + b".a" * 150000 + b" = 1\n"),
                 None, ":1:34: nested deeper than any plan: more than 16 dots on one line"),
                ("not ASCII in a key", write("cafe.toml", "café = 1\n".encode()), None,
                 ":1:4: not valid TOML: a character that is not ASCII outside quotes: é"),
                ("not ASCII in a value",
                 write("square.toml", "[segment]\nburst_timer = 1²\n".encode()), None,
                 ":2:16: not valid TOML: a character that is not ASCII outside quotes: ²"),
                ("[*]", write("star.toml", b"[*]\n"), None,
                 ":1:2: not valid TOML: a table's name in [ ] starts with"),
                ("deep arrays", write("deep.toml", b"a = " + b"[" * 10000 + b"]" * 10000 + b"\n"),
                 None, ":1:13: nested deeper than any plan: more than 8 levels of [ and {"),
                ("NUL bytes", write("nul.toml", b"\0" * (1024 * 1024)), None,
                 ":1:1: not valid TOML: a character TOML has only in quotes or comments: \\x00"),
            )
            with setup.segment("seghostile") as ns:
                wires = setup.Wires(ns)
                for label, path, stdin, expected in cases:
                    with table.case(label):
                        source = open(stdin, "rb") if stdin else subprocess.DEVNULL
                        try:
                            completed = subprocess.run(
                                ns.exec_args(*limit, args.program, path), stdin=source,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
                        finally:
                            if stdin:
                                source.close()
                        check.expect_equal(f"{label}: exit status", completed.returncode, 2)
                        check.expect_equal(f"{label}: standard output", completed.stdout, b"")
                        shown = completed.stderr.decode("utf-8", "replace")
                        if expected not in shown:
                            raise check.Failed(f"{label}: standard error {shown[:300]!r} does "
                                               f"not hold {expected!r}")
                frames, stray = wires.stop()
            with table.case("nothing sent"):
                setup.expect_nothing_sent("hostile files", frames, stray)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
