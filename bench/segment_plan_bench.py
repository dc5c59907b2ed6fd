#!/usr/bin/env python3
"""A segment of three adapters set two ways, side by side with hyperfine:

  plan       oxapelorn-segment with a plan of three nodes, one run
  dialogues  oxapelorn-settings run three times, once per adapter, each with
             its answers piped in: the adapter's number, then Local Node Id,
             Node Count and Burst Timer, Save, Quit

Both set the same values on the same three adapters (Local Node Id 0, 1 and
2, Node Count 3, Burst Timer 100, the rest the defaults) and each timed run
sends one frame to each adapter. Everything runs inside a throwaway network
namespace made here, on veth pairs made here, deleted on every way out.

Before any timing each way is checked once: the segment program reports
three "saved" lines and every dialogue says "Settings Saved !!!", and each
adapter's peer receives exactly one frame per run. Nothing is asserted about
speed; the exit status says only whether both did the work they are timed
for (77 when not root or a tool is missing). Peak memory is GNU time's
"Maximum resident set size" of one process: the segment program's run, and
the largest of the three dialogues.

usage: segment_plan_bench.py --segment-program P --settings-program P [--quick]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from lib import netns  # noqa: E402

SKIP = 77
ADAPTERS = (
    ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab"),
    ("VardolinPelorn2", "pelornpeer2", "02:00:00:1c:2d:3e"),
    ("VardolinPelorn3", "pelornpeer3", "02:00:00:00:00:03"),
)
PLAN = "[segment]\nnode_count = 3\nburst_timer = 100\n" + "".join(
    f'[[node]]\nadapter = "{address}"\nlocal_node_id = {number}\n'
    for number, (_, _, address) in enumerate(ADAPTERS))


def answers(number):
    """What an operator types to give adapter `number` (from 0) its node."""
    return f"{number + 1}\n1\n{number}\n2\n3\n4\n100\n9\n10\n"


class Failure(Exception):
    pass


def received(ns, peer):
    shown = ns.exec_args("cat", f"/sys/class/net/{peer}/statistics/rx_packets")
    return int(subprocess.run(shown, check=True, stdout=subprocess.PIPE).stdout)


def check_once(ns, what, command, is_done):
    """Runs `command` once; it must do its work and reach each adapter once."""
    before = [received(ns, peer) for _, peer, _ in ADAPTERS]
    completed = subprocess.run(ns.exec_args("sh", "-c", command), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
    after = [received(ns, peer) for _, peer, _ in ADAPTERS]
    if completed.returncode != 0 or not is_done(completed.stdout):
        raise Failure(f"{what}: status {completed.returncode}, output {completed.stdout!r}, "
                      f"errors {completed.stderr!r}")
    # A frame each, and nothing else: IPv6 is off in the namespace.
    if [a - b for a, b in zip(after, before)] != [1] * len(ADAPTERS):
        raise Failure(f"{what}: the peers received {after} frames after {before}")


def peak_memory(ns, argv, text):
    """GNU time's maximum resident set size of one run, in KiB."""
    completed = subprocess.run(ns.exec_args("/usr/bin/time", "-f", "%M", *argv),
                               input=text.encode(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
    return int(completed.stderr.strip().splitlines()[-1])


def hyperfine(ns, commands, runs, warmup, workdir):
    exported = os.path.join(workdir, "hyperfine.json")
    argv = ["hyperfine", "--style", "none", "--runs", str(runs), "--warmup", str(warmup),
            "--export-json", exported]
    for name, command in commands:
        argv += ["--command-name", name, " ".join(ns.exec_args("sh", "-c", f"'{command}'"))]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, timeout=1800)
    with open(exported) as results:
        return {result["command"]: result["times"] for result in json.load(results)["results"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--segment-program", required=True)
    parser.add_argument("--settings-program", required=True)
    parser.add_argument("--quick", action="store_true",
                        help="a few runs only: shows that both ways work")
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("SKIPPED: needs root to create network namespaces")
        return SKIP
    for tool in ("ip", "hyperfine", "/usr/bin/time"):
        if shutil.which(tool) is None:
            print(f"SKIPPED: {tool} is not installed")
            return SKIP
    runs, warmup = (3, 1) if options.quick else (30, 3)

    workdir = tempfile.mkdtemp(prefix="oxapelorn-segment-bench-")
    try:
        plan = os.path.join(workdir, "lab.toml")
        with open(plan, "w") as written:
            written.write(PLAN)
        for number in range(len(ADAPTERS)):
            with open(os.path.join(workdir, f"answers{number}"), "w") as written:
                written.write(answers(number))
        segment = f"{options.segment_program} {plan}"
        dialogues = "; ".join(f"{options.settings_program} <{workdir}/answers{number}"
                              for number in range(len(ADAPTERS)))
        with netns.Namespace("segbench") as ns:
            subprocess.run(ns.exec_args("sysctl", "-q", "-w",
                                        "net.ipv6.conf.all.disable_ipv6=1",
                                        "net.ipv6.conf.default.disable_ipv6=1"), check=False)
            for name, peer, address in ADAPTERS:
                ns.add_veth(name, peer, address=address)
            check_once(ns, "plan", segment,
                       lambda out: out.count(b" saved\n") == len(ADAPTERS))
            check_once(ns, "dialogues", dialogues,
                       lambda out: out.count(b"\nSettings Saved !!!\n") == len(ADAPTERS))
            times = hyperfine(ns, [("plan", segment), ("dialogues", dialogues)], runs, warmup,
                              workdir)
            memory = {
                "plan": peak_memory(ns, [options.segment_program, plan], ""),
                "dialogues": max(peak_memory(ns, [options.settings_program], answers(number))
                                 for number in range(len(ADAPTERS))),
            }
    except (Failure, subprocess.SubprocessError, OSError) as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    print(f"Three adapters set, {runs} runs each (hyperfine, median, min to max):\n")
    print("| way | median | min | max | peak RSS of one process |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for name in ("plan", "dialogues"):
        values = times[name]
        print(f"| {name} | {statistics.median(values) * 1000:.1f} ms | "
              f"{min(values) * 1000:.1f} ms | {max(values) * 1000:.1f} ms | "
              f"{memory[name]} KiB |")
    ratio = statistics.median(times["dialogues"]) / statistics.median(times["plan"])
    print(f"\ndialogues / plan, medians: {ratio:.2f}")
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
