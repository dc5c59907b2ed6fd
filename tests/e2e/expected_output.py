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
CAUSE_NOT_PLUGGED_IN = ("Cause: the adapter is not plugged in. Plug it back in: it is found "
                        "again at the next Save.\n")
CAUSE_NO_RIGHT = ("Cause: no right to send raw frames. Run as root, or as a member of the "
                  "group oxapelorn (installed package).\n")


def cause_down(name):
    return f"Cause: the interface {name} is down. Bring it up, as root: ip link set {name} up\n"


def cause_no_carrier(name):
    return f"Cause: no carrier on {name}. Check the segment's cable and that the far end is up.\n"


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
