#!/usr/bin/env python3
"""Two adapters with a plain link between them: the list, the choice, and
which wire the Save goes out on.

Each adapter's label carries the tail of its own hardware address. A number
that picks an adapter gives its label without the blanks around the product
name; a number that names none keeps the last listed adapter under the label
it was listed with.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import ExpectedRun, address_tail

FIRST = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
SECOND = ("VardolinPelorn2", "pelornpeer2", "0a:0b:0c:1c:2d:3e")
ADAPTERS = (FIRST, SECOND)
TAILS = [address_tail(address) for _, _, address in ADAPTERS]

# name, what the operator answers, the adapter that sends, whether it was
# picked (choice label) or merely left over (list label).
CASES = (
    ("first", "1", 0, True),
    ("second", "2", 1, True),
    ("second_with_plus", "+2", 1, True),
    ("zero_names_none", "0", 1, False),
    ("past_the_end", "3", 1, False),
    ("negative", "-1", 1, False),
)


def expected_transcript(answer_picks, selected):
    run = ExpectedRun().adapter_list(TAILS).select_adapter_question()
    if answer_picks:
        run.chosen(TAILS[selected])
    run.menu().saved().menu()
    return run.bytes()


def main():
    args = check.start()

    def body():
        with netns.Namespace("choice") as ns:
            ns.add_veth(FIRST[0], FIRST[1], address=FIRST[2])
            ns.add_veth("plain0", "plainpeer0", address="02:00:00:77:88:99")
            ns.add_veth(SECOND[0], SECOND[1], address=SECOND[2])
            cases = check.CaseTable()
            for name, answer, selected, picks in CASES:
                captures = [ns.capture(peer) for _, peer, _ in ADAPTERS]
                completed = ns.run_program(args.program, f"{answer}\n9\n10\n")
                frames = [capture.stop() for capture in captures]
                with cases.case(name):
                    check.expect_ended_cleanly(name, completed)
                    check.expect_transcript(name, completed.stdout,
                                            expected_transcript(picks, selected))
                    for index, (adapter, _, _) in enumerate(ADAPTERS):
                        wanted = [check.DEFAULT_SENT] if index == selected else []
                        check.expect_frames(f"{name}: frames from {adapter}",
                                            frames[index], wanted)
        cases.finish()

    check.main(body)


if __name__ == "__main__":
    main()
