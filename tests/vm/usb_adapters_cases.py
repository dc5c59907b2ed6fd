#!/usr/bin/env python3
"""Runs inside the test machine: the real program against real USB devices.

The host side of every device is an interface that the kernel's own USB
network drivers made (rndis_host, cdc_ether), with the USB strings the
device reported; the far end of every device is recorded, so each frame is
seen where the adapter would put it on its wire. One table of cases, all run,
all failures reported.
"""

import argparse
import contextlib
import os
import re
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)

import e2e_checks as check  # noqa: E402
import guest  # noqa: E402
from e2e_checks import netns  # noqa: E402
from expected_output import (CAUSE_NOT_PLUGGED_IN, DEFAULTS, LOCAL_NODE_ID,  # noqa: E402
                             OPEN_FAILED, SAVED, SEND_FAILED, ExpectedRun, address_tail,
                             cause_down, list_label)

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
        self.address = address
        # The host side's driver, as the kernel binds it to such a device.
        self.driver = driver
        self.tail = address_tail(address)
        self.listed = listed
        self.gadget = gadget
        self.usb_net = usb_net
        self.up = up
        self.interface = None


def gadget(label, what, function, manufacturer, product, number, listed, up=True):
    made = guest.Gadget(label, function, manufacturer, product,
                        host_addr=f"02:00:00:0b:00:{number:02x}",
                        dev_addr=f"02:00:00:0d:00:{number:02x}")
    driver = {"rndis": "rndis_host", "ecm": "cdc_ether"}[function]
    return Adapter(label, what, made.host_addr, listed, driver, gadget=made, up=up)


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
)
BY_LABEL = {adapter.label: adapter for adapter in ADAPTERS}
# Saves go through each of these in turn, each with its own node id.
PICKS = ("usbnet_rndis", "rndis", "ecm_maker", "ecm_product")
# Unplugged, plugged back, and its port given to another device.
REPLUGGED = "rndis"
# The other device in the same port: the same maker's strings and driver
# as the adapter it replaces, only its address is another.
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
        # The gadgets' own interfaces, by the host side's address.
        self.far_ends = {}

    def lay(self):
        with self.cases.case("bed: QEMU usb-net switched to its RNDIS configuration"):
            self.checked(lambda: guest.switch_usb_net_to_rndis(BY_LABEL["usbnet_rndis"].address))
        ports = guest.udcs()
        gadgets = [a for a in ADAPTERS if a.gadget is not None]
        with self.cases.case(f"bed: {len(gadgets)} gadgets plugged in"):
            if len(ports) < len(gadgets):
                raise check.Failed(f"only {len(ports)} UDCs for {len(gadgets)} gadgets: {ports}")
            for adapter, port in zip(gadgets, ports):
                adapter.gadget.create().plug(port)
            NEWCOMER.create()
        for adapter in ADAPTERS:
            with self.cases.case(f"bed: {adapter.label} is an interface driven by "
                                 f"{adapter.driver}"):
                adapter.interface = self.checked(lambda: self.host_side(adapter))
        recordings = []
        for adapter in ADAPTERS:
            with self.cases.case(f"bed: {adapter.label}'s far end recorded"):
                recordings.append(self.checked(lambda: self._record(adapter)))
        self.recordings = guest.Recordings(recordings)
        for adapter in ADAPTERS:
            if adapter.up and adapter.interface is not None:
                with self.cases.case(f"bed: {adapter.label} ({adapter.interface}) up with carrier"):
                    self.checked(lambda: self.bring_up(adapter.interface))
        # Each recording proven to see what goes through its own device, and
        # only that: else "nothing received" would hold of a blind one. A
        # link meant to stay down is brought up for the proof only.
        for adapter in ADAPTERS:
            if adapter.interface is not None:
                with self.cases.case(f"bed: a frame through {adapter.label} is recorded at "
                                     f"its far end only"):
                    if not adapter.up:
                        self.checked(lambda: self.bring_up(adapter.interface))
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

    def prove_recording(self, label, interface):
        self.recordings.mark()
        self.checked(lambda: guest.send_raw(interface, PROBE_FRAME))
        received = self.recordings.since_mark({label: 1})
        check.expect_frames(f"probe through {label}", received[label], [PROBE])
        expect_nothing_received(f"probe through {label}", received, but=(label,))

    def bring_up(self, interface):
        """Up, and up to the far end: an ECM gadget tells the host of its
        link in one notification when its own side opens, and a host side
        that was not listening yet may never hear it. Closing and opening
        the gadget's side again sends it again."""
        guest.link_up(interface)
        far_end = self.far_ends.get(guest.address_of(interface))
        for _ in range(4):
            try:
                guest.wait_for_carrier(interface, timeout=4)
                return
            except guest.BedError:
                if far_end is None:
                    raise
            self.devices.ip("link", "set", far_end, "down")
            self.devices.ip("link", "set", far_end, "up")
        guest.wait_for_carrier(interface)

    def _record(self, adapter):
        if adapter.usb_net is not None:
            return guest.Recording.of_usb_net(adapter.label, adapter.usb_net)
        return self.record_gadget(adapter.label, adapter.gadget)

    def record_gadget(self, label, made):
        """Moves the gadget's own interface to the device side, where the
        program cannot see it, and records what it receives."""
        # Renamed as it moves: the names it took here are reused here, and
        # would collide over there.
        far_end = f"far{len(self.far_ends)}"
        netns.run("ip", "link", "set", made.device_interface(), "netns", self.devices.name,
                  "name", far_end)
        self.far_ends[made.host_addr] = far_end
        self.devices.ip("link", "set", far_end, "up")
        return guest.Recording.of_far_end(label, self.recorder, far_end)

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
        for part in (listing_and_picks, hostile_strings, unplug_and_replug,
                     newcomer_in_the_same_port):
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
    bed.recordings.mark()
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
            bed.recordings.mark()
            talk = Dialogue(program)
            tails = talk.pick(adapter)
            talk.answer(f"1\n{node_id}\n")
            reply = talk.answer("9\n")
            received = bed.recordings.since_mark({label: 1})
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
    bed.recordings.mark()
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
        expect_nothing_received(what, bed.recordings.since_mark())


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
        bed.recordings.mark()
        reply = talk.answer("9\n")
        received = bed.recordings.since_mark()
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
            adapter.gadget.plug()
            again = bed.checked(lambda: guest.wait_for_host_side(adapter.address, adapter.driver))
            bed.checked(lambda: bed.bring_up(again))
            if guest.ifindex_of(again) == listed_index:
                raise check.Failed(f"{what}: {again} has the old index {listed_index}")
            adapter.interface = again
        bed.recordings.mark()
        reply = talk.answer("9\n")
        received = bed.recordings.since_mark({adapter.label: 1})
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


def newcomer_in_the_same_port(program, cases, bed):
    adapter = BY_LABEL[REPLUGGED]
    what = "another device in the same port under the same name"
    listed_as = adapter.interface
    listed_index = guest.ifindex_of(listed_as)
    recording = None
    talk = Dialogue(program)
    try:
        talk.pick(adapter)
        with cases.case(f"bed: {what}"):
            port = adapter.gadget.udc
            adapter.gadget.unplug()
            guest.wait_until(f"{listed_as} gone",
                             lambda: guest.ifindex_of(listed_as) != listed_index)
            NEWCOMER.plug(port)
            newcomer = bed.checked(lambda: guest.wait_for_host_side(NEWCOMER.host_addr,
                                                                     adapter.driver))
            # Its own interface took a name here at its first plug: out of
            # the way first, so that the name is free to take over.
            recording = bed.checked(lambda: bed.record_gadget("newcomer", NEWCOMER))
            bed.recordings.all.append(recording)
            if newcomer != listed_as:
                bed.checked(lambda: netns.run("ip", "link", "set", newcomer, "name", listed_as))
            bed.checked(lambda: bed.bring_up(listed_as))
            bed.prove_recording("newcomer", listed_as)
        bed.recordings.mark()
        reply = talk.answer("9\n")
        received = bed.recordings.since_mark()
        menu = menu_text(adapter.tail, DEFAULTS)
        with cases.case(f"{what}: Save says the adapter could not be opened"):
            failure_reply(what, reply, (OPEN_FAILED,), RNDIS_WORDS,
                          (None, CAUSE_NOT_PLUGGED_IN), menu)
        with cases.case(f"{what}: the cause line says it is not plugged in"):
            failure_reply(what, reply, (OPEN_FAILED,), RNDIS_WORDS, (CAUSE_NOT_PLUGGED_IN,), menu)
        with cases.case(f"{what}: never used, no frame anywhere"):
            if recording is None:
                raise check.Failed(f"{what}: the newcomer's far end is not recorded")
            expect_nothing_received(what, received)
    finally:
        talk.quit()
        with cases.case(f"{what}: the run ends cleanly, nothing forged"):
            output = talk.finish(what)
            check.expect_equal(f"{what}: success lines", success_lines(output), [])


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
