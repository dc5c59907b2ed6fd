#!/usr/bin/env python3
"""A member of the group oxapelorn, not root, runs the installed program on a
virtual adapter and Saves: the frame reaches the device end of the link. With
--segment-program, the same member then sets the adapter with the installed
segment program from a plan of one node, and that frame arrives too.

A throwaway user made here joins the group; the program runs as that user
with the group's rights and nothing else (setpriv), inside a throwaway
namespace, so that only the file's group, mode and capability can let the
Save through. The user and the namespace are gone afterwards.

With --not-a-member the user stays out of the group: where the program's
mode lets anyone run it (an administrator's override, which the package
gives no capability), the run lists the adapter, and its Save must fail
for want of the right to send raw frames, told that the file lacks the
capability, with nothing on the wire.

Otherwise, after the member's Save, the ways the right is missed beside the
installed program, each told by its own cause line, and no frame sent: the
member running a copy of the program (no capability: run the installed one);
the member in a login that began before joining (the group database lists
the user, its processes are not in the group: log in again); and someone
outside the group, whom the kernel does not even let start the installed
program (the shell's "Permission denied"), running a copy (run as root, or
as a member).

usage: group_member_saves.py --program /usr/bin/oxapelorn-settings [--not-a-member]
                             [--segment-program /usr/bin/oxapelorn-segment]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import e2e_checks as check  # noqa: E402
from e2e_checks import netns  # noqa: E402
from expected_output import (CAUSE_NO_RIGHT, CAUSE_NO_RIGHT_COPY,  # noqa: E402
                             CAUSE_NO_RIGHT_NOT_IN_THIS_LOGIN, OPEN_FAILED, ExpectedRun,
                             address_tail, cause_file_without_capability)

GROUP = "oxapelorn"
ADAPTER, PEER, ADDRESS = "VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab"
# Save with the defaults, then Quit.
ANSWERS = "9\n10\n"
# The segment program's plan: the adapter as node 1 of 2.
PLAN = f'[[node]]\nadapter = "{ADDRESS}"\nlocal_node_id = 1\nnode_count = 2\n'
PLANNED = check.Sent([1, 1, 2, 0, 128, 32, 0, 0, 0])


class ThrowawayUser:
    """A system user without home or group of its own, member of GROUP
    unless told otherwise."""

    def __init__(self, kind=None, member=True):
        self.member = member
        kind = kind or ("member" if member else "stranger")
        self.name = f"oxa-{kind}-{os.getpid()}"

    def __enter__(self):
        groups = ("--groups", GROUP) if self.member else ()
        netns.run("useradd", "--system", "--no-create-home", "--no-user-group",
                  "--gid", "nogroup", *groups, "--shell", "/usr/sbin/nologin", self.name)
        return self

    def __exit__(self, *exc):
        netns.run("userdel", self.name, check=False)
        return False

    def as_me(self):
        """A command prefix that runs as this user with only its own groups."""
        return ["setpriv", f"--reuid={self.name}", "--regid=nogroup", "--init-groups"]

    def as_before_joining(self):
        """As this user in a login that began before it joined any group."""
        return ["setpriv", f"--reuid={self.name}", "--regid=nogroup", "--clear-groups"]


def refused(cause):
    return (ExpectedRun().adapter_list([address_tail(ADDRESS)]).menu()
            .write(OPEN_FAILED + ADAPTER + "\n" + cause).menu().bytes())


def copy_of(program, folder):
    """A copy of the program anyone may run, as a user makes one: without
    the file's capability."""
    copy = os.path.join(folder, "oxapelorn-settings")
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    return copy


def expect_start_refused(ns, program, wrapper):
    """The kernel refuses the start: nothing of the tool is printed. The
    program is started by env, which runs as the user: setpriv, still root
    with its capabilities when it starts a program, would be let through."""
    completed = ns.run_program(program, ANSWERS, wrapper=(*wrapper, "env"))
    if completed.returncode == 0 or completed.stdout or b"Permission denied" not in \
            completed.stderr:
        raise check.Failed(f"{program} started for someone outside {GROUP}: status "
                           f"{completed.returncode}, {completed.stdout!r} {completed.stderr!r}")


def segment_saves(ns, user, program):
    """The member sets the adapter from PLAN with the segment program."""
    folder = tempfile.mkdtemp(prefix="oxapelorn-member-plan-")
    try:
        # The member reads the plan, as it would its own.
        os.chmod(folder, 0o755)
        plan = os.path.join(folder, "plan.toml")
        with open(plan, "w") as written:
            written.write(PLAN)
        os.chmod(plan, 0o644)
        capture = ns.capture(PEER)
        completed = ns.run_program(program, "", args=(plan,), wrapper=user.as_me())
        frames = capture.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    check.expect_equal("member's plan: exit status", completed.returncode, 0)
    # One node of two, the coordinator elsewhere: the segment checks say so.
    check.expect_equal("member's plan: standard error", completed.stderr, (
        f"{plan}: warning: no node of the plan is node 0 (local_node_id = 0): the coordinator "
        "must be another device on the segment\n"
        f"{plan}: warning: local_node_id 0 is below node_count 2 and held by no node of the "
        "plan: other devices on the segment must hold it\n").encode())
    report = re.sub(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", b"TIME", completed.stdout)
    check.expect_transcript("member's plan", report,
                            f"{ADDRESS} {ADAPTER} id 1 TIME saved\n".encode())
    check.expect_frames("member's plan", frames, [PLANNED])
    print(f"ok {user.name} set the adapter from a plan; {len(frames)} frame on {PEER}")


def main():
    member = "--not-a-member" not in sys.argv[1:]
    if not member:
        sys.argv.remove("--not-a-member")
    args = check.start(("--segment-program",))

    def body():
        with ThrowawayUser(member=member) as user, netns.Namespace("member") as ns:
            groups = subprocess.run(user.as_me() + ["id", "-Gn"], stdout=subprocess.PIPE,
                                    check=True).stdout.decode().split()
            if (GROUP in groups) != member or "root" in groups:
                raise check.Failed(f"{user.name} runs with the groups {groups}")
            ns.add_veth(ADAPTER, PEER, address=ADDRESS)
            capture = ns.capture(PEER)
            completed = ns.run_program(args.program, ANSWERS, wrapper=user.as_me())
            frames = capture.stop()
            who = "member's" if member else "stranger's"
            check.expect_ended_cleanly(f"{who} run", completed)
            run = ExpectedRun().adapter_list([address_tail(ADDRESS)]).menu()
            if member:
                run.saved()
            else:
                # The administrator's override gave the file no capability:
                # joining the group would not help, and the line says so.
                run.write(OPEN_FAILED + ADAPTER + "\n" +
                          cause_file_without_capability(os.path.realpath(args.program)))
            check.expect_transcript(f"{who} run", completed.stdout, run.menu().bytes())
            check.expect_frames(f"{who} Save", frames, [check.DEFAULT_SENT] if member else [])
            if member:
                print(f"ok {user.name} (groups {' '.join(groups)}) saved; "
                      f"{len(frames)} frame of {len(frames[0])} bytes on {PEER}")
            else:
                print(f"ok {user.name} (groups {' '.join(groups)}) could not save; "
                      f"nothing on {PEER}")
            if member and args.segment_program:
                segment_saves(ns, user, args.segment_program)

        if not member:
            return
        folder = tempfile.mkdtemp(prefix="oxapelorn-copy-")
        try:
            os.chmod(folder, 0o755)
            copy = copy_of(args.program, folder)
            with ThrowawayUser() as joined, ThrowawayUser("outsider", member=False) as outsider, \
                    netns.Namespace("member") as ns:
                ns.add_veth(ADAPTER, PEER, address=ADDRESS)
                expect_start_refused(ns, args.program, outsider.as_me())
                print(f"ok {outsider.name}, outside {GROUP}, cannot start {args.program}")
                table = check.CaseTable()
                for name, wrapper, cause in (
                        ("a member runs a copy", joined.as_me(), CAUSE_NO_RIGHT_COPY),
                        ("a member since after this login runs a copy",
                         joined.as_before_joining(), CAUSE_NO_RIGHT_NOT_IN_THIS_LOGIN),
                        ("someone outside the group runs a copy", outsider.as_me(),
                         CAUSE_NO_RIGHT)):
                    with table.case(name):
                        capture = ns.capture(PEER)
                        completed = ns.run_program(copy, ANSWERS, wrapper=wrapper)
                        frames = capture.stop()
                        check.expect_ended_cleanly(name, completed)
                        check.expect_transcript(name, completed.stdout, refused(cause))
                        check.expect_frames(f"{name}: frames", frames, [])
                        print(f"ok {name}: told why, nothing sent")
                table.finish()
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    check.main(body)


if __name__ == "__main__":
    main()
