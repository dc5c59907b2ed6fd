"""What every fault test stands on: the end-to-end helpers on the import
path, an adapter on a veth pair in a throwaway namespace, the tool waiting
at its menu, and the end every run must have whatever went wrong on the link
(status 0, nothing on standard error).

A fault test imports this first; its own imports of e2e_checks and
expected_output then resolve.
"""

import contextlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import e2e_checks as check  # noqa: E402
from e2e_checks import netns  # noqa: E402
from expected_output import SEND_FAILED, ExpectedRun, address_tail  # noqa: E402

# The adapter's link, the far end of its veth pair (where its wire is
# captured), and its hardware address.
ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
SELECT = "Select Setting\n"


def listed_alone(adapter=ADAPTER):
    """The opening the operator sees with `adapter` the only one: its label
    in the list, then the menu."""
    return ExpectedRun().adapter_list([address_tail(adapter[2])]).menu()


def after_save(cause):
    """The whole transcript of one Save on the adapter listed alone, then
    Quit: "Settings Saved !!!" where `cause` is None, else the send's failure
    line and `cause`."""
    run = listed_alone()
    if cause is None:
        run.saved()
    else:
        run.write(SEND_FAILED + check.DESCRIPTION + "\n" + cause)
    return run.menu().bytes()


@contextlib.contextmanager
def namespace(tag, *adapters):
    """A throwaway namespace with a veth pair, up, for each of `adapters`
    (ADAPTER alone when none is given): (link, peer), or (link, peer,
    hardware address)."""
    with netns.Namespace(tag) as ns:
        for name, peer, *address in adapters or (ADAPTER,):
            ns.add_veth(name, peer, address=address[0] if address else None)
        yield ns


def at_menu(ns, program, **conversation):
    """The tool started inside `ns` (`conversation` as for
    check.Conversation), once it shows its menu."""
    talk = check.Conversation(ns, program, **conversation)
    talk.wait_for(SELECT)
    return talk


def clean_transcript(ended):
    """The transcript of a finished conversation (what talk.finish()
    answers), once its end is checked: status 0, nothing on standard error."""
    status, transcript, errors = ended
    check.expect_equal("exit status", status, 0)
    check.expect_equal("standard error", errors, b"")
    return transcript
