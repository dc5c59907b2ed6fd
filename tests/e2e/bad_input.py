#!/usr/bin/env python3
"""Answers that are not numbers, numbers too big for 32 bits, and the end of
input, wherever the tool asks something.

A bad answer is dropped with the rest of its line and the same question is
asked again; the end of input ends the run quietly with status 0, and nothing
is sent that the operator did not save.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import (BURST_COUNT, STATUS_REPORT_INTERVAL, ExpectedRun,
                             address_tail)

ONE = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
TWO = ("VardolinPelorn2", "pelornpeer2", "02:00:00:1c:2d:3e")


def menu_times(count):
    def expect(run):
        for _ in range(count):
            run.menu()
    return expect


# With one adapter: name, keystrokes, what follows the list, frames sent.
ONE_ADAPTER_CASES = (
    ("letters_at_menu", "abc\n10\n", menu_times(2), 0),
    ("too_big_at_menu", "99999999999\n10\n", menu_times(2), 0),
    ("just_past_32_bits_at_menu", "2147483648\n-2147483648\n10\n", menu_times(3), 0),
    ("numbers_naming_nothing", "11\n-1\n10\n", menu_times(3), 0),
    ("letters_after_menu_number", "3x\n5\n10\n",
     lambda run: run.menu().prompt(BURST_COUNT).edit(BURST_COUNT, 5).menu(), 0),
    ("letters_at_value", "3\nxyz\n4\n10\n",
     lambda run: run.menu().prompt(BURST_COUNT).edit(BURST_COUNT, 4).menu(), 0),
    ("too_big_at_value", "7\n4294967296\n5\n10\n",
     lambda run: run.menu().prompt(STATUS_REPORT_INTERVAL)
     .edit(STATUS_REPORT_INTERVAL, 5).menu(), 0),
    ("end_at_menu", "", menu_times(1), 0),
    ("end_at_menu_after_edit", "3\n2\n",
     lambda run: run.menu().edit(BURST_COUNT, 2).menu(), 0),
    ("end_at_value", "3\n", lambda run: run.menu().prompt(BURST_COUNT), 0),
    ("end_after_save", "9\n", lambda run: run.menu().saved().menu(), 1),
    # A bad answer with nothing after it: nothing more can come.
    ("letters_then_end_at_menu", "abc", menu_times(1), 0),
    ("letters_line_then_end_at_menu", "abc\n", menu_times(2), 0),
    ("letters_then_end_at_value", "3\nxyz",
     lambda run: run.menu().prompt(BURST_COUNT), 0),
)


# With two adapters: name, keystrokes, what follows the list, frames sent.
TWO_ADAPTER_CASES = (
    ("end_at_select_adapter", "",
     lambda run: run.select_adapter_question(), 0),
    ("letters_then_end_at_select_adapter", "abc\n",
     lambda run: run.select_adapter_question().select_adapter_question(), 0),
    ("letters_then_choice", "abc\n2\n10\n",
     lambda run: run.select_adapter_question().select_adapter_question()
     .chosen(address_tail(TWO[2])).menu(), 0),
    ("too_big_then_choice", "99999999999\n1\n9\n10\n",
     lambda run: run.select_adapter_question().select_adapter_question()
     .chosen(address_tail(ONE[2])).menu().saved().menu(), 1),
)


def run_cases(ns, program, adapters, cases, table):
    tails = [address_tail(address) for _, _, address in adapters]
    for name, keystrokes, follows, frames_sent in cases:
        captures = [ns.capture(peer) for _, peer, _ in adapters]
        completed = ns.run_program(program, keystrokes)
        frames = [f for capture in captures for f in capture.stop()]
        expected = ExpectedRun().adapter_list(tails)
        follows(expected)
        with table.case(name):
            check.expect_ended_cleanly(name, completed)
            check.expect_transcript(name, completed.stdout, expected.bytes())
            check.expect_frames(f"{name}: frames sent", frames,
                                [check.DEFAULT_SENT] * frames_sent)


def main():
    args = check.start()

    def body():
        table = check.CaseTable()
        with netns.Namespace("badin1") as ns:
            ns.add_veth(*ONE[:2], address=ONE[2])
            run_cases(ns, args.program, (ONE,), ONE_ADAPTER_CASES, table)
        with netns.Namespace("badin2") as ns:
            ns.add_veth(*ONE[:2], address=ONE[2])
            ns.add_veth(*TWO[:2], address=TWO[2])
            run_cases(ns, args.program, (ONE, TWO), TWO_ADAPTER_CASES, table)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
