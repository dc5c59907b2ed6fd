#!/usr/bin/env python3
"""A member of the group oxapelorn, not root, runs the installed program on a
virtual adapter and Saves: the frame reaches the device end of the link.

A throwaway user made here joins the group; the program runs as that user
with the group's rights and nothing else (setpriv), inside a throwaway
namespace, so that only the file's group, mode and capability can let the
Save through. The user and the namespace are gone afterwards.

Then the ways the right is missed beside the installed program, each told
by its own cause line, and no frame sent: the member running a copy of the
program (no capability: run the installed one); the member in a login that
began before joining (the group database lists the user, its processes are
not in the group: log in again); and someone outside the group, whom the
kernel does not even let start the installed program (the shell's
"Permission denied"), running a copy (run as root, or as a member).

usage: group_member_saves.py --program /usr/bin/oxapelorn-settings
"""

import os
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
                             address_tail)

GROUP = "oxapelorn"
ADAPTER, PEER, ADDRESS = "VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab"
# Save with the defaults, then Quit.
ANSWERS = "9\n10\n"


class ThrowawayUser:
    """A system user without home or group of its own, member of GROUP
    unless told otherwise."""

    def __init__(self, kind="member", member=True):
        self.name = f"oxa-{kind}-{os.getpid()}"
        self.member = member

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


def main():
    args = check.start()

    def body():
        with ThrowawayUser() as user, netns.Namespace("member") as ns:
            groups = subprocess.run(user.as_me() + ["id", "-Gn"], stdout=subprocess.PIPE,
                                    check=True).stdout.decode().split()
            if GROUP not in groups or "root" in groups:
                raise check.Failed(f"{user.name} runs with the groups {groups}")
            ns.add_veth(ADAPTER, PEER, address=ADDRESS)
            capture = ns.capture(PEER)
            completed = ns.run_program(args.program, ANSWERS, wrapper=user.as_me())
            frames = capture.stop()
            check.expect_ended_cleanly("member's run", completed)
            expected = (ExpectedRun().adapter_list([address_tail(ADDRESS)])
                        .menu().saved().menu().bytes())
            check.expect_transcript("member's run", completed.stdout, expected)
            check.expect_frames("member's Save", frames, [check.DEFAULT_SENT])
            print(f"ok {user.name} (groups {' '.join(groups)}) saved; "
                  f"{len(frames)} frame of {len(frames[0])} bytes on {PEER}")

        folder = tempfile.mkdtemp(prefix="oxapelorn-copy-")
        try:
            os.chmod(folder, 0o755)
            copy = copy_of(args.program, folder)
            with ThrowawayUser() as member, ThrowawayUser("outsider", member=False) as outsider, \
                    netns.Namespace("member") as ns:
                ns.add_veth(ADAPTER, PEER, address=ADDRESS)
                expect_start_refused(ns, args.program, outsider.as_me())
                print(f"ok {outsider.name}, outside {GROUP}, cannot start {args.program}")
                table = check.CaseTable()
                for name, wrapper, cause in (
                        ("a member runs a copy", member.as_me(), CAUSE_NO_RIGHT_COPY),
                        ("a member since after this login runs a copy",
                         member.as_before_joining(), CAUSE_NO_RIGHT_NOT_IN_THIS_LOGIN),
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
