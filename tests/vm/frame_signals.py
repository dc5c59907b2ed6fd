"""What the kernel tells a sender about its own frame, read as it happens.

A packet socket asks for transmit reports (SO_TIMESTAMPING with TX_SCHED,
TX_SOFTWARE and OPT_ID, no payload back): a SCHED report when the frame
entered the link's root queue, a SND report when the driver's transmit
routine took it (in drivers that report it). Its unsent bytes (SIOCOUTQ)
are the memory of its frames not yet freed. Beside them, the link's own
count of frames sent and its byte queue limits file. A `Watch` reads all
of these about every millisecond and keeps each change with its time, and
when the frame arrived at the far end, where that is in another namespace
(`Arrivals`).
"""

import ctypes
import fcntl
import os
import select
import socket
import struct
import time

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_TX_TIMESTAMP = 16
PACKET_OUTGOING = 4
SO_TIMESTAMPING = 37
SO_RCVBUFFORCE = 33
SCM_TIMESTAMPING = SO_TIMESTAMPING
SIOCOUTQ = 0x5411
MSG_ERRQUEUE = 0x2000
SO_EE_ORIGIN_TIMESTAMPING = 4
TX_SOFTWARE, SOFTWARE, OPT_ID, TX_SCHED, OPT_TSONLY = 1 << 1, 1 << 4, 1 << 7, 1 << 8, 1 << 11
REPORT_NAMES = {0: "SND", 1: "SCHED", 2: "ACK"}
CLONE_NEWNET = 0x40000000
NET = "/sys/class/net"

_libc = ctypes.CDLL(None, use_errno=True)


def read_number(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def tx_packets(interface, in_namespace=False):
    """The link's count of frames sent: from sysfs, or for a link of a
    namespace entered with InNamespace from /proc, which follows the
    namespace this process is in (sysfs shows the one it was mounted in)."""
    if not in_namespace:
        return read_number(f"{NET}/{interface}/statistics/tx_packets")
    with open("/proc/self/net/dev") as f:
        for line in f:
            name, _, numbers = line.partition(":")
            if name.strip() == interface:
                return int(numbers.split()[9])
    return None


def inflight(interface):
    """The byte queue limits' bytes in flight of the link's first queue;
    None where the link has no such file."""
    return read_number(f"{NET}/{interface}/queues/tx-0/byte_queue_limits/inflight")


class InNamespace:
    """Sockets made inside it belong to the named namespace (ip netns's),
    and stay there once it is left."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        self.home = os.open("/proc/self/ns/net", os.O_RDONLY)
        target = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
        try:
            if _libc.setns(target, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), f"setns into {self.name}")
        finally:
            os.close(target)
        return self

    def __exit__(self, *exc):
        _libc.setns(self.home, CLONE_NEWNET)
        os.close(self.home)
        return False


class Sender:
    """A packet socket bound to `interface`, as the program's capture
    handle is, asking for the reports of each frame it sends."""

    def __init__(self, interface, protocol=ETH_P_ALL, reports=True):
        self.socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(protocol))
        self.socket.bind((interface, protocol))
        if reports:
            self.socket.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPING,
                                   TX_SCHED | TX_SOFTWARE | SOFTWARE | OPT_ID | OPT_TSONLY)
        self.sent = 0

    def send(self, frame):
        """Answers the frame's number for OPT_ID (0 for the first sent)."""
        self.socket.send(frame)
        self.sent += 1
        return self.sent - 1

    def unsent(self):
        got = fcntl.ioctl(self.socket.fileno(), SIOCOUTQ, struct.pack("i", 0))
        return struct.unpack("i", got)[0]

    def reports(self):
        """(kind, frame number) of each report waiting, oldest first."""
        got = []
        while True:
            try:
                _, ancillary, _, _ = self.socket.recvmsg(1, 1024,
                                                         MSG_ERRQUEUE | socket.MSG_DONTWAIT)
            except BlockingIOError:
                return got
            for level, kind, data in ancillary:
                if level == SOL_PACKET and kind == PACKET_TX_TIMESTAMP and len(data) >= 16:
                    _, origin, _, _, _, info, key = struct.unpack("IBBBBII", data[:16])
                    if origin == SO_EE_ORIGIN_TIMESTAMPING:
                        got.append((REPORT_NAMES.get(info, str(info)), key))

    def close(self):
        self.socket.close()


class Tap:
    """A packet socket for every protocol, bound to `interface` and never
    read, as a capture (tcpdump, a DHCP client) keeps one: the kernel hands
    it a clone of every frame the link sends."""

    def __init__(self, interface):
        self.socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.socket.bind((interface, ETH_P_ALL))

    def close(self):
        self.socket.close()


class Arrivals:
    """Every frame received by any interface of a namespace, bound to none
    (so it hears a far end through down and up), read without waiting."""

    def __init__(self, namespace):
        with InNamespace(namespace):
            self.socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW,
                                        socket.htons(ETH_P_ALL))
        # Bursts of frames a driver held arrive faster than they are read.
        self.socket.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 32 * 1024 * 1024)
        self.socket.setblocking(False)

    def frames(self):
        got = []
        while True:
            try:
                frame, address = self.socket.recvfrom(65535)
            except BlockingIOError:
                return got
            if address[2] != PACKET_OUTGOING:
                got.append(frame)

    def close(self):
        self.socket.close()


class LinkSwitch:
    """Sets a link of a namespace up or down through rtnetlink, in well
    under a millisecond: a far end that comes up for a moment only."""

    RTM_NEWLINK, NLM_F_REQUEST, NLM_F_ACK, IFF_UP = 16, 1, 4, 1

    def __init__(self, namespace, interface):
        with InNamespace(namespace):
            self.socket = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)
            self.index = socket.if_nametoindex(interface)
        self.socket.bind((0, 0))
        self.sequence = 0

    def _message(self, up):
        self.sequence += 1
        body = struct.pack("BBHiII", socket.AF_UNSPEC, 0, 0, self.index,
                           self.IFF_UP if up else 0, self.IFF_UP)
        return struct.pack("IHHII", 16 + len(body), self.RTM_NEWLINK,
                           self.NLM_F_REQUEST | self.NLM_F_ACK, self.sequence, 0) + body

    def _acknowledged(self, count):
        for _ in range(count):
            answer = self.socket.recv(4096)
            error = struct.unpack("i", answer[16:20])[0]
            if error != 0:
                raise OSError(-error, "link set up or down")

    def set(self, up):
        self.socket.send(self._message(up))
        self._acknowledged(1)

    def pulse(self):
        """Up and down again in one request: the kernel handles the two
        back to back, so the far end is open for well under a millisecond
        of the machine's time."""
        self.socket.send(self._message(True) + self._message(False))
        self._acknowledged(2)

    def close(self):
        self.socket.close()


class Watch:
    """Reads every signal about `sender`'s frames on `interface` about once
    a millisecond; keeps (milliseconds since start, what, value) for each
    change. `arrivals` and `ours` (a test on a frame's bytes) give the
    moment the frame arrived at the far end."""

    def __init__(self, sender, interface, arrivals=None, ours=None, in_namespace=False):
        self.in_namespace = in_namespace
        self.sender = sender
        self.interface = interface
        self.arrivals = arrivals
        self.ours = ours
        self.started = time.monotonic()
        self.events = []
        self.last = {}
        self.arrived = None

    def now(self):
        return (time.monotonic() - self.started) * 1000

    def note(self, what, value):
        if self.last.get(what, object()) != value:
            self.last[what] = value
            self.events.append((self.now(), what, value))

    def read(self):
        for kind, key in self.sender.reports():
            self.events.append((self.now(), kind, key))
            self.last.setdefault(kind, []).append(key)
        self.note("unsent", self.sender.unsent())
        self.note("tx_packets", tx_packets(self.interface, self.in_namespace))
        if not self.in_namespace:
            self.note("inflight", inflight(self.interface))
        if self.arrivals is not None:
            for frame in self.arrivals.frames():
                if self.ours and self.ours(frame):
                    self.events.append((self.now(), "arrived", len(frame)))
                    if self.arrived is None:
                        self.arrived = self.now()

    def run(self, milliseconds, until=None):
        """Reads for `milliseconds`, or until `until(self)` holds."""
        deadline = self.now() + milliseconds
        while self.now() < deadline:
            self.read()
            if until is not None and until(self):
                return True
            time.sleep(0.0005)
        return False

    def first(self, what, value=None):
        """When `what` first changed (to `value`, if given); None if never."""
        for when, name, got in self.events:
            if name == what and (value is None or got == value):
                return when
        return None

    def reports_of(self, key):
        return [name for _, name, got in self.events
                if name in REPORT_NAMES.values() and got == key]

    def timeline(self):
        return "; ".join(f"{when:.1f} ms {what}={value}" for when, what, value in self.events)
