#!/usr/bin/env python3
"""Why a Save failed, as the Linux program tells the operator.

One table: each case lists the adapter, runs the program a way of its own
(as root, without CAP_NET_RAW, as a user in a group of its own, from a copy
of the program with or without the capability), does one thing to the
adapter while the menu waits, and Saves. The failure line stays as it is;
the line after it names the cause, from what the Save met, with the
interface's name where it helps:

- the adapter deleted: a veth, with no USB device behind it, is not found
  again (run the tool again), never "plugged back in";
- announcements of departed links lost (thousands of alias changes on
  another link overflow the program's queue) while a stranger took the
  adapter's index and name: run the tool again;
- root without CAP_NET_RAW: whatever started it took the capability;
- a copy without the capability, run by a user who is no member of the
  group oxapelorn: the file lacks it (or, where the packaged program has
  it, the line for someone outside the group);
- the same copy given the capability (setcap) but run with no-new-privileges:
  that setting keeps the capability from being granted; the same copy run
  without it Saves, so the setting alone made the difference;
- the link down (`ip link set ... down`), also after a rename (named as the
  failure line shows it, then as it is called now), no carrier (the far end
  down), and the kernel's refusal of the send (a queue that takes no
  packet).

No frame reaches the adapter's peer in any failing case.
"""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

import fault_setup
from fault_setup import ADAPTER, SELECT, check, netns

from expected_output import (CAUSE_ANNOUNCEMENTS_LOST, CAUSE_LEFT_WITHOUT_DEVICE, CAUSE_NO_RIGHT,
                             CAUSE_NO_RIGHT_NO_NEW_PRIVILEGES,
                             CAUSE_NO_RIGHT_ROOT_WITHOUT_CAPABILITY, OPEN_FAILED, SEND_FAILED,
                             cause_down, cause_file_without_capability, cause_no_carrier,
                             cause_no_room)

NAME, PEER, ADDRESS = ADAPTER
SPARE = ("spare0", "sparepeer0")
CAP_NET_RAW = 13
WITHOUT_NET_RAW = ("setpriv", "--inh-caps=-all", "--bounding-set=-net_raw")
PACKAGED_PROGRAM = "/usr/bin/oxapelorn-settings"
# Each change of an up link's alias is one announcement of about a kilobyte;
# the program's queue holds at most a few megabytes of them.
CHURN = 8000


def unplug(ns):
    ns.ip("link", "del", NAME)


def lose_announcements(ns):
    """Announcements lost, and under cover of the loss the adapter's veth
    deleted and a stranger made with its index and name: no fresh look can
    vouch for what holds the index now."""
    index = ns.link_index(NAME)
    ns.add_veth(*SPARE)
    with tempfile.NamedTemporaryFile("w") as batch:
        batch.write("".join(f"link set {SPARE[0]} alias churn{n}\n" for n in range(CHURN)))
        batch.write(f"link del {NAME}\n"
                    f"link add {NAME} index {index} address 02:00:00:05:00:99 type veth peer "
                    f"name {PEER}\n"
                    f"link set {NAME} up\nlink set {PEER} up\n")
        batch.flush()
        ns.ip("-batch", batch.name)


def take_down(ns):
    ns.ip("link", "set", NAME, "down")
    check.wait_for_operstate(ns, NAME, "down")


RENAMED = "renamed0"


def rename_and_take_down(ns):
    ns.ip("link", "set", NAME, "down")
    ns.ip("link", "set", NAME, "name", RENAMED)
    check.wait_for_operstate(ns, RENAMED, "down")


def far_end_down(ns):
    ns.ip("link", "set", PEER, "down")
    check.wait_for_operstate(ns, NAME, "lowerlayerdown")


def queue_takes_nothing(ns):
    netns.run(*ns.exec_args("tc", "qdisc", "add", "dev", NAME, "root", "pfifo", "limit", "0"))


def nothing(ns):
    pass


class Runs:
    """The ways the table runs the program: as root, or as a throwaway user
    in a throwaway group of its own (no member of oxapelorn), from a copy
    of the program without the capability or with it (setcap). The user,
    the group and the copies are gone afterwards."""

    def __init__(self, program):
        self.program = program
        tag = os.getpid()
        self.group = f"oxa-test-{tag}"
        self.user = f"oxa-causes-{tag}"
        self.folder = None

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="oxapelorn-causes-")
        os.chmod(self.folder, 0o755)
        self.copy = os.path.join(self.folder, "oxapelorn-settings")
        self.capable = os.path.join(self.folder, "capable", "oxapelorn-settings")
        # A copy in a folder whose name a shell reads otherwise, started
        # through a link of another name.
        self.spaced = os.path.join(self.folder, "the operator's build", "oxapelorn-settings")
        self.link = os.path.join(self.folder, "settings-link")
        for copy in (self.copy, self.capable, self.spaced):
            os.makedirs(os.path.dirname(copy), mode=0o755, exist_ok=True)
            shutil.copy(self.program, copy)
            os.chmod(copy, 0o755)
        os.symlink(self.spaced, self.link)
        netns.run("setcap", "cap_net_raw+ep", self.capable)
        netns.run("groupadd", "--system", self.group)
        netns.run("useradd", "--system", "--no-create-home", "--no-user-group",
                  "--gid", "nogroup", "--groups", self.group, "--shell", "/usr/sbin/nologin",
                  self.user)
        return self

    def __exit__(self, *exc):
        netns.run("userdel", self.user, check=False)
        netns.run("groupdel", self.group, check=False)
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def as_user(self, *more):
        """Runs as the user, with its own groups and nothing else."""
        return ("setpriv", f"--reuid={self.user}", "--regid=nogroup", "--init-groups", *more)

    # Each answers (program, wrapper).
    def root(self):
        return self.program, ()

    def root_without_net_raw(self):
        return self.program, WITHOUT_NET_RAW

    def copy_as_user(self):
        return self.copy, self.as_user()

    def linked_spaced_copy_as_user(self):
        return self.link, self.as_user()

    def capable_copy_as_user(self):
        return self.capable, self.as_user()

    def capable_copy_without_new_privileges(self):
        # The user itself sets no-new-privileges, as an operator would: a
        # setpriv still root would hand on its own capabilities, and the
        # kernel grants a file's capabilities under no-new-privileges up to
        # what the process held already.
        return self.capable, (*self.as_user(), "setpriv", "--no-new-privs")


def packaged_program_grants():
    """True where this machine has the package's program with its capability:
    someone outside the group running a copy then reads that line."""
    if not os.path.exists(PACKAGED_PROGRAM):
        return False
    shown = subprocess.run(["getcap", PACKAGED_PROGRAM], stdout=subprocess.PIPE, text=True)
    return "cap_net_raw" in shown.stdout


def copy_without_capability(runs):
    """The command that gives the capability names the copy the user runs."""
    if packaged_program_grants():
        return CAUSE_NO_RIGHT
    return cause_file_without_capability(os.path.realpath(runs.copy))


def linked_spaced_copy_without_capability(runs):
    """The file the link leads to, quoted for a shell as the line writes it."""
    if packaged_program_grants():
        return CAUSE_NO_RIGHT
    path = os.path.realpath(runs.spaced)
    return cause_file_without_capability("'" + path.replace("'", "'\"'\"'") + "'")


# name, how the program runs, what is done while the menu waits, the failure
# line (None: Saved), the cause line (a function of the ways the program runs
# where the machine and the copy decide).
CASES = (
    ("veth_deleted", Runs.root, unplug, OPEN_FAILED, CAUSE_LEFT_WITHOUT_DEVICE),
    ("announcements_lost", Runs.root, lose_announcements, OPEN_FAILED, CAUSE_ANNOUNCEMENTS_LOST),
    ("root_without_net_raw", Runs.root_without_net_raw, nothing, OPEN_FAILED,
     CAUSE_NO_RIGHT_ROOT_WITHOUT_CAPABILITY),
    ("copy_without_capability", Runs.copy_as_user, nothing, OPEN_FAILED,
     copy_without_capability),
    ("linked_copy_in_a_folder_a_shell_reads", Runs.linked_spaced_copy_as_user, nothing,
     OPEN_FAILED, linked_spaced_copy_without_capability),
    ("copy_with_capability", Runs.capable_copy_as_user, nothing, None, ""),
    ("no_new_privileges", Runs.capable_copy_without_new_privileges, nothing, OPEN_FAILED,
     CAUSE_NO_RIGHT_NO_NEW_PRIVILEGES),
    ("link_down", Runs.root, take_down, OPEN_FAILED, cause_down(NAME)),
    # The failure line shows the listed name; the cause, that name and the
    # one to type now.
    ("renamed_and_down", Runs.root, rename_and_take_down, OPEN_FAILED,
     cause_down(RENAMED, listed=NAME)),
    ("no_carrier", Runs.root, far_end_down, SEND_FAILED, cause_no_carrier(NAME)),
    ("no_room", Runs.root, queue_takes_nothing, SEND_FAILED, cause_no_room(NAME)),
)


def expected(failure, cause):
    run = fault_setup.listed_alone()
    if failure is None:
        run.saved()
    else:
        run.write(failure + check.DESCRIPTION + "\n" + cause)
    return run.menu().bytes()


def effective_capabilities(ns, wrapper):
    status = ns.run_program("/bin/cat", "", args=("/proc/self/status",),
                            wrapper=wrapper).stdout.decode()
    effective = re.search(r"^CapEff:\s*([0-9a-f]+)$", status, re.M)
    if effective is None:
        raise check.Failed(f"no CapEff in:\n{status}")
    return int(effective.group(1), 16), status


def expect_wrapper_holds(ns, program, wrapper):
    """What the way of running promises: root without CAP_NET_RAW, or the
    user without any capability of its own and in its group."""
    if not wrapper:
        return
    effective, status = effective_capabilities(ns, wrapper)
    if effective & (1 << CAP_NET_RAW):
        raise check.Failed(f"CAP_NET_RAW is effective before {program} starts:\n{status}")
    if "--reuid=" in " ".join(wrapper) and re.search(r"^Uid:\s+0\s", status, re.M):
        raise check.Failed(f"the user runs as root:\n{status}")


def run_case(args, runs, how, fault, failure, cause):
    program, wrapper = how(runs)
    with fault_setup.namespace("cause") as ns:
        check.wait_for_operstate(ns, NAME, "up")
        expect_wrapper_holds(ns, program, wrapper)
        capture = ns.capture(PEER)
        talk = fault_setup.at_menu(ns, program, wrapper=wrapper, timeout=60)
        if fault in (unplug, lose_announcements):
            # The peer goes with the adapter, and the capture there with it.
            frames = capture.stop()
            capture = None
        fault(ns)
        talk.answer("9\n")
        talk.wait_for(SELECT, 2)
        talk.answer("10\n")
        ended = talk.finish()
        if capture is not None:
            frames = capture.stop()
    transcript = fault_setup.clean_transcript(ended)
    check.expect_transcript_around_descriptions("the Save", transcript,
                                                expected(failure, cause), NAME)
    check.expect_frames("frames on the adapter's peer", frames,
                        [check.DEFAULT_SENT] if failure is None else [])


def main():
    args = check.start()
    check.require_tc()
    for tool in ("setpriv", "setcap", "useradd"):
        if shutil.which(tool) is None:
            print(f"SKIPPED: {tool} is not installed")
            sys.exit(netns.SKIP)

    def body():
        table = check.CaseTable()
        with Runs(args.program) as runs:
            for name, how, fault, failure, cause in CASES:
                with table.case(name):
                    run_case(args, runs, how, fault, failure,
                             cause(runs) if callable(cause) else cause)
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
