#!/usr/bin/env python3
"""Links that come and go all the time: every start still lists the adapter.

A host that runs containers or virtual machines adds and deletes links all
day. The namespace holds the adapter among 150 more veth pairs, and four
loops inside it each add and delete one more pair as fast as `ip` can, for
the whole test. The kernel marks many of the program's link dumps
interrupted then (about one in four, here);
every one of 30 starts must still list the adapter and show the menu, never
"Problem reading NIC config", and end with status 0. Nothing is sent.
"""

import subprocess
import time

import e2e_checks as check
from e2e_checks import netns
from expected_output import LIST_UNREADABLE, ExpectedRun, address_tail

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
OTHER_PAIRS = 150
STARTS = 30
LOOPS = 4
PAUSE_SECONDS = 0.05


def churn_loop(number):
    """A shell loop that runs inside the namespace until it is killed."""
    pair = f"churn{number}a type veth peer name churn{number}b"
    return f"while :; do ip link add {pair}; ip link del churn{number}a; done"


def add_other_pairs(ns):
    """150 veth pairs in one `ip -batch`: far quicker than a command each."""
    commands = "".join(f"link add other{n} type veth peer name otherpeer{n}\n"
                       for n in range(OTHER_PAIRS))
    subprocess.run(["ip", "-n", ns.name, "-batch", "-"], input=commands.encode(), check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def links_made_since(ns, last_index):
    """How many links were made since the one with `last_index`: each new
    link takes the next index, so a probe's index tells."""
    ns.ip("link", "add", "probe0", "type", "veth", "peer", "name", "probe1")
    index = min(ns.link_index("probe0"), ns.link_index("probe1"))
    ns.ip("link", "del", "probe0")
    return index - last_index - 1


def main():
    args = check.start()
    expected = ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu().bytes()

    def body():
        with netns.Namespace("churn") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            add_other_pairs(ns)
            capture = ns.capture(ADAPTER[1])
            last_index = ns.link_index(f"otherpeer{OTHER_PAIRS - 1}")
            loops = [subprocess.Popen(ns.exec_args("sh", "-c", churn_loop(number)),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                     for number in range(LOOPS)]
            try:
                runs = []
                for _ in range(STARTS):
                    # The program starts in a few milliseconds, quicker than a loop's `ip`
                    # commands: the pause lets the links change between any two starts.
                    time.sleep(PAUSE_SECONDS)
                    runs.append(ns.run_program(args.program, "10\n"))
                still_looping = all(loop.poll() is None for loop in loops)
                made = links_made_since(ns, last_index)
            finally:
                for loop in loops:
                    loop.kill()
                    loop.wait()
            frames = capture.stop()
        # Two links to a pair: on average a pair came and went at every start.
        if not still_looping or made < 2 * STARTS:
            raise check.Failed(f"the links hardly changed while the program started: "
                               f"{made} made, loops running: {still_looping}")
        print(f"{made} links made and deleted while the program started {STARTS} times")
        unreadable = sum(LIST_UNREADABLE.encode() in run.stdout for run in runs)
        table = check.CaseTable()
        for number, run in enumerate(runs, start=1):
            with table.case(f"start {number}"):
                check.expect_ended_cleanly(f"start {number}", run)
                check.expect_transcript(f"start {number}", run.stdout, expected)
        with table.case("nothing sent"):
            check.expect_equal("frames sent", frames, [])
        if unreadable:
            print(f"{unreadable} of {STARTS} starts said {LIST_UNREADABLE.strip()!r}")
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
