"""What the operator should see, written out from the tool's documented texts.

Built here by hand, never by asking the program's own code, so that a wrong
text in the program cannot make its own expectation agree with it.
"""

BANNER = "+++  OXAPelorn settings example app (v3)\n\n"
# The Linux program's messages when libpcap cannot be loaded from `path`,
# the one file it was built to load: why, and what to do. Only a missing
# file asks to install; reinstalling brings the file back whether or not
# the package is still installed.
REINSTALL = "Reinstall Debian's libpcap0.8 package (apt-get install --reinstall libpcap0.8)\n"
LIBRARY_REASONS = {
    "missing": " - please install Debian's libpcap0.8 package (apt-get install --reinstall "
               "libpcap0.8)\n",
    "too many open files": ": too many files are open. Raise the limit of open files "
                           "(ulimit -n), or close other programs, and start the tool again\n",
    "out of memory": ": out of memory. Raise the memory limit (ulimit -v), or close other "
                     "programs, and start the tool again\n",
    "no permission": ": the tool may not read it. " + REINSTALL,
    "not for this machine": ": the file is not a library for this machine. " + REINSTALL,
    "lacks functions": ": the library lacks functions the tool needs (libpcap 1.5 or later "
                       "has them). " + REINSTALL,
    "refused": ", although the file is there. Reinstalling Debian's libpcap0.8 package may "
               "mend it (apt-get install --reinstall libpcap0.8)\n",
}


def library_message(path, reason):
    """The whole message for a library at `path` that could not be loaded
    for `reason`, one of LIBRARY_REASONS."""
    return "Could not load " + path + LIBRARY_REASONS[reason]

LIST_UNREADABLE = "Problem reading NIC config\n"
NO_ADAPTER = "There is no OXA-Pelorn device connected\n"
SELECT_ADAPTER = "\nSelect Adapter\n"
SAVED = "Settings Saved !!!\n"
OPEN_FAILED = "Failure - selected adapter could not be opened: "
SEND_FAILED = "Failure - settings could not be sent: "
# The line the Linux program adds after a failure line, from what the system
# says of the cause. NAME, the interface's name, is shown escaped.
#
# The adapter's link is gone, and the search for the adapter plugged back in
# found nothing: a USB adapter with a permanent address, a link with no USB
# device behind it (a veth), a USB device without a permanent address,
# announcements of departed links lost, several devices with its address, a
# different device with it, and the links unreadable.
CAUSE_NOT_PLUGGED_IN = ("Cause: the adapter is not plugged in. Plug it back in: it is found "
                        "again at the next Save.\n")
CAUSE_LEFT_WITHOUT_DEVICE = ("Cause: the adapter's link is gone, and no USB device stood behind "
                             "it (a virtual link, such as a veth), so it is not found again: run "
                             "the tool again.\n")
CAUSE_NO_PERMANENT_ADDRESS = ("Cause: the adapter's link is gone, and its USB device has no "
                              "permanent hardware address, so it cannot be told from another "
                              "device: run the tool again.\n")
CAUSE_ANNOUNCEMENTS_LOST = ("Cause: the system's announcements of links that left were lost, so "
                            "the adapter's link cannot be told from another: run the tool "
                            "again.\n")
CAUSE_SEVERAL_WITH_ADDRESS = ("Cause: the adapter's link is gone, and more than one device now "
                              "carries its permanent hardware address: unplug the one that is "
                              "not the adapter.\n")
CAUSE_DIFFERENT_DEVICE = ("Cause: the adapter is not plugged in, and a different device carries "
                          "its hardware address. Unplug that device and plug the adapter back "
                          "in.\n")
CAUSE_LINKS_UNREADABLE = ("Cause: the adapter's link is gone, and the system's list of links "
                          "could not be read to look for it. Save again.\n")
# The open refused for a reason neither the system nor the library gave.
CAUSE_MOVED_AWAY = ("Cause: the adapter's link was moved to another network namespace, out of "
                    "this tool's reach: run the tool in that namespace.\n")
CAUSE_OPEN_NO_REASON = "Cause: the system refused to open the adapter, and gave no reason.\n"
CAUSE_TOO_MANY_FILES = ("Cause: too many files are open. Raise the limit of open files "
                        "(ulimit -n), or close other programs, and start the tool again.\n")
CAUSE_OUT_OF_MEMORY = ("Cause: out of memory. Raise the memory limit (ulimit -v), or close other "
                       "programs, and start the tool again.\n")

# No right to send raw frames, by what keeps it: someone outside the group
# oxapelorn running a copy or a build (the line the tool always had); a
# member running a copy or a build while the packaged program has the
# capability; a member since after this login began; a program file without
# the capability and none at hand that has it; no-new-privileges; a bounding
# set without CAP_NET_RAW; root without it; a file on a nosuid mount; and
# refused although the process has it.
CAUSE_NO_RIGHT = ("Cause: no right to send raw frames. Run as root, or as a member of the "
                  "group oxapelorn (installed package).\n")
CAUSE_NO_RIGHT_COPY = ("Cause: no right to send raw frames: this program file, a copy or a "
                       "build, lacks the capability CAP_NET_RAW. Run "
                       "/usr/bin/oxapelorn-settings, which has it.\n")
CAUSE_NO_RIGHT_NOT_IN_THIS_LOGIN = ("Cause: no right to send raw frames: this program file, a "
                                    "copy or a build, lacks the capability CAP_NET_RAW, and you "
                                    "joined the group oxapelorn after this login began. Log in "
                                    "again, then run /usr/bin/oxapelorn-settings.\n")


def cause_file_without_capability(path):
    """The command names the program file by its real path, as a shell takes
    it (the tests' paths need no quotes)."""
    return ("Cause: no right to send raw frames: this program file lacks the capability "
            "CAP_NET_RAW. Run it as root, or give the file the capability, as root: "
            f"setcap cap_net_raw+ep {path}\n")


CAUSE_NO_RIGHT_NO_NEW_PRIVILEGES = ("Cause: no right to send raw frames: the program runs with "
                                    "no-new-privileges, which keeps its file's capability from "
                                    "being granted. Start it without setpriv --no-new-privs (in "
                                    "a service, without NoNewPrivileges=yes).\n")
CAUSE_NO_RIGHT_OUTSIDE_BOUNDING_SET = ("Cause: no right to send raw frames: CAP_NET_RAW is not "
                                       "in this process's capability bounding set (setpriv, "
                                       "capsh, a container or a service's "
                                       "CapabilityBoundingSet= took it), so no program file can "
                                       "grant it. Start it where the bounding set keeps "
                                       "CAP_NET_RAW.\n")
CAUSE_NO_RIGHT_ROOT_WITHOUT_CAPABILITY = ("Cause: no right to send raw frames: this root process "
                                          "was started without the capability CAP_NET_RAW "
                                          "(setpriv, capsh or a container can take it). Start it "
                                          "where root keeps CAP_NET_RAW.\n")
CAUSE_NO_RIGHT_NOSUID = ("Cause: no right to send raw frames: the program file lies on a file "
                         "system mounted nosuid, where its capability is not granted. Run it "
                         "from a file system mounted without nosuid.\n")
CAUSE_NO_RIGHT_REFUSED_ANYWAY = ("Cause: raw frames were refused although this program has the "
                                 "right to send them (CAP_NET_RAW), and the system gave no "
                                 "reason; a security module such as AppArmor or SELinux may "
                                 "refuse them.\n")


def cause_back_again(name):
    return (f"Cause: the adapter's link went during the Save, and the adapter is back, now "
            f"{name}. Save again.\n")


def cause_renamed_meanwhile(name):
    return (f"Cause: the adapter's interface was renamed while Save opened it, now {name}. "
            f"Save again.\n")


# Said after a cause whose frame may yet have gone out.
SAVE_AGAIN = " A second Save does no harm: it sends all nine settings.\n"
# No fact the system gives explains the failure.
CAUSE_UNKNOWN = "Cause: not known: the system told of no fault.\n"
# How long Save waits at most for the link to count its frame sent.
WAIT_SECONDS = 2


def interface(name, listed=None, mid_sentence=False):
    """The interface as a cause names it: its name now, after the name the
    failure line shows (`listed`) where that is another."""
    if listed is None or listed == name:
        return name
    return f"{listed}, now {name}" + ("," if mid_sentence else "")


def cause_down(name, listed=None, typed=None):
    """`typed`: the name as the command takes it (quoted for a shell), or
    False where the command is left out (a name shown escaped)."""
    shown = interface(name, listed, mid_sentence=True)
    if typed is False:
        return (f"Cause: the interface {shown} is down. Bring it up, as root, with ip link "
                "(its name holds characters shown escaped here).\n")
    return (f"Cause: the interface {shown} is down. Bring it up, as root: "
            f"ip link set {typed or name} up\n")


def cause_no_carrier(name, listed=None):
    return (f"Cause: no carrier on {interface(name, listed)}. Check the segment's cable and "
            "that the far end is up.\n")


def cause_dropped(name, listed=None):
    return (f"Cause: frames were dropped on {interface(name, listed, True)} and this one may be "
            "among them." + SAVE_AGAIN)


def cause_taken_away(name, listed=None):
    """Freed before the link's driver took it: a filter's drop or redirect, a
    queue's drop, a queue removed or replaced with the frame in it."""
    return ("Cause: the frame was taken away in this host before it reached the driver of "
            f"{interface(name, listed, True)}: a packet filter dropped or redirected it, or a "
            "queue threw it away (a queue removed or replaced takes its frames with it)."
            + SAVE_AGAIN)


def cause_held_in_queue(name, listed=None):
    """Still held before the driver when the wait ended: in a queue or a filter."""
    return (f"Cause: the frame is still held in this host after {WAIT_SECONDS} seconds, in a "
            f"queue or a packet filter of {interface(name, listed, True)}: it has not reached "
            "the adapter's driver, and it may still go out." + SAVE_AGAIN)


def cause_held_or_taken_away(name, listed=None):
    """Freed before the driver, while a queue that may hold it is not empty
    (a queue that delays a frame gives back its bytes as it takes it)."""
    return (f"Cause: the frame has not reached the driver of {interface(name, listed, True)} in "
            f"{WAIT_SECONDS} seconds: a queue of this host may still hold it, or a packet filter "
            "or a queue took it away; the system does not tell which." + SAVE_AGAIN)


def cause_taking_untold(name, listed=None):
    """In the driver of a link with a device, whose count of frames sent
    cannot be set against its queue's."""
    return (f"Cause: the driver of {interface(name, listed, True)} took the frame, but its count "
            "of frames sent cannot be set against its queue's (a queue set up after the link had "
            "sent frames, or none), so it is not known whether the adapter took it." + SAVE_AGAIN)


def cause_not_followed(name, listed=None):
    return (f"Cause: the system gave no word on the frame sent on {interface(name, listed, True)}"
            ", so it is not known whether it went out." + SAVE_AGAIN)


def cause_not_taken(name, listed=None):
    return (f"Cause: {interface(name, listed, True)} was handed the frame, but the adapter has "
            f"not taken it in {WAIT_SECONDS} seconds (its far end may not be taking frames); it "
            "may still go out." + SAVE_AGAIN)


def cause_no_room(name, listed=None):
    """The kernel refused the send: the link's queue took no frame, or a
    packet filter dropped it (the kernel words both alike)."""
    return (f"Cause: the system refused the frame: the queue of {interface(name, listed, True)} "
            "had no room for it, or a packet filter of this host dropped it (nft list ruleset, "
            "tc qdisc show and tc filter show tell which).\n")


def cause_refused_without_error(name, listed=None):
    """The capture library refused the send itself (a pseudo-device of its own)."""
    return (f"Cause: the capture library refused to send the frame on {interface(name, listed)}; "
            "the system reported no error.\n")


def cause_no_answer_before(name, listed=None):
    return (f"Cause: the system did not answer Save's questions about {interface(name, listed)}, "
            "so nothing was sent. Save again in a moment.\n")


def cause_no_answer_after(name, listed=None):
    return (f"Cause: the system did not answer Save's questions about "
            f"{interface(name, listed, True)} after the send, so it is not known whether the "
            "frame went out." + SAVE_AGAIN)


RULE = "\x1b[1;37m" + "*" * 42 + "\x1b[0m\n"

# Menu rows in menu order: name, prompt, default value.
SETTINGS = (
    ("PLCA Enable", "PLC Enabled (0 or 1)", 1),
    ("Local Node Id", "Enter ID (0 to 255)", 0),
    ("Node Count", "Node Count (1 to 255)", 8),
    ("Burst Count", "Max Burst Count (0 Disabled, 1 to 255)", 0),
    ("Burst Timer", "", 128),
    ("Transmit Oppuritunity Timer", "Tx Oppuritunity Timer (1 to 255)", 32),
    ("Enable Test Mode", "Enter Mode (0 Disabled, 1 to 4)", 0),
    ("Transmit Status Report Interval",
     "Transmit Status Report Interval (ms) (0 Disabled, 1 to 65535)", 0),
    ("Oscilliscope Trigger",
     "Trigger (0=disable, 1=crc error,2 =logical collision, 3=Any Rx Frame, "
     "4=Any Tx Frame, 5=Tx Col Set", 0),
)
DEFAULTS = tuple(default for _, _, default in SETTINGS)

PLCA_ENABLE, LOCAL_NODE_ID, NODE_COUNT, BURST_COUNT, BURST_TIMER, \
    TRANSMIT_OPPORTUNITY_TIMER, TEST_MODE, STATUS_REPORT_INTERVAL, \
    SCOPE_TRIGGER = range(9)


def address_tail(address):
    """The last three bytes of "aa:bb:cc:dd:ee:ff" as a label shows them."""
    octets = [int(part, 16) for part in address.split(":")]
    assert len(octets) == 6, address
    return "%x:%x:%x" % tuple(octets[3:])


NO_ADDRESS_TAIL = "0:0:0"


def list_label(tail):
    return "\x1b[1;32m OXA-Pelorn \x1b[0m\x1b[1;33m " + tail + " \x1b[0m"


def choice_label(tail):
    return "\x1b[1;32mOXA-Pelorn\x1b[0m\x1b[1;33m " + tail + " \x1b[0m"


class ExpectedRun:
    """The transcript of one run, added to in the order the program writes it.

    It also follows the setting values as the operator changes them, so a
    menu showing always carries the values that the dialogue so far implies.
    """

    def __init__(self):
        self.parts = [BANNER]
        self.values = list(DEFAULTS)
        self.label = None

    def write(self, text):
        self.parts.append(text)
        return self

    def adapter_list(self, tails):
        """The numbered list; the last one listed is the one kept by default."""
        for number, tail in enumerate(tails, start=1):
            self.write(f"{number}: {list_label(tail)}\n")
        if tails:
            self.label = list_label(tails[-1])
        return self

    def select_adapter_question(self):
        return self.write(SELECT_ADAPTER)

    def chosen(self, tail):
        """A number out of several picked this adapter."""
        self.label = choice_label(tail)
        return self

    def menu(self):
        assert self.label is not None, "no adapter label yet"
        self.write("\n" + RULE + self.label + "\n" + RULE)
        for index, (name, _, _) in enumerate(SETTINGS):
            self.write(f"{index}: {name} [ {self.values[index]} ]\n")
        self.write("9: Save Settings and Reset Configuration\n")
        self.write("10: Quit\n")
        self.write("\n")
        self.write("Select Setting\n")
        return self

    def prompt(self, index):
        return self.write(SETTINGS[index][1] + "\n")

    def edit(self, index, value):
        """The prompt of one setting, then the value the operator typed."""
        self.prompt(index)
        self.values[index] = value
        return self

    def saved(self):
        return self.write(SAVED)

    def text(self):
        return "".join(self.parts)

    def bytes(self):
        return self.text().encode("latin-1")
