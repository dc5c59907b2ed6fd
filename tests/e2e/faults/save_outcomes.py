#!/usr/bin/env python3
"""Save's word on the link's own count of frames sent, with other traffic,
a shaping queue and a system that does not answer.

One table. Each case puts a root queue on the adapter's link (a token bucket
shaper, tbf, where frames of other traffic stand ahead of the settings
frame), does one thing while the Save waits, and Saves once:

- held_then_queue_deleted / held_then_queue_replaced: the shaper holds the
  frame behind another; 0.3 s after `9` the queue is deleted (replaced by
  a pfifo), and the frame with it. No success, the cause says so, and no
  frame reaches the peer.
- held_past_the_wait: three frames stand ahead, about three seconds of the
  shaper's rate: Save stops waiting after two, with the cause that the
  frame still waits in the queue and may go out; it does, later.
- busy_queue_whose_frames_go_out: other traffic keeps the queue from ever
  emptying, and all of it goes out: Saved once the frames ahead of ours and
  ours are counted, and the frame reaches the peer.
- other_traffic_dropped: other traffic overruns the shaper's small queue,
  which drops it on arrival while the frame goes out: Saved.
- questions_refused: the kernel answers the listing, but none of Save's
  questions (a preloaded stand-in): no success, the cause says the system
  did not answer, and nothing is sent.
- answers_lost_then_given / question_socket_flooded: the first answers are
  lost, or another process floods the program's question socket with junk,
  on a link whose far end is down: Save asks again, or is not disturbed,
  and tells the missing carrier, never a success.
"""

import contextlib
import os
import re
import subprocess
import sys
import threading
import time

import fault_setup as fault
from fault_setup import ADAPTER, SELECT, check, netns

from expected_output import (cause_held_in_queue, cause_no_answer_before,
                             cause_no_carrier, cause_taken_away)

NAME, PEER, ADDRESS = ADAPTER
HERE = os.path.dirname(os.path.abspath(__file__))
TRAFFIC = os.path.join(HERE, "other_traffic.py")

# 8 kbit/s, 1000 bytes a second: a 1000-byte frame of other traffic holds
# the ones behind it for a second once the bucket's first 1100 bytes are
# spent.
SLOW = ("tbf", "rate", "8kbit", "burst", "1100", "limit", "100000")
# 800 kbit/s: 100 frames of 1000 bytes a second.
FAST = ("tbf", "rate", "800kbit", "burst", "3000", "limit", "1000000")
# The same rate with room for two such frames: more are refused on
# arrival, while a 60-byte frame always finds room.
FAST_AND_FULL = ("tbf", "rate", "800kbit", "burst", "3000", "limit", "2500")


def other_frames(ns, size, count):
    """`count` frames of `size` bytes of other traffic, handed to the
    adapter's link at once."""
    netns.run(*ns.exec_args(sys.executable, TRAFFIC, NAME, str(size), str(count)))


@contextlib.contextmanager
def steady_traffic(ns, size, rate):
    """Other traffic on the adapter's link, `rate` frames of `size` bytes a
    second, for as long as the block runs."""
    sender = subprocess.Popen(ns.exec_args(sys.executable, TRAFFIC, NAME, str(size), str(rate),
                                           "--steady"))
    try:
        time.sleep(0.5)
        yield
    finally:
        sender.terminate()
        sender.wait(timeout=10)


def later(seconds, action):
    """`action` done `seconds` after the moment this is called, while the
    test goes on."""
    timer = threading.Timer(seconds, action)
    timer.start()
    return timer


def root_queue(ns, *queue):
    """The adapter's link gets `queue` as its root queueing discipline."""
    netns.run(*ns.exec_args("tc", "qdisc", "add", "dev", NAME, "root", *queue))


def question_port(ns, pid):
    """The netlink port of the program's question socket: its routing
    netlink socket that joined no group (the other one hears the link
    announcements)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        found = re.fullmatch(r"socket:\[(\d+)\]", target)
        if found:
            inodes.add(found.group(1))
    table = netns.run(*ns.exec_args("cat", "/proc/net/netlink")).stdout.decode().splitlines()
    for row in table[1:]:
        fields = row.split()
        # sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
        if fields[1] == "0" and int(fields[3], 16) == 0 and fields[9] in inodes:
            return int(fields[2])
    raise check.Failed(f"no question socket of process {pid} in {table!r}")


@contextlib.contextmanager
def flooded(ns, port):
    """Junk sent to the netlink port `port` from inside the namespace, as
    fast as it goes, for as long as the block runs."""
    flood = ("import socket, struct\n"
             "s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)\n"
             "junk = struct.pack('=IHHII', 1024, 16, 0, 1, 1).ljust(1024, b'\\0')\n"
             "while True:\n"
             "    try:\n"
             f"        s.sendto(junk, ({port}, 0))\n"
             "    except OSError:\n"
             "        pass\n")
    flooder = subprocess.Popen(ns.exec_args(sys.executable, "-c", flood))
    try:
        time.sleep(0.5)
        yield
    finally:
        flooder.terminate()
        flooder.wait(timeout=10)


def far_end_down(ns):
    ns.ip("link", "set", PEER, "down")
    check.wait_for_operstate(ns, NAME, "lowerlayerdown")


def held_then(*change):
    def during(ns, talk, save):
        root_queue(ns, *SLOW)
        # The first frame spends the bucket; the second holds the settings
        # frame for about a second.
        other_frames(ns, 1000, 2)
        timer = later(0.3, lambda: netns.run(*ns.exec_args("tc", "qdisc", *change)))
        save()
        timer.join()
    return during


def held_past_the_wait(ns, talk, save):
    root_queue(ns, *SLOW)
    other_frames(ns, 1000, 4)
    save()


def busy(ns, talk, save):
    root_queue(ns, *FAST)
    # 120 frames a second into a queue that sends 100: it never empties,
    # and drops nothing.
    with steady_traffic(ns, 1000, 120):
        save()


def overrun(ns, talk, save):
    root_queue(ns, *FAST_AND_FULL)
    with steady_traffic(ns, 1000, 250):
        save()


def no_carrier(ns, talk, save):
    far_end_down(ns)
    save()


def flood_then_no_carrier(ns, talk, save):
    far_end_down(ns)
    with flooded(ns, question_port(ns, talk.process.pid)):
        save()


# name, what is done (given a Save to make), the program's wrapper (with
# the stand-in's path for {shim}), the line after the failure line (None:
# Saved), what the peer receives: "none", "one", or "one, later" (a frame
# Save stopped waiting for, which goes out after the failure line).
CASES = (
    ("held_then_queue_deleted", held_then("del", "dev", NAME, "root"), (),
     cause_taken_away(NAME), "none"),
    ("held_then_queue_replaced",
     held_then("replace", "dev", NAME, "root", "pfifo", "limit", "100"), (),
     cause_taken_away(NAME), "none"),
    ("held_past_the_wait", held_past_the_wait, (), cause_held_in_queue(NAME), "one, later"),
    ("busy_queue_whose_frames_go_out", busy, (), None, "one"),
    ("other_traffic_dropped", overrun, (), None, "one"),
    ("questions_refused", lambda ns, talk, save: save(),
     ("env", "LD_PRELOAD={shim}", "QUESTION_ANSWERS=none"), cause_no_answer_before(NAME),
     "none"),
    ("answers_lost_then_given", no_carrier,
     ("env", "LD_PRELOAD={shim}", "QUESTION_ANSWERS=lose-2"), cause_no_carrier(NAME), "none"),
    ("question_socket_flooded", flood_then_no_carrier, (), cause_no_carrier(NAME), "none"),
)


def run_case(args, name, during, wrapper, cause, arrives):
    wrapper = tuple(word.replace("{shim}", args.shim) for word in wrapper)
    with fault.namespace("outcome") as ns:
        # The link's own IPv6 chatter would stand in the shaper's queue.
        netns.run(*ns.exec_args("sysctl", "-qw", f"net.ipv6.conf.{NAME}.disable_ipv6=1"),
                  check=False)
        check.wait_for_operstate(ns, NAME, "up")
        capture = ns.capture(PEER)
        talk = fault.at_menu(ns, args.program, wrapper=wrapper)

        def save():
            drops_before = ns.queue_drops(NAME) if name == "other_traffic_dropped" else None
            talk.answer("9\n")
            talk.wait_for(SELECT, 2)
            # The case is what it says only if the queue dropped other
            # traffic while the Save ran.
            if drops_before is not None and ns.queue_drops(NAME) <= drops_before:
                raise check.Failed(f"{name}: the queue dropped no other traffic meanwhile")

        during(ns, talk, save)
        if arrives == "one, later":
            # Behind three seconds of other traffic: out a second after Save
            # stopped waiting.
            time.sleep(2)
        talk.answer("10\n")
        ended = talk.finish()
        frames = capture.stop()
    transcript = fault.clean_transcript(ended)
    check.expect_transcript_around_descriptions(name, transcript, fault.after_save(cause), NAME)
    check.expect_frames(f"{name}: frames on the peer", frames,
                        [] if arrives == "none" else [check.DEFAULT_SENT])


def main():
    args = check.start(extra=("--shim",))
    check.require_tc()

    def body():
        table = check.CaseTable()
        for name, during, wrapper, cause, arrives in CASES:
            with table.case(name):
                run_case(args, name, during, wrapper, cause, arrives)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
