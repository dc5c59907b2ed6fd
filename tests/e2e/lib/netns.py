"""Throwaway network namespaces for end-to-end runs of the real program.

Every frame the program sends stays inside a namespace made here: the
adapter is one end of a veth pair and the capture runs on its peer. The
namespace is deleted on the way out, whatever happened inside.
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import uuid

SKIP = 77


def require_root():
    """Ends the test as skipped when it cannot make namespaces."""
    if os.geteuid() != 0:
        print("SKIPPED: needs root to create network namespaces")
        sys.exit(SKIP)
    for tool in ("ip", "tcpdump"):
        if shutil.which(tool) is None:
            print(f"SKIPPED: {tool} is not installed")
            sys.exit(SKIP)


def run(*args, check=True, timeout=30, **kwargs):
    # No ip command takes long; one that hangs must not hold up the test run.
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, **kwargs)


class Capture:
    """tcpdump on one interface inside the namespace, UDP port 8 only."""

    def __init__(self, namespace, interface):
        self.namespace = namespace
        self.interface = interface
        self.directory = tempfile.mkdtemp(prefix="oxapelorn-capture-")
        self.path = os.path.join(self.directory, f"{interface}.pcap")
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", self.namespace.name, "tcpdump", "-i", self.interface,
             "--immediate-mode", "-U", "-n", "-s", "0", "-w", self.path, "udp port 8"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # tcpdump says "listening on" once its filter is in place.
        deadline = time.monotonic() + 10
        line = b""
        while time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if b"listening on" in line or not line:
                break
        if b"listening on" not in line:
            raise RuntimeError(f"tcpdump did not start on {self.interface}: {line!r}")
        return self

    def stop(self):
        """Stops the capture and answers the frames it holds, in order."""
        if self.process is not None and self.process.poll() is None:
            time.sleep(0.3)  # let the last frame reach the file
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        frames = read_pcap(self.path) if os.path.exists(self.path) else []
        shutil.rmtree(self.directory, ignore_errors=True)
        return frames


def read_pcap(path):
    """The frames of a classic pcap file, as bytes, in file order."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return []
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    offset = 24
    frames = []
    while offset + 16 <= len(data):
        _, _, caplen, _ = struct.unpack(endian + "IIII", data[offset:offset + 16])
        offset += 16
        frames.append(data[offset:offset + caplen])
        offset += caplen
    return frames


class Namespace:
    """A network namespace with veth pairs; deleted on exit."""

    def __init__(self, tag="e2e"):
        self.name = f"oxa-{tag}-{uuid.uuid4().hex[:8]}"
        self.links = []

    def __enter__(self):
        run("ip", "netns", "add", self.name)
        run("ip", "-n", self.name, "link", "set", "lo", "up")
        return self

    def __exit__(self, *exc):
        # Processes still inside would keep the namespace alive: end them first.
        pids = run("ip", "netns", "pids", self.name, check=False).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        run("ip", "netns", "del", self.name, check=False)
        return False

    def ip(self, *args, check=True):
        return run("ip", "-n", self.name, *args, check=check)

    def add_veth(self, name, peer, address=None, alias=None, up=True):
        """Adds the pair `name`/`peer`; `name` plays the adapter."""
        self.ip("link", "add", name, "type", "veth", "peer", "name", peer)
        if address:
            self.ip("link", "set", name, "address", address)
        if alias:
            self.ip("link", "set", name, "alias", alias)
        if up:
            self.ip("link", "set", name, "up")
            self.ip("link", "set", peer, "up")
        self.links.append(name)
        return name

    def capture(self, interface):
        return Capture(self, interface).start()

    def _link_attribute(self, name, attribute):
        """One file of /sys/class/net/NAME as the namespace sees it; None
        when the link is not there. `name` may be bytes of any kind."""
        if isinstance(name, str):
            name = name.encode("latin-1")
        shown = run(*self.exec_args("cat", b"/sys/class/net/" + name + b"/" + attribute),
                    check=False)
        if shown.returncode != 0:
            return None
        return shown.stdout.decode("latin-1").strip()

    def link_index(self, name):
        """The kernel's index of the link now called `name`, or None."""
        index = self._link_attribute(name, b"ifindex")
        return int(index) if index is not None else None

    def operstate(self, name):
        """"up", "down", "lowerlayerdown"...; None when there is no such link."""
        return self._link_attribute(name, b"operstate")

    def rename(self, old, new):
        """Gives the link `old` the name `new`. Kernels before 6.x refuse to
        rename a link that is up (EBUSY); there it is taken down for the
        rename and brought up again. Answers whether it had to go down."""
        if self.ip("link", "set", old, "name", new, check=False).returncode == 0:
            return False
        self.ip("link", "set", old, "down")
        self.ip("link", "set", old, "name", new)
        self.ip("link", "set", new, "up")
        return True

    def link_tx_dropped(self, name):
        """Outbound frames the link itself has thrown away so far."""
        return int(self._link_attribute(name, b"statistics/tx_dropped"))

    def queue_drops(self, name):
        """Packets the root queue of the link has thrown away so far."""
        shown = run(*self.exec_args("tc", "-s", "qdisc", "show", "dev", name))
        found = re.search(rb"dropped (\d+)", shown.stdout)
        if found is None:
            raise RuntimeError(f"no drop count in {shown.stdout!r}")
        return int(found.group(1))

    def exec_args(self, *argv):
        return ["ip", "netns", "exec", self.name, *argv]

    def run_program(self, program, stdin_text, args=(), timeout=60, env=None,
                    wrapper=()):
        """Runs the program inside the namespace with `stdin_text` as input."""
        argv = self.exec_args(*wrapper, program, *args)
        completed = subprocess.run(argv, input=stdin_text.encode("latin-1"),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=timeout, env=env)
        return completed
