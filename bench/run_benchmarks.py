#!/usr/bin/env python3
"""Start-up, Save and peak memory of oxapelorn-settings against yardsticks.

Everything runs inside throwaway network namespaces made here, on veth pairs
made here; the namespaces are deleted on every way out. Each case times the
tool and its yardsticks side by side with hyperfine, in one run, in rounds
that take turns at going first, and reports each one's median, minimum and
maximum and the ratios of the medians.

The yardsticks, each the floor of something:
  bare_startup           libpcap's device listing, the alias read per device
                         and one single-link RTM_GETLINK per adapter: the
                         floor of a tool that lists through libpcap
  floor_startup          one RTM_GETLINK dump, static, no libpcap: the
                         kernel's own floor of the listing
  floor_startup_libpcap  the same dump, and libpcap loaded from the tool's
                         fixed path with the functions the tool resolves:
                         the floor of a tool that lists through netlink and
                         sends through libpcap
  bare_save              one Save's frame through libpcap, nothing listed
  tcpdump -D             libpcap's own listing of the same devices
  bare_startup_windows   the Windows counterpart of bare_startup, its output
                         buffered as the tool's is

Linux (--systems linux):
  start-up, 1 adapter among 2 links, stdin "10\\n"
  start-up, 300 adapters among 1,000 links and 1,000 among 3,000 (--crowds),
      stdin "1\\n10\\n"
  growth: start-up with 1 adapter among 2 to 3,002 links (--growth), and a
      least-squares cost per link for each program
  one Save, stdin "9\\n10\\n", against bare_save
  peak memory of each (GNU time's "Maximum resident set size")

Windows under Wine (--systems wine), in a namespace and a fresh Wine prefix
of its own, whose one wineserver runs there for the whole case:
  start-up, 1 adapter:   stdin "10\\n", oxapelorn-settings.exe vs
                         bare_startup_windows.exe
  console:               the tool with its standard input and output on a
                         pseudo-terminal, so that Wine's console stands in
                         between as a real console would; every write of any
                         Wine process to the terminal is counted (strace), up
                         to the answer, and each colour sequence of the
                         program's output is looked for whole within a write.

Every program's transcript is checked byte for byte, before any timing,
against the one tests/e2e/expected_output.py builds by hand for the adapters
in the order of their interface indexes. The tool lists in that order, and
so do both floor programs (the dump's order); libpcap ranks devices by the
number at the end of their names, so the adapters are named for both orders
to agree: VardolinPelorn1..9 (interface names hold 15 bytes and the product
takes 14), then oxaport10, oxaport11... with the alias "USB VardolinPelorn
T1S port", as an operator names one. A program built on libpcap's order is
then held to the same bytes as one built on the dump's. Links are counted
without the namespace's loopback, which is always there as well. Wine's
wpcap.dll describes a device by its name alone, so the Wine case uses a named
adapter.

Nothing is asserted about speed; the exit status says only whether every
program did what it is measured doing (exit 77 when not root or a tool is
missing). The figures also come out as markdown, for docs/performance.md.
"""

import argparse
import datetime
import json
import os
import platform
import pty
import re
import select
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
DEFAULT_LIBPCAP = "/usr/lib/x86_64-linux-gnu/libpcap.so.0.8"

sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
from expected_output import ExpectedRun, address_tail  # noqa: E402

PRODUCT = "VardolinPelorn"
# One digit after the product name: interface names hold 15 bytes, and
# libpcap ranks a device by the number its name ends in.
NAMED_ADAPTERS = 9

# The targets each ratio is read against: (program's yardstick, target).
# Rows with no target are shown for what they tell, not read against one.
TARGETS = {
    ("one", "floor_startup_libpcap"): 1.10,
    ("crowd", "tcpdump -D"): 0.25,
    ("crowd", "floor_startup_libpcap"): 1.50,
    ("save", "bare_save"): 1.05,
    ("memory", "bare_startup"): 1.05,
    ("memory", "bare_save"): 1.05,
    ("wine", "bare_startup_windows"): 1.05,
}

LINUX_YARDSTICKS = ("floor_startup_libpcap", "floor_startup", "bare_startup")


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
        self.addresses = {}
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
        """`adapters` veth pairs with an adapter at one end, `other_pairs`
        with none. The first adapters carry the product in their name, the
        others in the alias an operator would give them; every adapter's
        name ends in a larger number than the one made before it."""
        lines = []
        for number in range(1, adapters + 1):
            if number <= NAMED_ADAPTERS:
                adapter, peer = f"{PRODUCT}{number}", f"pelornpeer{number}"
            else:
                adapter, peer = f"oxaport{number}", f"oxapeer{number}"
            lines.append(f"link add {adapter} type veth peer name {peer}")
            if number > NAMED_ADAPTERS:
                lines.append(f"link set {adapter} alias \"USB {PRODUCT} T1S port\"")
            lines += [f"link set {adapter} up", f"link set {peer} up"]
            self.peers[adapter] = peer
        for number in range(other_pairs):
            lines += [f"link add benchlinka{number} type veth peer name benchlinkb{number}",
                      f"link set benchlinka{number} up", f"link set benchlinkb{number} up"]
        run(["ip", "-n", self.name, "-batch", "-"], input="\n".join(lines).encode() + b"\n")
        self.link_count = 2 * (adapters + other_pairs)
        listed = run(["ip", "-n", self.name, "-o", "link", "show"]).stdout.decode()
        index = {}
        for line in listed.splitlines():
            match = re.match(r"^(\d+): ([^:@]+)[@:].* link/ether ([0-9a-f:]+)", line)
            if match:
                index[match.group(2)] = int(match.group(1))
                self.addresses[match.group(2)] = match.group(3)
        if len(index) != self.link_count or not all(a in index for a in self.peers):
            raise Failure(f"{self.name} holds {len(index)} links, not {self.link_count}")
        # The order of `ip link` and of a dump: the interface index's.
        self.adapters = sorted(self.peers, key=index.get)
        return self

    def tails(self):
        """The address tails of the adapters as their labels show them, in
        the order of their interface indexes."""
        return [address_tail(self.addresses[adapter]) for adapter in self.adapters]

    def exec_args(self, argv):
        return ["ip", "netns", "exec", self.name] + list(argv)

    def exec_run(self, argv, check=True, **kwargs):
        return run(self.exec_args(argv), check=check, **kwargs)

    def received(self, interface):
        """Frames the peer has received so far (its kernel counter)."""
        out = self.exec_run(["cat", f"/sys/class/net/{interface}/statistics/rx_packets"])
        return int(out.stdout)


class WinePrefix:
    """A fresh 32-bit Wine prefix whose one server runs inside `namespace`
    for the whole case (`wineserver -p`), so that every timed run joins the
    same warm server and its services instead of starting them anew, and
    Wine's wpcap.dll and GetIfTable see only the namespace's links."""

    def __init__(self, namespace):
        self.namespace = namespace
        self.directory = tempfile.mkdtemp(prefix="oxapelorn-bench-wine-")
        self.prefix = os.path.join(self.directory, "prefix")
        # The server's own folder (wine-XXXXXX) goes under TMPDIR: here, so
        # that it goes with the prefix rather than stay in /tmp.
        self.temporary = os.path.join(self.directory, "tmp")
        os.mkdir(self.temporary)

    def environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("WINE", "DISPLAY", "WAYLAND"))}
        # No Mono or Gecko installers: they would wait for a desktop.
        env.update(WINEPREFIX=self.prefix, WINEARCH="win32", WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", TMPDIR=self.temporary)
        return env

    def __enter__(self):
        try:
            env = self.environment()
            os.mkdir(self.prefix)
            # Not into a pipe: the server it leaves running would hold it open.
            self.namespace.exec_run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            # Into a file, not a pipe: the services wineboot starts inherit its
            # output and outlive it, so a pipe would never reach its end.
            log_path = os.path.join(self.directory, "wineboot.log")
            with open(log_path, "wb") as log:
                made = subprocess.run(self.namespace.exec_args(["wineboot", "-i"]), env=env,
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                      timeout=300)
            if made.returncode != 0:
                with open(log_path, "rb") as log:
                    raise Failure(f"wineboot -i failed ({made.returncode}): {log.read()!r}")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        subprocess.run(self.namespace.exec_args(["wineserver", "-k"]), env=self.environment(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.directory, ignore_errors=True)
        return False


def run_with_input(namespace, argv, text, **kwargs):
    return namespace.exec_run(argv, check=False, input=text.encode(), **kwargs)


def expected_transcript(tails, picked=None):
    """What the operator sees for the list of `tails`, the choice of number
    `picked` (or none, with one adapter) and the menu, from the project's
    own hand-written expectation."""
    expected = ExpectedRun().adapter_list(tails)
    if picked is not None:
        expected.select_adapter_question().chosen(tails[picked - 1])
    return expected.menu().text()


def check_transcripts(namespace, programs, answers, launcher=(), crlf=False, **kwargs):
    """Every program of `programs` {name: path} reaches the menu with the
    expected transcript, byte for byte: each adapter of the namespace listed
    once, with its own address, in the order of the interface indexes (the
    first picked when there are several)."""
    tails = namespace.tails()
    expected = expected_transcript(tails, 1 if len(tails) > 1 else None)
    for name, path in programs.items():
        done = run_with_input(namespace, [*launcher, path], answers, **kwargs)
        text = done.stdout.decode("latin-1")
        if crlf:
            text = text.replace("\r\n", "\n")
        if done.returncode != 0 or text != expected:
            raise Failure(f"{name}'s transcript (exit {done.returncode}) is not the expected "
                          f"one:\n{text[:3000]!r}\nexpected\n{expected[:3000]!r}")
    return expected


def check_device_list(namespace, lister):
    """tcpdump -D lists every link of the namespace (and its pseudo-devices)."""
    listed = namespace.exec_run(lister).stdout.decode(errors="replace")
    names = {line.split(".", 1)[1].split()[0] for line in listed.splitlines() if "." in line}
    missing = [name for name in namespace.addresses if name not in names]
    if missing:
        raise Failure(f"{' '.join(lister)} did not list {missing[:5]}")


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


def hyperfine(namespace, commands, runs, warmup, workdir, env=None):
    """hyperfine's results for `commands` [(name, shell text)], in one call."""
    export = os.path.join(workdir, f"hyperfine-{uuid.uuid4().hex[:8]}.json")
    argv = ["hyperfine", "--style", "basic", "--warmup", str(warmup), "--runs", str(runs),
            "--export-json", export]
    for name, command in commands:
        argv += ["--command-name", name, command]
    # Its own report goes to standard error, for anyone who wants the spread.
    sys.stdout.flush()
    completed = subprocess.run(namespace.exec_args(argv), stdout=sys.stderr,
                               stderr=subprocess.PIPE, env=env)
    if completed.returncode != 0:
        raise Failure(f"hyperfine failed: {completed.stderr.decode(errors='replace')}")
    with open(export) as f:
        results = json.load(f)["results"]
    return {name: result for (name, _), result in zip(commands, results)}


def timed_set(namespace, commands, runs, warmup, rounds, workdir, env=None):
    """Run times (seconds) of every command of `commands` [(name, shell
    text)], side by side.

    hyperfine runs one command's runs before the next one's, so a machine
    that gets busier half-way would favour one side. The runs are therefore
    split into rounds, each round starting the order one further along, and
    pooled.
    """
    pooled = {name: [] for name, _ in commands}
    per_round = max(1, -(-runs // rounds))
    for number in range(rounds):
        shift = number % len(commands)
        order = commands[shift:] + commands[:shift]
        results = hyperfine(namespace, order, per_round, warmup, workdir, env)
        for name in pooled:
            pooled[name] += results[name]["times"]
    return pooled


def spread(values):
    """Median, minimum and maximum."""
    return statistics.median(values), min(values), max(values)


def peak_memory(namespace, argv, text, runs):
    """GNU time's 'Maximum resident set size' (KiB) of each of `runs` runs."""
    figures = []
    for _ in range(runs):
        completed = run_with_input(namespace, ["/usr/bin/time", "-v"] + list(argv), text)
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                          completed.stderr.decode(errors="replace"))
        if completed.returncode != 0 or match is None:
            raise Failure(f"/usr/bin/time -v {' '.join(argv)} failed: "
                          f"{completed.stderr.decode(errors='replace')}")
        figures.append(int(match.group(1)))
    return figures


def shell(argv, stdin_path=None):
    text = " ".join(shlex.quote(part) for part in argv)
    return text + (f" < {shlex.quote(stdin_path)}" if stdin_path else "")


def build_yardsticks(workdir, libpcap, wanted):
    """Compiles the yardsticks of `wanted` when no build of them was given,
    as bench/CMakeLists.txt builds them."""
    recipes = {
        "bare_startup": ["bare_startup.c", f'-DBENCH_LIBPCAP_PATH="{libpcap}"', "-ldl"],
        "bare_save": ["bare_save.c", f'-DBENCH_LIBPCAP_PATH="{libpcap}"', "-ldl"],
        "floor_startup": ["floor_startup.c", "-static"],
        "floor_startup_libpcap": ["floor_startup.c", f'-DFLOOR_LIBPCAP_PATH="{libpcap}"',
                                  "-ldl"],
    }
    built = {}
    for name in wanted:
        source, *flags = recipes[name]
        target = os.path.join(workdir, name)
        run(["cc", "-O2", "-g", "-o", target, os.path.join(HERE, source)] + flags)
        built[name] = target
    return built


# The console's writes to a pseudo-terminal, as strace shows them: one line
# per system call, the file descriptor followed by its path (-y), every byte
# of data and of the path in hex (-xx), a time stamp first (-ttt).
STRACE_WRITE = re.compile(r'^(\d+\.\d+) (write|writev|pwrite64|pwritev2?)\((\d+)<([^>]*)>, (.*)\) = (-?\d+)')
HEX_BYTE = re.compile(r"\\x([0-9a-f]{2})")
QUOTED = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')


def unhex(text):
    return bytes(int(byte, 16) for byte in HEX_BYTE.findall(text))


def terminal_writes(trace_prefix, terminal):
    """(time, bytes) of every write any traced process made to `terminal`."""
    writes = []
    directory, stem = os.path.split(trace_prefix)
    for name in sorted(os.listdir(directory)):
        if not name.startswith(stem + "."):
            continue
        with open(os.path.join(directory, name)) as trace:
            for line in trace:
                match = STRACE_WRITE.match(line)
                if match is None or unhex(match.group(4)).decode(errors="replace") != terminal:
                    continue
                data = b"".join(unhex(part) for part in QUOTED.findall(match.group(5)))
                writes.append((float(match.group(1)), data))
    writes.sort(key=lambda write: write[0])
    return writes


def console_on_terminal(namespace, wine, program, answer, workdir):
    """Runs `program` under Wine with its standard input and output on a
    pseudo-terminal, so that Wine's own console stands between them, as a
    real console would; answers `answer` once the menu has been shown.
    Answers the writes made to the terminal before the answer, and all."""
    master, slave = pty.openpty()
    terminal = os.ttyname(slave)
    trace_prefix = os.path.join(workdir, f"console-{uuid.uuid4().hex[:8]}")
    argv = ["strace", "-f", "-ff", "-ttt", "-y", "-xx", "-qq", "-s", "1048576",
            "-e", "trace=write,writev,pwrite64,pwritev,pwritev2", "-o", trace_prefix,
            ] + namespace.exec_args(["wine", program])
    process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                               env=wine.environment(), start_new_session=True)
    os.close(slave)
    shown, answered_at = b"", None
    began = last_output = time.monotonic()
    try:
        while time.monotonic() - began < 120:
            ready, _, _ = select.select([master], [], [], 0.2)
            now = time.monotonic()
            if ready:
                try:
                    data = os.read(master, 65536)
                except OSError:  # the terminal's far side is gone: the run ended
                    break
                if not data:
                    break
                shown += data
                last_output = now
            elif process.poll() is not None:
                break
            if answered_at is None and shown:
                # Wine's console draws each character on its own, between
                # cursor controls; the menu's last line shows once those
                # are taken out. Failing that, a console quiet for seconds
                # is waiting for its answer.
                visible = re.sub(rb"\x1b\[\?25[lh]|\x1b\[K|\x1b\[\d*C", b"", shown)
                menu_shown = b"SelectSetting" in visible.replace(b" ", b"")
                if (menu_shown and now - last_output > 0.3) or now - last_output > 5:
                    answered_at = time.time()
                    # The Enter key of a terminal sends a carriage return.
                    os.write(master, answer.replace("\n", "\r").encode())
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        os.close(master)
    if answered_at is None:
        raise Failure(f"{program} never reached its menu on the terminal: {shown[-300:]!r}")
    writes = terminal_writes(trace_prefix, terminal)
    before = [data for stamp, data in writes if stamp < answered_at]
    return before, [data for _, data in writes], process.returncode


COLOURS = ("\x1b[1;37m", "\x1b[1;32m", "\x1b[1;33m", "\x1b[0m")


def console_report(name, before, every, transcript):
    """How many writes drew the list and the menu, and how many of each colour
    sequence of the program's own output came within one write."""
    whole = {}
    for colour in COLOURS:
        wanted = transcript.count(colour)
        arrived = sum(data.count(colour.encode()) for data in before)
        whole[colour] = (arrived, wanted)
    return {"program": name, "writes": len(before), "all_writes": len(every),
            "bytes": sum(len(data) for data in before), "whole": whole}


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
    wine = run(["wine", "--version"], check=False).stdout.decode().strip() \
        if shutil.which("wine") else "no Wine"
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "nproc": os.cpu_count(),
        "cpu": model,
        "kernel": platform.release(),
        "hyperfine": version,
        "wine": wine,
        "load": load(),
    }


def load():
    return "/".join(f"{value:.1f}" for value in os.getloadavg())


def time_rows(case, kind, times, yardsticks):
    """One row per yardstick of `yardsticks`, all against the tool's times
    of the same run; times in seconds, shown in ms."""
    ours = spread(times["tool"])
    rows = []
    for name in yardsticks:
        theirs = spread(times[name])
        rows.append({"case": case, "yardstick": name, "unit": "ms", "digits": 2,
                     "tool": tuple(value * 1000 for value in ours),
                     "bare": tuple(value * 1000 for value in theirs),
                     "ratio": ours[0] / theirs[0], "target": TARGETS.get((kind, name)),
                     "runs": len(times["tool"]), "load": load()})
    return rows


def memory_row(case, ours, theirs, yardstick):
    ours, theirs = spread(ours), spread(theirs)
    return {"case": case, "yardstick": yardstick, "unit": "MiB", "digits": 2,
            "tool": tuple(value / 1024 for value in ours),
            "bare": tuple(value / 1024 for value in theirs),
            "ratio": ours[0] / theirs[0], "target": TARGETS.get(("memory", yardstick)),
            "load": load()}


def fitted(xs, ys):
    """Least-squares line through (xs, ys): slope and intercept."""
    mean_x, mean_y = statistics.fmean(xs), statistics.fmean(ys)
    spread_x = sum((x - mean_x) ** 2 for x in xs)
    slope = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / spread_x
    return slope, mean_y - slope * mean_x


def verdict(row):
    if row["target"] is None:
        return ""
    return "met" if row["ratio"] <= row["target"] else "missed"


def figure(values, digits):
    median, low, high = values
    return f"{median:.{digits}f} ({low:.{digits}f}-{high:.{digits}f})"


def markdown(rows, info, settings, wine=False, console=(), growth=None):
    lines = [
        f"Measured {info['date']} on {info['nproc']} CPUs ({info['cpu']}), "
        f"Linux {info['kernel']}{', ' + info['wine'] if wine else ''}, {info['hyperfine']}, "
        f"load average {info['load']} at the start; {settings}.",
        "",
        "| Case | tool: median (min-max) | yardstick | yardstick: median (min-max) | ratio "
        "| target | | load |",
        "|---|---:|---|---:|---:|---:|---|---|",
    ]
    for row in rows:
        unit, digits = row["unit"], row["digits"]
        target = f"{row['target']:.2f}" if row["target"] is not None else ""
        lines.append(f"| {row['case']} | {figure(row['tool'], digits)} {unit} | "
                     f"`{row['yardstick']}` | {figure(row['bare'], digits)} {unit} | "
                     f"{row['ratio']:.3f} | {target} | {verdict(row)} | {row['load']} |")
    if growth:
        sizes = growth["links"]
        lines += ["", "| Start-up, 1 adapter, median ms at links: | "
                  + " | ".join(f"{size:,}" for size in sizes)
                  + " | fitted cost per link | fitted at 0 links |",
                  "|---|" + "---:|" * (len(sizes) + 2)]
        for name, medians in growth["medians"].items():
            slope, intercept = growth["fits"][name]
            lines.append(f"| `{name}` | " + " | ".join(f"{m * 1000:.2f}" for m in medians)
                         + f" | {slope * 1e6:.2f} µs | {intercept * 1000:.2f} ms |")
        tool_slope = growth["fits"]["tool"][0]
        against = [f"`{name}`'s {tool_slope / slope:.2f}"
                   for name, (slope, _) in growth["fits"].items() if name != "tool" and slope > 0]
        lines += ["", "The tool's fitted cost per link against " + ", ".join(against) + "."]
    if console:
        lines += ["", "| Console on a pseudo-terminal, list and menu of 1 adapter | writes | bytes | "
                  + " | ".join(f"`{c.encode('unicode_escape').decode()}` whole" for c in COLOURS)
                  + " |", "|---|---:|---:|" + "---:|" * len(COLOURS)]
        for report in console:
            cells = " | ".join(f"{arrived} of {wanted}" for arrived, wanted in report["whole"].values())
            lines.append(f"| {report['program']} | {report['writes']} | {report['bytes']} | {cells} |")
    return "\n".join(lines) + "\n"


def doc_markers(system, slot):
    return (f"<!-- {system}-{slot}:begin (written by bench/run_benchmarks.py --update-doc) -->",
            f"<!-- {system}-{slot}:end -->")


def update_doc(path, system, slot, text):
    begin_marker, end_marker = doc_markers(system, slot)
    with open(path) as f:
        doc = f.read()
    begin, end = doc.find(begin_marker), doc.find(end_marker)
    if begin < 0 or end < begin:
        raise SystemExit(f"{path} lacks the markers {begin_marker} ... {end_marker}")
    doc = doc[:begin + len(begin_marker)] + "\n" + text + doc[end:]
    with open(path, "w") as f:
        f.write(doc)


def linux_programs(options, workdir):
    """The tool and every Linux yardstick, by name; compiled here when not given."""
    given = {"bare_startup": options.bare_startup, "bare_save": options.bare_save,
             "floor_startup": options.floor_startup,
             "floor_startup_libpcap": options.floor_startup_libpcap}
    missing = [name for name, path in given.items() if not path]
    if missing:
        if shutil.which("cc") is None:
            raise Skip("no C compiler for the yardsticks")
        given.update(build_yardsticks(workdir, options.libpcap, missing))
    programs = {name: os.path.abspath(path) for name, path in given.items()}
    programs["tool"] = os.path.abspath(options.program)
    return programs


def linux_cases(options, runs, warmup, rounds, workdir, inputs):
    programs = linux_programs(options, workdir)
    lister = shutil.which("tcpdump")
    if lister is None:
        raise Skip("tcpdump is not installed")
    startups = {name: programs[name] for name in ("tool",) + LINUX_YARDSTICKS}

    def commands(stdin_path, lister_too=False):
        listed = [(name, shell([path], stdin_path)) for name, path in startups.items()]
        return listed + ([("tcpdump -D", shell([lister, "-D"]))] if lister_too else [])

    rows = []
    with Namespace("one") as one:
        one.populate(1, 0)
        adapter = one.adapters[0]
        check_transcripts(one, startups, "10\n")
        check_save(one, programs["tool"], programs["bare_save"], adapter)
        rows += time_rows("start-up, 1 adapter among 2 links", "one", timed_set(
            one, commands(inputs["quit"]), runs["one"], warmup, rounds, workdir),
            LINUX_YARDSTICKS)
        save = timed_set(one, [("tool", shell([programs["tool"]], inputs["save"])),
                               ("bare_save", shell([programs["bare_save"], adapter]))],
                         runs["save"], warmup, rounds, workdir)
        rows += time_rows("one Save and Quit", "save", save, ["bare_save"])
        tool_memory = peak_memory(one, [programs["tool"]], "10\n", runs["memory"])
        for name in ("bare_startup", "floor_startup_libpcap"):
            rows.append(memory_row("peak memory, start-up, 1 adapter", tool_memory,
                                   peak_memory(one, [programs[name]], "10\n", runs["memory"]),
                                   name))
        rows.append(memory_row(
            "peak memory, Save",
            peak_memory(one, [programs["tool"]], "9\n10\n", runs["memory"]),
            peak_memory(one, [programs["bare_save"], adapter], "", runs["memory"]),
            "bare_save"))

    for adapters, links in options.crowds:
        label = f"{adapters:,} adapters among {links:,} links"
        with Namespace("crowd") as crowd:
            began = time.monotonic()
            crowd.populate(adapters, links // 2 - adapters)
            print(f"{label}: made in {time.monotonic() - began:.1f} s", file=sys.stderr)
            check_transcripts(crowd, startups, "1\n10\n")
            check_device_list(crowd, [lister, "-D"])
            # One warm-up a round: the page cache and the kernel's tables are
            # warm after the first, and a run can take a large part of a second.
            rows += time_rows(f"start-up, {label}", "crowd", timed_set(
                crowd, commands(inputs["pick"], lister_too=True), runs["crowd"], 1, rounds,
                workdir), ("tcpdump -D",) + LINUX_YARDSTICKS)
            if (adapters, links) == options.crowds[0]:
                tool_memory = peak_memory(crowd, [programs["tool"]], "1\n10\n", runs["memory"])
                for name in ("bare_startup", "floor_startup_libpcap"):
                    rows.append(memory_row(
                        f"peak memory, start-up, {label}", tool_memory,
                        peak_memory(crowd, [programs[name]], "1\n10\n", runs["memory"]), name))

    growth = {"links": [], "medians": {name: [] for name in startups}}
    growth["medians"]["tcpdump -D"] = []
    for others in options.growth:
        with Namespace("growth") as grown:
            grown.populate(1, others // 2)
            check_transcripts(grown, startups, "10\n")
            times = timed_set(grown, commands(inputs["quit"], lister_too=True), runs["growth"],
                              1, rounds, workdir)
            growth["links"].append(grown.link_count)
            for name in growth["medians"]:
                growth["medians"][name].append(statistics.median(times[name]))
    growth["fits"] = {name: fitted(growth["links"], medians)
                      for name, medians in growth["medians"].items()}
    return rows, growth


def wine_cases(options, runs, warmup, rounds, workdir, inputs):
    for tool in ("wine", "wineboot", "wineserver", "strace"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    program = os.path.abspath(options.windows_program)
    bare = os.path.abspath(options.windows_bare_startup)
    for path in (program, bare):
        if not os.path.isfile(path):
            raise Skip(f"no {path} (cmake --preset windows && cmake --build --preset windows)")

    rows, console = [], []
    with Namespace("wine") as one, WinePrefix(one) as wine:
        one.populate(1, 0)
        env = wine.environment()
        transcript = check_transcripts(
            one, {"oxapelorn-settings.exe": program, "bare_startup_windows.exe": bare}, "10\n",
            launcher=["wine"], crlf=True, env=env)
        rows += time_rows("Windows program under Wine, start-up, 1 adapter among 2 links",
                          "wine", timed_set(
                              one, [("tool", shell(["wine", program], inputs["quit"])),
                                    ("bare_startup_windows",
                                     shell(["wine", bare], inputs["quit"]))],
                              runs["wine"], warmup, rounds, workdir, env),
                          ["bare_startup_windows"])
        # The tool alone: what reaches a console is its own way of writing.
        before, every, status = console_on_terminal(one, wine, program, "10\n", workdir)
        if status != 0 or not before:
            raise Failure(f"the tool on a terminal: exit {status}, {len(before)} writes")
        console.append(console_report("oxapelorn-settings.exe", before, every, transcript))
    return rows, console


class Skip(Exception):
    """Something the cases need is not here."""


def print_rows(rows, growth=None):
    print(f"{'case':<58} {'tool (median, min-max)':>30} {'yardstick':>22} "
          f"{'(median, min-max)':>30} {'ratio':>6} {'target':>6}")
    for row in rows:
        target = f"{row['target']:.2f}" if row["target"] is not None else ""
        print(f"{row['case']:<58} {figure(row['tool'], 2) + ' ' + row['unit']:>30} "
              f"{row['yardstick']:>22} {figure(row['bare'], 2) + ' ' + row['unit']:>30} "
              f"{row['ratio']:>6.3f} {target:>6}  {verdict(row)}  (load {row['load']})")
    if growth:
        print(f"\nstart-up with 1 adapter among {', '.join(map(str, growth['links']))} links:")
        for name, medians in growth["medians"].items():
            slope, intercept = growth["fits"][name]
            print(f"  {name:<22} " + " ".join(f"{m * 1000:8.2f}" for m in medians)
                  + f"  ms; {slope * 1e6:.2f} µs per link, {intercept * 1000:.2f} ms at none")


def pairs(text):
    """"300/1000,1000/3000" -> [(300, 1000), (1000, 3000)]."""
    cases = []
    for part in text.split(","):
        adapters, links = (int(value) for value in part.split("/"))
        if links % 2 or links < 2 * adapters or adapters < 1:
            raise argparse.ArgumentTypeError(
                f"{part}: links must be even and hold a veth pair for every adapter")
        cases.append((adapters, links))
    return cases


def sizes(text):
    """"0,500,3000" -> the links besides the adapter's pair, each even."""
    values = [int(value) for value in text.split(",")]
    if len(values) < 2 or any(value % 2 or value < 0 for value in values):
        raise argparse.ArgumentTypeError("at least two even numbers of links")
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program",
                        default=os.path.join(TOP, "build/linux/bin/oxapelorn-settings"))
    parser.add_argument("--bare-startup", help="bare_startup binary (default: compile it here)")
    parser.add_argument("--bare-save", help="bare_save binary (default: compile it here)")
    parser.add_argument("--floor-startup", help="floor_startup binary (default: compile it here)")
    parser.add_argument("--floor-startup-libpcap",
                        help="floor_startup_libpcap binary (default: compile it here)")
    parser.add_argument("--libpcap", default=DEFAULT_LIBPCAP,
                        help="the libpcap file the tool loads, for compiling the yardsticks")
    parser.add_argument("--windows-program",
                        default=os.path.join(TOP, "build/windows/bin/oxapelorn-settings.exe"))
    parser.add_argument("--windows-bare-startup",
                        default=os.path.join(TOP, "build/windows/bench/bare_startup_windows.exe"))
    parser.add_argument("--systems", default="linux,wine",
                        help="which cases: linux, wine or both (comma-separated)")
    parser.add_argument("--quick", action="store_true",
                        help="few runs and few links: shows that the benchmark works, no more")
    parser.add_argument("--runs", type=int, help="runs of each program in every timed case")
    parser.add_argument("--rounds", type=int, default=8,
                        help="rounds the runs are split into, each starting with another program")
    parser.add_argument("--crowds", type=pairs, default=pairs("300/1000,1000/3000"),
                        help="ADAPTERS/LINKS start-up cases, comma-separated")
    parser.add_argument("--growth", type=sizes, default=sizes("0,500,1000,2000,3000"),
                        help="links besides the adapter's pair, one start-up case each, "
                             "for the fitted cost per link")
    parser.add_argument("--update-doc", metavar="PATH",
                        help="write the figures into PATH between the markers of --slot")
    parser.add_argument("--slot", choices=("before", "after"), default="after",
                        help="which figures of PATH to write: the program before its rewrite "
                             "or after it")
    options = parser.parse_args()

    systems = {system.strip() for system in options.systems.split(",") if system.strip()}
    if not systems or not systems <= {"linux", "wine"}:
        parser.error("--systems takes linux, wine or both")
    if options.quick:
        options.crowds, options.growth = [(3, 10), (12, 30)], [0, 10, 20]
    runs = {"one": 400, "save": 150, "memory": 5, "crowd": 24, "growth": 16, "wine": 160}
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
    if "linux" in systems and not os.access(options.program, os.X_OK):
        print(f"no program at {options.program}; build it first")
        return 1

    # A signal ends the run through the same clean-up as any other exit.
    def stop(signum, _frame):
        raise SystemExit(128 + signum)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)

    workdir = tempfile.mkdtemp(prefix="oxapelorn-bench-")
    os.chmod(workdir, 0o755)
    try:
        inputs = {}
        for key, text in (("quit", "10\n"), ("pick", "1\n10\n"), ("save", "9\n10\n")):
            inputs[key] = os.path.join(workdir, f"{key}.txt")
            with open(inputs[key], "w") as f:
                f.write(text)

        info = machine()
        results, skipped = {}, []
        if "linux" in systems:
            try:
                rows, growth = linux_cases(options, runs, warmup, rounds, workdir, inputs)
                results["linux"] = (rows, (), growth)
            except Skip as why:
                skipped.append(f"Linux cases: {why}")
        if "wine" in systems:
            try:
                rows, console = wine_cases(options, runs, warmup, rounds, workdir, inputs)
                results["wine"] = (rows, console, None)
            except Skip as why:
                skipped.append(f"Wine cases: {why}")

        crowds = " and ".join(f"{a:,}/{n:,}" for a, n in options.crowds)
        settings = {
            "linux": (f"{runs['one']}/{runs['save']}/{runs['crowd']}/{runs['growth']} runs of "
                      f"each program (1-adapter start-up/Save/{crowds} adapters/links/each "
                      f"size of the growth) in {rounds} rounds, peak memory over "
                      f"{runs['memory']} runs"),
            "wine": (f"{runs['wine']} runs of each program in {rounds} rounds, one wineserver "
                     f"kept running for all of them; console writes counted with strace"),
        }
        for system, (rows, console, growth) in results.items():
            print()
            print_rows(rows, growth)
            for report in console:
                print(f"  {report['program']} on a pseudo-terminal: {report['writes']} writes for "
                      f"the list and the menu ({report['all_writes']} in all); colour sequences "
                      "within one write: " + ", ".join(
                          f"{c.encode('unicode_escape').decode()} {a} of {w}"
                          for c, (a, w) in report["whole"].items()))
            table = markdown(rows, info, settings[system], wine=system == "wine",
                             console=console, growth=growth)
            print(f"\nMarkdown ({system}, for docs/performance.md):\n")
            print(table)
            if options.update_doc:
                update_doc(options.update_doc, system, options.slot, table)
        for why in skipped:
            print(f"SKIPPED: {why}")
        if options.quick:
            print("(quick mode: too few runs for the figures to mean anything)")
        return 0 if results else SKIP
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
