#!/usr/bin/env python3
"""The Windows program on a terminal under Wine: colours that work, and few writes.

With a terminal for its standard handles, Wine puts its own console host
(conhost.exe --unix) between the program and the terminal. The host sets the
terminal raw and draws what the program writes: a write it is handed in one
piece reaches the terminal in one piece, escape sequences intact, but every
single character is drawn on its own, wrapped in the host's cursor hiding
and showing. An escape sequence written a character at a time therefore
reaches the terminal broken up, and the terminal shows "[1;37m" as text.

So the program must hand each screen over whole before it waits for an
answer. The test runs it on a pseudo-terminal, one adapter, the operator
typing 10 and Enter (a raw terminal sends CR for Enter; LF would be taken
as Ctrl-J). It checks the bytes that reached the terminal: every colour
sequence starts with its ESC, the menu is all there, and the number of
writes made to the terminal by the whole Wine process tree, counted by
strace, stays a handful.
"""

import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

import wine_session as wine
from wine_session import check, netns

from expected_output import ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
ENTER = "\r"
ROWS, COLUMNS = 24, 80

# Drawn by the console host around every piece it draws: hide the cursor,
# show it again. A space drawn on its own comes as "erase to the end of the
# line, one column on".
CURSOR_HIDDEN_SHOWN = re.compile(rb"\x1b\[\?25[lh]")
SPACE_DRAWN = b"\x1b[K\x1b[1C"

# The body of each colour sequence the program writes; on the terminal each
# must follow its ESC directly.
COLOUR_BODY = re.compile(rb"\[(?:0|1;3[0-7])m")

# The most writes to the terminal allowed for one menu and the answer to it.
# Written whole, the screen takes one or two; a character at a time, hundreds.
MOST_TERMINAL_WRITES = 40


def screen_text(raw):
    """What the terminal shows, as text: the host's drawing taken out, line
    ends made LF. Colour sequences are kept as they are."""
    text = CURSOR_HIDDEN_SHOWN.sub(b"", raw).replace(SPACE_DRAWN, b" ")
    return text.replace(b"\r", b"")


def type_when_ready(master, received, wait_for, keystrokes):
    """Types `keystrokes` if the screen shows `wait_for` and the console host
    has set the terminal raw, which it does once the program reads: typed
    before, the line would be taken by the terminal's own line editing, its
    CR made LF. Answers whether it typed."""
    raw = not termios.tcgetattr(master)[3] & termios.ICANON
    if not raw or wait_for.encode() not in screen_text(bytes(received)):
        return False
    os.write(master, keystrokes.encode("latin-1"))
    return True


def run_on_terminal(session, program, trace_path, keystrokes, wait_for, timeout=90):
    """Runs `program` under Wine with a new pseudo-terminal as its standard
    handles and controlling terminal, traced by strace; types `keystrokes`
    once the screen shows `wait_for`. Answers (status, all the terminal got,
    the terminal's path)."""
    master, slave = os.openpty()
    terminal_path = os.ttyname(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    env = session.environment()
    env["TERM"] = "xterm"
    argv = session.ns.exec_args("strace", "-f", "-qq", "-y", "-e", "trace=write",
                                "-o", trace_path, "wine", program)

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                               preexec_fn=own_terminal)
    os.close(slave)
    received = bytearray()
    typed = False
    deadline = time.monotonic() + timeout
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise check.Failed(f"the program did not end on the terminal; it got "
                                   f"{bytes(received)!r}")
            if not select.select([master], [], [], min(left, 0.2))[0]:
                if process.poll() is not None:
                    break
                typed = typed or type_when_ready(master, received, wait_for, keystrokes)
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # every holder of the terminal has closed it
                break
            if not chunk:
                break
            received += chunk
            typed = typed or type_when_ready(master, received, wait_for, keystrokes)
        status = process.wait(timeout=max(1.0, deadline - time.monotonic()))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)
    if not typed:
        raise check.Failed(f"the screen never showed {wait_for!r}; the terminal got "
                           f"{bytes(received)!r}")
    return status, bytes(received), terminal_path


def terminal_writes(trace_path, terminal_path):
    """The write calls strace saw made to the terminal, by any process."""
    made_to_terminal = re.compile(r"\bwrite\(\d+<" + re.escape(terminal_path) + r">")
    with open(trace_path, errors="replace") as trace:
        return [line for line in trace if made_to_terminal.search(line)]


def broken_colours(raw):
    """The colour sequence bodies on the terminal not led by their ESC, each
    with a little of what came before it."""
    return [raw[max(0, found.start() - 24):found.end()]
            for found in COLOUR_BODY.finditer(raw)
            if found.start() == 0 or raw[found.start() - 1] != 0x1b]


def main():
    args = wine.start()
    if shutil.which("strace") is None:
        print("SKIPPED: strace is not installed (apt-get install strace)")
        sys.exit(wine.SKIP)
    run = ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu()
    expected_screen = run.bytes()
    colours_expected = len(COLOUR_BODY.findall(expected_screen))

    def body():
        with tempfile.TemporaryDirectory(prefix="oxapelorn-terminal-") as directory, \
                netns.Namespace("wterm") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            trace_path = os.path.join(directory, "writes")
            with wine.Wine(ns) as session:
                status, raw, terminal_path = run_on_terminal(
                    session, args.program, trace_path, "10" + ENTER, "Select Setting")
            writes = terminal_writes(trace_path, terminal_path)

        table = check.CaseTable()
        with table.case("exit status"):
            check.expect_equal("exit status", status, 0)
        with table.case("menu on the screen"):
            shown = screen_text(raw)
            if expected_screen not in shown:
                raise check.Failed(f"the screen does not show the banner, list and menu "
                                   f"{expected_screen!r}; it shows {shown!r}")
        with table.case("colour sequences whole"):
            found = len(COLOUR_BODY.findall(raw))
            if found < colours_expected:
                raise check.Failed(f"{found} whole colour sequences reached the terminal, "
                                   f"expected at least {colours_expected}: the others came "
                                   f"broken up")
            broken = broken_colours(raw)
            if broken:
                raise check.Failed(f"{len(broken)} of {found} colour sequences reached the "
                                   f"terminal without their ESC in front, so the terminal "
                                   f"shows them as text; the first: "
                                   + ", ".join(repr(piece) for piece in broken[:3]))
        with table.case("writes to the terminal"):
            if not writes:
                raise check.Failed(f"strace saw no write to {terminal_path}")
            if len(writes) >= MOST_TERMINAL_WRITES:
                raise check.Failed(f"{len(writes)} writes to the terminal for one menu, "
                                   f"expected fewer than {MOST_TERMINAL_WRITES}; the first: "
                                   + "".join(writes[:3]))
            print(f"{len(writes)} writes to the terminal")
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
