#!/usr/bin/env python3
"""The Windows program under Wine, started with standard streams closed.

With `>&-` the program starts without a standard output handle; with `<&-`
without an input. A missing output is an output that is gone: the run goes
on with the keystrokes, the Save puts its one frame on the wire, and the
status is 0. A missing input reads as its end: the run ends at once. The
shell closes the stream right before Wine starts the program.
"""

import subprocess

import wine_session as wine
from wine_session import check, netns
from expected_output import ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
SECONDS_TO_END = 60

AT_MENU = ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu()

# name, the shell's redirections, keystrokes (None: none at all), the
# transcript expected with LF line ends (None: output closed), frames.
CASES = (
    ("output_closed", ">&-", "9\n10\n", None, [check.DEFAULT_SENT]),
    ("output_and_errors_closed", ">&- 2>&-", "9\n10\n", None, [check.DEFAULT_SENT]),
    ("input_closed", "<&-", None, AT_MENU.bytes(), []),
)


def run_closed(session, program, redirections, keystrokes):
    argv = session.ns.exec_args("/bin/sh", "-c", f'exec wine "$0" {redirections}', program)
    try:
        completed = subprocess.run(
            argv, input=None if keystrokes is None else keystrokes.encode("latin-1"),
            stdin=subprocess.DEVNULL if keystrokes is None else None,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=session.environment(),
            timeout=SECONDS_TO_END)
    except subprocess.TimeoutExpired:
        raise check.Failed(f"the program did not end within {SECONDS_TO_END} s") from None
    return completed


def main():
    args = wine.start()

    def body():
        table = check.CaseTable()
        with netns.Namespace("wclosed") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            with wine.Wine(ns) as session:
                for name, redirections, keystrokes, transcript, sent in CASES:
                    with table.case(name):
                        capture = ns.capture(ADAPTER[1])
                        try:
                            completed = run_closed(session, args.program, redirections,
                                                   keystrokes)
                        finally:
                            frames = capture.stop()
                        check.expect_equal(f"{name}: exit status", completed.returncode, 0)
                        if transcript is not None:
                            wine.expect_transcript(f"{name}: standard output",
                                                   completed.stdout, transcript)
                        check.expect_frames(f"{name}: frames on the wire", frames, sent)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
