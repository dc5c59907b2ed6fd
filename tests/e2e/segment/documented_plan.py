#!/usr/bin/env python3
"""The plan of the operator's guide and of the manual page, as they stand.

Both documents show one worked example: a plan of three nodes, its dry run
and its report. Here the plan is taken out of each document, and it must be
the same plan in both; the three adapters it names are made in a throwaway
namespace; the dry run must open as the guide shows it, and the report be
the one both documents show, with the capture devices this namespace gives
the adapters in place of theirs and the run's own times in place of the
example's. So a document cannot show a plan, a key or
a line the program does not take or print.
"""

import os
import re
import tomllib

import segment_setup as setup
from segment_setup import check

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
GUIDE = os.path.join(TOP, "docs", "operator-guide.md")
MANUAL = os.path.join(TOP, "docs", "oxapelorn-segment.1")


def guide_example():
    """The guide's plan, its dry run's shown lines and its report."""
    with open(GUIDE, encoding="utf-8") as guide:
        text = guide.read()
    section = text.split("## Setting a whole segment from a plan\n", 1)[1].split("\n## ", 1)[0]
    fenced = check.fenced_blocks(section)
    plan = next(block for language, block in fenced if language == "toml")
    blocks = [block for language, block in fenced if language == ""]
    dry_run = next(b for b in blocks if b.startswith("$ oxapelorn-segment --dry-run"))
    report = next(b for b in blocks if b.startswith("$ oxapelorn-segment lab.toml\n02:"))
    return plan, dry_run, report


def manual_example():
    """The manual page's plan and report, its roff escapes undone."""
    with open(MANUAL, encoding="utf-8") as manual:
        text = manual.read()
    examples = text.split(".SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
    blocks = [b.replace("\\-", "-") for b in re.findall(r"^\.EX\n(.*?)^\.EE$", examples,
                                                       re.M | re.S)]
    return blocks[0], blocks[1]


def main():
    args = setup.start()

    def body():
        plan, dry_run, guide_report = guide_example()
        manual_plan, manual_report = manual_example()
        check.expect_equal("the manual page's plan, read as TOML", tomllib.loads(manual_plan),
                           tomllib.loads(plan))
        addresses = [node["adapter"] for node in tomllib.loads(plan)["node"]]
        check.expect_equal("the adapters of the documented plan",
                           addresses, [address for _, _, address in setup.ADAPTERS])
        with setup.segment("segdocs") as ns, setup.plan_file(plan) as path:
            # The documents show the adapters by the names the namespace
            # gives them, as they are shown on any machine with those names.
            shown_dry, shown_report, shown_manual = dry_run, guide_report, manual_report
            wires = setup.Wires(ns)
            dry = ns.run_program(args.program, "", args=("--dry-run", path))
            ran = setup.run_timed(ns, args.program, (path,))
            frames, stray = wires.stop()
        check.expect_equal("dry run: exit status", dry.returncode, 0)
        # The guide shows the first node whole and stops with "...".
        opening = shown_dry.split("\n", 1)[1].split("...\n", 1)[0].encode()
        if not dry.stdout.startswith(opening):
            check.expect_transcript("dry run as the guide shows it", dry.stdout[:len(opening)],
                                    opening)
        check.expect_equal("report: exit status", ran.returncode, 0)
        check.expect_equal("report: standard error", ran.stderr, b"")
        # The times the documents show are an example's: any time of the run stands for them.
        report = setup.TIME.sub(b"TIME", shown_report.split("\n", 1)[1].split("$ echo", 1)[0].encode())
        check.expect_transcript("report as the guide shows it", ran.stdout, report)
        manual = setup.TIME.sub(b"TIME", "\n".join(line for line in shown_manual.split("\n")
                                                    if not line.startswith("$")).encode())
        check.expect_transcript("report as the manual page shows it", ran.stdout, manual)
        for (name, _, _), seen in zip(setup.ADAPTERS, frames):
            check.expect_equal(f"frames on {name}'s wire", len(seen), 1)
        check.expect_equal("frames on the other link", stray, [])

    check.main(body)


if __name__ == "__main__":
    main()
