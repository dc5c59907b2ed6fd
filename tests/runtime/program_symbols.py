#!/usr/bin/env python3
"""The programs link none of the C++ runtime's exception machinery.

Built without exceptions and with its own ends of a run, each program must
not carry the runtime's throw, unwinder, personality routine or verbose
terminate handler with its demangler: any one of them brings the others
back, and their code is paged in at every start. Reads the program's symbol
table with nm; fails when any of them is there, or when nm shows nothing the
program surely has (a stripped or foreign file would otherwise pass).
"""

import argparse
import subprocess
import sys

# (symbol, what bringing it back means)
ABSENT = [
    ("__cxa_demangle", "the name demangler of the verbose terminate handler"),
    ("_ZN9__gnu_cxx27__verbose_terminate_handlerEv", "the verbose terminate handler"),
    ("_Unwind_RaiseException", "the stack unwinder"),
    ("_Unwind_Resume", "the stack unwinder, for cleanups of code built with exceptions"),
    ("__cxa_throw", "the runtime's throw"),
    ("__gxx_personality_v0", "the personality routine of code built with exceptions"),
    ("__cxa_guard_acquire", "locked initialisation of local statics, which can throw"),
]

# Symbols the program surely defines: its entry point and its own ends of a run.
PRESENT = ["main", "_Znwm", "_ZSt20__throw_length_errorPKc"]


def defined_symbols(nm, program):
    listed = subprocess.run([nm, "--defined-only", program], capture_output=True, text=True)
    if listed.returncode != 0:
        raise SystemExit(f"{nm} {program} failed: {listed.stderr.strip()}")
    return {line.split()[-1] for line in listed.stdout.splitlines() if len(line.split()) >= 3}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, action="append",
                        help="a program file; give it once for each program")
    parser.add_argument("--nm", default="nm")
    options = parser.parse_args()

    failed = False
    for program in options.program:
        symbols = defined_symbols(options.nm, program)
        failures = [f"{name} is linked in: {meaning}"
                    for name, meaning in ABSENT if name in symbols]
        failures += [f"{name} is missing: nm does not show the program's own symbols"
                     for name in PRESENT if name not in symbols]
        for failure in failures:
            print(f"FAILED: {program}: {failure}")
        if not failures:
            print(f"{program}: {len(symbols)} symbols, "
                  f"none of the {len(ABSENT)} of the exception machinery")
        failed = failed or bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
