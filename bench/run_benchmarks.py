#!/usr/bin/env python3
"""Start-up, Save and peak memory of oxapelorn-settings against yardsticks.

Everything runs inside throwaway network namespaces made here, on veth pairs
made here; the namespaces are deleted on every way out. Each case times the
tool and its yardstick side by side with hyperfine, in one run, in rounds
that take turns at going first, and reports the medians and their ratio.

Linux (--systems linux):
  start-up, 1 adapter:   stdin "10\n", one adapter among 2 links, vs bare_startup
  start-up, N adapters:  stdin "1\n10\n", 50 adapters among 200 links, vs bare_startup
  Save:                  stdin "9\n10\n" against bare_save, 1 adapter
  peak memory of each (GNU time's "Maximum resident set size")
  a crowd:               stdin "1\n10\n", 300 adapters among 1,000 links, vs
                         `tcpdump -D` (libpcap's own listing of the same devices)

Windows under Wine (--systems wine), in a namespace and a fresh Wine prefix
of its own, whose one wineserver runs there for the whole case:
  start-up, 1 adapter:   stdin "10\n", oxapelorn-settings.exe vs
                         bare_startup_windows.exe
  console:               the tool with its standard input and output on a
                         pseudo-terminal, so that Wine's console stands in
                         between as a real console would; every write of any
                         Wine process to the terminal is counted (strace), up
                         to the answer, and each colour sequence of the
                         program's output is looked for whole within a write.

Links are counted without the namespace's loopback, which is always there as
well. Interface names are at most 15 bytes and "VardolinPelorn" takes 14, so
the first adapters are VardolinPelorn1..9, a..z, A..Z (one character each);
past those, adapters are oxaportN with the alias "USB VardolinPelorn T1S
port", as an operator names one. Wine's wpcap.dll describes a device by its
name alone, so the Wine cases use named adapters only.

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

# One character after the product name: interface names hold 15 bytes.
NAME_TAILS = "123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0"
PRODUCT = "VardolinPelorn"

TARGETS = {"startup": 1.05, "save": 1.05, "memory": 1.10, "crowd": 1.50, "wine": 1.10}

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

    def populate(self, adapters, other_pairs, aliases=True):
        """`adapters` veth pairs with an adapter at one end, `other_pairs`
        with none. The first adapters carry the product in their name; past
        the names that fit, the product is in the alias (`aliases`), as an
        operator would give it."""
        named = min(adapters, len(NAME_TAILS))
        if adapters > named and not aliases:
            raise SystemExit(f"at most {len(NAME_TAILS)} adapters fit the 15-byte names")
        lines = []
        for number in range(adapters):
            if number < named:
                tail = NAME_TAILS[number]
                adapter, peer = PRODUCT + tail, "pelornpeer" + tail
            else:
                adapter, peer = f"oxaport{number}", f"oxapeer{number}"
            lines.append(f"link add {adapter} type veth peer name {peer}")
            if number >= named:
                lines.append(f"link set {adapter} alias \"USB {PRODUCT} T1S port\"")
            lines += [f"link set {adapter} up", f"link set {peer} up"]
            self.adapters.append(adapter)
            self.peers[adapter] = peer
        for number in range(other_pairs):
            lines += [f"link add benchlinka{number} type veth peer name benchlinkb{number}",
                      f"link set benchlinka{number} up", f"link set benchlinkb{number} up"]
        run(["ip", "-n", self.name, "-batch", "-"], input="\n".join(lines).encode() + b"\n")
        self.link_count = 2 * (adapters + other_pairs)
        listed = run(["ip", "-n", self.name, "-o", "link", "show"]).stdout.decode()
        found = 0
        for line in listed.splitlines():
            match = re.match(r"^\d+: ([^:@]+)[@:].* link/ether ([0-9a-f:]+)", line)
            if match:
                found += 1
                self.addresses[match.group(1)] = match.group(2)
        if found != self.link_count or not all(a in self.addresses for a in self.adapters):
            raise Failure(f"{self.name} holds {found} links, not {self.link_count}")
        return self

    def tails(self):
        """The address tails of the adapters, as their labels show them."""
        return sorted(address_tail(self.addresses[adapter]) for adapter in self.adapters)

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

    def environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("WINE", "DISPLAY", "WAYLAND"))}
        # No Mono or Gecko installers: they would wait for a desktop.
        env.update(WINEPREFIX=self.prefix, WINEARCH="win32", WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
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


def check_startup(namespace, program, bare, answers, launcher=(), crlf=False, **kwargs):
    """Both reach the menu with the same transcript, byte for byte; the list
    holds every adapter of the namespace once, each with its own address."""
    ours = run_with_input(namespace, [*launcher, program], answers, **kwargs)
    theirs = run_with_input(namespace, [*launcher, bare], answers, **kwargs)
    ours_text = ours.stdout.decode("latin-1")
    theirs_text = theirs.stdout.decode("latin-1")
    if crlf:
        ours_text, theirs_text = ours_text.replace("\r\n", "\n"), theirs_text.replace("\r\n", "\n")
    listed = [tail for _, tail in LABEL_LINE.findall(ours_text)]
    # libpcap lists devices in its own order, not the order they were made in.
    if sorted(listed) != namespace.tails():
        raise Failure(f"the tool listed {listed}, the namespace holds {namespace.tails()}:\n"
                      f"{ours_text}")
    picked = 1 if len(listed) > 1 else None
    expected = expected_transcript(listed, picked)
    if ours.returncode != 0 or ours_text != expected:
        raise Failure(f"the tool's transcript (exit {ours.returncode}) is not the expected one:\n"
                      f"{ours_text!r}\nexpected\n{expected!r}")
    if theirs.returncode != 0 or theirs_text != ours_text:
        raise Failure(f"{os.path.basename(bare)}'s transcript (exit {theirs.returncode}) is not "
                      f"the tool's:\n{theirs_text!r}")
    return ours_text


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


def timed_pair(namespace, tool, bare, runs, warmup, rounds, workdir, env=None):
    """Run times (seconds) of the tool and of its yardstick, side by side.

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
        results = hyperfine(namespace, order, per_round, warmup, workdir, env)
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


def markdown(rows, info, settings, wine=False, console=()):
    lines = [
        f"Measured {info['date']} on {info['nproc']} CPUs ({info['cpu']}), "
        f"Linux {info['kernel']}{', ' + info['wine'] if wine else ''}, {info['hyperfine']}, "
        f"load average {info['load']} at the start; {settings}.",
        "",
        "| Case | tool (median) | yardstick (median) | ratio | target | | load |",
        "|---|---:|---:|---:|---:|---|---|",
    ]
    for row in rows:
        unit, digits = row["unit"], row["digits"]
        lines.append(f"| {row['case']} | {row['ours']:.{digits}f} {unit} | "
                     f"{row['yardstick']} {row['bare']:.{digits}f} {unit} | {row['ratio']:.3f} | "
                     f"{row['target']:.2f} | {verdict(row)} | {row['load']} |")
    if console:
        lines += ["", "| Console on a pseudo-terminal, list and menu of 1 adapter | writes | bytes | "
                  + " | ".join(f"`{c.encode('unicode_escape').decode()}` whole" for c in COLOURS)
                  + " |", "|---|---:|---:|" + "---:|" * len(COLOURS)]
        for report in console:
            cells = " | ".join(f"{arrived} of {wanted}" for arrived, wanted in report["whole"].values())
            lines.append(f"| {report['program']} | {report['writes']} | {report['bytes']} | {cells} |")
    return "\n".join(lines) + "\n"


def verdict(row):
    return "met" if row["ratio"] <= row["target"] else "missed"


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


def time_row(case, kind, tool_times, bare_times, yardstick="bare"):
    ours, theirs = statistics.median(tool_times), statistics.median(bare_times)
    return {"case": case, "ours": ours * 1000, "bare": theirs * 1000, "ratio": ours / theirs,
            "target": TARGETS[kind], "unit": "ms", "digits": 2, "yardstick": yardstick,
            "spread": (quartiles(tool_times), quartiles(bare_times)), "runs": len(tool_times),
            "load": load()}


def memory_row(case, ours, theirs):
    return {"case": case, "ours": ours / 1024, "bare": theirs / 1024, "ratio": ours / theirs,
            "target": TARGETS["memory"], "unit": "MiB", "digits": 2, "yardstick": "bare",
            "load": load()}


def linux_cases(options, runs, warmup, rounds, workdir, inputs):
    program = os.path.abspath(options.program)
    bare = {"bare_startup": options.bare_startup, "bare_save": options.bare_save}
    if not all(bare.values()):
        if shutil.which("cc") is None:
            raise Skip("no C compiler for the bare programs")
        built = build_bare(workdir, options.libpcap)
        bare = {key: value or built[key] for key, value in bare.items()}
    bare = {key: os.path.abspath(value) for key, value in bare.items()}
    lister = shutil.which("tcpdump")
    if lister is None:
        raise Skip("tcpdump is not installed")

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
        # Named adapters only, as this case has always been measured.
        many.populate(options.adapters, options.links // 2 - options.adapters, aliases=False)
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

    crowd_label = f"{options.crowd_adapters} adapters among {options.crowd_links} links"
    with Namespace("crowd") as crowd:
        began = time.monotonic()
        crowd.populate(options.crowd_adapters, options.crowd_links // 2 - options.crowd_adapters)
        print(f"{crowd_label}: made in {time.monotonic() - began:.1f} s", file=sys.stderr)
        check_startup(crowd, program, bare["bare_startup"], "1\n10\n")
        check_device_list(crowd, [lister, "-D"])
        rows.append(time_row(f"list, take the first, Quit: {crowd_label}", "crowd", *timed_pair(
            crowd, shell([program], inputs["pick"]), shell([lister, "-D"]),
            # One warm-up a round: the page cache and the kernel's tables are
            # warm after the first, and today each run takes seconds.
            runs["crowd"], 1, rounds, workdir), yardstick="`tcpdump -D`"))
    return rows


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
        transcript = check_startup(one, program, bare, "10\n", launcher=["wine"], crlf=True,
                                   env=env)
        rows.append(time_row("Windows program under Wine, start-up, 1 adapter among 2 links",
                             "wine", *timed_pair(
                                 one, shell(["wine", program], inputs["quit"]),
                                 shell(["wine", bare], inputs["quit"]),
                                 runs["wine"], warmup, rounds, workdir, env)))
        # The tool alone: the yardstick writes through msvcrt's stdio, which
        # Wine's runtime hands to a console one character at a time.
        before, every, status = console_on_terminal(one, wine, program, "10\n", workdir)
        if status != 0 or not before:
            raise Failure(f"the tool on a terminal: exit {status}, {len(before)} writes")
        console.append(console_report("oxapelorn-settings.exe", before, every, transcript))
    return rows, console


class Skip(Exception):
    """Something the cases need is not here."""


def print_rows(rows):
    print(f"{'case':<64} {'tool':>11} {'yardstick':>11} {'ratio':>6} {'target':>6}")
    for row in rows:
        print(f"{row['case']:<64} {row['ours']:>7.2f} {row['unit']:<3} "
              f"{row['bare']:>7.2f} {row['unit']:<3} {row['ratio']:>6.3f} "
              f"{row['target']:>6.2f}  {verdict(row)}  (load {row['load']})")
    for row in rows:
        if "spread" in row:
            (t25, t75), (b25, b75) = row["spread"]
            print(f"  {row['case']}: {row['runs']} runs each; middle half "
                  f"tool {t25 * 1000:.2f}-{t75 * 1000:.2f} ms, "
                  f"{row['yardstick']} {b25 * 1000:.2f}-{b75 * 1000:.2f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program",
                        default=os.path.join(TOP, "build/linux/bin/oxapelorn-settings"))
    parser.add_argument("--bare-startup", help="bare_startup binary (default: compile it here)")
    parser.add_argument("--bare-save", help="bare_save binary (default: compile it here)")
    parser.add_argument("--libpcap", default=DEFAULT_LIBPCAP,
                        help="the libpcap file the tool loads, for compiling the bare programs")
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
                        help="rounds the runs are split into, taking turns at going first")
    parser.add_argument("--adapters", type=int, default=50)
    parser.add_argument("--links", type=int, default=200,
                        help="links (veth ends, loopback not counted) the adapters are among")
    parser.add_argument("--crowd-adapters", type=int, default=300)
    parser.add_argument("--crowd-links", type=int, default=1000)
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
        options.adapters, options.links = 3, 10
        options.crowd_adapters, options.crowd_links = 3, 10
    for adapters, links in ((options.adapters, options.links),
                            (options.crowd_adapters, options.crowd_links)):
        if links % 2 or links < 2 * adapters:
            parser.error("links must be even and hold a veth pair for every adapter")
    if options.adapters > len(NAME_TAILS):
        parser.error(f"at most {len(NAME_TAILS)} adapters fit the 15-byte names")
    runs = {"one": 400, "many": 80, "save": 150, "memory": 5, "crowd": 24, "wine": 160}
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
                results["linux"] = (linux_cases(options, runs, warmup, rounds, workdir, inputs), ())
            except Skip as why:
                skipped.append(f"Linux cases: {why}")
        if "wine" in systems:
            try:
                results["wine"] = wine_cases(options, runs, warmup, rounds, workdir, inputs)
            except Skip as why:
                skipped.append(f"Wine cases: {why}")

        settings = {
            "linux": (f"{runs['one']}/{runs['save']}/{runs['many']}/{runs['crowd']} runs of each "
                      f"program (1-adapter start-up/Save/{options.adapters}-adapter start-up/"
                      f"{options.crowd_adapters} adapters) in {rounds} rounds, peak memory the "
                      f"median of {runs['memory']} runs"),
            "wine": (f"{runs['wine']} runs of each program in {rounds} rounds, one wineserver "
                     f"kept running for all of them; console writes counted with strace"),
        }
        for system, (rows, console) in results.items():
            print()
            print_rows(rows)
            for report in console:
                print(f"  {report['program']} on a pseudo-terminal: {report['writes']} writes for "
                      f"the list and the menu ({report['all_writes']} in all); colour sequences "
                      "within one write: " + ", ".join(
                          f"{c.encode('unicode_escape').decode()} {a} of {w}"
                          for c, (a, w) in report["whole"].items()))
            table = markdown(rows, info, settings[system], wine=system == "wine", console=console)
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
