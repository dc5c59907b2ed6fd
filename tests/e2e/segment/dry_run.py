#!/usr/bin/env python3
"""--dry-run: each node's adapter, its nine values and its frame; nothing sent.

The same three adapters and plan as three_nodes.py. Standard output shows,
for each node in the plan's order, its adapter's address and capture device,
its nine values under the plan's keys, and the frame in hex, which must be
byte for byte the frame those values make; no wire carries anything; the
exit status is 0.
"""

import segment_setup as setup
from segment_setup import check, settings_frame


def expected_account(ns):
    text = ""
    for (name, _, address), values in zip(setup.ADAPTERS, setup.VALUES):
        text += f"{address} {setup.device_name(ns, name)} would get:\n"
        for key, value in zip(setup.KEYS, values):
            text += f"  {key} = {value}\n"
        text += "  frame = " + settings_frame.build_frame(values).hex(" ") + "\n"
    return text


def main():
    args = setup.start()

    def body():
        with setup.segment("segdry") as ns, setup.plan_file(setup.PLAN) as plan:
            wires = setup.Wires(ns)
            completed = ns.run_program(args.program, "", args=("--dry-run", plan))
            frames, stray = wires.stop()
            expected = expected_account(ns)
        check.expect_equal("exit status", completed.returncode, 0)
        check.expect_equal("standard error", completed.stderr, b"")
        check.expect_transcript("dry run", completed.stdout, expected.encode())
        shown = [bytes.fromhex(line.split(b"=", 1)[1].decode())
                 for line in completed.stdout.splitlines() if line.startswith(b"  frame = ")]
        for number, (frame, values) in enumerate(zip(shown, setup.VALUES), start=1):
            problems = settings_frame.check_frame(frame, values)
            if problems:
                raise check.Failed(f"node {number}'s frame as shown: " + "; ".join(problems))
        setup.expect_nothing_sent("dry run", frames, stray)

    check.main(body)


if __name__ == "__main__":
    main()
