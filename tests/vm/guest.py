"""Inside the test machine: USB network devices to plug and unplug, and what
each one's far end received.

Two kinds of device. QEMU's usb-net, whose far end is QEMU itself: what it
received is in the results share, recorded by QEMU as it happens
(/run/bed/NAME.pcap). And USB gadgets made through configfs on dummy_hcd,
whose far end is the gadget's own network interface in this same machine:
it is moved into a namespace of its own (the device's side of the cable,
where the program cannot see it) and recorded there by this file's own
recorder (`python3 guest.py record FOLDER`, one for the namespace), which
keeps recording through a far end going down and up. Every frame is recorded, whatever
it carries, and a far end's own count of frames received is read beside
its recording, so that a recording that missed a frame cannot pass for a
device that received nothing.
"""

import json
import os
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from lib import netns  # noqa: E402

RESULTS = "/run/bed"
GADGETS = "/sys/kernel/config/usb_gadget"
NET = "/sys/class/net"


class BedError(Exception):
    """The bed could not be laid as asked: nothing the program did."""


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data.encode("latin-1") if isinstance(data, str) else data)


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1").strip()
    except OSError:
        return None


def wait_until(what, test, timeout=20, step=0.05):
    """Polls `test` until it answers something true, and answers that.
    USB enumeration under emulation takes its time, and every driver bind
    happens a moment after the cause."""
    deadline = time.monotonic() + timeout
    while True:
        got = test()
        if got:
            return got
        if time.monotonic() > deadline:
            raise BedError(f"waited {timeout} s in vain for {what}")
        time.sleep(step)


class Root:
    """The machine's own network namespace, where the host side of every
    USB device is and the program runs; stands in for netns.Namespace."""

    def exec_args(self, *argv):
        return list(argv)

    def run_program(self, program, stdin_text, timeout=60):
        return subprocess.run([program], input=stdin_text.encode("latin-1"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)


def interface_with_address(mac):
    """The host-side interface whose address is `mac` now; None if none."""
    for name in os.listdir(NET):
        if _read(os.path.join(NET, name, "address")) == mac.lower():
            return name
    return None


def address_of(interface):
    return _read(os.path.join(NET, interface, "address"))


def driver_of(interface):
    try:
        return os.path.basename(os.readlink(os.path.join(NET, interface, "device", "driver")))
    except OSError:
        return None


def ifindex_of(interface):
    index = _read(os.path.join(NET, interface, "ifindex"))
    return int(index) if index else None


def link_up(interface):
    netns.run("ip", "link", "set", interface, "up")


def send_raw(interface, frame):
    """Hands one whole Ethernet frame to `interface`, as the program does."""
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as raw:
        raw.bind((interface, 0))
        raw.send(frame)


def has_carrier(interface):
    return _read(os.path.join(NET, interface, "carrier")) == "1"


def wait_for_carrier(interface, timeout=20):
    wait_until(f"carrier on {interface}",
               lambda: _read(os.path.join(NET, interface, "carrier")) == "1", timeout)


def wait_for_host_side(mac, driver=None, timeout=30):
    """The interface that a device with address `mac` brought up on this
    side once its driver has bound."""
    def found():
        name = interface_with_address(mac)
        if name is not None and (driver is None or driver_of(name) == driver):
            return name
        return None
    return wait_until(f"an interface with address {mac}"
                      + (f" driven by {driver}" if driver else ""), found, timeout)


def interfaces_in_port(udc):
    """The host-side interfaces of whatever device is plugged into the
    dummy_hcd port `udc` (dummy_udc.N pairs with the host controller
    dummy_hcd.N): a device found by where it is plugged, not by an address
    that another device may carry as well, or that its driver makes up."""
    port = "/dummy_hcd." + udc.rsplit(".", 1)[1] + "/"
    return sorted(name for name in os.listdir(NET)
                  if port in os.path.realpath(os.path.join(NET, name)))


def wait_for_host_side_in_port(udc, driver, timeout=30):
    """The interface that the device in port `udc` brought up on this side
    once `driver` has bound to it."""
    def found():
        names = [name for name in interfaces_in_port(udc) if driver_of(name) == driver]
        return names[0] if len(names) == 1 else None
    return wait_until(f"an interface driven by {driver} behind {udc}", found, timeout)


def root_queue_handed_on(interface):
    """How many frames the link's root queue has handed on to its driver
    so far; None where it has no queue."""
    shown = json.loads(netns.run("tc", "-s", "-j", "qdisc", "show", "dev", interface).stdout)
    return next((queue["packets"] for queue in shown if queue.get("root")), None)


def root_queue_backlog(interface):
    """How many frames the link's root queue holds now."""
    shown = json.loads(netns.run("tc", "-s", "-j", "qdisc", "show", "dev", interface).stdout)
    return next((queue.get("qlen", 0) for queue in shown if queue.get("root")), 0)


def tx_packets(interface):
    """The link's count of frames sent: usbnet counts a frame when the
    device completes its transfer, in order."""
    return int(_read(os.path.join(NET, interface, "statistics", "tx_packets")))


def send_others(interface, count, size=1514):
    """`count` frames of `size` bytes from a sender that is not the
    program (a socket that hears nothing, so no tap on the link): each
    names itself another sender's (ethertype 0x88b5, then its number)."""
    source = bytes.fromhex(address_of(interface).replace(":", ""))
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as raw:
        raw.bind((interface, 0))
        for number in range(count):
            raw.send((b"\xff" * 6 + source + OTHER_SENDER + struct.pack(">I", number))
                     .ljust(size, b"\0"))


OTHER_SENDER = b"\x88\xb5"


def from_other_sender(frame):
    return frame[12:14] == OTHER_SENDER


def switch_usb_net_to_rndis(mac):
    """QEMU's usb-net offers an ECM (configuration 1, which Linux takes)
    and an RNDIS configuration (2): choosing 2 makes rndis_host drive it."""
    name = wait_for_host_side(mac)
    usb_device = os.path.dirname(os.path.realpath(os.path.join(NET, name, "device")))
    _write(os.path.join(usb_device, "bConfigurationValue"), "2")
    return wait_for_host_side(mac, "rndis_host")


class Gadget:
    """One USB device made through configfs: one configuration with one
    network function ("rndis", "ecm", "eem" or "ncm"), plugged into a
    dummy_hcd port (a UDC) when bound to it. `host_addr` is the address the
    host side gets (where its driver takes it from the device: cdc_eem makes
    one up), `dev_addr` the gadget's own interface's."""

    # What reshape() may change between plugs.
    FACETS = ("function", "manufacturer", "product", "serial", "vendor_id", "product_id",
              "host_addr", "dev_addr")

    def __init__(self, name, function, manufacturer, product, host_addr, dev_addr,
                 udc=None, serial=None, vendor_id=0x1d6b, product_id=0x0104):
        self.name = name
        self.function = function
        self.manufacturer = manufacturer
        self.product = product
        self.serial = serial if serial is not None else name
        self.vendor_id = vendor_id
        self.product_id = product_id
        self.host_addr = host_addr
        self.dev_addr = dev_addr
        self.udc = udc
        self.plugged = False
        self.path = os.path.join(GADGETS, name)
        self.function_path = None

    def create(self):
        os.mkdir(self.path)
        os.mkdir(os.path.join(self.path, "strings", "0x409"))
        os.mkdir(os.path.join(self.path, "configs", "c.1"))
        self._write_identity()
        self._add_function()
        return self

    def _write_identity(self):
        _write(os.path.join(self.path, "idVendor"), f"0x{self.vendor_id:04x}")
        _write(os.path.join(self.path, "idProduct"), f"0x{self.product_id:04x}")
        strings = os.path.join(self.path, "strings", "0x409")
        # Written as they are, one write each: configfs keeps every byte but
        # a final line feed.
        _write(os.path.join(strings, "manufacturer"), self.manufacturer)
        _write(os.path.join(strings, "product"), self.product)
        _write(os.path.join(strings, "serialnumber"), self.serial)

    def _function_link(self):
        return os.path.join(self.path, "configs", "c.1", f"{self.function}.net")

    def _add_function(self):
        self.function_path = os.path.join(self.path, "functions", f"{self.function}.net")
        os.mkdir(self.function_path)
        _write(os.path.join(self.function_path, "host_addr"), self.host_addr)
        _write(os.path.join(self.function_path, "dev_addr"), self.dev_addr)
        os.symlink(self.function_path, self._function_link())

    def _remove_function(self):
        # The function's own interface goes with it, wherever it was moved.
        os.unlink(self._function_link())
        os.rmdir(self.function_path)
        self.function_path = None

    def reshape(self, **facets):
        """Makes it another device for its next plug: another function, other
        strings, ids or addresses. Only while unplugged, as a device is what
        it is while in a port. A new function or address means a new
        function, and so a new interface of the gadget's own: its far end
        before is gone."""
        if self.plugged:
            raise BedError(f"gadget {self.name} is reshaped while plugged in")
        unknown = set(facets) - set(self.FACETS)
        if unknown:
            raise BedError(f"gadget {self.name}: no such facet {sorted(unknown)}")
        new_function = any(key in facets for key in ("function", "host_addr", "dev_addr"))
        if new_function:
            self._remove_function()
        for key, value in facets.items():
            setattr(self, key, value)
        self._write_identity()
        if new_function:
            self._add_function()
        return self

    def plug(self, udc=None):
        """Binds the gadget to its UDC: the host sees a device plugged in."""
        self.udc = udc or self.udc
        _write(os.path.join(self.path, "UDC"), self.udc)
        self.plugged = True

    def unplug(self):
        """Unbinds it: the host sees the device pulled out."""
        _write(os.path.join(self.path, "UDC"), "\n")
        self.plugged = False

    def device_interface(self):
        """The gadget's own interface: registered at its function's first
        plug and kept until the function is removed, so it lives through
        every unplug."""
        return _read(os.path.join(self.function_path, "ifname"))


def udcs():
    return sorted(os.listdir("/sys/class/udc"), key=lambda name: int(name.rsplit(".", 1)[1]))


def _read_size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return None


def _complete_records(path):
    """The frames of a pcap file that its writer may still be adding to:
    only whole records."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    if len(data) < 24:
        return []
    endian = "<" if struct.unpack("<I", data[:4])[0] in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    frames, offset = [], 24
    while offset + 16 <= len(data):
        caplen = struct.unpack(endian + "I", data[offset + 8:offset + 12])[0]
        if offset + 16 + caplen > len(data):
            break
        frames.append(data[offset + 16:offset + 16 + caplen])
        offset += 16 + caplen
    return frames


ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
RECORDING_STARTED = b"recording\n"
SO_RCVBUFFORCE = 33
RECEIVE_BUFFER = 32 * 1024 * 1024
PCAP_HEADER = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)


def record(directory):
    """Writes every frame that an interface of this namespace receives to
    DIRECTORY/NAME.pcap, one whole record at a time, until it is ended. The
    socket is bound to no interface: the kernel unhooks a socket bound to
    one while that one is down, and hooks it again only once it is up, after
    the first frames that come in with it (a frame that waited for the far
    end to come back is one of those). This one hears every interface
    always, whatever state each goes through."""
    files = {}
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL)) as raw:
        # A far end that takes the frames a driver held takes some 60 of 1514
        # bytes at once, faster than this recorder reads them under
        # emulation: room for thousands, past the system's usual bound.
        raw.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, RECEIVE_BUFFER)
        sys.stdout.buffer.write(RECORDING_STARTED)
        sys.stdout.flush()
        while True:
            try:
                frame, address = raw.recvfrom(65535)
            except InterruptedError:
                continue
            interface, _, kind = address[:3]
            if kind == PACKET_OUTGOING:
                continue
            now = time.time()
            out = files.get(interface)
            if out is None:
                out = files[interface] = open(os.path.join(directory, interface + ".pcap"),
                                              "ab", buffering=0)
                if out.tell() == 0:
                    out.write(PCAP_HEADER)
            out.write(struct.pack("<IIII", int(now), int(now % 1 * 1e6), len(frame), len(frame))
                      + frame)


class Recorder:
    """The recorder of every far end in one namespace (`record`), running
    from before the first far end is moved in."""

    def __init__(self, namespace, directory):
        self.namespace = namespace
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self.process = subprocess.Popen(
            namespace.exec_args(sys.executable, os.path.abspath(__file__), "record", directory),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline()
        if line != RECORDING_STARTED:
            self.process.kill()
            raise BedError(f"the recorder did not start in {namespace.name}: {line!r} "
                           f"{self.process.stderr.read()!r}")

    def path_of(self, interface):
        return os.path.join(self.directory, interface + ".pcap")

    def check_running(self):
        if self.process.poll() is not None:
            raise BedError(f"the recorder in {self.namespace.name} ended: "
                           f"{self.process.stderr.read()!r}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


def received_counts(namespace):
    """Each interface's own count of frames received so far in
    `namespace` that reached its packet sockets, by name. A gadget's far
    end counts a frame received before it hands it on, and the kernel
    drops what it hands on while the far end is down (counted as dropped):
    a burst taken as the far end goes down counts frames no recorder hears."""
    shown = netns.run(*namespace.exec_args("ip", "-s", "-j", "link", "show"))
    return {link["ifname"]: link["stats64"]["rx"]["packets"] - link["stats64"]["rx"]["dropped"]
            for link in json.loads(shown.stdout) if "stats64" in link}


class Recording:
    """Every frame one device received since the recording began; read as
    often as wanted while it goes on. A far end in a namespace (`recorder`
    and `interface`) counts what it received on its own as well."""

    def __init__(self, label, path, recorder=None, interface=None):
        self.label = label
        self.path = path
        self.recorder = recorder
        self.interface = interface
        # What the recording held, and the far end's own count, when it began.
        self.frames_before = len(_complete_records(path))
        self.counted_before = None
        if recorder is not None:
            self.counted_before = received_counts(recorder.namespace).get(interface, 0)

    @classmethod
    def of_usb_net(cls, label, name):
        path = os.path.join(RESULTS, name + ".pcap")
        # QEMU writes the file's header when it starts recording.
        if (_read_size(path) or 0) < 24:
            raise BedError(f"QEMU records nothing of {name} at {path}")
        return cls(label, path)

    @classmethod
    def of_far_end(cls, label, recorder, interface):
        return cls(label, recorder.path_of(interface), recorder, interface)

    def frames(self):
        if self.recorder is not None:
            self.recorder.check_running()
        return _complete_records(self.path)[self.frames_before:]


class Recordings:
    """All devices' recordings, read as what arrived since a mark. Each
    reading also holds every far end's recording against that far end's own
    count of frames received: they agree, or the bed is at fault."""

    def __init__(self, recordings):
        self.all = list(recordings)
        self.marks = {}

    def add(self, recording):
        """A recording that begins now, marked at its beginning."""
        self.remove(recording.label)
        self.all.append(recording)
        self.marks[recording.label] = 0

    def remove(self, label):
        """Leaves out a recording whose far end is about to go."""
        self.all = [r for r in self.all if r.label != label]
        self.marks.pop(label, None)

    def mark(self):
        self.marks = {label: len(frames) for label, frames in self._agreed().items()}

    def since_mark(self, expecting=(), timeout=5):
        """What each device received since the mark. Waits until every
        device in `expecting` (label: count) has that many frames, then a
        moment more, so that a frame on the wrong device has time to show:
        it would have left with the expected one. Expecting nothing, it
        waits longer, as a frame that should not be there has nothing to
        arrive with."""
        settle = 0.3 if expecting else 1.0
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self._since(self._all_frames())
            if all(len(got[label]) >= count for label, count in dict(expecting).items()):
                break
            time.sleep(0.05)
        time.sleep(settle)
        return self._since(self._agreed())

    def _all_frames(self):
        return {r.label: r.frames() for r in self.all}

    def _since(self, frames):
        return {label: got[self.marks.get(label, 0):] for label, got in frames.items()}

    def _agreed(self):
        """Every recording's frames, once each far end's recording holds as
        many frames as the far end counted since it began. A frame is counted
        before it reaches the recorder: the recording gets a moment to catch
        up. Raises BedError when it does not: a recording that missed a frame
        would let a frame sent pass for nothing sent."""
        deadline = time.monotonic() + 1.0
        while True:
            counts = {}
            for recording in self.all:
                if recording.recorder is not None:
                    namespace = recording.recorder.namespace
                    if namespace.name not in counts:
                        counts[namespace.name] = received_counts(namespace)
            frames = self._all_frames()
            disagree = {}
            for recording in self.all:
                if recording.recorder is None:
                    continue
                namespace = recording.recorder.namespace
                counted = (counts[namespace.name].get(recording.interface, 0)
                           - recording.counted_before)
                if counted != len(frames[recording.label]):
                    disagree[recording.label] = (recording.interface, counted,
                                                 len(frames[recording.label]))
            if not disagree:
                return frames
            if time.monotonic() > deadline:
                raise BedError("far ends whose recording disagrees with their own count of "
                               "frames received (far end, counted, recorded): "
                               + repr(disagree))
            time.sleep(0.05)



if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "record":
        record(sys.argv[2])
    else:
        sys.exit(f"usage: {sys.argv[0]} record FOLDER")
