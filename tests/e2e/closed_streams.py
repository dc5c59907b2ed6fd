#!/usr/bin/env python3
"""Started with standard streams closed: `<&-`, `>&-`, `2>&-`.

A descriptor the program was started without is the next one anything in
it opens: the link questions' netlink socket would become its input, and
the program would wait on it for ever, or its output, and the console would
write into the socket. Closed input must read as the end of input, so the
run ends at once with status 0; closed output is an output that is gone,
and a Save still puts exactly its one frame on the wire. The shell closes
the streams inside the namespace, right before the program starts.

Where strace is installed, each case is run once more under it: no file,
socket or pipe the program opens may be numbered 0, 1 or 2, apart from
/dev/null put there in place of a closed stream. (Only the numbers count in
that run: a sanitizer's leak check, for one, fails under a tracer.)
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

import e2e_checks as check
from e2e_checks import netns
from expected_output import ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
# The whole dialogue takes a fraction of a second; a run still going after
# this long is waiting on something that is not its input.
BOUND = 10

AT_MENU = ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu()
SAVED_AND_QUIT = (ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu().saved()
                  .menu())

# name, the shell's redirections, the keystrokes (None: no input at all),
# the transcript expected on standard output (None: it is closed), frames.
CASES = (
    ("input_closed", "<&-", None, AT_MENU.bytes(), []),
    ("output_closed", ">&-", "9\n10\n", None, [check.DEFAULT_SENT]),
    ("errors_closed", "2>&-", "9\n10\n", SAVED_AND_QUIT.bytes(), [check.DEFAULT_SENT]),
    ("output_and_errors_closed", ">&- 2>&-", "9\n10\n", None, [check.DEFAULT_SENT]),
    ("all_closed", "<&- >&- 2>&-", None, None, []),
)


# Calls that make a descriptor; fcntl only where it duplicates one.
TRACED = "execve,open,openat,socket,socketpair,dup,dup2,dup3,fcntl,pipe,pipe2,eventfd2"
NEW_DESCRIPTOR = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+= (\d+)$")
LOADER_FILE = re.compile(r'"(/etc/ld\.so\.cache|[^"]*\.so(\.\d+)*|/proc/self/[a-z]+)"')


def standard_numbers_taken(trace_path, program):
    """The calls of the program (after its execve) that gave it a new
    descriptor numbered 0, 1 or 2, other than /dev/null opened there. The
    opens before the program's own code runs belong to the dynamic loader
    (its cache and the libraries) and to a sanitizer's runtime (files of
    /proc/self, moved up with dup, and the pipe it probes memory through):
    each is closed again before main."""
    with open(trace_path, encoding="latin-1") as trace:
        lines = trace.read().splitlines()
    started = next((i for i, line in enumerate(lines)
                    if "execve(" in line and program in line and line.rstrip().endswith("= 0")),
                   None)
    if started is None:
        raise check.Failed(f"the trace does not show the program starting: {lines[-5:]!r}")
    taken = []
    loading = True
    for line in lines[started + 1:]:
        found = NEW_DESCRIPTOR.match(line)
        if found is None:
            continue
        call, arguments, result = found.group(1), found.group(2), int(found.group(3))
        if call == "fcntl" and "F_DUPFD" not in arguments:
            continue
        if loading and (call in ("dup", "pipe2") or (call in ("open", "openat")
                                                     and LOADER_FILE.search(arguments))):
            continue
        loading = False
        if call in ("pipe", "pipe2", "socketpair"):
            numbers = [int(n) for n in re.findall(r"\[(\d+), (\d+)\]", arguments)[0]]
        else:
            numbers = [result]
        if call in ("open", "openat") and '"/dev/null"' in arguments:
            continue
        if call in ("dup2", "dup3"):
            continue  # onto a number the program chose itself
        if any(n <= 2 for n in numbers):
            taken.append(line)
    return taken


def run_with_closed(ns, program, redirections, keystrokes, trace_path=None):
    """Answers (status, standard output, standard error, seconds taken)."""
    tracer = () if trace_path is None else (
        "strace", "-f", "-qq", "-e", f"trace={TRACED}", "-o", trace_path)
    argv = ns.exec_args(*tracer, "/bin/sh", "-c", f'exec "$0" {redirections}', program)
    started = time.monotonic()
    try:
        completed = subprocess.run(
            argv, input=None if keystrokes is None else keystrokes.encode(),
            stdin=subprocess.DEVNULL if keystrokes is None else None,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=BOUND)
    except subprocess.TimeoutExpired:
        raise check.Failed(f"the program did not end within {BOUND} s") from None
    return (completed.returncode, completed.stdout, completed.stderr,
            time.monotonic() - started)


def main():
    args = check.start()

    traced = shutil.which("strace") is not None
    if not traced:
        print("note: strace is not installed; descriptor numbers are not checked")
    directory = tempfile.mkdtemp(prefix="oxapelorn-closed-")

    def body():
        cases = check.CaseTable()
        with netns.Namespace("closed") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            for name, redirections, keystrokes, transcript, sent in CASES:
                capture = ns.capture(ADAPTER[1])
                with cases.case(name):
                    try:
                        status, output, errors, seconds = run_with_closed(
                            ns, args.program, redirections, keystrokes)
                    finally:
                        frames = capture.stop()
                    if traced:
                        trace_path = os.path.join(directory, f"{name}.trace")
                        run_with_closed(ns, args.program, redirections, keystrokes, trace_path)
                        taken = standard_numbers_taken(trace_path, args.program)
                        if taken:
                            raise check.Failed(f"{name}: the program's own descriptors took "
                                               f"standard numbers: {taken!r}")
                    print(f"{name}: ended after {seconds:.2f} s")
                    check.expect_equal(f"{name}: exit status", status, 0)
                    check.expect_equal(f"{name}: standard error", errors, b"")
                    expected_output = b"" if transcript is None else transcript
                    check.expect_transcript(f"{name}: standard output", output,
                                            expected_output)
                    check.expect_frames(f"{name}: frames on the adapter's wire", frames, sent)
        cases.finish()

    try:
        check.main(body)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
