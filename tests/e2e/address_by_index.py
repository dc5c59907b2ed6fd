#!/usr/bin/env python3
"""Braces in interface names: each adapter's label and Save stay its own.

Linux takes '{' and '}' in interface names. The link `x` is no adapter, and
`x}y` is one whose name begins with x's and then a closing brace; `{z` opens
with a brace. Each adapter's label must carry the tail of its own hardware
address (never x's), and a Save through one goes out on its own wire and on
no other, whichever adapter is picked.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import ExpectedRun, address_tail

PLAIN = ("x", "xpeer", "02:00:00:aa:bb:cc")
BRACE_INSIDE = ("x}y", "xypeer", "02:00:00:11:22:33")
BRACE_FIRST = ("{z", "zpeer", "02:00:00:44:55:66")
ADAPTERS = (BRACE_INSIDE, BRACE_FIRST)
LINKS = (PLAIN,) + ADAPTERS
TAILS = [address_tail(address) for _, _, address in ADAPTERS]

# name, what the operator answers, the adapter picked (an index into ADAPTERS).
CASES = (
    ("brace_inside", "1", 0),
    ("brace_first", "2", 1),
)


def expected_transcript(picked):
    run = ExpectedRun().adapter_list(TAILS).select_adapter_question()
    run.chosen(TAILS[picked]).menu().saved().menu()
    return run.bytes()


def main():
    args = check.start()

    def body():
        with netns.Namespace("braces") as ns:
            ns.add_veth(*PLAIN)
            for adapter in ADAPTERS:
                ns.add_veth(*adapter, alias="VardolinPelorn")
            cases = check.CaseTable()
            for name, answer, picked in CASES:
                captures = {peer: ns.capture(peer) for _, peer, _ in LINKS}
                completed = ns.run_program(args.program, f"{answer}\n9\n10\n")
                frames = {peer: capture.stop() for peer, capture in captures.items()}
                with cases.case(f"{name}: transcript"):
                    check.expect_ended_cleanly(name, completed)
                    check.expect_transcript(name, completed.stdout,
                                            expected_transcript(picked))
                with cases.case(f"{name}: wires"):
                    for link, peer, _ in LINKS:
                        wanted = [check.DEFAULT_SENT] if link == ADAPTERS[picked][0] else []
                        check.expect_frames(f"{name}: frames on {link}'s wire",
                                            frames[peer], wanted)
        cases.finish()

    check.main(body)


if __name__ == "__main__":
    main()
