#!/usr/bin/env python3
"""The documented recipe for setting a segment from a script, run as it
stands on virtual adapters picked by their addresses.

The recipe is read from the manual page's EXAMPLES and must be the one the
README and the operator's guide show, line for line. It runs unchanged, in
bash, with the program under test first on PATH under its installed name:

- as a whole on two adapters, where each documented `set_node` call must
  leave exactly one frame with its node id and node count on the adapter
  whose address it names, and the calls together one PLCA segment;
- again after a replug that makes the list come in the other order (the
  adapters deleted and made again the other way round), with the same
  frames on the same adapters;
- its definitions with one call of this test's, in the cases where it must
  refuse (no adapter listed with the address, two of them, a lone adapter
  with another address, no adapter at all, a Save that fails on a link
  without carrier or one that is down): exit status 1, no frame anywhere,
  and on standard error why, in full: how many adapters it found, or the
  tool's own failure and cause lines; and the lone adapter it must set
  without being asked which one.
"""

import os
import re
import shutil
import subprocess
import tempfile

import e2e_checks as check
from e2e_checks import netns
from expected_output import (DEFAULTS, LOCAL_NODE_ID, NODE_COUNT, OPEN_FAILED, SEND_FAILED,
                             address_tail, cause_down, cause_no_carrier)

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")
MAN_PAGE = os.path.join(TOP, "docs", "oxapelorn-settings.1")
README = os.path.join(TOP, "README.md")
GUIDE = os.path.join(TOP, "docs", "operator-guide.md")
PROGRAM_NAME = "oxapelorn-settings"

# The adapters the documented calls name, by the address each label shows.
ADAPTERS = {
    address_tail(address): (adapter, peer, address)
    for adapter, peer, address in (
        ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab"),
        ("VardolinPelorn2", "pelornpeer2", "0a:0b:0c:1c:2d:3e"),
    )
}
# Another adapter whose label reads like the first one's.
LOOKALIKE = ("VardolinPelorn3", "pelornpeer3", "06:00:00:05:00:ab")

# The few escapes a manual page's example needs, and what they print.
ROFF_ESCAPES = {r"\e": "\\", r"\-": "-", r"\(aq": "'", r"\(dq": '"', r"\&": ""}

CALL = re.compile(r"set_node\s+(\S+)\s+(\d+)\s+(\d+)\s*(#.*)?")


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
    known = "|".join(re.escape(escape) for escape in ROFF_ESCAPES)
    if "\\" in re.sub(known, "", block.group(1)):
        raise check.Failed(f"the example uses a roff escape this test does not read: "
                           f"{block.group(1)!r}")
    return re.sub(known, lambda found: ROFF_ESCAPES[found.group(0)], block.group(1))


def markdown_recipe(path, heading):
    """The bash block under a heading of a Markdown document."""
    with open(path, encoding="utf-8") as document:
        text = document.read()
    level = heading.split(" ", 1)[0]
    section = re.search(rf"^{re.escape(heading)}\n(.*?)(?=^{level} |\Z)", text, re.M | re.S)
    block = section and re.search(r"^```bash\n(.*?)^```\n", section.group(1), re.M | re.S)
    if not block:
        raise check.Failed(f"{os.path.basename(path)} has no bash block under {heading!r}")
    return block.group(1)


def split_recipe(recipe):
    """The recipe's definitions (every line that is not a call) and its
    calls, each as (address, node id, node count)."""
    definitions, calls = [], []
    for line in recipe.splitlines():
        found = CALL.fullmatch(line.strip())
        if found and not line.startswith((" ", "\t")):
            calls.append((found.group(1), int(found.group(2)), int(found.group(3))))
        else:
            definitions.append(line)
    if not calls:
        raise check.Failed("the recipe calls set_node nowhere")
    if PROGRAM_NAME not in "\n".join(definitions):
        raise check.Failed(f"the recipe does not run {PROGRAM_NAME}")
    return "\n".join(definitions) + "\n", calls


def sent_values(node_id, node_count):
    values = list(DEFAULTS)
    values[LOCAL_NODE_ID] = node_id
    values[NODE_COUNT] = node_count
    return values


def expect_one_segment(calls):
    """The recipe's calls make the adapters one segment: distinct node ids,
    each below the node count, which counts every adapter."""
    if sorted(address for address, _, _ in calls) != sorted(ADAPTERS):
        raise check.Failed(f"the recipe sets {[c[0] for c in calls]}, not each of {sorted(ADAPTERS)} once")
    ids = [node_id for _, node_id, _ in calls]
    counts = {count for _, _, count in calls}
    if len(set(ids)) != len(ids) or counts != {len(ADAPTERS)} or max(ids) >= len(ADAPTERS):
        raise check.Failed(f"the recipe leaves node ids {ids} and node counts {sorted(counts)}: "
                           f"not one segment of {len(ADAPTERS)} nodes")


class Runner:
    """Runs shell text with bash inside a namespace, the program under test
    first on PATH under its installed name."""

    def __init__(self, program):
        self.folder = tempfile.mkdtemp(prefix="oxapelorn-recipe-")
        os.symlink(os.path.abspath(program), os.path.join(self.folder, PROGRAM_NAME))
        self.script = os.path.join(self.folder, "recipe.sh")

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run(self, ns, text):
        with open(self.script, "w", encoding="utf-8") as script:
            script.write(text)
        env = dict(os.environ, PATH=self.folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        return subprocess.run(ns.exec_args("bash", self.script), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, env=env)


def listed_order(ns, program):
    """The address tails in the order the program lists its adapters."""
    shown = ns.run_program(program, "")
    return re.findall(rb"^\d+: .*?\x1b\[1;33m (\S+) \x1b\[0m$", shown.stdout, re.M)


def add_adapters(ns, adapters):
    for adapter, peer, address in adapters:
        ns.add_veth(adapter, peer, address=address)


def no_carrier(ns, adapters):
    for adapter, peer, _ in adapters:
        ns.ip("link", "set", peer, "down")
        check.wait_for_operstate(ns, adapter, "lowerlayerdown")


def down(ns, adapters):
    for adapter, _, _ in adapters:
        ns.ip("link", "set", adapter, "down")
        check.wait_for_operstate(ns, adapter, "down")


def as_made(ns, adapters):
    pass


def run_captured(ns, runner, text, adapters):
    """Runs the text; answers its completion and the frames on each peer
    (a peer that is down cannot be captured on, and gets nothing)."""
    captures = {adapter: ns.capture(peer) for adapter, peer, _ in adapters
                if ns.operstate(peer) != "down"}
    completed = runner.run(ns, text)
    return completed, {adapter: capture.stop() for adapter, capture in captures.items()}


def expect_recipe_sets(what, completed, frames, calls):
    if completed.returncode != 0:
        raise check.Failed(f"{what}: the recipe exited {completed.returncode}: "
                           f"{completed.stdout!r} {completed.stderr!r}")
    check.expect_equal(f"{what}: standard error", completed.stderr, b"")
    for address, node_id, node_count in calls:
        adapter = ADAPTERS[address][0]
        check.expect_frames(f"{what}: frames from {adapter}", frames[adapter],
                            [check.Sent(sent_values(node_id, node_count))])
        print(f"ok {what}: {adapter} ({address}) is node {node_id} of {node_count}")


# Where the recipe must not go on: which adapters are there, what is done
# to them, the call, and what the script's standard error must say (the
# description of the adapter on a failure line is the tool's).
A, B = ADAPTERS["5:0:ab"], ADAPTERS["1c:2d:3e"]
REFUSALS = (
    ("no adapter listed with the address", (A, B), as_made, "5:0:ac",
     "set_node: 0 adapters listed as 5:0:ac\n"),
    ("two adapters listed with the address", (A, LOOKALIKE, B), as_made, "5:0:ab",
     "set_node: 2 adapters listed as 5:0:ab\n"),
    ("a lone adapter with another address", (A,), as_made, "1c:2d:3e",
     "set_node: 0 adapters listed as 1c:2d:3e\n"),
    ("no adapter at all", (), as_made, "5:0:ab", "set_node: 0 adapters listed as 5:0:ab\n"),
    ("the Save fails (no carrier)", (A, B), no_carrier, "5:0:ab",
     SEND_FAILED + check.DESCRIPTION + "\n" + cause_no_carrier(A[0])),
    ("the Save fails (the interface is down)", (A, B), down, "5:0:ab",
     OPEN_FAILED + check.DESCRIPTION + "\n" + cause_down(A[0])),
)


def main():
    args = check.start()

    def body():
        recipe = man_page_recipe()
        for name, path, heading in (("README", README, "## Setting a segment from a script"),
                                    ("guide", GUIDE, "## Scripts: setting a segment by addresses")):
            check.expect_equal(f"{name}'s recipe against the manual page's",
                               markdown_recipe(path, heading), recipe)
        definitions, calls = split_recipe(recipe)
        for address, _, _ in calls:
            if address not in ADAPTERS:
                raise check.Failed(f"the recipe names {address}, an adapter this test does not make")
        expect_one_segment(calls)
        print("recipe:\n" + recipe.rstrip())

        runner = Runner(args.program)
        try:
            with netns.Namespace("recipe") as ns:
                in_order = [ADAPTERS[address] for address, _, _ in calls]
                add_adapters(ns, in_order)
                first_order = listed_order(ns, args.program)
                completed, frames = run_captured(ns, runner, recipe, in_order)
                expect_recipe_sets("as made", completed, frames, calls)

                # Unplugged and plugged back the other way round.
                for adapter, _, _ in in_order:
                    ns.ip("link", "del", adapter)
                add_adapters(ns, reversed(in_order))
                second_order = listed_order(ns, args.program)
                if sorted(first_order) != sorted(second_order) or first_order == second_order:
                    raise check.Failed(f"the replug did not reorder the list: {first_order} "
                                       f"then {second_order}")
                print(f"ok the list went from {first_order} to {second_order}")
                completed, frames = run_captured(ns, runner, recipe, in_order)
                expect_recipe_sets("after the replug", completed, frames, calls)

            lone = (A,)
            with netns.Namespace("recipe") as ns:
                add_adapters(ns, lone)
                completed, frames = run_captured(ns, runner, definitions + "set_node 5:0:ab 3 4\n",
                                                 lone)
                expect_recipe_sets("a lone adapter", completed, frames, [("5:0:ab", 3, 4)])

            table = check.CaseTable()
            for name, adapters, fault, address, errors in REFUSALS:
                with table.case(f"refused: {name}"), netns.Namespace("recipe") as ns:
                    add_adapters(ns, adapters)
                    fault(ns, adapters)
                    completed, frames = run_captured(
                        ns, runner, definitions + f"set_node {address} 1 2\necho went on\n",
                        adapters)
                    if completed.returncode != 1 or b"went on" in completed.stdout:
                        raise check.Failed(f"{name}: the recipe went on or ended otherwise "
                                           f"(status {completed.returncode}): "
                                           f"{completed.stdout!r}")
                    check.expect_transcript_around_descriptions(
                        f"{name}: standard error", completed.stderr, errors.encode(), A[0])
                    sent = {adapter: len(got) for adapter, got in frames.items() if got}
                    if sent:
                        raise check.Failed(f"{name}: frames were sent: {sent}")
            table.finish()
        finally:
            runner.close()

    check.main(body)


if __name__ == "__main__":
    main()
