"""tshark with the OXA-Pelorn dissector loaded, and nothing of the user's own.

HOME points at an empty folder for every run, so a copy of the dissector in
the personal plugin folder (which would register the protocol twice) or
personal preferences (say, heuristics switched off) cannot change a result.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
DISSECTOR = REPOSITORY / "tools" / "wireshark" / "oxapelorn.lua"
SKIP = 77

# tshark says this on stderr whenever it runs as root; it is not a fault.
ROOT_WARNING = 'Running as user "root" and group "root". This could be dangerous.'

FIELDS = (
    "oxapelorn.tag",
    "oxapelorn.plca_enable",
    "oxapelorn.local_node_id",
    "oxapelorn.node_count",
    "oxapelorn.burst_count",
    "oxapelorn.burst_timer",
    "oxapelorn.to_timer",
    "oxapelorn.test_mode",
    "oxapelorn.status_report_interval",
    "oxapelorn.constant",
    "oxapelorn.scope_trigger",
    "oxapelorn.padding",
)


def require_tshark():
    if shutil.which("tshark") is None:
        print("SKIPPED: tshark is not installed")
        sys.exit(SKIP)


class TsharkError(AssertionError):
    pass


def tshark(*args):
    """stdout of one tshark run; complains about anything odd on stderr.

    A Lua error does not stop tshark, it only lands on stderr, so stderr
    must be empty apart from the root warning.
    """
    with tempfile.TemporaryDirectory(prefix="oxapelorn-tshark-home-") as home:
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = home
        completed = subprocess.run(
            ["tshark", "-X", f"lua_script:{DISSECTOR}", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
    stderr = [line for line in completed.stderr.decode(errors="replace").splitlines()
              if line.strip() and line.strip() != ROOT_WARNING]
    if completed.returncode != 0 or stderr:
        raise TsharkError(f"tshark {' '.join(args)} exited {completed.returncode}:\n"
                          + "\n".join(stderr))
    return completed.stdout.decode()


def fields(pcap, names, *extra):
    """One dict per frame: field name -> text tshark shows for it."""
    args = ["-r", str(pcap), "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|"]
    for name in names:
        args += ["-e", name]
    rows = []
    for line in tshark(*args, *extra).splitlines():
        rows.append(dict(zip(names, line.split("\t"))))
    return rows
