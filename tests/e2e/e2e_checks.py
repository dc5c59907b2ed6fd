"""Checks shared by the end-to-end tests: arguments, transcripts, frames."""

import argparse
import contextlib
import difflib
import os
import re
import select
import subprocess
import time
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from lib import netns  # noqa: E402
from expected_output import BANNER, library_message  # noqa: E402

# Bytes 0 to 39 of every settings frame: broadcast, the tool's fixed source
# address, IPv4 192.168.0.1 -> 192.168.0.255 with its fixed header checksum,
# UDP port 8 to port 8, length 26. Only the checksum and payload follow.
FRAME_HEAD = bytes.fromhex(
    "FFFFFFFFFFFF" "00005E1C0000" "0800"
    "4500002E000040004011B86E" "C0A80001" "C0A800FF"
    "0008" "0008" "001A")

DEFAULT_FRAME = FRAME_HEAD + bytes.fromhex(
    "4A36" "AA01" "0100" "0800" "8020" "00" "0000" "01" "00" "0000000000")


def frame(tail_hex):
    """A whole frame from its head and the 20 bytes from the UDP checksum on."""
    tail = bytes.fromhex(tail_hex.replace(" ", ""))
    assert len(tail) == 20, tail_hex
    return FRAME_HEAD + tail


class Failed(Exception):
    pass


class CaseTable:
    """Runs every case of a table and reports all that failed, not only the
    first, so one run shows the whole picture."""

    def __init__(self):
        self.failures = []

    @contextlib.contextmanager
    def case(self, name):
        try:
            yield
        except Failed as failure:
            self.failures.append(str(failure))
        else:
            print(f"ok {name}")

    def finish(self):
        if self.failures:
            raise Failed("\n".join(self.failures))


def arguments(extra=()):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    for name in extra:
        parser.add_argument(name)
    return parser.parse_args()


def start(extra=()):
    args = arguments(extra)
    netns.require_root()
    if not os.access(args.program, os.X_OK):
        print(f"FAILED: {args.program} is not an executable program")
        sys.exit(1)
    return args


def fenced_blocks(text):
    """(language, text) of each fenced block of Markdown `text`, in order."""
    blocks, language, lines = [], None, None
    for line in text.splitlines(keepends=True):
        if line.startswith("```"):
            if lines is None:
                language, lines = line[3:].strip(), []
            else:
                blocks.append((language, "".join(lines)))
                lines = None
        elif lines is not None:
            lines.append(line)
    return blocks


def sanitized(program):
    """Whether the program carries a sanitizer's runtime, which needs address
    space and descriptors of its own and fails by itself under tight limits."""
    with open(program, "rb") as opened:
        return b"__asan_init" in opened.read()


def require_tc():
    """Ends the test as skipped where tc, which makes the refusing queue, is missing."""
    if not any(os.access(os.path.join(d, "tc"), os.X_OK) for d in ("/usr/sbin", "/sbin")):
        print("SKIPPED: tc (iproute2) is not installed")
        sys.exit(netns.SKIP)


def _lines(data):
    return [repr(line) for line in data.splitlines(keepends=True)]


def expect_transcript(what, actual, expected):
    """Byte for byte; on a mismatch, a line diff with every byte visible."""
    if actual == expected:
        return
    offset = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
                  min(len(actual), len(expected)))
    diff = "\n".join(difflib.unified_diff(_lines(expected), _lines(actual),
                                          "expected", "actual", lineterm="", n=2))
    raise Failed(f"{what}: transcript differs from byte {offset} "
                 f"(actual {len(actual)} bytes, expected {len(expected)})\n{diff}")


# Stands in an expected transcript where the adapter's description goes: a
# text the capture layer makes up, of which only part is known beforehand.
DESCRIPTION = "\0description\0"


def expect_transcript_around_descriptions(what, actual, expected, must_contain):
    """Byte for byte except at each DESCRIPTION mark, where one line's worth
    of text that holds `must_contain` is taken; answers the texts taken."""
    pieces = expected.split(DESCRIPTION.encode())
    pattern = b"([^\n]*)".join(re.escape(piece) for piece in pieces)
    found = re.fullmatch(pattern, actual, re.DOTALL)
    if found is None:
        # Show the difference against the first description that is there.
        guess = re.search(re.escape(pieces[0]) + b"([^\n]*)", actual)
        filled = expected.replace(DESCRIPTION.encode(),
                                  guess.group(1) if guess else b"")
        expect_transcript(what, actual, filled)
        raise Failed(f"{what}: transcript does not have the expected shape")
    descriptions = list(found.groups())
    for description in descriptions:
        if must_contain.encode() not in description:
            raise Failed(f"{what}: description {description!r} does not name {must_contain}")
    return descriptions


def expect_equal(what, actual, expected):
    if actual != expected:
        raise Failed(f"{what}: got {actual!r}, expected {expected!r}")


def expect_ended_cleanly(what, completed):
    """Status 0 and nothing on standard error: every message goes to stdout."""
    expect_equal(f"{what}: exit status", completed.returncode, 0)
    expect_equal(f"{what}: standard error", completed.stderr, b"")


# Another opinion of the frame, written apart from the program and from the
# literal frames in these tests.
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
import settings_frame  # noqa: E402


class Sent:
    """A frame that should be on the wire: the values typed, and optionally
    the 60 bytes written out by hand for them."""

    def __init__(self, values, literal=None):
        self.values = list(values)
        self.literal = literal


DEFAULT_SENT = Sent(settings_frame.DEFAULT_VALUES, DEFAULT_FRAME)


def expect_frames(what, actual, expected):
    """The frames seen on the wire are exactly these, in this order."""
    if len(actual) != len(expected):
        raise Failed(f"{what}: {len(actual)} frames captured, expected {len(expected)}: "
                     + ", ".join(f.hex() for f in actual))
    for number, (got, want) in enumerate(zip(actual, expected), start=1):
        # veth does not pad, so the capture holds exactly what was handed over.
        if len(got) != 60:
            raise Failed(f"{what}: frame {number} has {len(got)} bytes, not 60: {got.hex()}")
        problems = settings_frame.check_frame(got, want.values)
        if problems:
            raise Failed(f"{what}: frame {number} {got.hex(' ')}: " + "; ".join(problems))
        built = settings_frame.build_frame(want.values)
        for name, reference in (("built", built), ("written out", want.literal)):
            if reference is not None and got != reference:
                raise Failed(f"{what}: frame {number} is\n  {got.hex(' ')}\n"
                             f"expected ({name})\n  {reference.hex(' ')}")


class Conversation:
    """The program driven one answer at a time, for tests that change the
    links while the program waits for the operator."""

    def __init__(self, ns, program, timeout=30, wrapper=(), env=None):
        self.deadline = time.monotonic() + timeout
        self.process = subprocess.Popen(ns.exec_args(*wrapper, program), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env)
        self.output = bytearray()

    def wait_for(self, text, occurrences=1):
        """Reads until `text` has been written `occurrences` times in all."""
        wanted = text.encode("latin-1")
        fd = self.process.stdout.fileno()
        while self.output.count(wanted) < occurrences:
            left = self.deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                self.process.kill()
                raise Failed(f"waited in vain for {text!r}; so far {bytes(self.output)!r}")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise Failed(f"output ended before {text!r}; got {bytes(self.output)!r}")
            self.output += chunk

    def answer(self, keystrokes):
        self.process.stdin.write(keystrokes.encode("latin-1"))
        self.process.stdin.flush()

    def finish(self):
        """Ends the input and answers (status, all of stdout, stderr)."""
        # communicate() closes standard input: the end of input for the program.
        try:
            rest, errors = self.process.communicate(
                timeout=max(1.0, self.deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise Failed(f"the program did not end; so far {bytes(self.output)!r}")
        return self.process.returncode, bytes(self.output) + (rest or b""), errors

    def stop_reading(self):
        """Closes the reading end of the program's standard output, as a
        reader that goes away does; the program's later writes find no one."""
        self.process.stdout.close()
        self.process.stdout = None


def wait_for_operstate(ns, link, wanted, timeout=10):
    """Waits until the kernel reports the link's operational state as
    `wanted` ("up", "down"...). Carrier changes reach operstate through the
    kernel's link watch, a moment after the command that caused them."""
    deadline = time.monotonic() + timeout
    while True:
        state = ns.operstate(link)
        if state == wanted:
            return
        if time.monotonic() > deadline:
            raise Failed(f"{link!r} stayed {state!r}, never {wanted!r}, within {timeout} s")
        time.sleep(0.02)


# The format characters of Unicode 15 (general category Cf), and the line
# and paragraph separators: a terminal hides them or reorders the text
# around them.
INVISIBLE = ((0x00AD, 0x00AD), (0x0600, 0x0605), (0x061C, 0x061C), (0x06DD, 0x06DD),
             (0x070F, 0x070F), (0x0890, 0x0891), (0x08E2, 0x08E2), (0x180E, 0x180E),
             (0x200B, 0x200F), (0x2028, 0x2029), (0x202A, 0x202E), (0x2060, 0x2064),
             (0x2066, 0x206F), (0xFEFF, 0xFEFF), (0xFFF9, 0xFFFB), (0x110BD, 0x110BD),
             (0x110CD, 0x110CD), (0x13430, 0x1343F), (0x1BCA0, 0x1BCA3),
             (0x1D173, 0x1D17A), (0xE0001, 0xE0001), (0xE0020, 0xE007F))


def acts_on_terminal(code_point):
    """C0, DEL, C1, and the invisible characters above."""
    return (code_point < 0x20 or 0x7F <= code_point <= 0x9F
            or any(first <= code_point <= last for first, last in INVISIBLE))


def _character_at(raw, at):
    """The well-formed, shortest-form UTF-8 character at `at` and its
    length (Python's strict decoder refuses overlong forms, surrogates and
    code points above U+10FFFF); (None, 1) when none starts there."""
    for length in (1, 2, 3, 4):
        try:
            return raw[at:at + length].decode("utf-8"), length
        except UnicodeDecodeError:
            continue
    return None, 1


def escaped(raw):
    """What the Linux operator must see of a text that came from outside:
    each byte that is not part of well-formed UTF-8, and each byte of a
    character a terminal acts on or hides, and of a backslash, as \\x and
    two lower-case hex digits; every other character as it is."""
    raw = raw.encode("latin-1") if isinstance(raw, str) else raw
    shown = bytearray()
    at = 0
    while at < len(raw):
        character, length = _character_at(raw, at)
        piece = raw[at:at + length]
        if character is None or character == "\\" or acts_on_terminal(ord(character)):
            shown += b"".join(b"\\x%02x" % byte for byte in piece)
        else:
            shown += piece
        at += length
    return bytes(shown)


# The only control sequences the program writes itself: its colours.
OWN_SEQUENCES = (b"\x1b[1;37m", b"\x1b[1;32m", b"\x1b[1;33m", b"\x1b[0m")
RAW_CONTROL = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")
# A backslash the program shows always opens the escape of one byte.
LONE_BACKSLASH = re.compile(rb"\\(?!x[0-9a-f]{2})")


def expect_no_raw_controls(what, output):
    """Apart from the program's own colour sequences and line ends, the
    output holds no byte a terminal would obey and reads one way: it is
    well-formed UTF-8 without invisible characters, and every backslash in it
    opens an escape."""
    rest = output
    for sequence in OWN_SEQUENCES:
        rest = rest.replace(sequence, b"")

    def around(start, end):
        return rest[max(0, start - 40):end + 40]

    found = RAW_CONTROL.search(rest)
    if found is not None:
        raise Failed(f"{what}: raw control {found.group()!r} in the output, in "
                     f"...{around(found.start(), found.end())!r}... (the tool's colours taken out)")
    try:
        text = rest.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Failed(f"{what}: the output is not well-formed UTF-8 at byte {error.start}: "
                     f"...{around(error.start, error.end)!r}...") from None
    for index, character in enumerate(text):
        if character != "\n" and acts_on_terminal(ord(character)):
            raise Failed(f"{what}: U+{ord(character):04X} shown raw, in "
                         f"...{text[max(0, index - 40):index + 40]!r}...")
    found = LONE_BACKSLASH.search(rest)
    if found is not None:
        raise Failed(f"{what}: a backslash that opens no escape, in "
                     f"...{around(found.start(), found.end())!r}...")


def expect_library_message(what, output, library, reason):
    """The banner, then only the message for the library file the program
    was built to load, for that reason (expected_output.LIBRARY_REASONS)."""
    expect_transcript(what, output, (BANNER + library_message(library, reason)).encode())


def main(body):
    """Runs a test body and turns its failure into a readable exit status 1."""
    try:
        body()
    except Failed as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
    print("PASSED")
    sys.exit(0)
