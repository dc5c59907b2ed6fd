#!/usr/bin/env python3
"""Which signals a sender's own frame gets, driver by driver.

For each USB network driver the bed has (rndis_host, cdc_ether, cdc_ncm,
cdc_eem on gadgets; rndis_host and cdc_ether on QEMU's usb-net), and for
veth, dummy, tun, ifb and nlmon, one 60-byte frame is sent from a packet
socket that asks for its transmit reports, and every signal is read about
once a millisecond (frame_signals.Watch): SCHED and SND reports, the
socket's unsent bytes, the link's tx_packets, byte_queue_limits/inflight,
and the frame's arrival at the gadget's far end. Each with no other socket
on the link and with a tap (an unread ETH_P_ALL socket) open; with the far
end down and back after 3 s; with 40 frames of 1514 bytes of another
sender waiting in the driver first (the far end back, or opened for a
moment); behind a netem and a plug root queue.

    frame_signals_probe.py --cache DIR [--keep DIR]   boots the machine
    frame_signals_probe.py --cache DIR --check        the facts Save rests on,
                                                      checked (vm.frame_signals)
    frame_signals_probe.py --host                     veth, dummy, tun here,
                                                      in a namespace of its own
The findings are printed one line per case.
"""

import argparse
import fcntl
import json
import os
import struct
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import frame_signals as fs  # noqa: E402
from lib import netns  # noqa: E402

EXTRA_MODULES = ("veth", "dummy", "tun", "ifb", "nlmon", "sch_plug", "sch_htb", "sch_tbf")
FUNCTIONS = (("rndis", "rndis_host"), ("ecm", "cdc_ether"), ("ncm", "cdc_ncm"),
             ("eem", "cdc_eem"))
MARK = b"OURS"
# Only the links whose label starts so (from --only), for a shorter run.
ONLY = tuple(w for w in os.environ.get("PROBE_ONLY", "").split(",") if w)


def our_frame(source, number):
    """60 bytes, broadcast, as the settings frame is."""
    header = b"\xff" * 6 + bytes.fromhex(source.replace(":", "")) + b"\x88\xb5"
    body = MARK + struct.pack(">I", number)
    return (header + body).ljust(60, b"\0")


def other_frame(source, number):
    header = b"\xff" * 6 + bytes.fromhex(source.replace(":", "")) + b"\x88\xb6"
    return (header + b"OTHR" + struct.pack(">I", number)).ljust(1514, b"\0")


def is_ours(number):
    wanted = MARK + struct.pack(">I", number)
    return lambda frame: frame[14:22] == wanted


def address(interface, namespace=None):
    argv = ["ip", "-j", "link", "show", "dev", interface]
    if namespace:
        argv = ["ip", "-n", namespace] + argv[1:]
    return json.loads(netns.run(*argv).stdout)[0].get("address")


def root_queue(interface, namespace=None):
    """(frames handed on, backlog in frames) of the link's root queue."""
    argv = ["tc", "-s", "-j", "qdisc", "show", "dev", interface]
    if namespace:
        argv = ["ip", "netns", "exec", namespace] + argv
    shown = json.loads(netns.run(*argv).stdout)
    root = next(q for q in shown if q.get("root"))
    return root["packets"], root.get("qlen", 0)


class Probe:
    """One link and what is known of its far end."""

    def __init__(self, label, interface, arrivals=None, far_end=None, namespace=None):
        self.label = label
        self.interface = interface
        self.arrivals = arrivals
        self.far_end = far_end
        self.namespace = namespace
        self.number = 0
        self.last_watch = self.last_key = None

    def sender(self):
        if self.namespace:
            with fs.InNamespace(self.namespace):
                return fs.Sender(self.interface)
        return fs.Sender(self.interface)

    def tap(self):
        if self.namespace:
            with fs.InNamespace(self.namespace):
                return fs.Tap(self.interface)
        return fs.Tap(self.interface)

    def send_and_watch(self, tapped, far_down=False, ahead=0, burst=False, milliseconds=1500,
                       qdisc=None):
        """One case: answers its line of findings and its timeline."""
        self.number += 1
        number = self.number
        source = address(self.interface, self.namespace) or "02:00:00:00:00:00"
        tap = self.tap() if tapped else None
        sender = self.sender()
        other = None
        handed_before = handed_after = None
        try:
            if self.arrivals:
                self.arrivals.frames()
            if far_down:
                self.far_end.set(False)
                time.sleep(0.5)
            if ahead:
                # Protocol 0: a sender that hears nothing, so no tap.
                other = fs.Sender(self.interface, protocol=0, reports=False)
                for n in range(ahead):
                    other.send(other_frame(source, n))
                time.sleep(0.5)
            if qdisc:
                netns.run("tc", "qdisc", "replace", "dev", self.interface, "root", *qdisc)
            carrier = read_carrier(self.interface)
            handed_before = root_queue(self.interface, self.namespace)
            tx_before = fs.tx_packets(self.interface, bool(self.namespace))
            watch = fs.Watch(sender, self.interface, self.arrivals, is_ours(number),
                             bool(self.namespace))
            watch.read()
            key = sender.send(our_frame(source, number))
            watch.run(milliseconds if not far_down else 3000)
            if qdisc and qdisc[0] == "plug":
                watch.note("plug", "released")
                netns.run("tc", "qdisc", "change", "dev", self.interface, "root", "plug",
                          "release_indefinite")
                watch.run(1000)
            if burst == "pulses":
                # Open for a moment at a time until the device took some.
                base = fs.tx_packets(self.interface)
                pulses = 0
                while fs.tx_packets(self.interface) == base and pulses < 2000:
                    self.far_end.pulse()
                    pulses += 1
                    time.sleep(0.001)
                watch.note("far end pulses", pulses)
                watch.run(2000)
            handed_after = root_queue(self.interface, self.namespace)
            tx_held = fs.tx_packets(self.interface, bool(self.namespace))
            if far_down:
                watch.note("far end", "up")
                self.far_end.set(True)
                watch.run(3000, until=lambda w: w.arrived is not None and w.last.get(
                    "unsent") == 0)
                watch.run(300)
        finally:
            if qdisc:
                netns.run("tc", "qdisc", "del", "dev", self.interface, "root", check=False)
            if far_down:
                self.far_end.set(True)
            sender.close()
            if tap:
                tap.close()
            if other:
                other.close()
        reports = watch.reports_of(key)
        unsent_first = next((v for _, w, v in watch.events if w == "unsent"), None)
        line = {
            "link": self.label, "qdisc": qdisc, "tap": tapped, "far end down": far_down,
            "ahead": ahead,
            "burst": burst,
            "carrier": carrier,
            "reports": reports,
            "SCHED ms": round_or_none(watch.first("SCHED", key)),
            "SND ms": round_or_none(watch.first("SND", key)),
            "unsent": [v for _, w, v in watch.events if w == "unsent"],
            "unsent 0 ms": round_or_none(watch.first("unsent", 0))
            if unsent_first != 0 else "at once",
            "tx_packets": [v - tx_before for _, w, v in watch.events
                           if w == "tx_packets" and v is not None][:8],
            "tx while held": tx_held - tx_before if tx_held is not None else None,
            "tx_errors, tx_dropped": [fs.read_number(f"{fs.NET}/{self.interface}/statistics/"
                                                     + n) for n in ("tx_errors", "tx_dropped")],
            "inflight": sorted({v for _, w, v in watch.events if w == "inflight"},
                               key=lambda v: -1 if v is None else v),
            "arrived ms": round_or_none(watch.arrived),
            "root queue handed on, backlog before": handed_before,
            "after": handed_after,
        }
        self.last_watch, self.last_key = watch, key
        return line, watch.timeline()


def round_or_none(value):
    return None if value is None else round(value, 1)


def read_carrier(interface):
    return fs.read_number(f"{fs.NET}/{interface}/carrier")


def run_cases(probe, far_end=True, ahead=True, out=sys.stdout):
    cases = [] if ONLY else [dict(tapped=False), dict(tapped=True)]
    if far_end and not ONLY:
        cases += [dict(tapped=False, far_down=True), dict(tapped=True, far_down=True)]
    if ahead:
        cases += [dict(tapped=False, far_down=True, ahead=40),
                  dict(tapped=True, far_down=True, ahead=40),
                  dict(tapped=False, far_down=True, ahead=40, burst="pulses"),
                  dict(tapped=True, far_down=True, ahead=40, burst="pulses"),
                  dict(tapped=False, qdisc=("netem", "delay", "500ms")),
                  dict(tapped=True, qdisc=("netem", "delay", "500ms")),
                  dict(tapped=False, qdisc=("plug",)),
                  dict(tapped=False, far_down=True, qdisc=("plug",))]
    for case in cases:
        try:
            line, timeline = probe.send_and_watch(**case)
        except Exception as error:  # a probe reports, it does not stop
            line, timeline = {"link": probe.label, **case, "error": repr(error)}, ""
        out.write("FINDING " + json.dumps(line) + "\n")
        out.write("TIMELINE " + timeline[:3000] + "\n")
        out.flush()


def driver_capacity(probe, source_frames=150):
    """How many frames of 1514 bytes the driver holds with its far end down
    before the root queue starts to keep them."""
    sender = fs.Sender(probe.interface, protocol=0, reports=False)
    try:
        probe.far_end.set(False)
        time.sleep(0.5)
        handed0, _ = root_queue(probe.interface)
        tx0 = fs.tx_packets(probe.interface)
        source = address(probe.interface)
        for n in range(source_frames):
            try:
                sender.send(other_frame(source, 1000 + n))
            except OSError as error:  # the root queue full
                print(f"NOTE {probe.label}: send {n} refused: {error}")
                break
        time.sleep(0.3)
        handed, backlog = root_queue(probe.interface)
        tx = fs.tx_packets(probe.interface)
        failed = [fs.read_number(f"{fs.NET}/{probe.interface}/statistics/{name}")
                  for name in ("tx_errors", "tx_dropped")]
        # Frames the driver failed or dropped are handed on but not in it.
        return {"link": probe.label, "sent": source_frames, "handed on": handed - handed0,
                "backlog": backlog, "tx_packets grew": tx - tx0,
                "tx_errors, tx_dropped so far": failed,
                "in the driver at most": handed - handed0 - (tx - tx0)}
    finally:
        probe.far_end.set(True)
        time.sleep(1)
        sender.close()


def events_of(watch, key):
    """(when, what, value) of the watch, its reports only for frame `key`."""
    return [(when, what, value) for when, what, value in watch.events
            if what not in fs.REPORT_NAMES.values() or value == key]


def first_after(events, what, since, value=None):
    return next((when for when, name, got in events
                 if name == what and when >= since and (value is None or got == value)), None)


def check_signals(probe, failures):
    """What the program's Save rests on, for one gadget's driver: each
    fact as measured, said as it fails."""
    driver = probe.label.split()[0]

    def expect(what, holds, watch):
        print(f"{'ok' if holds else 'failed'} {driver}: {what}", flush=True)
        if not holds:
            failures.append(f"{driver}: {what}: {watch.timeline()[:1500]}")

    def case(**arguments):
        line, _ = probe.send_and_watch(**arguments)
        watch, key = probe.last_watch, probe.last_key
        # The link's count of frames sent, since just before the send.
        watch.counted = line["tx_packets"][-1] if line["tx_packets"] else None
        return watch, events_of(watch, key), watch.reports_of(key)

    watch, events, reports = case(tapped=False)
    expect("far end up: a SCHED and a SND report, the frame counted sent and received",
           reports == ["SCHED", "SND"] and watch.last.get("unsent") == 0
           and watch.counted == 1 and watch.arrived is not None, watch)
    if driver in ("rndis_host", "cdc_eem"):
        # The host side keeps its carrier: the frame waits in the driver.
        watch, events, reports = case(tapped=False, far_down=True)
        up = first_after(events, "far end", 0, "up")
        expect("far end down: SND at the send, 768 bytes unsent until the device takes it, "
               "then 0 and counted sent",
               reports == ["SCHED", "SND"] and first_after(events, "SND", 0) < up
               and any(w == "unsent" and v == 768 and t < up for t, w, v in events)
               and first_after(events, "unsent", up, 0) is not None
               and not any(w == "unsent" and v == 0 and 0 < t < up
                           and t > first_after(events, "SND", 0) for t, w, v in events)
               and watch.counted == 1 and watch.arrived is not None and watch.arrived > up,
               watch)
        watch, events, reports = case(tapped=True, far_down=True)
        up = first_after(events, "far end", 0, "up")
        expect("far end down, a tap open: SND at the send and 0 bytes unsent from then on "
               "(the driver copies the cloned frame), the frame arrives only once it is up",
               reports == ["SCHED", "SND"]
               and not any(w == "unsent" and v != 0 for t, w, v in events)
               and watch.arrived is not None and watch.arrived > up, watch)
    else:
        # The host side loses its carrier with the far end.
        watch, events, reports = case(tapped=False, far_down=True)
        expect("far end down: a SCHED report only, 0 bytes unsent, never counted nor received",
               reports == ["SCHED"] and watch.arrived is None and watch.counted == 0
               and not any(w == "unsent" and v != 0 for t, w, v in events), watch)
    if driver == "rndis_host":
        watch, events, reports = case(tapped=False, qdisc=("netem", "delay", "500ms"))
        sched = first_after(events, "SCHED", 0)
        snd = first_after(events, "SND", 0)
        expect("netem 500 ms: 0 bytes unsent while netem holds the frame, SND once it reaches "
               "the driver",
               reports == ["SCHED", "SND"] and snd - sched >= 400
               and not any(w == "unsent" and v != 0 for t, w, v in events), watch)
        watch, events, reports = case(tapped=False, qdisc=("plug",))
        released = first_after(events, "plug", 0)
        expect("a plug: 768 bytes unsent while it holds the frame, SND once let go",
               reports == ["SCHED", "SND"] and first_after(events, "SND", 0) > released
               and any(w == "unsent" and v == 768 and t < released for t, w, v in events)
               and watch.arrived is not None, watch)


def vm_job(check=False):
    """Inside the machine."""
    import guest
    devices = netns.Namespace("devices").__enter__()
    try:
        probes = []
        for number, ((function, driver), udc) in enumerate(zip(FUNCTIONS, guest.udcs()),
                                                           start=1):
            made = guest.Gadget(function, function, "Probe", "Probe " + function,
                                host_addr=f"02:00:00:0b:00:{number:02x}",
                                dev_addr=f"02:00:00:0d:00:{number:02x}").create()
            made.plug(udc)
            interface = guest.wait_for_host_side_in_port(udc, driver)
            far = f"far{number}"
            netns.run("ip", "link", "set", made.device_interface(), "netns", devices.name,
                      "name", far)
            devices.ip("link", "set", far, "up")
            switch = fs.LinkSwitch(devices.name, far)
            guest.link_up(interface)
            # An ECM gadget's word of its link, sent before the host side
            # listened, is lost: its side closed and opened says it again.
            for _ in range(5):
                try:
                    guest.wait_for_carrier(interface, timeout=4)
                    break
                except guest.BedError:
                    switch.set(False)
                    switch.set(True)
            guest.wait_for_carrier(interface)
            probes.append(Probe(f"{driver} (gadget)", interface, fs.Arrivals(devices.name),
                                switch))
        if check:
            failures = []
            for probe in probes:
                check_signals(probe, failures)
            if failures:
                print("FAILED:\n" + "\n".join(failures))
                sys.exit(1)
            print("PASSED")
            return
        for probe in probes:
            usb = os.path.realpath(f"{fs.NET}/{probe.interface}/device/..")
            print("SPEED", probe.label, open(os.path.join(usb, "speed")).read().strip(),
                  "Mb/s", flush=True)
        for probe in probes:
            if ONLY and not probe.label.startswith(ONLY):
                continue
            run_cases(probe)
        if ONLY:
            return
        for probe in probes:
            if probe.label.startswith(("rndis", "cdc_eem")):
                print("CAPACITY " + json.dumps(driver_capacity(probe)), flush=True)
        rndis = guest.switch_usb_net_to_rndis("02:00:00:0a:01:01")
        ecm = guest.wait_for_host_side("02:00:00:0a:02:02", "cdc_ether")
        for interface, label in ((rndis, "rndis_host (QEMU usb-net)"),
                                 (ecm, "cdc_ether (QEMU usb-net)")):
            guest.link_up(interface)
            guest.wait_for_carrier(interface)
            run_cases(Probe(label, interface), far_end=False, ahead=False)
        virtual_links(print_kernel="machine")
    finally:
        devices.__exit__(None, None, None)


TUNSETIFF, IFF_TAP, IFF_NO_PI = 0x400454CA, 0x0002, 0x1000


def open_tap_device(name):
    """A tap device with its reader's end held open (never read)."""
    handle = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(handle, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TAP | IFF_NO_PI))
    return handle


def virtual_links(print_kernel):
    """veth, dummy, tun, ifb and nlmon, each in a namespace made here."""
    with netns.Namespace("signals") as space:
        links = []

        def made(label, interface, step):
            try:
                step()
                links.append((label, interface))
            except Exception as error:  # a kernel without it: said, not fatal
                print(f"NOTE {label} not made: {error!r}")

        made("veth", "veth-a", lambda: (
            space.ip("link", "add", "veth-a", "type", "veth", "peer", "name", "veth-b"),
            space.ip("link", "set", "veth-b", "up")))
        made("dummy", "dummy0", lambda: space.ip("link", "add", "dummy0", "type", "dummy"))
        handles = []

        def tap_device():
            with fs.InNamespace(space.name):
                handles.append(open_tap_device("tap0"))
        made("tun (tap, reader never reads)", "tap0", tap_device)
        # Drivers that may take a frame without a word of it.
        made("ifb (no redirect: drops it)", "ifb0",
             lambda: space.ip("link", "add", "ifb0", "type", "ifb"))
        made("nlmon", "nlmon0", lambda: space.ip("link", "add", "nlmon0", "type", "nlmon"))
        for _, interface in links:
            space.ip("link", "set", interface, "up")
        time.sleep(0.5)
        for label, interface in links:
            probe = Probe(f"{label} ({print_kernel} kernel {os.uname().release})",
                          interface, namespace=space.name)
            with fs.InNamespace(space.name):
                run_cases(probe, far_end=False, ahead=False)
        for handle in handles:
            os.close(handle)


def machine(cache, keep, check=False):
    import bed
    try:
        kernel, initramfs = bed.prepare(cache, modules=bed.MODULES + EXTRA_MODULES)
    except bed.Missing as missing:
        print(f"SKIPPED: {missing}")
        return bed.SKIP
    results = keep or tempfile.mkdtemp(prefix="oxapelorn-signals-")
    os.makedirs(results, exist_ok=True)
    shutil.rmtree(os.path.join(results, bed.CARRIED), ignore_errors=True)
    tests = bed.carry(results, os.path.join(HERE, ".."))
    usb_nets = (bed.UsbNet("usbnet0", "02:00:00:0a:01:01"),
                bed.UsbNet("usbnet1", "02:00:00:0a:02:02"))
    outcome = bed.Machine(kernel, initramfs, usb_nets=usb_nets, udcs=len(FUNCTIONS)).run(
        ["env", "PROBE_ONLY=" + ",".join(ONLY), "python3", f"{tests}/vm/frame_signals_probe.py",
         "--in-machine"] + (["--check"] if check else []), results=results)
    sys.stdout.write(outcome.output.decode("utf-8", "backslashreplace"))
    print(f"machine ran {outcome.elapsed:.1f} s, status {outcome.status}, results in {results}")
    if outcome.status != 0:
        print(outcome.console.decode("utf-8", "backslashreplace")[-4000:])
        return 1
    if not keep:
        shutil.rmtree(results, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache")
    parser.add_argument("--keep")
    parser.add_argument("--host", action="store_true")
    parser.add_argument("--in-machine", action="store_true")
    parser.add_argument("--check", action="store_true",
                        help="check what Save rests on, per driver; status 1 if a fact fails")
    parser.add_argument("--only", help="labels to probe, by their start: rndis_host,cdc_eem")
    args = parser.parse_args()
    global ONLY
    if args.only:
        ONLY = tuple(args.only.split(","))
    if args.in_machine:
        vm_job(check=args.check)
    elif args.host:
        virtual_links(print_kernel="host")
    else:
        sys.exit(machine(args.cache, args.keep, args.check))


if __name__ == "__main__":
    main()
