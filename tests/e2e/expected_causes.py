#!/usr/bin/env python3
"""Every cause line the tests expect is one the program prints.

The end-to-end tests here and the cases of the USB bed take the cause lines
they expect from expected_output.py, written out by hand. Some of them can
only be met with real USB devices, which not every run has: a cause line
reworded in the program and not there would go unnoticed until then. This
reads each CAUSE_ text, and each cause_ text with NAME for the interface's
name, and looks for it in the string literals of the program's sources,
adjacent literals joined as the compiler joins them (as the documents'
check does): each piece between names whole in one literal (a slot of the
cause table ends a piece), or written in turn as the program writes a line of several (the end of one literal,
whole literals or numbers, the start of another).

usage: expected_causes.py [--sources DIR]
"""

import argparse
import inspect
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "packaging"))

import expected_output  # noqa: E402
from documented_messages import program_strings  # noqa: E402

PLACEHOLDER = "\0NAME\0"
# The cause table's slots ({I}, {I,}, {N}, {W}, {S}, {E}, {P}, {F}), where the
# program writes a name, a number or its own name: a literal is written in
# the pieces between them.
SLOT = re.compile(r"\{[A-Z],?\}")


def expected_causes():
    """(name, pieces between the placeholders) of every expected cause."""
    causes = []
    for name, value in sorted(vars(expected_output).items()):
        if name.startswith("CAUSE_") and isinstance(value, str):
            causes.append((name, [value]))
        elif name.startswith("cause_") and inspect.isfunction(value):
            causes.append((name, value(PLACEHOLDER).split(PLACEHOLDER)))
    return causes


def written(piece, strings):
    """True when the program can write `piece` in one literal, or as the end
    of a literal, then whole literals or decimal numbers, then the start of
    one."""
    if any(piece in s for s in strings):
        return True
    # Positions of the piece up to which the program can have written it.
    reached = {len(s_end) for s in strings for s_end in
               (s[start:] for start in range(len(s))) if s_end and piece.startswith(s_end)}
    frontier = sorted(reached)
    while frontier:
        at = frontier.pop()
        rest = piece[at:]
        number = re.match(r"-?[0-9]+", rest)
        if number and at + number.end() not in reached:
            reached.add(at + number.end())
            frontier.append(at + number.end())
        for s in strings:
            if s and rest.startswith(s) and at + len(s) not in reached:
                reached.add(at + len(s))
                frontier.append(at + len(s))
            if s.startswith(rest):
                return True
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", default=os.path.join(TOP, "Settings"))
    args = parser.parse_args()
    strings = [piece for s in program_strings(args.sources) for piece in SLOT.split(s)]
    causes = expected_causes()
    if not strings or not causes:
        print(f"FAILED: {len(strings)} literals, {len(causes)} expected causes")
        return 1
    failures = 0
    for name, pieces in causes:
        missing = [piece for piece in pieces if piece and not written(piece, strings)]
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
