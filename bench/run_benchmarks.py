#!/usr/bin/env python3
"""Start-up, Save and peak memory of oxapelorn-settings against bare programs.

Everything runs inside throwaway network namespaces made here, on veth pairs
made here; the namespaces are deleted on every way out. Each case times the
tool and its bare counterpart side by side with hyperfine, in one run, and
reports the medians and their ratio:

  start-up, 1 adapter:   stdin "10\\n", one adapter among 2 links
  start-up, N adapters:  stdin "1\\n10\\n", 50 adapters among 200 links
  Save:                  stdin "9\\n10\\n" against bare_save, 1 adapter

and the peak resident set size of each (GNU time's "Maximum resident set
size"). Links are counted without the namespace's loopback, which is always
there as well: the 1-adapter namespace holds the adapter and its veth peer;
the 50-adapter one holds 100 veth pairs, 50 of them an adapter with its peer
and 50 with neither end an adapter, so 50 of the 200 links are adapters.

Interface names are at most 15 bytes and "VardolinPelorn" takes 14, so the
adapters are VardolinPelorn1..9, a..z, A..Z (one character each).

Nothing is asserted about speed; the exit status says only whether every
program did what it is measured doing (exit 77 when not root or a tool is
missing).
"""

import argparse
import datetime
import json
import os
import platform
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import uuid

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
DEFAULT_LIBPCAP = "/usr/lib/x86_64-linux-gnu/libpcap.so.0.8"

# One character after the product name: interface names hold 15 bytes.
NAME_TAILS = "123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0"
PRODUCT = "VardolinPelorn"

TARGETS = {"startup": 1.10, "save": 1.05, "memory": 1.20}

DOC_BEGIN = "<!-- figures:begin (written by bench/run_benchmarks.py --update-doc) -->"
DOC_END = "<!-- figures:end -->"

LABEL_LINE = re.compile(r"^(\d+): \x1b\[1;32m OXA-Pelorn \x1b\[0m\x1b\[1;33m ([0-9a-f:]+) \x1b\[0m$",
                        re.M)


class Failure(Exception):
    """A measured program did not do the work it is measured for."""


def run(argv, check=True, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    completed = subprocess.run(argv, **kwargs)
    if check and completed.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({completed.returncode}): "
                      f"{completed.stderr.decode(errors='replace').strip()}")
    return completed


class Namespace:
    """A network namespace holding veth pairs only; deleted on exit."""

    def __init__(self, tag):
        self.name = f"oxa-bench-{tag}-{uuid.uuid4().hex[:8]}"
        self.adapters = []
        self.peers = {}
        self.link_count = 0

    def __enter__(self):
        run(["ip", "netns", "add", self.name])
        try:
            # No IPv6: its router solicitations would land on the peers and
            # blur the count of frames that Save delivers.
            self.exec_run(["sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                           "net.ipv6.conf.default.disable_ipv6=1"], check=False)
            run(["ip", "-n", self.name, "link", "set", "lo", "up"])
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        # Anything still running inside keeps the namespace alive.
        pids = run(["ip", "netns", "pids", self.name], check=False).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        run(["ip", "netns", "del", self.name], check=False)
        return False

    def populate(self, adapters, other_pairs):
        if adapters > len(NAME_TAILS):
            raise SystemExit(f"at most {len(NAME_TAILS)} adapters fit the 15-byte names")
        lines = []
        for tail in NAME_TAILS[:adapters]:
            adapter, peer = PRODUCT + tail, "pelornpeer" + tail
            lines += [f"link add {adapter} type veth peer name {peer}",
                      f"link set {adapter} up", f"link set {peer} up"]
            self.adapters.append(adapter)
            self.peers[adapter] = peer
        for number in range(other_pairs):
            lines += [f"link add benchlinka{number} type veth peer name benchlinkb{number}",
                      f"link set benchlinka{number} up", f"link set benchlinkb{number} up"]
        run(["ip", "-n", self.name, "-batch", "-"], input="\n".join(lines).encode() + b"\n")
        self.link_count = 2 * (adapters + other_pairs)
        listed = run(["ip", "-n", self.name, "-o", "link", "show"]).stdout.decode()
        found = len([line for line in listed.splitlines() if line.strip()]) - 1  # lo
        if found != self.link_count:
            raise Failure(f"{self.name} holds {found} links, not {self.link_count}")
        return self

    def exec_args(self, argv):
        return ["ip", "netns", "exec", self.name] + list(argv)

    def exec_run(self, argv, check=True, **kwargs):
        return run(self.exec_args(argv), check=check, **kwargs)

    def received(self, interface):
        """Frames the peer has received so far (its kernel counter)."""
        out = self.exec_run(["cat", f"/sys/class/net/{interface}/statistics/rx_packets"])
        return int(out.stdout)


def run_with_input(namespace, argv, text):
    return namespace.exec_run(argv, check=False, input=text.encode())


def check_startup(namespace, program, bare, answers):
    """Both reach the menu and list the same adapters with the same addresses."""
    ours = run_with_input(namespace, [program], answers)
    theirs = run_with_input(namespace, [bare], answers)
    ours_text = ours.stdout.decode("latin-1")
    theirs_text = theirs.stdout.decode("latin-1")
    if ours.returncode != 0 or "Select Setting\n" not in ours_text:
        raise Failure(f"the tool did not reach its menu:\n{ours_text}")
    if theirs.returncode != 0 or "Select Setting" not in theirs_text:
        raise Failure(f"bare_startup did not reach its menu:\n{theirs_text}")
    # The tool shows the label once more above the menu; only the list counts.
    ours_list = LABEL_LINE.findall(ours_text)
    theirs_list = LABEL_LINE.findall(theirs_text)
    if len(ours_list) != len(namespace.adapters) or ours_list != theirs_list:
        raise Failure(f"the adapter lists differ: tool {ours_list}, bare {theirs_list}")


def check_save(namespace, program, bare, adapter):
    """Each delivers exactly one frame to the adapter's peer per run."""
    peer = namespace.peers[adapter]
    before = namespace.received(peer)
    ours = run_with_input(namespace, [program], "9\n10\n")
    middle = namespace.received(peer)
    theirs = namespace.exec_run([bare, adapter], check=False)
    after = namespace.received(peer)
    if "Settings Saved !!!\n" not in ours.stdout.decode("latin-1") or middle - before != 1:
        raise Failure(f"the tool's Save delivered {middle - before} frames:\n"
                      f"{ours.stdout.decode('latin-1')}")
    if theirs.returncode != 0 or after - middle != 1:
        raise Failure(f"bare_save delivered {after - middle} frames "
                      f"(exit {theirs.returncode})")


def hyperfine(namespace, commands, runs, warmup, workdir):
    """hyperfine's results for `commands` [(name, shell text)], in one call."""
    export = os.path.join(workdir, f"hyperfine-{uuid.uuid4().hex[:8]}.json")
    argv = ["hyperfine", "--style", "basic", "--warmup", str(warmup), "--runs", str(runs),
            "--export-json", export]
    for name, command in commands:
        argv += ["--command-name", name, command]
    # Its own report goes to standard error, for anyone who wants the spread.
    sys.stdout.flush()
    completed = subprocess.run(namespace.exec_args(argv), stdout=sys.stderr,
                               stderr=subprocess.PIPE)
    if completed.returncode != 0:
        raise Failure(f"hyperfine failed: {completed.stderr.decode(errors='replace')}")
    with open(export) as f:
        results = json.load(f)["results"]
    return {name: result for (name, _), result in zip(commands, results)}


def timed_pair(namespace, tool, bare, runs, warmup, rounds, workdir):
    """Run times (seconds) of the tool and of the bare program, side by side.

    hyperfine runs one command's runs before the next one's, so a machine
    that gets busier half-way would favour one side. The runs are therefore
    split into rounds that take turns at going first, and pooled.
    """
    pooled = {"tool": [], "bare": []}
    per_round = max(1, -(-runs // rounds))
    for number in range(rounds):
        order = [("tool", tool), ("bare", bare)]
        if number % 2:
            order.reverse()
        results = hyperfine(namespace, order, per_round, warmup, workdir)
        for side in pooled:
            pooled[side] += results[side]["times"]
    return pooled["tool"], pooled["bare"]


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    cuts = statistics.quantiles(values, n=4)
    return cuts[0], cuts[2]


def peak_memory(namespace, argv, text, runs):
    """Median of GNU time's 'Maximum resident set size' (KiB) over `runs` runs."""
    figures = []
    for _ in range(runs):
        completed = run_with_input(namespace, ["/usr/bin/time", "-v"] + list(argv), text)
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                          completed.stderr.decode(errors="replace"))
        if completed.returncode != 0 or match is None:
            raise Failure(f"/usr/bin/time -v {' '.join(argv)} failed: "
                          f"{completed.stderr.decode(errors='replace')}")
        figures.append(int(match.group(1)))
    return statistics.median(figures)


def shell(argv, stdin_path=None):
    text = " ".join(shlex.quote(part) for part in argv)
    return text + (f" < {shlex.quote(stdin_path)}" if stdin_path else "")


def build_bare(workdir, libpcap):
    """Compiles the bare programs when no build of them was given."""
    built = {}
    for name in ("bare_startup", "bare_save"):
        target = os.path.join(workdir, name)
        run(["cc", "-O2", "-g", f'-DBENCH_LIBPCAP_PATH="{libpcap}"', "-o", target,
             os.path.join(HERE, f"{name}.c"), "-ldl"])
        built[name] = target
    return built


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    version = run(["hyperfine", "--version"], check=False).stdout.decode().strip()
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "nproc": os.cpu_count(),
        "cpu": model,
        "kernel": platform.release(),
        "hyperfine": version,
        "load": "/".join(f"{value:.1f}" for value in os.getloadavg()),
    }


def markdown(rows, info, settings):
    lines = [
        f"Measured {info['date']} on {info['nproc']} CPUs ({info['cpu']}), "
        f"Linux {info['kernel']}, {info['hyperfine']}, load average {info['load']} "
        f"at the start; {settings}.",
        "",
        "| Case | tool (median) | bare (median) | ratio | target | |",
        "|---|---:|---:|---:|---:|---|",
    ]
    for row in rows:
        unit, digits = row["unit"], row["digits"]
        lines.append(f"| {row['case']} | {row['ours']:.{digits}f} {unit} | "
                     f"{row['bare']:.{digits}f} {unit} | {row['ratio']:.3f} | "
                     f"{row['target']:.2f} | {verdict(row)} |")
    return "\n".join(lines) + "\n"


def verdict(row):
    return "met" if row["ratio"] <= row["target"] else "missed"


def update_doc(path, text):
    with open(path) as f:
        doc = f.read()
    begin, end = doc.find(DOC_BEGIN), doc.find(DOC_END)
    if begin < 0 or end < begin:
        raise SystemExit(f"{path} lacks the figures markers")
    doc = doc[:begin + len(DOC_BEGIN)] + "\n" + text + doc[end:]
    with open(path, "w") as f:
        f.write(doc)


def time_row(case, kind, tool_times, bare_times):
    ours, theirs = statistics.median(tool_times), statistics.median(bare_times)
    return {"case": case, "ours": ours * 1000, "bare": theirs * 1000, "ratio": ours / theirs,
            "target": TARGETS[kind], "unit": "ms", "digits": 2,
            "spread": (quartiles(tool_times), quartiles(bare_times)), "runs": len(tool_times)}


def memory_row(case, ours, theirs):
    return {"case": case, "ours": ours / 1024, "bare": theirs / 1024, "ratio": ours / theirs,
            "target": TARGETS["memory"], "unit": "MiB", "digits": 2}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program",
                        default=os.path.join(TOP, "build/linux/bin/oxapelorn-settings"))
    parser.add_argument("--bare-startup", help="bare_startup binary (default: compile it here)")
    parser.add_argument("--bare-save", help="bare_save binary (default: compile it here)")
    parser.add_argument("--libpcap", default=DEFAULT_LIBPCAP,
                        help="the libpcap file the tool loads, for compiling the bare programs")
    parser.add_argument("--quick", action="store_true",
                        help="few runs and few links: shows that the benchmark works, no more")
    parser.add_argument("--runs", type=int, help="runs of each program in every timed case")
    parser.add_argument("--rounds", type=int, default=8,
                        help="rounds the runs are split into, taking turns at going first")
    parser.add_argument("--adapters", type=int, default=50)
    parser.add_argument("--links", type=int, default=200,
                        help="links (veth ends, loopback not counted) the adapters are among")
    parser.add_argument("--update-doc", metavar="PATH",
                        help="write the figures into PATH between its markers")
    options = parser.parse_args()

    if options.quick:
        options.adapters, options.links = 3, 10
    if options.links % 2 or options.links < 2 * options.adapters:
        parser.error("--links must be even and hold a veth pair for every adapter")
    runs = {"one": 400, "many": 80, "save": 150, "memory": 5}
    warmup, rounds = 3, options.rounds
    if options.runs:
        runs = {key: options.runs for key in runs}
    if options.quick:
        runs, warmup, rounds = {key: 2 for key in runs}, 1, 2

    if os.geteuid() != 0:
        print("SKIPPED: needs root to create network namespaces")
        return SKIP
    for tool in ("ip", "hyperfine", "/usr/bin/time", "sysctl"):
        if shutil.which(tool) is None:
            print(f"SKIPPED: {tool} is not installed")
            return SKIP
    if not os.access(options.program, os.X_OK):
        print(f"no program at {options.program}; build it first")
        return 1

    # A signal ends the run through the same clean-up as any other exit.
    def stop(signum, _frame):
        raise SystemExit(128 + signum)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)

    workdir = tempfile.mkdtemp(prefix="oxapelorn-bench-")
    try:
        bare = {"bare_startup": options.bare_startup, "bare_save": options.bare_save}
        if not all(bare.values()):
            if shutil.which("cc") is None:
                print("SKIPPED: no C compiler for the bare programs")
                return SKIP
            built = build_bare(workdir, options.libpcap)
            bare = {key: value or built[key] for key, value in bare.items()}
        program = os.path.abspath(options.program)
        bare = {key: os.path.abspath(value) for key, value in bare.items()}

        inputs = {}
        for key, text in (("quit", "10\n"), ("pick", "1\n10\n"), ("save", "9\n10\n")):
            inputs[key] = os.path.join(workdir, f"{key}.txt")
            with open(inputs[key], "w") as f:
                f.write(text)

        info = machine()
        rows = []
        with Namespace("one") as one:
            one.populate(1, 0)
            adapter = one.adapters[0]
            check_startup(one, program, bare["bare_startup"], "10\n")
            check_save(one, program, bare["bare_save"], adapter)

            rows.append(time_row("start-up, 1 adapter among 2 links", "startup", *timed_pair(
                one, shell([program], inputs["quit"]), shell([bare["bare_startup"]], inputs["quit"]),
                runs["one"], warmup, rounds, workdir)))
            rows.append(time_row("one Save and Quit", "save", *timed_pair(
                one, shell([program], inputs["save"]), shell([bare["bare_save"], adapter]),
                runs["save"], warmup, rounds, workdir)))
            rows.append(memory_row(
                "peak memory, start-up, 1 adapter",
                peak_memory(one, [program], "10\n", runs["memory"]),
                peak_memory(one, [bare["bare_startup"]], "10\n", runs["memory"])))
            rows.append(memory_row(
                "peak memory, Save",
                peak_memory(one, [program], "9\n10\n", runs["memory"]),
                peak_memory(one, [bare["bare_save"], adapter], "", runs["memory"])))

        many_label = f"{options.adapters} adapters among {options.links} links"
        with Namespace("many") as many:
            many.populate(options.adapters, options.links // 2 - options.adapters)
            several = options.adapters > 1
            answers = "1\n10\n" if several else "10\n"
            stdin_path = inputs["pick"] if several else inputs["quit"]
            check_startup(many, program, bare["bare_startup"], answers)
            rows.append(time_row(f"start-up, {many_label}", "startup", *timed_pair(
                many, shell([program], stdin_path), shell([bare["bare_startup"]], stdin_path),
                runs["many"], warmup, rounds, workdir)))
            rows.append(memory_row(
                f"peak memory, start-up, {many_label}",
                peak_memory(many, [program], answers, runs["memory"]),
                peak_memory(many, [bare["bare_startup"]], answers, runs["memory"])))

        print()
        print(f"{'case':<52} {'tool':>11} {'bare':>11} {'ratio':>6} {'target':>6}")
        for row in rows:
            print(f"{row['case']:<52} {row['ours']:>7.2f} {row['unit']:<3} "
                  f"{row['bare']:>7.2f} {row['unit']:<3} {row['ratio']:>6.3f} "
                  f"{row['target']:>6.2f}  {verdict(row)}")
        for row in rows:
            if "spread" in row:
                (t25, t75), (b25, b75) = row["spread"]
                print(f"  {row['case']}: {row['runs']} runs each; middle half "
                      f"tool {t25 * 1000:.2f}-{t75 * 1000:.2f} ms, "
                      f"bare {b25 * 1000:.2f}-{b75 * 1000:.2f} ms")
        if options.quick:
            print("(quick mode: too few runs for the figures to mean anything)")
        if options.update_doc:
            settings = (f"{runs['one']}/{runs['save']}/{runs['many']} runs of each program "
                        f"(1-adapter start-up/Save/{options.adapters}-adapter start-up) in "
                        f"{rounds} rounds, peak memory the median of {runs['memory']} runs")
            update_doc(options.update_doc, markdown(rows, info, settings))
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
