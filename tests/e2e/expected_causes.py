#!/usr/bin/env python3
"""Every cause line the tests expect is one the program prints.

The end-to-end tests here and the cases of the USB bed take the cause lines
they expect from expected_output.py, written out by hand. Some of them can
only be met with real USB devices, which not every run has: a cause line
reworded in the program and not there would go unnoticed until then. This
reads each CAUSE_ text, and each cause_ text with NAME for the interface's
name, and looks for it in the string literals of the program's sources,
adjacent literals joined as the compiler joins them (as the documents'
check does).

usage: expected_causes.py [--sources DIR]
"""

import argparse
import inspect
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "packaging"))

import expected_output  # noqa: E402
from documented_messages import program_strings  # noqa: E402

PLACEHOLDER = "\0NAME\0"


def expected_causes():
    """(name, pieces between the placeholders) of every expected cause."""
    causes = []
    for name, value in sorted(vars(expected_output).items()):
        if name.startswith("CAUSE_") and isinstance(value, str):
            causes.append((name, [value]))
        elif name.startswith("cause_") and inspect.isfunction(value):
            causes.append((name, value(PLACEHOLDER).split(PLACEHOLDER)))
    return causes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", default=os.path.join(TOP, "Settings"))
    args = parser.parse_args()
    strings = program_strings(args.sources)
    causes = expected_causes()
    if not strings or not causes:
        print(f"FAILED: {len(strings)} literals, {len(causes)} expected causes")
        return 1
    failures = 0
    for name, pieces in causes:
        missing = [piece for piece in pieces if piece and not any(piece in s for s in strings)]
        if missing:
            print(f"FAIL {name}: the program prints no {', '.join(repr(p) for p in missing)}")
            failures += 1
        else:
            print(f"ok   {name}")
    if failures:
        print(f"FAILED: {failures} expected cause line(s) the program does not print")
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
