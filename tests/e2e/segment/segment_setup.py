"""What the segment program's end-to-end tests stand on: the end-to-end
helpers on the import path, three adapters on veth pairs in a throwaway
namespace with a link that is none beside them, the plan written to a file,
and the lines the program must answer with.

A segment test imports this first; its own imports of e2e_checks and
expected_output then resolve.
"""

import contextlib
import datetime
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import e2e_checks as check  # noqa: E402
from e2e_checks import netns, settings_frame  # noqa: E402

# The adapter's link, the far end of its veth pair (where its wire is
# captured), and its hardware address; in the order of their indexes.
ADAPTERS = (
    ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab"),
    ("VardolinPelorn2", "pelornpeer2", "02:00:00:1c:2d:3e"),
    ("VardolinPelorn3", "pelornpeer3", "02:00:00:00:00:03"),
)
# A link that is no adapter: nothing may reach it.
OTHER = ("plain0", "plainpeer0")

# Three nodes: the count and a timer for all, one node with a burst count of
# its own, written with the address in capitals as some tools show it.
PLAN = """\
# The segment under the lab bench: three nodes.
[segment]
node_count = 3
burst_timer = 100

[[node]]
adapter = "02:00:00:05:00:ab"
local_node_id = 0

[[node]]
adapter = "02:00:00:1C:2D:3E"
local_node_id = 1
burst_count = 2

[[node]]
adapter = "02:00:00:00:00:03"
local_node_id = 2
status_report_interval = 300
"""

# The nine values each node of PLAN gets, in the menu's order.
VALUES = (
    [1, 0, 3, 0, 100, 32, 0, 0, 0],
    [1, 1, 3, 2, 100, 32, 0, 0, 0],
    [1, 2, 3, 0, 100, 32, 0, 300, 0],
)
KEYS = ("plca_enable", "local_node_id", "node_count", "burst_count", "burst_timer",
        "transmit_opportunity_timer", "test_mode", "status_report_interval", "scope_trigger")

REFUSED = "plan refused, nothing sent\n"


@contextlib.contextmanager
def segment(tag, down=()):
    """A namespace with the three adapters and the other link; the adapters
    named in `down` are down (their peers up)."""
    with netns.Namespace(tag) as ns:
        for name, peer, address in ADAPTERS:
            ns.add_veth(name, peer, address=address, up=name not in down)
            if name in down:
                ns.ip("link", "set", peer, "up")
        ns.add_veth(*OTHER)
        yield ns


@contextlib.contextmanager
def plan_file(text, name="lab.toml"):
    """`text` in a file of its own; answers its path."""
    folder = tempfile.mkdtemp(prefix="oxapelorn-plan-")
    try:
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as plan:
            plan.write(text)
        yield path
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def device_name(ns, link):
    """How the Linux program names the adapter on `link` in its report: the
    link's own name, whatever its index."""
    return link


def saved_line(ns, adapter):
    """The report line of a node of PLAN that saved, its time as TIME."""
    name, _, address = adapter
    return f"{address} {device_name(ns, name)} id {ADAPTERS.index(adapter)} TIME saved\n"


def failed_line(ns, adapter, failure):
    """The report line of a node of PLAN that failed with `failure`, the
    failure and cause lines as they are joined, its time as TIME."""
    name, _, address = adapter
    return f"{address} {device_name(ns, name)} id {ADAPTERS.index(adapter)} TIME failed: {failure}"


TIME = re.compile(rb"\b(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z\b")


def untimed(what, report, started, ended):
    """`report` with each node's time as TIME, after checking that each is
    RFC 3339 in UTC, between `started` and `ended` (the run's own), in the
    order of the lines."""
    last = None
    for found in TIME.finditer(report):
        y, mo, d, h, mi, s, ms = (int(part) for part in found.groups())
        moment = datetime.datetime(y, mo, d, h, mi, s, ms * 1000, tzinfo=datetime.timezone.utc)
        if not started - datetime.timedelta(seconds=1) <= moment <= ended + datetime.timedelta(
                seconds=1):
            raise check.Failed(f"{what}: time {found.group(0)!r} is not the run's "
                               f"({started.isoformat()} to {ended.isoformat()})")
        if last is not None and moment < last:
            raise check.Failed(f"{what}: time {found.group(0)!r} is before the line above's")
        last = moment
    return TIME.sub(b"TIME", report)


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def run_timed(ns, program, args, what="report", **options):
    """Runs the program; answers the completed run with the times of its
    report checked and written as TIME."""
    started = now()
    completed = ns.run_program(program, "", args=args, **options)
    completed.stdout = untimed(what, completed.stdout, started, now())
    return completed


class Wires:
    """Captures on every adapter's peer and on the other link's."""

    def __init__(self, ns):
        self.adapters = [ns.capture(peer) for _, peer, _ in ADAPTERS]
        self.other = ns.capture(OTHER[1])

    def stop(self):
        """The frames each adapter's wire saw, in ADAPTERS' order, and those
        the other link saw."""
        return [capture.stop() for capture in self.adapters], self.other.stop()


def expect_nothing_sent(what, frames, stray):
    for (name, _, _), seen in zip(ADAPTERS, frames):
        check.expect_equal(f"{what}: frames on {name}'s wire", seen, [])
    check.expect_equal(f"{what}: frames on the other link", stray, [])


def start():
    args = check.start()
    return args
