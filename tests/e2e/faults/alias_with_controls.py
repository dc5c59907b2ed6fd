#!/usr/bin/env python3
"""An alias with terminal controls in it is shown, never obeyed.

Anyone who may set a link's alias can put bytes in it that a terminal obeys.
This one returns the cursor, wipes the line, writes a green "Settings Saved
!!!" and retitles the window: printed as it is in the send-failure line, the
operator would read a Save that never happened. The link refuses the frame
(a pfifo queue with room for none), so Save fails and names the adapter; the
description must carry every control byte as a visible \\x escape, and no
byte a terminal would obey may reach the output apart from the tool's own
colours. A second alias holds the other bytes that are escaped (DEL, C1
controls in UTF-8, a tab inside, a backslash) and the ones that are not (an
umlaut, a no-break space), which must come through byte for byte. The
others must read one way: an escape typed out as text is not a control,
bytes that are not UTF-8 (a lone CSI of 8-bit terminals among them) are not
passed on, and characters that a bidi terminal reorders around or hides
are shown as escapes.
"""

import re

import fault_setup as fault
from fault_setup import check, netns

from expected_output import SAVED, SEND_FAILED, cause_no_room

ADAPTER = ("t1s0", "t1speer0", "02:00:00:1c:2d:3e")

FORGED_SUCCESS = (b"VardolinPelorn\r\x1b[2K\x1b[1;32mSettings Saved !!!\x1b[0m"
                  b"\x1b]0;owned\x07")
# Written out by hand, apart from check.escaped, as the operator must see it.
FORGED_SUCCESS_SHOWN = (rb"VardolinPelorn\x0d\x1b[2K\x1b[1;32mSettings Saved !!!\x1b[0m"
                        rb"\x1b]0;owned\x07")

MIXED = ("Ger\u00e4t \\ VardolinPelorn\u00a0\x7f\u009b\u0080\u009f\tend\x01"
         "!").encode("utf-8")
MIXED_SHOWN = (b"Ger\xc3\xa4t " rb"\x5c" b" VardolinPelorn\xc2\xa0"
               rb"\x7f\xc2\x9b\xc2\x80\xc2\x9f\x09end\x01!")

# Four characters that read like an escape: they must not look like ESC.
TYPED_ESCAPE = rb"VardolinPelorn \x1b[2J typed"
TYPED_ESCAPE_SHOWN = rb"VardolinPelorn \x5cx1b[2J typed"

# CSI as one raw byte, an overlong '/', a surrogate, a code point above
# U+10FFFF and a cut-off euro sign: none of them is UTF-8.
NOT_UTF8 = b"VardolinPelorn \x9b" b"2J \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82 end"
NOT_UTF8_SHOWN = rb"VardolinPelorn \x9b2J \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82 end"

# A right-to-left override that would show the rest reversed, isolates,
# zero-width characters, a byte order mark, the Arabic letter mark, a soft
# hyphen and the line and paragraph separators; the e with acute stays.
INVISIBLE = ("VardolinPelorn \u202eevil\u2066x\u2069\u200b\u200f\ufeff\u061c\u00ad\u2028\u2029"
             " caf\u00e9").encode("utf-8")
INVISIBLE_SHOWN = (b"VardolinPelorn " rb"\xe2\x80\xae" b"evil" rb"\xe2\x81\xa6" b"x"
                   rb"\xe2\x81\xa9\xe2\x80\x8b\xe2\x80\x8f\xef\xbb\xbf\xd8\x9c\xc2\xad"
                   rb"\xe2\x80\xa8\xe2\x80\xa9" b" caf\xc3\xa9")

# The success text where a terminal would show it as a line: at a line's
# start or after a carriage return, with nothing but control sequences
# before it. Escaped inside the description it is just part of the text.
SUCCESS_AS_LINE = re.compile(rb"(?:^|[\n\r])(?:\x1b\[[0-9;]*[A-Za-z])*"
                             + re.escape(SAVED.strip().encode()))

CASES = (
    ("forged_success", FORGED_SUCCESS, FORGED_SUCCESS_SHOWN),
    ("other_bytes", MIXED, MIXED_SHOWN),
    ("typed_escape", TYPED_ESCAPE, TYPED_ESCAPE_SHOWN),
    ("not_utf8", NOT_UTF8, NOT_UTF8_SHOWN),
    ("invisible_characters", INVISIBLE, INVISIBLE_SHOWN),
)


def main():
    args = check.start()
    check.require_tc()

    run = fault.listed_alone(ADAPTER)
    run.write(SEND_FAILED + check.DESCRIPTION + "\n" + cause_no_room(ADAPTER[0])).menu()
    expected = run.bytes()

    def body():
        cases = check.CaseTable()
        with fault.namespace("alias", ADAPTER) as ns:
            netns.run(*ns.exec_args("tc", "qdisc", "add", "dev", ADAPTER[0], "root",
                                    "pfifo", "limit", "0"))
            for name, alias, shown in CASES:
                with cases.case(f"{name}: the test's own escaping"):
                    check.expect_equal(f"{name}: escaped alias", check.escaped(alias), shown)
                # The raw bytes as one argument, exactly as they are.
                ns.ip("link", "set", ADAPTER[0], "alias", alias)
                capture = ns.capture(ADAPTER[1])
                before = ns.queue_drops(ADAPTER[0])
                completed = ns.run_program(args.program, "9\n10\n")
                after = ns.queue_drops(ADAPTER[0])
                frames = capture.stop()
                output = completed.stdout
                with cases.case(f"{name}: ended"):
                    check.expect_ended_cleanly(name, completed)
                with cases.case(f"{name}: transcript"):
                    descriptions = check.expect_transcript_around_descriptions(
                        name, output, expected, ADAPTER[0])
                    if not descriptions[0].startswith(ADAPTER[0].encode() + b" ("
                                                      + shown + b")"):
                        raise check.Failed(
                            f"{name}: the description is {descriptions[0]!r}; it should "
                            f"open with {ADAPTER[0]} and the alias shown as {shown!r} "
                            f"in parentheses")
                with cases.case(f"{name}: no raw controls"):
                    check.expect_no_raw_controls(name, output)
                with cases.case(f"{name}: no success line"):
                    seen = SUCCESS_AS_LINE.search(output)
                    if seen is not None:
                        raise check.Failed(f"{name}: the transcript shows {SAVED.strip()!r} "
                                           f"as a line of its own although nothing was "
                                           f"saved: ...{output[max(0, seen.start() - 60):]!r}")
                with cases.case(f"{name}: the queue refused the frame"):
                    if after <= before:
                        raise check.Failed(f"{name}: the queue dropped nothing "
                                           f"({before} -> {after})")
                with cases.case(f"{name}: nothing on the wire"):
                    check.expect_frames(f"{name}: frames on the adapter's wire", frames, [])
        cases.finish()

    check.main(body)


if __name__ == "__main__":
    main()
