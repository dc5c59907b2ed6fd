#!/usr/bin/env python3
"""Links named like libpcap's pseudo-devices are listed once, as the links
they are.

libpcap lists pseudo-devices of its own (`any`, `nflog`...) beside the
links. The tool lists the kernel's links and nothing else, so a link an
operator named `any` or `nflog` and gave an adapter's alias is one adapter
each, listed once and labelled with its own address.

libpcap opens such a name as its pseudo-device, not as the link, so a Save
may not get through; it must then say so, with its cause, and never report
a Save whose frame did not reach the adapter's wire, nor send on another.
"""

import e2e_checks as check
from e2e_checks import netns
from expected_output import (OPEN_FAILED, SAVED, SEND_FAILED, ExpectedRun, address_tail,
                             cause_refused_without_error)

ALIAS = "USB VardolinPelorn T1S port"
# tcpdump takes a device whose name begins with "any" for its pseudo-device:
# the peers' names begin otherwise.
ANY = ("any", "peerany", "02:00:00:0a:0b:0c")
NFLOG = ("nflog", "peernflog", "02:00:00:0d:0e:0f")
ADAPTERS = (ANY, NFLOG)
TAILS = [address_tail(address) for _, _, address in ADAPTERS]

# name, what the operator answers, the adapter picked (an index into ADAPTERS).
CASES = (
    ("link_named_any", "1", 0),
    ("link_named_nflog", "2", 1),
)


def expected_transcript(picked, save_line):
    run = ExpectedRun().adapter_list(TAILS).select_adapter_question()
    run.chosen(TAILS[picked]).menu().write(save_line).menu()
    return run.bytes()


def save_line_of(output, adapter):
    """The line the Save gave, when it is one of the three it may give; a
    failure line with the one cause line that follows it. libpcap sends
    nothing on its pseudo-devices, and says so itself: the cause then says
    that the capture library refused with no error from the system."""
    lines = [line.decode("latin-1") + "\n" for line in output.split(b"\n")]
    for at, line in enumerate(lines):
        if line == SAVED:
            return line
        for failure in (OPEN_FAILED, SEND_FAILED):
            if line.startswith(failure + adapter + " ("):
                cause = lines[at + 1] if at + 1 < len(lines) else ""
                if failure == SEND_FAILED:
                    check.expect_equal(f"{adapter}: cause", cause,
                                       cause_refused_without_error(adapter))
                elif not cause.startswith("Cause: "):
                    raise check.Failed(f"{adapter}: no cause after {line!r}: {cause!r}")
                return line + cause
    raise check.Failed(f"{adapter}: no Save line in {output!r}")


def main():
    args = check.start()

    def body():
        with netns.Namespace("pseudo") as ns:
            for adapter in ADAPTERS:
                ns.add_veth(*adapter, alias=ALIAS)
            cases = check.CaseTable()
            for name, answer, picked in CASES:
                captures = {peer: ns.capture(peer) for _, peer, _ in ADAPTERS}
                completed = ns.run_program(args.program, f"{answer}\n9\n10\n")
                frames = {peer: capture.stop() for peer, capture in captures.items()}
                save_line = None
                with cases.case(f"{name}: transcript"):
                    check.expect_ended_cleanly(name, completed)
                    save_line = save_line_of(completed.stdout, ADAPTERS[picked][0])
                    check.expect_transcript(name, completed.stdout,
                                            expected_transcript(picked, save_line))
                with cases.case(f"{name}: wires"):
                    for link, peer, _ in ADAPTERS:
                        saved = link == ADAPTERS[picked][0] and save_line == SAVED
                        wanted = [check.DEFAULT_SENT] if saved else []
                        check.expect_frames(f"{name}: frames on {link}'s wire",
                                            frames[peer], wanted)
        cases.finish()

    check.main(body)


if __name__ == "__main__":
    main()
