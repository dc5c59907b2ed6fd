#!/usr/bin/env python3
"""Runs inside the test machine: the real program against real USB devices.

The host side of every device is an interface that the kernel's own USB
network drivers made (rndis_host, cdc_ether, cdc_eem, cdc_ncm), with the USB
strings the device reported; the far end of every device is recorded, so
each frame is seen where the adapter would put it on its wire. One table of
cases, all run, all failures reported.
"""

import argparse
import contextlib
import os
import re
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)

import e2e_checks as check  # noqa: E402
import frame_signals  # noqa: E402
import guest  # noqa: E402
from e2e_checks import netns  # noqa: E402
from expected_output import (CAUSE_DIFFERENT_DEVICE, CAUSE_NO_PERMANENT_ADDRESS,  # noqa: E402
                             CAUSE_NOT_PLUGGED_IN, CAUSE_SEVERAL_WITH_ADDRESS, DEFAULTS,
                             LOCAL_NODE_ID, OPEN_FAILED, SAVED, SEND_FAILED, ExpectedRun,
                             address_tail, cause_down, cause_held_in_queue,
                             cause_held_or_taken_away, cause_no_carrier, cause_not_taken,
                             list_label)

SELECT_SETTING = "Select Setting\n"
SELECT_ADAPTER = "Select Adapter\n"
RNDIS_WORDS = "Remote NDIS based Internet Sharing Device"
# A maker's strings that would forge a Save on a terminal that obeyed them:
# carriage return, erase line, a green success text, a bell, a C1 CSI in
# UTF-8 that clears the screen; in the product, a line feed and a line that
# reads exactly as the success line does.
HOSTILE_MANUFACTURER = (b"VardolinPelorn\r\x1b[2K\x1b[1;32mSettings Saved !!!\x1b[0m\x07"
                        b"\xc2\x9b2J")
HOSTILE_PRODUCT = b"T1S\x07\x1b]0;owned\x07\nSettings Saved !!!\r\nend"


class CaseTable(check.CaseTable):
    """The shared table, with each failed case named where it failed."""

    def __init__(self):
        super().__init__()
        self.passed = 0

    @contextlib.contextmanager
    def case(self, name):
        try:
            yield
        except check.Failed as failure:
            self.failures.append(f"[{name}] {failure}")
            print(f"failed {name}")
        else:
            self.passed += 1
            print(f"ok {name}")


class Adapter:
    """One USB device as the test knows it: how it should be listed and
    where its far end is recorded."""

    def __init__(self, label, what, address, listed, driver, gadget=None, usb_net=None,
                 up=True):
        self.label = label
        self.what = what
        # None until the host side is there, where its driver makes it up.
        self.address = address
        # The host side's driver, as the kernel binds it to such a device.
        self.driver = driver
        self.listed = listed
        self.gadget = gadget
        self.usb_net = usb_net
        self.up = up
        self.interface = None

    @property
    def tail(self):
        return address_tail(self.address) if self.address else None


# The host side's driver of each gadget function.
HOST_DRIVERS = {"rndis": "rndis_host", "ecm": "cdc_ether", "eem": "cdc_eem", "ncm": "cdc_ncm"}


def gadget(label, what, function, manufacturer, product, number, listed, up=True):
    made = guest.Gadget(label, function, manufacturer, product,
                        host_addr=f"02:00:00:0b:00:{number:02x}",
                        dev_addr=f"02:00:00:0d:00:{number:02x}")
    # EEM carries no address for the host side: cdc_eem makes one up.
    address = None if function == "eem" else made.host_addr
    return Adapter(label, what, address, listed, HOST_DRIVERS[function], gadget=made, up=up)


ADAPTERS = (
    Adapter("usbnet_rndis", "listed by the driver rule: QEMU usb-net in its RNDIS configuration",
            "02:00:00:0a:01:01", True, "rndis_host", usb_net="usbnet0"),
    Adapter("usbnet_ecm", "not listed: QEMU usb-net in its ECM configuration, QEMU's strings",
            "02:00:00:0a:02:02", False, "cdc_ether", usb_net="usbnet1"),
    gadget("rndis", "listed by the driver rule: RNDIS gadget with another maker's strings",
           "rndis", "Acme Networks", "T1S bridge", 1, True),
    gadget("ecm_maker", "listed by the USB manufacturer string: ECM gadget",
           "ecm", "VardolinPelorn Ltd", "USB Ethernet", 2, True),
    gadget("ecm_product", "listed by the USB product string: ECM gadget",
           "ecm", "Acme Networks", "VardolinPelorn T1S stick", 3, True),
    gadget("ecm_stranger", "not listed: ECM gadget with another maker's strings",
           "ecm", "Other Maker Inc", "T1S Ethernet adapter", 4, False),
    gadget("hostile", "listed by the USB manufacturer string: ECM gadget with hostile strings",
           "ecm", HOSTILE_MANUFACTURER, HOSTILE_PRODUCT, 5, True, up=False),
    gadget("eem", "listed by the USB manufacturer string: EEM gadget, its address made up",
           "eem", "VardolinPelorn Ltd", "T1S EEM adapter", 6, True),
    gadget("ncm", "listed by the USB product string: NCM gadget",
           "ncm", "Acme Networks", "VardolinPelorn T1S NCM stick", 7, True),
)
BY_LABEL = {adapter.label: adapter for adapter in ADAPTERS}
# Saves go through each of these in turn, each with its own node id.
PICKS = ("usbnet_rndis", "rndis", "ecm_maker", "ecm_product", "eem", "ncm")
# Unplugged, plugged back, and its port given to another device; the one
# whose address others carry.
REPLUGGED = "rndis"
# The other device, in the adapter's port or in a port of its own: first the
# same maker's strings and driver as the adapter it replaces, only its
# address another; then, between plugs, a copy of the adapter in all but its
# port; then another maker's device that carries the adapter's address.
NEWCOMER = guest.Gadget("newcomer", "rndis", "Acme Networks", "T1S bridge",
                        host_addr="02:00:00:0b:00:99", dev_addr="02:00:00:0d:00:99")

# What the bed sends through each device to prove its recording: a settings
# frame no case Saves.
PROBE = check.Sent((0, 99, 1, 0, 0, 0, 0, 0, 0))
PROBE_FRAME = check.settings_frame.build_frame(PROBE.values)

LIST_LINE = re.compile(rb"^\d+: " + re.escape(list_label("TAIL").encode()).replace(
    b"TAIL", rb"([0-9a-f:]+)") + rb"$", re.MULTILINE)


def listed_tails(output):
    return [tail.decode() for tail in LIST_LINE.findall(output)]


def expected_order(seen):
    """The listed adapters' tails in the order the program listed them when
    that is a reordering of the expected ones (the system's own order of its
    links, which follows their state and the order they came in), else the
    expected ones, so that the difference shows."""
    wanted = sorted(adapter.tail for adapter in ADAPTERS if adapter.listed)
    return seen if sorted(seen) == wanted else wanted


def sent(node_id):
    values = list(DEFAULTS)
    values[LOCAL_NODE_ID] = node_id
    return check.Sent(values)


def menu_text(tail, values):
    """The menu as it is shown again after a Save, for the adapter picked."""
    run = ExpectedRun().chosen(tail)
    run.values = list(values)
    return run.menu().bytes()[len(ExpectedRun().bytes()):]


def success_lines(output):
    """Lines that read exactly as the success line (as grep -x would find
    them), taken at line feeds and carriage returns alike."""
    return [line for line in re.split(rb"[\r\n]", output) if line == SAVED.strip().encode()]


class Bed:
    """Every device plugged in, its far end recorded."""

    def __init__(self, cases):
        self.cases = cases
        self.devices = netns.Namespace("devices").__enter__()
        # Records each far end from the moment it is moved in.
        self.recorder = guest.Recorder(self.devices, os.path.join(guest.RESULTS, "far-ends"))
        self.recordings = None
        # The gadgets' own interfaces on the device side, by label.
        self.far_ends = {}
        self.far_ends_made = 0
        # The label each gadget's far end is recorded under, by gadget.
        self.labels = {}
        # The port no adapter is in, for a device that comes beside them.
        self.spare_port = None

    def lay(self):
        with self.cases.case("bed: QEMU usb-net switched to its RNDIS configuration"):
            self.checked(lambda: guest.switch_usb_net_to_rndis(BY_LABEL["usbnet_rndis"].address))
        ports = guest.udcs()
        gadgets = [a for a in ADAPTERS if a.gadget is not None]
        with self.cases.case(f"bed: {len(gadgets)} gadgets plugged in, a port to spare"):
            if len(ports) < len(gadgets) + 1:
                raise check.Failed(f"only {len(ports)} UDCs for {len(gadgets)} gadgets and a "
                                   f"spare: {ports}")
            for adapter, port in zip(gadgets, ports):
                adapter.gadget.create().plug(port)
            self.spare_port = ports[len(gadgets)]
            NEWCOMER.create()
        for adapter in ADAPTERS:
            with self.cases.case(f"bed: {adapter.label} is an interface driven by "
                                 f"{adapter.driver}"):
                adapter.interface = self.checked(lambda: self.host_side(adapter))
                if adapter.address is None:
                    adapter.address = guest.address_of(adapter.interface)
        recordings = []
        for adapter in ADAPTERS:
            with self.cases.case(f"bed: {adapter.label}'s far end recorded"):
                recordings.append(self.checked(lambda: self._record(adapter)))
        self.recordings = guest.Recordings(recordings)
        for adapter in ADAPTERS:
            if adapter.up and adapter.interface is not None:
                with self.cases.case(f"bed: {adapter.label} ({adapter.interface}) up with carrier"):
                    self.checked(lambda: self.bring_up(adapter.interface, adapter.label))
        # Each recording proven to see what goes through its own device, and
        # only that: else "nothing received" would hold of a blind one. A
        # link meant to stay down is brought up for the proof only.
        for adapter in ADAPTERS:
            if adapter.interface is not None:
                with self.cases.case(f"bed: a frame through {adapter.label} is recorded at "
                                     f"its far end only"):
                    if not adapter.up:
                        self.checked(lambda: self.bring_up(adapter.interface, adapter.label))
                    self.prove_recording(adapter.label, adapter.interface)
                    if not adapter.up:
                        self.checked(lambda: netns.run("ip", "link", "set", adapter.interface,
                                                       "down"))

    @staticmethod
    def host_side(adapter):
        """A gadget's host side is found by its port: another device may
        carry its address."""
        if adapter.gadget is not None:
            return guest.wait_for_host_side_in_port(adapter.gadget.udc, adapter.driver)
        return guest.wait_for_host_side(adapter.address, adapter.driver)

    def mark(self):
        self.checked(self.recordings.mark)

    def since_mark(self, expecting=(), timeout=5):
        return self.checked(lambda: self.recordings.since_mark(expecting, timeout))

    def prove_recording(self, label, interface):
        self.mark()
        self.checked(lambda: guest.send_raw(interface, PROBE_FRAME))
        received = self.since_mark({label: 1})
        check.expect_frames(f"probe through {label}", received[label], [PROBE])
        expect_nothing_received(f"probe through {label}", received, but=(label,))

    def bring_up(self, interface, label):
        """Up, and up to the far end: an ECM gadget tells the host of its
        link in one notification when its own side opens, and a host side
        that was not listening yet may never hear it. Closing and opening
        the gadget's side again sends it again."""
        guest.link_up(interface)
        far_end = self.far_ends.get(label)
        for _ in range(4):
            try:
                guest.wait_for_carrier(interface, timeout=4)
                return
            except guest.BedError:
                if far_end is None:
                    raise
            self.set_far_end(label, "down")
            self.set_far_end(label, "up")
        guest.wait_for_carrier(interface)

    def set_far_end(self, label, state):
        """Sets the gadget's own side of the cable "up" or "down"."""
        self.devices.ip("link", "set", self.far_ends[label], state)

    def _record(self, adapter):
        if adapter.usb_net is not None:
            return guest.Recording.of_usb_net(adapter.label, adapter.usb_net)
        return self.record_gadget(adapter.label, adapter.gadget)

    def record_gadget(self, label, made):
        """Moves the gadget's own interface to the device side, where the
        program cannot see it, and records what it receives."""
        # Renamed as it moves: the names it took here are reused here, and
        # would collide over there.
        far_end = f"far{self.far_ends_made}"
        self.far_ends_made += 1
        netns.run("ip", "link", "set", made.device_interface(), "netns", self.devices.name,
                  "name", far_end)
        self.far_ends[label] = far_end
        self.labels[made.name] = label
        self.devices.ip("link", "set", far_end, "up")
        return guest.Recording.of_far_end(label, self.recorder, far_end)

    def plug_other(self, label, made, udc, **facets):
        """Plugs the gadget `made` into `udc` as another device than it was
        (reshaped by `facets` first), records its new far end as `label`,
        brings its host side up and proves the recording; answers the host
        side's interface."""
        # Its far end goes with its function: its recording first.
        if made.name in self.labels:
            self.recordings.remove(self.labels[made.name])
        made.reshape(**facets)
        made.plug(udc)
        interface = guest.wait_for_host_side_in_port(udc, HOST_DRIVERS[made.function])
        self.recordings.add(self.record_gadget(label, made))
        self.bring_up(interface, label)
        self.prove_recording(label, interface)
        return interface

    def unplug(self, adapter_or_gadget, interface):
        """Pulls the device out and waits until its host side is gone."""
        made = getattr(adapter_or_gadget, "gadget", None) or adapter_or_gadget
        index = guest.ifindex_of(interface)
        made.unplug()
        guest.wait_until(f"{interface} gone", lambda: guest.ifindex_of(interface) != index)

    def plug_back(self, adapter):
        """Plugs the adapter back into its own port, brings its new host
        side up and takes it as the adapter's interface."""
        adapter.gadget.plug()
        again = guest.wait_for_host_side_in_port(adapter.gadget.udc, adapter.driver)
        self.bring_up(again, adapter.label)
        adapter.interface = again
        return again

    @staticmethod
    def checked(step):
        try:
            return step()
        except netns.subprocess.CalledProcessError as error:
            raise check.Failed(f"{error}: {error.stderr!r}") from None
        except (guest.BedError, OSError, netns.subprocess.SubprocessError) as error:
            raise check.Failed(str(error)) from None

    def finish(self):
        self.recorder.stop()
        self.devices.__exit__(None, None, None)


def expect_nothing_received(what, received, but=()):
    for label, frames in received.items():
        if label not in but:
            check.expect_frames(f"{what}: frames received by {label}", frames, [])


class Dialogue:
    """The program driven one answer at a time, each reply cut out."""

    def __init__(self, program):
        self.talk = check.Conversation(guest.Root(), program, timeout=120)
        self.settings_asked = 0

    def pick(self, adapter):
        """Waits for the list, answers the number `adapter` has in it."""
        self.talk.wait_for(SELECT_ADAPTER)
        tails = listed_tails(bytes(self.talk.output))
        if adapter.tail not in tails:
            raise check.Failed(f"{adapter.label} ({adapter.tail}) is not in the list {tails}")
        self.answer(f"{tails.index(adapter.tail) + 1}\n")
        return tails

    def answer(self, keystrokes):
        """Answers, then waits for the menu's question to come back; answers
        what was written in between."""
        start = len(self.talk.output)
        self.talk.answer(keystrokes)
        self.settings_asked += 1
        self.talk.wait_for(SELECT_SETTING, self.settings_asked)
        return bytes(self.talk.output[start:])

    def quit(self):
        try:
            self.talk.answer("10\n")
        except OSError:
            pass  # it has ended already; finish() tells how

    def finish(self, what):
        status, output, errors = self.talk.finish()
        check.expect_equal(f"{what}: exit status", status, 0)
        check.expect_equal(f"{what}: standard error", errors, b"")
        return output


def failure_reply(what, reply, openings, description_holds, causes, menu):
    """A Save's reply: a failure line naming the adapter (one of
    `openings`), then one of `causes` (each a line, or None for no line),
    then `menu`. Answers the description shown."""
    first, _, rest = reply.partition(b"\n")
    opening = next((o for o in openings if first.startswith(o.encode())), None)
    if opening is None:
        raise check.Failed(f"{what}: the reply opens with {first!r}, not with one of {openings}")
    description = first[len(opening):]
    if description_holds.encode() not in description:
        raise check.Failed(f"{what}: the description {description!r} does not hold "
                           f"{description_holds!r}")
    if not any(rest == (cause or "").encode() + menu for cause in causes):
        raise check.Failed(f"{what}: after the failure line came {rest!r}; expected one of "
                           f"{[cause for cause in causes]} and then the menu")
    return description


def run_cases(program):
    cases = CaseTable()
    bed = Bed(cases)
    started = time.monotonic()
    try:
        bed.lay()
        print(f"bed laid in {time.monotonic() - started:.1f} s")
        if cases.failures:
            raise check.Failed("the bed is not as the cases need it:\n" + "\n".join(cases.failures))
        for part in (listing_and_picks, hostile_strings, far_end_stops_taking_frames,
                     frames_ahead_in_the_driver, queue_holds_the_frame, carrier_lost,
                     unplug_and_replug, eem_replugged,
                     newcomer_in_the_same_port, two_devices_with_its_address,
                     another_device_borrows_its_address):
            # A dialogue that stalls ends its part, not the table.
            with cases.case(f"{part.__name__} ran to its end"):
                try:
                    part(program, cases, bed)
                except (check.Failed, KeyboardInterrupt):
                    raise
                except Exception:  # the table goes on; the trace is the report
                    raise check.Failed(traceback.format_exc()) from None
                finally:
                    print(f"{part.__name__}: {time.monotonic() - started:.1f} s from the start")
    finally:
        bed.finish()
        print(f"cases: {cases.passed} ok, {len(cases.failures)} failed")
    cases.finish()


def listing_and_picks(program, cases, bed):
    bed.mark()
    completed = guest.Root().run_program(program, "", timeout=120)
    output = completed.stdout
    seen = listed_tails(output)
    for adapter in ADAPTERS:
        with cases.case(adapter.what):
            if (adapter.tail in seen) != adapter.listed:
                raise check.Failed(f"{adapter.what}: {adapter.interface} ({adapter.tail}) is "
                                   f"{'not ' if adapter.listed else ''}in the list {seen}")
    with cases.case("listing: each adapter once, by its own address, then Select Adapter"):
        check.expect_ended_cleanly("listing", completed)
        expected = ExpectedRun().adapter_list(expected_order(seen)).select_adapter_question()
        check.expect_transcript("listing", output, expected.bytes())
    with cases.case("listing: no success line, no raw controls"):
        check.expect_equal("listing: success lines", success_lines(output), [])
        check.expect_no_raw_controls("listing", output)

    for node_id, label in enumerate(PICKS, start=21):
        adapter = BY_LABEL[label]
        with cases.case(f"Save through the chosen one only: {label}"):
            bed.mark()
            talk = Dialogue(program)
            tails = talk.pick(adapter)
            talk.answer(f"1\n{node_id}\n")
            reply = talk.answer("9\n")
            received = bed.since_mark({label: 1})
            talk.quit()
            output = talk.finish(label)
            run = ExpectedRun().adapter_list(expected_order(tails)).select_adapter_question()
            run.chosen(adapter.tail).menu().edit(LOCAL_NODE_ID, node_id).menu().saved().menu()
            check.expect_transcript(label, output, run.bytes())
            check.expect_equal(f"{label}: Save's reply opens with", reply[:len(SAVED)],
                               SAVED.encode())
            check.expect_frames(f"{label}: frames received by {label}", received[label],
                                [sent(node_id)])
            expect_nothing_received(label, received, but=(label,))


def hostile_strings(program, cases, bed):
    adapter = BY_LABEL["hostile"]
    name = adapter.interface
    what = "hostile USB strings"
    bed.mark()
    output = b""
    with cases.case(f"{what}: Save fails naming the adapter, its strings escaped"):
        talk = Dialogue(program)
        talk.pick(adapter)
        # Its link is down: Save fails (libpcap does not open a link that is
        # down) and shows the description.
        reply = talk.answer("9\n")
        talk.quit()
        output = talk.finish(what)
        # The link's own cause line, where the program gives one, may come.
        description = failure_reply(what, reply, (OPEN_FAILED, SEND_FAILED), name,
                                    (None, cause_down(name)), menu_text(adapter.tail, DEFAULTS))
        product_line = HOSTILE_PRODUCT.split(b"\n")[0].strip(b" \t\r\n")
        opening = name.encode() + b" " + check.escaped(HOSTILE_MANUFACTURER)
        if not description.startswith(opening) or check.escaped(product_line) not in description:
            raise check.Failed(f"{what}: the description is {description!r}; it should open "
                               f"with {opening!r} and hold {check.escaped(product_line)!r}")
    with cases.case(f"{what}: no raw controls in the output"):
        check.expect_no_raw_controls(what, output)
    with cases.case(f"{what}: no success line forged"):
        check.expect_equal(f"{what}: success lines", success_lines(output), [])
    with cases.case(f"{what}: no frame anywhere"):
        expect_nothing_received(what, bed.since_mark())


# Adapters whose host side keeps its carrier when the device's own side
# stops taking frames (rndis_host and cdc_eem hear nothing of it), with the
# words their failure line's description holds and a node id for each Save.
KEEP_CARRIER = (("rndis", RNDIS_WORDS, 41), ("eem", "T1S EEM adapter", 42))


def far_end_stops_taking_frames(program, cases, bed):
    """RNDIS and EEM keep the carrier when the device's own side stops
    taking frames: the driver hears nothing of it, and the frame waits in
    the driver, never taken, until that side is back."""
    for label, words, node_id in KEEP_CARRIER:
        adapter = BY_LABEL[label]
        name = adapter.interface
        what = f"{adapter.label} whose far end stops taking frames"
        talk = Dialogue(program)
        try:
            talk.pick(adapter)
            talk.answer(f"1\n{node_id}\n")
            with cases.case(f"bed: {what}, its host side keeps the carrier"):
                bed.checked(lambda: bed.set_far_end(adapter.label, "down"))
                # The gadget's word of it, if the driver took any, has come by now.
                time.sleep(0.5)
                if not guest.has_carrier(name):
                    raise check.Failed(f"{what}: {name} lost its carrier; the case needs a link "
                                       f"that keeps it")
            bed.mark()
            reply = talk.answer("9\n")
            received = bed.since_mark()
            with cases.case(f"{what}: Save does not say Saved"):
                check.expect_equal(f"{what}: success lines", success_lines(reply), [])
            with cases.case(f"{what}: the failure line, then the cause that the adapter has not "
                            f"taken the frame"):
                failure_reply(what, reply, (SEND_FAILED,), words, (cause_not_taken(name),),
                              menu_text(adapter.tail, sent(node_id).values))
            with cases.case(f"{what}: nothing received while it takes nothing"):
                expect_nothing_received(what, received)
            with cases.case(f"{what}: once its far end is back the frame may arrive late, as "
                            f"it was, and only there"):
                bed.checked(lambda: bed.set_far_end(adapter.label, "up"))
                late = bed.since_mark({adapter.label: 1}, timeout=10)
                if late[adapter.label]:
                    check.expect_frames(f"{what}: frames received late", late[adapter.label],
                                        [sent(node_id)])
                expect_nothing_received(what, late, but=(adapter.label,))
                print(f"{what}: its far end back, the frame "
                      f"{'arrived late' if late[adapter.label] else 'never arrived'}")
        finally:
            bed.checked(lambda: bed.set_far_end(adapter.label, "up"))
            talk.quit()
            with cases.case(f"{what}: the run ends cleanly"):
                talk.finish(what)


# Frames of another sender that wait in the driver ahead of the Save's: the
# driver holds about 60 of 1514 bytes before the root queue keeps any, so
# 40 all stand in the driver, where the root queue's backlog does not see
# them.
FRAMES_AHEAD = 40
# RNDIS and EEM, with no other socket on the link and with a capture open
# on it (tcpdump, a DHCP client): a capture's copy of the frame makes
# rndis_host and cdc_eem copy it and free the sender's own at once.
AHEAD_ROWS = (("rndis", RNDIS_WORDS, 101, False), ("rndis", RNDIS_WORDS, 102, True),
              ("eem", "T1S EEM adapter", 103, False), ("eem", "T1S EEM adapter", 104, True))


class BurstThenStall(threading.Thread):
    """Once the Save's frame waits in the root queue (a plug, told to hold
    every frame until it is let go), opens the far end for a moment at a
    time until the device has taken every frame that stood in the driver
    ahead of it, then lets the Save's frame go to the driver: the device
    took a burst, and stalls before the Save's frame.

    Why a plug: as measured on this machine, one opening of the gadget's
    side (up and down in one rtnetlink request) lets the device take all
    41 frames a driver holds within it, so only a frame not yet in the
    driver is sure to stay behind. A plug keeps the frame's socket as its
    owner (netem would not: it orphans a frame it delays). Timing: the
    burst takes a few milliseconds and each tc call tens, so the frame
    reaches the driver well within Save's 2 s wait."""

    def __init__(self, switch, interface, sent_before, ahead):
        super().__init__(daemon=True)
        self.switch = switch
        self.interface = interface
        self.sent_before = sent_before
        self.ahead = ahead
        self.pulses = 0
        self.taken = None
        self.in_queue_first = None
        self.released_at = None
        self.error = None
        self.stop = threading.Event()

    def run(self):
        try:
            # The program opens the adapter, reads the link and sends within
            # a second or two; 20 s covers a slow start.
            deadline = time.monotonic() + 20
            while guest.root_queue_backlog(self.interface) == 0:
                if self.stop.is_set() or time.monotonic() > deadline:
                    self.error = "the Save's frame never waited in the root queue"
                    return
                time.sleep(0.005)
            while (guest.tx_packets(self.interface) < self.sent_before + self.ahead
                   and self.pulses < 1000 and not self.stop.is_set()):
                self.switch.pulse()
                self.pulses += 1
                time.sleep(0.001)
            self.taken = guest.tx_packets(self.interface) - self.sent_before
            self.in_queue_first = guest.root_queue_backlog(self.interface) > 0
            netns.run("tc", "qdisc", "change", "dev", self.interface, "root", "plug",
                      "release_indefinite")
            self.released_at = time.monotonic()
        except Exception as error:  # reported by the row
            self.error = repr(error)


def frames_ahead_in_the_driver(program, cases, bed):
    """Another sender's frames wait in the driver of an RNDIS or EEM
    adapter whose far end is down, the Save's frame behind them; the far
    end takes a burst of them and stalls; the operator, told the outcome,
    unplugs the adapter. Only a frame that reached the far end may be
    called Saved: the link's count grew, but by other frames."""
    for label, words, node_id, tapped in AHEAD_ROWS:
        what = (f"{label} with {FRAMES_AHEAD} frames of another sender in its driver"
                + (", a capture open on it" if tapped else ""))
        burst_then_stall(program, cases, bed, label, words, node_id, tapped, what)


def plugged_in_behind_a_plug(bed, adapter):
    """Unplugs the adapter and plugs it back with a plug as its link's root
    queue from the link's first frame on, letting every frame through until
    told to hold them: the queue's count of frames handed on stays
    comparable with the link's count of frames sent, as the queue a link
    gets by default is."""
    bed.unplug(adapter, adapter.interface)
    adapter.gadget.plug()
    name = guest.wait_for_host_side_in_port(adapter.gadget.udc, adapter.driver)
    # The host side comes down: no frame has gone out of it yet.
    netns.run("tc", "qdisc", "add", "dev", name, "root", "plug")
    netns.run("tc", "qdisc", "change", "dev", name, "root", "plug", "release_indefinite")
    bed.bring_up(name, adapter.label)
    adapter.interface = name
    # cdc_eem makes up another address at every plug.
    adapter.address = guest.address_of(name)
    bed.prove_recording(adapter.label, name)
    return name


def burst_then_stall(program, cases, bed, label, words, node_id, tapped, what):
    adapter = BY_LABEL[label]
    tap = burst = switch = talk = None
    unplugged = False
    with cases.case(f"bed: {what}: plugged in again, a plug its root queue from the start"):
        bed.checked(lambda: plugged_in_behind_a_plug(bed, adapter))
    name = adapter.interface
    talk = Dialogue(program)
    try:
        talk.pick(adapter)
        talk.answer(f"1\n{node_id}\n")
        with cases.case(f"bed: {what}: the far end down, the frames in the driver"):
            bed.checked(lambda: bed.set_far_end(label, "down"))
            time.sleep(0.5)
            if not guest.has_carrier(name):
                raise check.Failed(f"{what}: {name} lost its carrier")
            handed_on = bed.checked(lambda: guest.root_queue_handed_on(name))
            sent_before = guest.tx_packets(name)
            bed.checked(lambda: guest.send_others(name, FRAMES_AHEAD))
            bed.checked(lambda: guest.wait_until(
                f"{FRAMES_AHEAD} frames handed on to {name}'s driver",
                lambda: guest.root_queue_handed_on(name) >= handed_on + FRAMES_AHEAD))
            if guest.tx_packets(name) != sent_before:
                raise check.Failed(f"{what}: the device took frames while its far end was down")
            # The frames ahead are in the driver already: only the Save's waits.
            bed.checked(lambda: netns.run("tc", "qdisc", "change", "dev", name, "root",
                                          "plug", "block"))
            switch = bed.checked(lambda: frame_signals.LinkSwitch(bed.devices.name,
                                                                  bed.far_ends[label]))
            if tapped:
                tap = bed.checked(lambda: frame_signals.Tap(name))
            burst = BurstThenStall(switch, name, sent_before, FRAMES_AHEAD)
        if burst is None:
            return
        bed.mark()
        burst.start()
        reply = talk.answer("9\n")
        answered_at = time.monotonic()
        # As an operator told the outcome would: the adapter goes at once,
        # and whatever still waits in its driver with it.
        with cases.case(f"bed: {what}: unplugged after the answer"):
            burst.stop.set()
            burst.join(timeout=30)
            bed.checked(lambda: bed.unplug(adapter, name))
            unplugged = True
        received = bed.since_mark()
        frames = received[label]
        ours = [frame for frame in frames if not guest.from_other_sender(frame)]
        others = len(frames) - len(ours)
        let_go = ("never let go to the driver" if burst.released_at is None else
                  f"let go to the driver {answered_at - burst.released_at:.2f} s before the "
                  f"answer")
        print(f"{what}: {burst.pulses} pulses, the device took {burst.taken} frames "
              f"({others} of the other sender's recorded), the Save's frame {let_go}, "
              f"{'arrived' if ours else 'never arrived'}")
        with cases.case(f"bed: {what}: the far end took the frames ahead, then stalled "
                        f"before the Save's"):
            if burst.error:
                raise check.Failed(f"{what}: {burst.error}")
            if burst.taken != FRAMES_AHEAD or not burst.in_queue_first:
                raise check.Failed(f"{what}: the device took {burst.taken} frames in "
                                   f"{burst.pulses} openings, the Save's frame "
                                   f"{'still' if burst.in_queue_first else 'no longer'} in "
                                   f"the root queue; the case needs {FRAMES_AHEAD} taken "
                                   f"before it left the queue")
        menu = menu_text(adapter.tail, sent(node_id).values)
        with cases.case(f"{what}: Settings Saved !!! only if the frame reached the far end"):
            if success_lines(reply) and not ours:
                raise check.Failed(f"{what}: Saved, while the device took {burst.taken} frames "
                                   f"of {FRAMES_AHEAD + 1} and the far end never received the "
                                   f"Save's")
        if ours:
            with cases.case(f"{what}: the frame taken in the burst is Saved, as it was sent"):
                check.expect_equal(f"{what}: Save's reply", reply, SAVED.encode() + menu)
                check.expect_frames(f"{what}: the Save's frames received", ours, [sent(node_id)])
        else:
            causes = (cause_not_taken(name),)
            # On a machine so slow that the frame was let go to the driver
            # only at the end of Save's wait, or after, Save saw it held.
            if burst.released_at is None or burst.released_at > answered_at - 0.2:
                causes += (cause_held_in_queue(name),)
            with cases.case(f"{what}: the failure line, then the cause that the adapter has "
                            f"not taken the frame"):
                failure_reply(what, reply, (SEND_FAILED,), words, causes, menu)
        with cases.case(f"{what}: nothing received elsewhere"):
            expect_nothing_received(what, received, but=(label,))
    finally:
        if burst is not None:
            burst.stop.set()
            burst.join(timeout=30)
        for handle in (tap, switch):
            if handle is not None:
                handle.close()
        if not unplugged:
            netns.run("tc", "qdisc", "change", "dev", name, "root", "plug", "release_indefinite",
                      check=False)
        bed.checked(lambda: bed.set_far_end(label, "up"))
        talk.quit()
        with cases.case(f"{what}: the run ends cleanly"):
            talk.finish(what)
        with cases.case(f"bed: {label} plugged back after {what}"):
            if unplugged:
                again = bed.checked(lambda: bed.plug_back(adapter))
                # cdc_eem makes up another address at every plug.
                adapter.address = guest.address_of(again)
                bed.prove_recording(label, again)


def queue_holds_the_frame(program, cases, bed):
    """netem on a USB adapter's root queue: a frame held for less than
    Save's wait is Saved once it has gone out; one held for longer is not,
    and goes out after the answer."""
    adapter = BY_LABEL["ecm_maker"]
    name = adapter.interface
    what = f"netem on {adapter.label}'s root queue"
    talk = Dialogue(program)
    try:
        talk.pick(adapter)
        talk.answer("1\n51\n")
        with cases.case(f"bed: {what}, 700 ms"):
            bed.checked(lambda: netns.run("tc", "qdisc", "replace", "dev", name, "root",
                                          "netem", "delay", "700ms"))
        bed.mark()
        reply = talk.answer("9\n")
        received = bed.since_mark({adapter.label: 1})
        with cases.case(f"{what}: a frame held 700 ms, within Save's wait, is Saved"):
            check.expect_equal(f"{what}: Save's reply", reply,
                               SAVED.encode() + menu_text(adapter.tail, sent(51).values))
        with cases.case(f"{what}: the frame held 700 ms reaches it, and only it"):
            check.expect_frames(f"{what}: frames received by {adapter.label}",
                                received[adapter.label], [sent(51)])
            expect_nothing_received(what, received, but=(adapter.label,))

        talk.answer("1\n52\n")
        with cases.case(f"bed: {what}, 2500 ms"):
            bed.checked(lambda: netns.run("tc", "qdisc", "change", "dev", name, "root",
                                          "netem", "delay", "2500ms"))
        bed.mark()
        reply = talk.answer("9\n")
        # netem gives a frame it delays back to no socket's account as it
        # takes it: to the sender it looks as freed as one a filter threw
        # away, so the cause may say it is held, or that it may be held or
        # taken away; never that it reached the driver.
        with cases.case(f"{what}: a frame held 2500 ms, past Save's wait, is not Saved; the "
                        f"cause says it may still be held"):
            failure_reply(what, reply, (SEND_FAILED,), "VardolinPelorn Ltd",
                          (cause_held_in_queue(name), cause_held_or_taken_away(name)),
                          menu_text(adapter.tail, sent(52).values))
        received = bed.since_mark({adapter.label: 1})
        with cases.case(f"{what}: the frame held 2500 ms goes out after the answer, as it was, "
                        f"and only there"):
            check.expect_frames(f"{what}: frames received by {adapter.label}",
                                received[adapter.label], [sent(52)])
            expect_nothing_received(what, received, but=(adapter.label,))
    finally:
        netns.run("tc", "qdisc", "del", "dev", name, "root", check=False)
        talk.quit()
        with cases.case(f"{what}: the run ends cleanly"):
            talk.finish(what)


def carrier_lost(program, cases, bed):
    """ECM and NCM tell the host when the device's own side goes down: the
    host side loses its carrier, and Save says so."""
    for node_id, label, maker in ((71, "ecm_product", "Acme Networks"),
                                  (72, "ncm", "Acme Networks")):
        adapter = BY_LABEL[label]
        name = adapter.interface
        what = f"{label} whose far end goes down"
        talk = Dialogue(program)
        try:
            talk.pick(adapter)
            talk.answer(f"1\n{node_id}\n")
            with cases.case(f"bed: {what}, its host side loses the carrier"):
                bed.checked(lambda: bed.set_far_end(label, "down"))
                bed.checked(lambda: guest.wait_until(f"no carrier on {name}",
                                                     lambda: not guest.has_carrier(name)))
            bed.mark()
            reply = talk.answer("9\n")
            received = bed.since_mark()
            menu = menu_text(adapter.tail, sent(node_id).values)
            with cases.case(f"{what}: the failure line, then no carrier on {name}"):
                failure_reply(what, reply, (SEND_FAILED,), maker, (cause_no_carrier(name),), menu)
            with cases.case(f"{what}: no frame anywhere"):
                expect_nothing_received(what, received)
            with cases.case(f"bed: {what} and up again, with carrier"):
                bed.checked(lambda: bed.set_far_end(label, "up"))
                bed.checked(lambda: bed.bring_up(name, label))
            bed.mark()
            reply = talk.answer("9\n")
            received = bed.since_mark({label: 1})
            with cases.case(f"{what} and up again: Saved, the frame reaches it only"):
                check.expect_equal(f"{what}: Save's reply", reply, SAVED.encode() + menu)
                check.expect_frames(f"{what}: frames received by {label}", received[label],
                                    [sent(node_id)])
                expect_nothing_received(what, received, but=(label,))
        finally:
            bed.checked(lambda: bed.set_far_end(label, "up"))
            talk.quit()
            with cases.case(f"{what}: the run ends cleanly"):
                talk.finish(what)


def unplug_and_replug(program, cases, bed):
    adapter = BY_LABEL[REPLUGGED]
    listed_as = adapter.interface
    listed_index = guest.ifindex_of(listed_as)
    what = f"{adapter.label} unplugged during the menu"
    talk = Dialogue(program)
    try:
        talk.pick(adapter)
        talk.answer("1\n31\n")
        adapter.gadget.unplug()
        guest.wait_until(f"{listed_as} gone", lambda: guest.ifindex_of(listed_as) != listed_index)
        bed.mark()
        reply = talk.answer("9\n")
        received = bed.since_mark()
        menu = menu_text(adapter.tail, sent(31).values)
        with cases.case(f"{what}: Save says it could not be opened, the menu comes back"):
            failure_reply(what, reply, (OPEN_FAILED,), RNDIS_WORDS,
                          (None, CAUSE_NOT_PLUGGED_IN), menu)
        with cases.case(f"{what}: the cause line says it is not plugged in"):
            failure_reply(what, reply, (OPEN_FAILED,), RNDIS_WORDS, (CAUSE_NOT_PLUGGED_IN,), menu)
        with cases.case(f"{what}: no frame anywhere"):
            expect_nothing_received(what, received)

        what = f"{adapter.label} plugged back"
        with cases.case(f"bed: {what} as a new interface"):
            again = bed.checked(lambda: bed.plug_back(adapter))
            if guest.ifindex_of(again) == listed_index:
                raise check.Failed(f"{what}: {again} has the old index {listed_index}")
        bed.mark()
        reply = talk.answer("9\n")
        received = bed.since_mark({adapter.label: 1})
        with cases.case(f"{what}: the next Save says Settings Saved !!!"):
            check.expect_equal(f"{what}: Save's reply", reply, SAVED.encode() + menu)
        with cases.case(f"{what}: the frame reaches it, byte for byte"):
            check.expect_frames(f"{what}: frames received by {adapter.label}",
                                received[adapter.label], [sent(31)])
        with cases.case(f"{what}: nothing on the others"):
            expect_nothing_received(what, received, but=(adapter.label,))
    finally:
        talk.quit()
        with cases.case(f"{adapter.label} unplugged and back: the run ends cleanly"):
            talk.finish(what)


def eem_replugged(program, cases, bed):
    """An EEM device carries no address of its own: cdc_eem makes one up at
    every plug, so the adapter plugged back is a link with another address,
    which nothing tells apart from any other device."""
    adapter = BY_LABEL["eem"]
    listed_as = adapter.interface
    listed_address = adapter.address
    what = f"{adapter.label} unplugged and plugged back"
    talk = Dialogue(program)
    try:
        talk.pick(adapter)
        talk.answer("1\n61\n")
        with cases.case(f"bed: {what}, with another address"):
            bed.checked(lambda: bed.unplug(adapter, listed_as))
            bed.checked(lambda: bed.plug_back(adapter))
            adapter.address = guest.address_of(adapter.interface)
            if adapter.address == listed_address:
                raise check.Failed(f"{what}: {adapter.interface} has the address it was listed "
                                   f"with, {listed_address}")
        bed.mark()
        reply = talk.answer("9\n")
        received = bed.since_mark()
        menu = menu_text(address_tail(listed_address), sent(61).values)
        with cases.case(f"{what}: the cause says it cannot be told from another device, never "
                        f"that it is not plugged in"):
            failure_reply(what, reply, (OPEN_FAILED,), "T1S EEM adapter",
                          (CAUSE_NO_PERMANENT_ADDRESS,), menu)
        with cases.case(f"{what}: no frame anywhere"):
            expect_nothing_received(what, received)
    finally:
        talk.quit()
        with cases.case(f"{what}: the run ends cleanly, nothing forged"):
            output = talk.finish(what)
            check.expect_equal(f"{what}: success lines", success_lines(output), [])


def newcomer_in_the_same_port(program, cases, bed):
    adapter = BY_LABEL[REPLUGGED]
    what = "another device in the same port under the same name"
    listed_as = adapter.interface
    talk = Dialogue(program)
    newcomer = None
    try:
        talk.pick(adapter)
        with cases.case(f"bed: {what}"):
            port = adapter.gadget.udc
            bed.checked(lambda: bed.unplug(adapter, listed_as))
            NEWCOMER.plug(port)
            newcomer = bed.checked(lambda: guest.wait_for_host_side_in_port(port,
                                                                             adapter.driver))
            # Its own interface took a name here at its first plug: out of
            # the way first, so that the name is free to take over.
            bed.recordings.add(bed.checked(lambda: bed.record_gadget("newcomer", NEWCOMER)))
            if newcomer != listed_as:
                bed.checked(lambda: netns.run("ip", "link", "set", newcomer, "name", listed_as))
            newcomer = listed_as
            bed.checked(lambda: bed.bring_up(listed_as, "newcomer"))
            bed.prove_recording("newcomer", listed_as)
        bed.mark()
        reply = talk.answer("9\n")
        received = bed.since_mark()
        menu = menu_text(adapter.tail, DEFAULTS)
        with cases.case(f"{what}: Save says the adapter could not be opened"):
            failure_reply(what, reply, (OPEN_FAILED,), RNDIS_WORDS,
                          (None, CAUSE_NOT_PLUGGED_IN), menu)
        with cases.case(f"{what}: the cause line says it is not plugged in"):
            failure_reply(what, reply, (OPEN_FAILED,), RNDIS_WORDS, (CAUSE_NOT_PLUGGED_IN,), menu)
        with cases.case(f"{what}: never used, no frame anywhere"):
            if "newcomer" not in received:
                raise check.Failed(f"{what}: the newcomer's far end is not recorded")
            expect_nothing_received(what, received)
    finally:
        talk.quit()
        with cases.case(f"{what}: the run ends cleanly, nothing forged"):
            output = talk.finish(what)
            check.expect_equal(f"{what}: success lines", success_lines(output), [])
        with cases.case(f"bed: {adapter.label} back in its port after {what}"):
            if newcomer is not None:
                bed.checked(lambda: bed.unplug(NEWCOMER, newcomer))
            bed.checked(lambda: bed.plug_back(adapter))


def two_devices_with_its_address(program, cases, bed):
    """The adapter gone, then two devices that carry its address: the
    adapter itself back in its port, and a copy of it, the same in all but
    the port (ids, strings, serial, address), in another. Nothing tells
    which one the operator chose."""
    adapter = BY_LABEL[REPLUGGED]
    what = "the adapter gone and two devices with its address"
    talk = Dialogue(program)
    copy = None
    try:
        talk.pick(adapter)
        talk.answer("1\n81\n")
        with cases.case(f"bed: {what}"):
            bed.checked(lambda: bed.unplug(adapter, adapter.interface))
            made = adapter.gadget
            copy = bed.checked(lambda: bed.plug_other(
                "copy", NEWCOMER, bed.spare_port, function=made.function,
                manufacturer=made.manufacturer, product=made.product, serial=made.serial,
                vendor_id=made.vendor_id, product_id=made.product_id,
                host_addr=made.host_addr, dev_addr="02:00:00:0d:00:98"))
            bed.checked(lambda: bed.plug_back(adapter))
            addresses = {guest.address_of(copy), guest.address_of(adapter.interface)}
            if addresses != {adapter.address}:
                raise check.Failed(f"{what}: the two carry {sorted(addresses)}, not "
                                   f"{adapter.address} both")
        bed.mark()
        reply = talk.answer("9\n")
        received = bed.since_mark()
        menu = menu_text(adapter.tail, sent(81).values)
        with cases.case(f"{what}: Save fails; the cause says to unplug the one that is not "
                        f"the adapter"):
            failure_reply(what, reply, (OPEN_FAILED,), RNDIS_WORDS, (CAUSE_SEVERAL_WITH_ADDRESS,),
                          menu)
        with cases.case(f"{what}: no frame anywhere"):
            expect_nothing_received(what, received)
    finally:
        talk.quit()
        with cases.case(f"{what}: the run ends cleanly, nothing forged"):
            output = talk.finish(what)
            check.expect_equal(f"{what}: success lines", success_lines(output), [])
        with cases.case(f"bed: the copy unplugged after {what}"):
            if copy is not None:
                bed.checked(lambda: bed.unplug(NEWCOMER, copy))


def another_device_borrows_its_address(program, cases, bed):
    """The adapter unplugged, and another maker's RNDIS device in another
    port with the adapter's address: the address alone would take it for
    the adapter."""
    adapter = BY_LABEL[REPLUGGED]
    what = "another maker's device with the adapter's address"
    talk = Dialogue(program)
    impostor = None
    try:
        talk.pick(adapter)
        talk.answer("1\n91\n")
        with cases.case(f"bed: {what}, the adapter unplugged"):
            bed.checked(lambda: bed.unplug(adapter, adapter.interface))
            impostor = bed.checked(lambda: bed.plug_other(
                "impostor", NEWCOMER, bed.spare_port, function="rndis",
                manufacturer="Other Maker Inc", product="Impostor", serial="impostor",
                vendor_id=0x1209, product_id=0x0001,
                host_addr=adapter.address, dev_addr="02:00:00:0d:00:97"))
            if guest.address_of(impostor) != adapter.address:
                raise check.Failed(f"{what}: {impostor} carries {guest.address_of(impostor)}")
        bed.mark()
        reply = talk.answer("9\n")
        received = bed.since_mark()
        menu = menu_text(adapter.tail, sent(91).values)
        with cases.case(f"{what}: never Saved"):
            check.expect_equal(f"{what}: success lines", success_lines(reply), [])
        with cases.case(f"{what}: the cause says a different device carries its address"):
            failure_reply(what, reply, (OPEN_FAILED,), RNDIS_WORDS, (CAUSE_DIFFERENT_DEVICE,),
                          menu)
        with cases.case(f"{what}: no frame at the impostor, nor anywhere"):
            expect_nothing_received(what, received)
    finally:
        talk.quit()
        with cases.case(f"{what}: the run ends cleanly, nothing forged"):
            output = talk.finish(what)
            check.expect_equal(f"{what}: success lines", success_lines(output), [])
        with cases.case(f"bed: {adapter.label} back in its port after {what}"):
            if impostor is not None:
                bed.checked(lambda: bed.unplug(NEWCOMER, impostor))
            bed.checked(lambda: bed.plug_back(adapter))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    started = time.monotonic()
    try:
        run_cases(args.program)
    except check.Failed as failure:
        print(f"FAILED: {failure}")
        print(f"cases took {time.monotonic() - started:.1f} s")
        sys.exit(1)
    print(f"cases took {time.monotonic() - started:.1f} s")
    print("PASSED")


if __name__ == "__main__":
    main()
