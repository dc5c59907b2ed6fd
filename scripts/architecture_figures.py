#!/usr/bin/env python3
"""The figures of docs/architecture.md, measured from the tree itself.

  lines      files, lines and comment lines of each folder's own C and C++
             files, production and tests apart
  rooms      every production `#include "..."` between rooms, against the
             table of what each room may include (ROOMS below); an include
             the table does not allow runs back up, and fails the check
  cause      the files a failed Save's cause passes: from the core's call of
             ExplainSaveFailure, every production file of Settings/platform/
             that defines a function the walk reaches (see cause_walk)

  scripts/architecture_figures.py --check   compare the page with the tree
                                            (the test command runs this)
  scripts/architecture_figures.py --write   write the figures into the page

The figures stand in the page between the markers FIGURES_BEGIN and
FIGURES_END; --write replaces what is between them and nothing else.
"""

import argparse
import difflib
import fnmatch
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join("docs", "architecture.md")
FIGURES_BEGIN = "<!-- figures:begin (written by scripts/architecture_figures.py --write) -->"
FIGURES_END = "<!-- figures:end -->"
SOURCE_SUFFIXES = (".cc", ".h", ".c")

# The folders counted, each for its own files only (not its subfolders').
FOLDERS = [
    "Settings",
    "Settings/adapter",
    "Settings/frame",
    "Settings/platform",
    "Settings/platform/linux",
    "Settings/platform/windows",
    "Settings/testing",
    "Settings/testing/linux",
    "Segment",
]

# The rooms of the code, lowest first, and what each may include besides
# itself. A file is in the first room one of whose patterns it matches
# (fnmatch: `*` crosses folders). Whatever a room may include lies below
# it; the table itself must have no cycle, so "below" means something.
ROOMS = [
    ("seam types", ["Settings/capture_library.h", "Settings/hardware_address.h",
                    "Settings/terminal.h", "Settings/adapter_rule.h"],
     []),
    ("text", ["Settings/visible_text.*", "Settings/console.*", "Settings/program_name.*"],
     ["seam types"]),
    ("seam", ["Settings/platform/platform.h"], ["seam types", "text"]),
    # The lookup behind the Windows labels: no system call in it, so it is
    # compiled and tested on every system, and only the Windows platform
    # uses it.
    ("interface table", ["Settings/adapter/interface_table.*"], ["seam types"]),
    ("platform", ["Settings/platform/*"], ["seam", "text", "seam types", "interface table"]),
    ("settings table", ["Settings/settings_table.*"], ["seam types"]),
    ("frame", ["Settings/frame/*"], ["settings table", "seam", "text", "seam types"]),
    ("adapter", ["Settings/adapter/*"], ["seam", "text", "seam types"]),
    ("menu and run", ["Settings/settings_menu.*", "Settings/run_sequence.*"],
     ["adapter", "frame", "settings table", "seam", "text", "seam types"]),
    # Each system's own start of the segment program and its reading of the
    # plan file, which CMake picks as it picks the platform's file: they
    # may call the platform's helpers of their system.
    ("system entries", ["Segment/main*.cc", "Segment/plan_file_*.cc"],
     ["programs", "platform", "menu and run", "adapter", "frame", "settings table", "seam", "text",
      "seam types"]),
    ("programs", ["Settings/main.cc", "Segment/*"],
     ["menu and run", "adapter", "frame", "settings table", "seam", "text", "seam types"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def tracked_files():
    """The tree's C and C++ files under Settings/ and Segment/: git's list in
    a checkout (nothing untracked counts), the folders' own otherwise."""
    try:
        listed = subprocess.run(["git", "-C", TOP, "ls-files", "--", "Settings", "Segment"],
                                check=True, capture_output=True, text=True).stdout.split("\n")
        files = [f for f in listed if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for top in ("Settings", "Segment"):
            for folder, _, names in os.walk(os.path.join(TOP, top)):
                files += [os.path.relpath(os.path.join(folder, n), TOP) for n in names]
    return sorted(f for f in files if f.endswith(SOURCE_SUFFIXES)
                  and os.path.isfile(os.path.join(TOP, f)))


def read(path):
    with open(os.path.join(TOP, path), encoding="utf-8", errors="replace") as f:
        return f.read()


def is_test(path):
    return path.endswith("_test.cc")


def is_test_support(path):
    return path.startswith("Settings/testing/")


def count_lines(text):
    """All lines, and those that hold a comment and no code."""
    lines = comments = 0
    in_block = False
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        lines += 1
        stripped = line.strip()
        if in_block:
            comments += 1
            if "*/" in stripped:
                in_block = False
            continue
        if stripped.startswith("//"):
            comments += 1
        elif stripped.startswith("/*"):
            comments += 1
            in_block = "*/" not in stripped[2:]
    return lines, comments


def lines_table(files):
    rows = []
    totals = {}
    for folder in FOLDERS:
        own = [f for f in files if os.path.dirname(f) == folder]
        production = [f for f in own if not is_test(f)]
        tests = [f for f in own if is_test(f)]
        p_lines = p_comments = t_lines = 0
        for f in production:
            n, c = count_lines(read(f))
            p_lines, p_comments = p_lines + n, p_comments + c
        for f in tests:
            t_lines += count_lines(read(f))[0]
        totals[folder] = p_lines
        kind = "test support" if folder.startswith("Settings/testing") else "production"
        rows.append(f"| `{folder}/` | {kind} | {len(production)} | {p_lines:,} | {p_comments:,} "
                    f"| {len(tests)} | {t_lines:,} |")
    core = sum(totals[f] for f in ("Settings", "Settings/adapter", "Settings/frame"))
    windows = totals["Settings/platform/windows"] + sum(
        count_lines(read(f))[0] for f in files if f == "Settings/platform/platform_windows.cc")
    linux = totals["Settings/platform/linux"]
    out = ["| folder (own files) | kind | files | lines | of them comments | test files "
           "| test lines |", "| --- | --- | ---: | ---: | ---: | ---: | ---: |"] + rows
    out.append("")
    out.append(f"The core (`Settings/`, `adapter/`, `frame/`): {core:,} production lines; "
               f"`platform/linux/` {linux:,}, {linux / core:.1f} times the core; the Windows side "
               f"(`platform_windows.cc`, `windows/`) {windows:,}.")
    return out


def room_of(path):
    for name, patterns, _ in ROOMS:
        if any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns):
            return name
    return None


def resolve(including, included, known):
    """The tracked file an include names: beside the including file, else
    from Settings/, the core's include folder."""
    for candidate in (os.path.normpath(os.path.join(os.path.dirname(including), included)),
                      os.path.normpath(os.path.join("Settings", included))):
        if candidate in known:
            return candidate
    return None


def table_cycle():
    allowed = {name: set(below) for name, _, below in ROOMS}
    state = {}

    def visit(room, path):
        state[room] = "open"
        for below in sorted(allowed.get(room, ())):
            if state.get(below) == "open":
                return path + [below]
            if below not in state:
                found = visit(below, path + [below])
                if found:
                    return found
        state[room] = "done"
        return None

    for name, _, _ in ROOMS:
        if name not in state:
            found = visit(name, [name])
            if found:
                return found
    return None


def rooms_check(files):
    """The production includes between rooms, and the problems: includes
    that run back up, files in no room, a table with a cycle."""
    known = set(files)
    allowed = {name: set(below) for name, _, below in ROOMS}
    problems, arrows = [], {}
    cycle = table_cycle()
    if cycle:
        problems.append("the rooms table has a cycle: " + " -> ".join(cycle))
    for f in files:
        if is_test(f) or is_test_support(f):
            continue
        room = room_of(f)
        if room is None:
            problems.append(f"{f}: in no room of the table (ROOMS in {os.path.basename(__file__)})")
            continue
        for included in INCLUDE.findall(read(f)):
            target = resolve(f, included, known)
            if target is None:
                continue
            to = room_of(target)
            if to is None or to == room:
                continue
            arrows[(room, to)] = arrows.get((room, to), 0) + 1
            if to not in allowed[room]:
                problems.append(f'{f}: #include "{included}" runs back up ({room} -> {to})')
    return arrows, problems


def rooms_table(arrows, problems):
    back_up = sum(1 for p in problems if "runs back up" in p)
    out = ["| room | files | may include |", "| --- | --- | --- |"]
    for name, patterns, below in ROOMS:
        shown = ", ".join(f"`{p}`" for p in patterns)
        out.append(f"| {name} | {shown} | {', '.join(below) if below else 'nothing of ours'} |")
    out.append("")
    between = sum(arrows.values())
    out.append(f"Production includes between rooms: {between}; of them running back up: "
               f"{back_up}.")
    return out


# --- the cause's walk -------------------------------------------------------

DEFINITION = re.compile(r"(?<![\w:.>])((?:\w+::)*~?(\w+))\s*\(([^;{}()]|\([^;{}()]*\))*\)\s*"
                        r"(?:const\s*)?(?:override\s*)?(?::[^;{}]*)?\{")
CALL = re.compile(r"\b([A-Z]\w*)\s*\(")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch"}


def strip_comments_and_texts(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(?:\\.|[^'\\\n])'", "''", text)


def function_bodies(path):
    """Each function defined in `path`, by its own name: the body's text."""
    text = strip_comments_and_texts(read(path))
    bodies = {}
    for match in DEFINITION.finditer(text):
        name = match.group(2)
        if name in KEYWORDS:
            continue
        depth, at = 0, match.end() - 1
        for at in range(match.end() - 1, len(text)):
            if text[at] == "{":
                depth += 1
            elif text[at] == "}":
                depth -= 1
                if depth == 0:
                    break
        bodies.setdefault(name, []).append(text[match.end():at])
    return bodies


def cause_walk(files):
    """From the core's call of ExplainSaveFailure, by name: the Linux
    platform's definition of it, then every function of Settings/platform/
    (production, headers' inline bodies included, Windows' left aside) of a
    name its body calls, and so on. Functions are named in CamelCase here;
    the lower-case accessors only hand back what an object holds. A name
    calls every function of that name the platform defines, so the walk may
    pass more files than one run does: a file it does not reach, the cause
    cannot read."""
    platform_files = [f for f in files if f.startswith("Settings/platform/")
                      and f.endswith((".cc", ".h")) and not is_test(f) and "windows" not in f]
    defined = {}
    for f in platform_files:
        for name, bodies in function_bodies(f).items():
            for body in bodies:
                defined.setdefault(name, []).append((f, body))
    callers = [f for f in files if f.startswith("Settings/frame/") and not is_test(f)
               and "ExplainSaveFailure(" in read(f)]
    seen, queue = set(), ["ExplainSaveFailure"]
    passed = {f: set() for f in callers}
    while queue:
        name = queue.pop()
        if name in seen:
            continue
        seen.add(name)
        for f, body in defined.get(name, ()):
            passed.setdefault(f, set()).add(name)
            queue += [called for called in CALL.findall(body) if called not in seen]
    return passed


def cause_lines(files):
    passed = cause_walk(files)
    functions = sum(len(names) for names in passed.values())
    shown = ", ".join(f"`{f}` ({len(passed[f])})" if passed[f] else f"`{f}`"
                      for f in sorted(passed))
    return [f"Files a failed Save's cause passes: {len(passed)}, with the functions of each the "
            f"walk reaches: {shown}; {functions} functions in all."]


def figures():
    files = tracked_files()
    arrows, problems = rooms_check(files)
    text = ["### Lines", ""] + lines_table(files) + ["", "### Rooms", ""] + \
        rooms_table(arrows, problems) + ["", "### A failed Save's cause", ""] + cause_lines(files)
    return text, problems


def page_with(page, text):
    begin, end = page.find(FIGURES_BEGIN), page.find(FIGURES_END)
    if begin < 0 or end < begin:
        return None
    return page[:begin + len(FIGURES_BEGIN)] + "\n" + "\n".join(text) + "\n" + page[end:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--check", action="store_true",
                        help="fail when the page's figures differ from the tree's (default)")
    action.add_argument("--write", action="store_true", help="write the figures into the page")
    action.add_argument("--print", action="store_true", help="print the figures only")
    options = parser.parse_args()

    text, problems = figures()
    for problem in problems:
        print(problem, file=sys.stderr)
    if options.print:
        print("\n".join(text))
        return 1 if problems else 0
    page_path = os.path.join(TOP, PAGE)
    page = read(PAGE)
    wanted = page_with(page, text)
    if wanted is None:
        print(f"{PAGE}: no {FIGURES_BEGIN} ... {FIGURES_END} in it", file=sys.stderr)
        return 1
    if options.write:
        if wanted != page:
            with open(page_path, "w", encoding="utf-8") as f:
                f.write(wanted)
        return 1 if problems else 0
    if wanted != page:
        sys.stderr.writelines(difflib.unified_diff(page.splitlines(True), wanted.splitlines(True),
                                                   PAGE, PAGE + " (the tree's figures)"))
        print(f"{PAGE}: its figures are not the tree's; run scripts/architecture_figures.py "
              "--write", file=sys.stderr)
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
