#!/usr/bin/env python3
"""Every message the documents name is one the program prints.

The operator reads README.md, the operator's guide and the manual page for
what a message means; a document that quotes a text the program never
writes (a word changed, a message since reworded, a path shown as a name)
leaves the operator searching for it. This reads the messages each document
names and looks for each in the string literals of the programs' sources
(Settings/ and Segment/, tests and fakes left out), adjacent literals joined
as the compiler joins them.

What counts as a named message:
- Markdown: every inline code span that reads as a sentence of the program
  (a capitalised word, then more words), outside fenced blocks, and every
  cell of a table column headed "Setting" or "Prompt";
- the manual page: the tag of every entry under "Messages" and "Causes",
  and every text it quotes in bold (\\(lq ... \\(rq).
A placeholder in a message (NAME, DESCRIPTION, PATH, SECONDS in Markdown,
italics in the manual page) stands for a text or number the program
inserts: each piece between placeholders must be in one literal. So does
the program's own name after /usr/bin/, which a line writes as the name of
the program that runs.

And the other way round, for the segment program: every message text of its
own (each string literal of Segment/ that reads as words, but for the usage
text, the JSON report's names and file names) must stand in the operator's
guide and in its manual page, so that no message leaves the operator without
a word on what it means and what to do. A message built of pieces (a number
or a name between them) is held piece by piece.

usage: documented_messages.py [--sources DIR]... [DOCUMENT...]
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
DOCUMENTS = ("README.md", "docs/operator-guide.md", "docs/oxapelorn-settings.1",
             "docs/oxapelorn-segment.1")
SOURCES = ("Settings", "Segment")
PLACEHOLDERS = re.compile(r"\b(?:NAME|DESCRIPTION|PATH|SECONDS)\b")
# Where a line sends the operator to the installed program, the program
# writes the name of the one that runs, as it does a placeholder's text.
INSTALLED_PROGRAM = re.compile(r"(?<=/usr/bin/)oxapelorn-(?:settings|segment)\b")
SENTENCE = re.compile(r"[A-Z][a-z]+[:!]?(?: +\S+)+")
NOT_A_CELL_MESSAGE = {"(an empty line)"}
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "?": "?",
           "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


# ---- the program's strings -------------------------------------------------

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>'(?:[^'\\\n]|\\.)+')
  | (?P<space>\s+)
  | (?P<other>.)
""", re.S | re.X)


def decode(body):
    def one(found):
        escape = found.group(1)
        if escape[0] == "x":
            return chr(int(escape[1:], 16))
        if escape[0].isdigit():
            return chr(int(escape, 8))
        return ESCAPES.get(escape, escape)

    return re.sub(r"\\(x[0-9a-fA-F]+|[0-7]{1,3}|.)", one, body)


def literals_of(source):
    """The string literals of C++ source, adjacent ones joined."""
    found, current = [], None
    for token in TOKEN.finditer(source):
        kind = token.lastgroup
        if kind == "string":
            body = token.group(kind)
            body = decode(body[body.index('"') + 1:-1])
            current = body if current is None else current + body
        elif kind in ("comment", "space"):
            continue
        else:
            if current is not None:
                found.append(current)
            current = None
    if current is not None:
        found.append(current)
    return found


def program_strings(sources):
    strings = []
    for folder, folders, files in os.walk(sources):
        folders[:] = [name for name in folders if name not in ("testing", "testdata")]
        for name in sorted(files):
            if not name.endswith((".cc", ".h")) or name.endswith("_test.cc"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as source:
                strings.extend(literals_of(source.read()))
    return strings


# ---- the documents' messages -----------------------------------------------

def markdown_messages(text):
    """(message, pieces) of a Markdown document."""
    messages = []
    outside = re.sub(r"^```.*?^```$", "", text, flags=re.M | re.S)
    for span in re.findall(r"`([^`\n]+)`", outside):
        if SENTENCE.fullmatch(span.strip()):
            messages.append((span, [piece for piece in PLACEHOLDERS.split(span)]))
    for table in re.findall(r"(?:^\|.*\|[ \t]*\n)+", outside, re.M):
        rows = [[cell.strip() for cell in row.strip().strip("|").split("|")]
                for row in table.strip().splitlines()]
        for column, heading in enumerate(rows[0]):
            if heading not in ("Setting", "Prompt"):
                continue
            for row in rows[2:]:
                cell = row[column] if column < len(row) else ""
                if cell and cell not in NOT_A_CELL_MESSAGE:
                    messages.append((cell, [cell]))
    return messages


ROFF_ESCAPES = {r"\-": "-", r"\%": "", r"\(aq": "'", r"\e": "\\", r"\(dq": '"', r"\&": "",
                r"\(lq": "\u201c", r"\(rq": "\u201d"}
ROFF_ESCAPE = re.compile("|".join(re.escape(escape) for escape in ROFF_ESCAPES))


def roff_text(text):
    return ROFF_ESCAPE.sub(lambda found: ROFF_ESCAPES[found.group(0)], text)


def roff_arguments(line):
    return [a if b == "" else b for a, b in re.findall(r'"((?:[^"]|"")*)"|(\S+)', line)]


def roff_messages(text):
    """(message, pieces) of a manual page."""
    messages = []
    lines = text.splitlines()
    subsection = ""
    for number, line in enumerate(lines):
        if line.startswith((".SS ", ".SH ")):
            subsection = line.split(" ", 1)[1].strip().strip('"')
        if line == ".TP" and subsection in ("Messages", "Causes") and number + 1 < len(lines):
            tag = lines[number + 1]
            macro, _, rest = tag.partition(" ")
            arguments = [roff_text(argument) for argument in roff_arguments(rest)]
            if macro == ".B":
                message = " ".join(arguments)
                messages.append((message, [message]))
            elif macro in (".BI", ".IB"):
                literal = 0 if macro == ".BI" else 1
                pieces = [argument for index, argument in enumerate(arguments)
                          if index % 2 == literal]
                messages.append(("<>".join(pieces), pieces))
            else:
                messages.append((tag, [roff_text(tag)]))
    for quoted in re.findall(r'^\.RB \\\(lq "([^"]*)" \\\(rq', text, re.M):
        message = roff_text(quoted)
        messages.append((message, [message]))
    return messages


# ---- the segment program's messages in its documents ----------------------

SEGMENT_DOCUMENTS = ("docs/operator-guide.md", "docs/oxapelorn-segment.1")
WORD = re.compile(r"[A-Za-z_']{2,}")


def segment_messages(sources):
    """The pieces of the segment program's own messages."""
    pieces = []
    for literal in program_strings(sources):
        piece = " ".join(literal.split())
        if (len(WORD.findall(piece)) < 2 or piece.endswith(".h") or piece.startswith(("{", ",", "}"))
                or "%" in piece or piece.startswith("Usage:") or piece in pieces):
            continue
        pieces.append(piece)
    return pieces


def flat_markdown(text):
    """The guide's words as they read, marks left out, blanks made one."""
    return " ".join(text.replace("`", "").replace("**", "").split())


def flat_roff(text):
    """The manual page's words as they read: the arguments of a font macro
    joined as roff joins them, other requests left out, blanks made one."""
    words = []
    for line in text.splitlines():
        if line.startswith('.\\"'):
            continue
        macro, _, rest = line.partition(" ")
        if macro in (".B", ".I"):
            words.append(" ".join(roff_arguments(rest)))
        elif macro in (".BI", ".IB", ".BR", ".RB", ".IR", ".RI"):
            words.append("".join(roff_arguments(rest)))
        elif macro in (".SH", ".SS"):
            words.append(rest.strip('"'))
        elif not line.startswith("."):
            words.append(line)
    joined = re.sub(r"\\f[BIRP]", "", " ".join(words))
    return " ".join(roff_text(joined).split())


def check_segment_messages(sources):
    failures = 0
    documents = []
    for name in SEGMENT_DOCUMENTS:
        with open(os.path.join(TOP, name), encoding="utf-8") as opened:
            text = opened.read()
        documents.append((name, flat_roff(text) if name.endswith(".1") else flat_markdown(text)))
    pieces = segment_messages(sources)
    if not pieces:
        print(f"FAILED: no message of the segment program under {sources}")
        return 1
    for piece in pieces:
        missing = [name for name, text in documents if piece not in text]
        if missing:
            print(f"FAIL the segment program's {piece!r} is not in {', '.join(missing)}")
            failures += 1
        else:
            print(f"ok   the segment program's {piece!r}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", action="append",
                        help="a folder of program sources (default: each of the programs')")
    parser.add_argument("documents", nargs="*")
    args = parser.parse_args()
    folders = args.sources or [os.path.join(TOP, name) for name in SOURCES]
    strings = []
    for folder in folders:
        found = program_strings(folder)
        if not found:
            print(f"FAILED: no string literals under {folder}")
            return 1
        strings.extend(found)
    failures = 0
    for document in args.documents or [os.path.join(TOP, name) for name in DOCUMENTS]:
        with open(document, encoding="utf-8") as opened:
            text = opened.read()
        found = roff_messages(text) if document.endswith(".1") else markdown_messages(text)
        if not found:
            print(f"FAILED: {document} names no message")
            failures += 1
        for message, pieces in found:
            pieces = [part for piece in pieces for part in INSTALLED_PROGRAM.split(piece)]
            missing = [piece.strip() for piece in pieces
                       if piece.strip() and not any(piece.strip() in s for s in strings)]
            if missing:
                print(f"FAIL {os.path.relpath(document, TOP)}: {message!r}: the program prints "
                      f"no {', '.join(repr(piece) for piece in missing)}")
                failures += 1
            else:
                print(f"ok   {os.path.relpath(document, TOP)}: {message!r}")
    if failures:
        print(f"FAILED: {failures} documented message(s) the program does not print")
        return 1
    if not args.documents:
        undocumented = check_segment_messages(os.path.join(TOP, "Segment"))
        if undocumented:
            print(f"FAILED: {undocumented} message(s) of the segment program not in its documents")
            return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
