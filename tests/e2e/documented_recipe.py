#!/usr/bin/env python3
"""The manual page's recipe for setting a segment from a script, run as it
stands on two virtual adapters.

The recipe is read from the manual page's EXAMPLES and must be the one the
README shows; its lines run in one shell with nothing changed but the
program's path. What to expect is worked out from the answers the recipe
pipes in, the way the dialogue takes them, so the test follows the recipe
when its text changes: the transcript byte for byte, one frame per Save on
the adapter that was picked, and on every adapter a node id of its own
below a node count that is the number of nodes on the segment.
"""

import os
import re
import shlex
import subprocess

import e2e_checks as check
from e2e_checks import netns
from expected_output import LOCAL_NODE_ID, NODE_COUNT, ExpectedRun, address_tail

HERE = os.path.dirname(os.path.abspath(__file__))
MAN_PAGE = os.path.join(HERE, "..", "..", "docs", "oxapelorn-settings.1")
README = os.path.join(HERE, "..", "..", "README.md")
PROGRAM_NAME = "oxapelorn-settings"

ADAPTERS = (
    ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab"),
    ("VardolinPelorn2", "pelornpeer2", "0a:0b:0c:1c:2d:3e"),
)
TAILS = [address_tail(address) for _, _, address in ADAPTERS]
SAVE, QUIT = 9, 10

# The few escapes a manual page's example needs, and what they print.
ROFF_ESCAPES = {r"\e": "\\", r"\-": "-", r"\(aq": "'", r"\(dq": '"'}


def man_page_recipe():
    """The first example block of the manual page's EXAMPLES, as printed."""
    with open(MAN_PAGE, encoding="utf-8") as page:
        source = page.read()
    section = re.search(r"^\.SH EXAMPLES\n(.*?)(?=^\.SH |\Z)", source, re.M | re.S)
    if section is None:
        raise check.Failed("the manual page has no EXAMPLES section")
    block = re.search(r"^\.EX\n(.*?)^\.EE\n", section.group(1), re.M | re.S)
    if block is None:
        raise check.Failed("the manual page's EXAMPLES show no example (.EX ... .EE)")
    text = re.sub("|".join(re.escape(escape) for escape in ROFF_ESCAPES),
                  lambda found: ROFF_ESCAPES[found.group(0)], block.group(1))
    if "\\" in text.replace("\\n", ""):
        raise check.Failed(f"the example uses a roff escape this test does not read: {text!r}")
    return text


def readme_recipe():
    """The shell block under the README's heading on scripts."""
    with open(README, encoding="utf-8") as readme:
        text = readme.read()
    section = re.search(r"^## Setting a segment from a script\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    block = section and re.search(r"^```sh\n(.*?)^```\n", section.group(1), re.M | re.S)
    if not block:
        raise check.Failed("the README has no shell block under '## Setting a segment from a script'")
    return block.group(1)


def runs_of(recipe):
    """Each line that runs the program, split into the command that makes
    its answers and the pipe into the program."""
    runs = []
    for line in recipe.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        found = re.fullmatch(r"(.+?)\s*\|\s*" + re.escape(PROGRAM_NAME) + r"\s*", line)
        if found is None:
            raise check.Failed(f"recipe line does not pipe answers into {PROGRAM_NAME}: {line!r}")
        runs.append(found.group(1))
    if not runs:
        raise check.Failed("the recipe runs nothing")
    return runs


def with_program(recipe, program):
    """The recipe with the program's name replaced by the path under test."""
    return re.sub(r"\|\s*" + re.escape(PROGRAM_NAME) + r"\s*$", "| " + shlex.quote(program),
                  recipe, flags=re.M)


def answers_of(command):
    """What a recipe line pipes into the program: its own command, run."""
    made = subprocess.run(["sh", "-c", command], stdout=subprocess.PIPE, check=True, timeout=10)
    return made.stdout.decode("latin-1")


class Dialogue:
    """One run of the program as the operator's answers drive it with the
    two adapters listed: its transcript and the frames its Saves send."""

    def __init__(self, answers):
        numbers = answers.split()
        if not all(re.fullmatch(r"[+-]?\d+", number) for number in numbers):
            raise check.Failed(f"recipe answers {answers!r} hold more than numbers")
        self.run = ExpectedRun().adapter_list(TAILS).select_adapter_question()
        self.saves = []  # (adapter index, values) per Save
        numbers = [int(number) for number in numbers]
        if not numbers:
            return
        picked = numbers.pop(0)
        self.adapter = len(ADAPTERS) - 1
        if 1 <= picked <= len(ADAPTERS):
            self.adapter = picked - 1
            self.run.chosen(TAILS[self.adapter])
        self.run.menu()
        while numbers:
            row = numbers.pop(0)
            if row == QUIT:
                break
            if row == SAVE:
                self.saves.append((self.adapter, list(self.run.values)))
                self.run.saved().menu()
            elif 0 <= row < SAVE and numbers:
                self.run.edit(row, numbers.pop(0)).menu()
            else:
                raise check.Failed(f"recipe answers {answers!r}: this test does not model {row} here")


def expect_one_segment(saves):
    """The last Save on each adapter makes them one segment: distinct node
    ids, each below the node count, which counts every adapter."""
    last = {}
    for adapter, values in saves:
        last[adapter] = values
    if sorted(last) != list(range(len(ADAPTERS))):
        raise check.Failed(f"the recipe saves on adapters {sorted(last)}, not on all {len(ADAPTERS)}")
    ids = [values[LOCAL_NODE_ID] for values in last.values()]
    counts = {values[NODE_COUNT] for values in last.values()}
    if len(set(ids)) != len(ids) or counts != {len(ADAPTERS)} or max(ids) >= len(ADAPTERS):
        raise check.Failed(f"the recipe leaves node ids {ids} and node counts {sorted(counts)}: "
                           f"not one segment of {len(ADAPTERS)} nodes")


def main():
    args = check.start()

    def body():
        recipe = man_page_recipe()
        check.expect_equal("README's recipe against the manual page's", readme_recipe(), recipe)
        print("recipe:\n" + recipe.rstrip())
        dialogues = [Dialogue(answers_of(command)) for command in runs_of(recipe)]
        saves = [save for dialogue in dialogues for save in dialogue.saves]
        expect_one_segment(saves)

        with netns.Namespace("recipe") as ns:
            for adapter, peer, address in ADAPTERS:
                ns.add_veth(adapter, peer, address=address)
            captures = [ns.capture(peer) for _, peer, _ in ADAPTERS]
            completed = subprocess.run(ns.exec_args("sh", "-c", with_program(recipe, args.program)),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=60)
            frames = [capture.stop() for capture in captures]

        check.expect_ended_cleanly("recipe", completed)
        check.expect_transcript("recipe", completed.stdout,
                                b"".join(dialogue.run.bytes() for dialogue in dialogues))
        for index, (adapter, peer, _) in enumerate(ADAPTERS):
            wanted = [check.Sent(values) for on, values in saves if on == index]
            check.expect_frames(f"frames from {adapter}", frames[index], wanted)
            for values in (sent.values for sent in wanted):
                print(f"ok {peer}: Local Node Id {values[LOCAL_NODE_ID]}, "
                      f"Node Count {values[NODE_COUNT]}")

    check.main(body)


if __name__ == "__main__":
    main()
