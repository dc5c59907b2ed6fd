#!/usr/bin/env python3
"""Save's word rests on its own frame, never on other traffic's counts.

One table. Each case sets up the adapter's link (a veth in a throwaway
namespace), lets other traffic run where the case says, does one thing while
the Save waits, and Saves once:

- redirected_while_others_go_out: an egress filter sends every frame for UDP
  port 8 to the loopback while other frames leave the link: no Saved, the
  frame was taken away before the driver, and nothing reaches the peer.
- held_by_a_class_while_others_pass: an htb class at 8 bit/s for UDP port 8,
  its tokens spent by one earlier frame, holds ours while the default class
  lets other traffic through: no Saved; the frame is still held in the host.
- queue_deleted_while_holding_it: the shaper that holds the frame is deleted
  and added again with the same handle and kind, and other traffic flows on:
  the frame went with the old queue, and the cause says it was taken away.
- moved_to_another_namespace: the link leaves for another namespace while its
  shaper holds the frame: the cause says it moved.
- dropped_by_a_netdev_filter: an nftables netdev egress rule drops UDP port 8
  on a link without a queue: the kernel refuses the send, and the cause names
  both a full queue and a filter, without promising a harmless second Save.
- busy_link_refusing_others: htb at 200 kbit with a pfifo of 50 frames that
  refuses other traffic on arrival, a sender every 1.5 ms, and a class of
  its own for the settings frame: the root queue counts drops all the while,
  none of them ours: Saved, and the frame reaches the peer.
- hangup_at_the_menu: SIGHUP while the terminal stays: the run ends as at
  the end of input, with status 0.
- out_of_memory_at_the_open: an address space (prlimit --as) with room for
  the run up to its menu but not for the capture's receive ring: the open
  fails, and the cause says out of memory.
"""

import os
import signal
import subprocess
import sys
import time

import fault_setup as fault
from fault_setup import ADAPTER, SELECT, check, netns

from expected_output import (CAUSE_MOVED_AWAY, CAUSE_OUT_OF_MEMORY, OPEN_FAILED,
                             cause_held_in_queue, cause_no_room, cause_taken_away)

NAME, PEER, ADDRESS = ADAPTER
HERE = os.path.dirname(os.path.abspath(__file__))
TRAFFIC = os.path.join(HERE, "other_traffic.py")


def tc(ns, *args):
    netns.run(*ns.exec_args("tc", *args))


def steady(ns, size, rate):
    return subprocess.Popen(ns.exec_args(sys.executable, TRAFFIC, NAME, str(size), str(rate),
                                         "--steady"))


def other_frames(ns, size, count):
    netns.run(*ns.exec_args(sys.executable, TRAFFIC, NAME, str(size), str(count)))


def redirect_to_loopback(ns):
    ns.ip("link", "set", "lo", "up")
    tc(ns, "qdisc", "add", "dev", NAME, "clsact")
    tc(ns, "filter", "add", "dev", NAME, "egress", "protocol", "ip", "u32", "match", "ip", "dport",
       "8", "0xffff", "action", "mirred", "egress", "redirect", "dev", "lo")
    return steady(ns, 200, 200)


# A root htb whose default class is fast, with a class for UDP port 8 that
# sends at 8 bit/s: one earlier frame of that class spends its tokens.
def slow_class(ns):
    tc(ns, "qdisc", "add", "dev", NAME, "root", "handle", "1:", "htb", "default", "10")
    tc(ns, "class", "add", "dev", NAME, "parent", "1:", "classid", "1:10", "htb", "rate", "100mbit")
    tc(ns, "class", "add", "dev", NAME, "parent", "1:", "classid", "1:20", "htb", "rate", "8bit",
       "ceil", "8bit", "burst", "1", "cburst", "1")
    tc(ns, "filter", "add", "dev", NAME, "parent", "1:", "protocol", "ip", "u32", "match", "ip",
       "dport", "8", "0xffff", "flowid", "1:20")
    spend = ("import socket\n"
             "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
             "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)\n"
             f"s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b'{NAME}')\n"
             "s.sendto(b'x' * 200, ('255.255.255.255', 8))\n")
    netns.run(*ns.exec_args(sys.executable, "-c", spend))
    return steady(ns, 200, 200)


SLOW = ("tbf", "rate", "8kbit", "burst", "1100", "limit", "100000")


def shaper_holding_it(ns):
    tc(ns, "qdisc", "add", "dev", NAME, "root", "handle", "1:", *SLOW)
    # The first frame spends the bucket; the second holds ours a second.
    other_frames(ns, 1000, 2)


def netdev_filter(ns):
    rules = ("table netdev own_frame {\n"
             f"  chain out {{ type filter hook egress device \"{NAME}\" priority 0; "
             "udp dport 8 drop; }\n"
             "}\n")
    netns.run(*ns.exec_args("nft", "-f", "-"), input=rules.encode())


def busy_htb(ns):
    tc(ns, "qdisc", "add", "dev", NAME, "root", "handle", "1:", "htb", "default", "10")
    tc(ns, "class", "add", "dev", NAME, "parent", "1:", "classid", "1:10", "htb", "rate", "200kbit")
    tc(ns, "qdisc", "add", "dev", NAME, "parent", "1:10", "pfifo", "limit", "50")
    # The settings frame has a class of its own, with room: only other
    # traffic is refused.
    tc(ns, "class", "add", "dev", NAME, "parent", "1:", "classid", "1:20", "htb", "rate", "200kbit")
    tc(ns, "filter", "add", "dev", NAME, "parent", "1:", "protocol", "ip", "u32", "match", "ip",
       "dport", "8", "0xffff", "flowid", "1:20")
    # A 600-byte frame every 1.5 ms: over ten times the rate, so the pfifo
    # is always full and refuses most of it on arrival.
    return steady(ns, 600, 666)


def delete_and_add_again(ns, away):
    time.sleep(0.3)
    tc(ns, "qdisc", "del", "dev", NAME, "root")
    tc(ns, "qdisc", "add", "dev", NAME, "root", "handle", "1:", *SLOW)
    for _ in range(20):
        other_frames(ns, 60, 1)
        time.sleep(0.05)


def move_away(ns, away):
    time.sleep(0.3)
    ns.ip("link", "set", NAME, "netns", away.name)


# name, setup (may answer a sender to stop), what is done while the Save
# waits (given the namespace and a spare one), the line after the
# failure line (None: Saved), whether the peer receives the frame.
CASES = (
    ("redirected_while_others_go_out", redirect_to_loopback, None, cause_taken_away(NAME), False),
    ("held_by_a_class_while_others_pass", slow_class, None, cause_held_in_queue(NAME), False),
    ("queue_deleted_while_holding_it", shaper_holding_it, delete_and_add_again,
     cause_taken_away(NAME), False),
    ("moved_to_another_namespace", shaper_holding_it, move_away, CAUSE_MOVED_AWAY, False),
    ("dropped_by_a_netdev_filter", netdev_filter, None, cause_no_room(NAME), False),
    ("busy_link_refusing_others", busy_htb, None, None, True),
)


def run_case(args, name, setup, during, cause, arrives):
    with fault.namespace("own") as ns, netns.Namespace("away") as away:
        # The link's own IPv6 chatter would stand in the shaper's queue.
        netns.run(*ns.exec_args("sysctl", "-qw", f"net.ipv6.conf.{NAME}.disable_ipv6=1"),
                  check=False)
        check.wait_for_operstate(ns, NAME, "up")
        capture = ns.capture(PEER)
        talk = fault.at_menu(ns, args.program)
        sender = setup(ns)
        try:
            time.sleep(0.3)
            talk.answer("9\n")
            if during is not None:
                during(ns, away)
            talk.wait_for(SELECT, 2)
        finally:
            if sender is not None:
                sender.terminate()
                sender.wait(timeout=10)
        talk.answer("10\n")
        ended = talk.finish()
        frames = capture.stop()
    transcript = fault.clean_transcript(ended)
    check.expect_transcript_around_descriptions(name, transcript, fault.after_save(cause), NAME)
    # The frame that spent a class's tokens is UDP port 8 too, and longer.
    frames = [frame for frame in frames if len(frame) == 60]
    check.expect_frames(f"{name}: frames on the peer", frames,
                        [check.DEFAULT_SENT] if arrives else [])


def hangup_at_the_menu(args):
    with fault.namespace("hup") as ns:
        talk = fault.at_menu(ns, args.program)
        talk.process.send_signal(signal.SIGHUP)
        try:
            talk.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            talk.process.kill()
            raise check.Failed("a hangup left the run waiting at the menu")
        ended = talk.finish()
    fault.clean_transcript(ended)


def address_space_at_menu(ns, program):
    """The address space the program holds at its menu, in bytes."""
    talk = fault.at_menu(ns, program)
    with open(f"/proc/{talk.process.pid}/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    talk.answer("10\n")
    fault.clean_transcript(talk.finish())
    return size


def out_of_memory_at_the_open(args):
    """An address space with room for the run so far but not for the
    capture's ring: the open fails for want of memory, and says so."""
    with fault.namespace("memory") as ns:
        limit = address_space_at_menu(ns, args.program) + 1024 * 1024
        talk = fault.at_menu(ns, args.program, wrapper=("prlimit", f"--as={limit}"))
        talk.answer("9\n")
        talk.wait_for(SELECT, 2)
        talk.answer("10\n")
        transcript = fault.clean_transcript(talk.finish())
    run = fault.listed_alone().write(OPEN_FAILED + check.DESCRIPTION + "\n" + CAUSE_OUT_OF_MEMORY)
    check.expect_transcript_around_descriptions("out of memory", transcript,
                                                run.menu().bytes(), NAME)


def main():
    args = check.start()
    check.require_tc()

    def body():
        table = check.CaseTable()
        for case in CASES:
            with table.case(case[0]):
                run_case(args, *case)
        with table.case("hangup_at_the_menu"):
            hangup_at_the_menu(args)
        # A sanitizer's runtime cannot start in an address space cut to the
        # program's own.
        if check.sanitized(args.program):
            print("skipped out_of_memory_at_the_open: the program carries a sanitizer")
        else:
            with table.case("out_of_memory_at_the_open"):
                out_of_memory_at_the_open(args)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
