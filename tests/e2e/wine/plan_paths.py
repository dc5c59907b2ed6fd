#!/usr/bin/env python3
"""The Windows segment program takes any plan path the operator types.

Paths in Cyrillic, Greek and CJK, outside any ANSI code page that holds them
all, are opened (the arguments are taken in UTF-16); device names (CON, NUL,
COM1, AUX, CONIN$, LPT1, with any extension and in any folder) and folders
are refused at once, saying what the name is, with status 2, and so are
paths in Windows' device namespace (\\\\.\\COM1), told from the handle; a plan saved as
UTF-16 is told to be saved as UTF-8; a plan larger than 1 MiB is refused.
Every message shows the path as it was typed, backslashes as they are, in
UTF-8 like the rest of the line. Plans that open are dry runs against the
namespace's one adapter: status 0.
"""

import os
import subprocess

import wine_session as wine
from wine_session import check, netns

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
PLAN = f"""\
[[node]]
adapter = "{ADAPTER[2]}"
local_node_id = 0
node_count = 1
"""
BAD_PLAN = PLAN + "burst_timr = 1\n"
UNICODE_PATHS = (
    "C:\\clean\\ünï\\план.toml",
    "C:\\clean\\σχέδιο.toml",
    "C:\\clean\\計画\\設定.toml",
)
DEVICES = (
    ("CON", "CON"),
    ("NUL", "NUL"),
    ("COM1", "COM1"),
    ("AUX", "AUX"),
    ("CONIN$", "CONIN$"),
    ("con.toml", "CON"),
    ("Aux.txt", "AUX"),
    ("lpt1", "LPT1"),
    ("C:\\clean\\com1.toml", "COM1"),
    ("C:\\clean\\ünï\\nul.plan.toml", "NUL"),
)
# Windows' device namespace: no name to tell, so told from the handle, which
# opens without waiting.
DEVICE_PATHS = (
    ("\\\\.\\COM1", "is a device, not a file"),
    ("\\\\.\\C:", "is not a file"),
)
FOLDERS = ("C:\\clean", "C:\\clean\\ünï\\", "\\\\?\\C:\\clean")
# A run that waits on a device is a failure, not a long test.
SECONDS_AT_MOST = 30


def main():
    args = wine.start()

    def body():
        with netns.Namespace("wpaths") as ns:
            ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
            with wine.Wine(ns) as session:
                drive_c = os.path.join(session.prefix, "drive_c")

                def linux_path(windows_path):
                    parts = windows_path[len("C:\\"):].split("\\")
                    return os.path.join(drive_c, *parts)

                def write(windows_path, data):
                    path = linux_path(windows_path)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as plan:
                        plan.write(data)

                for path in UNICODE_PATHS:
                    write(path, PLAN.encode())
                os.makedirs(linux_path(FOLDERS[1]), exist_ok=True)
                write("C:\\clean\\ünï\\bad.toml", BAD_PLAN.encode())
                write("C:\\clean\\little.toml", b"\xff\xfe" + PLAN.encode("utf-16-le"))
                write("C:\\clean\\big.toml", b"\xfe\xff" + PLAN.encode("utf-16-be"))
                write("C:\\clean\\large.toml", PLAN.encode() + b"#" * (1024 * 1024))

                def run(*arguments, keystrokes=""):
                    try:
                        return session.run(args.program, keystrokes, args=arguments,
                                           cwd=linux_path("C:\\clean"), timeout=SECONDS_AT_MOST)
                    except subprocess.TimeoutExpired:
                        # Wine's own processes go with the session.
                        return subprocess.CompletedProcess(arguments, "still waiting after "
                                                           f"{SECONDS_AT_MOST} s", b"", b"")

                runs = {path: run("--dry-run", path) for path in UNICODE_PATHS}
                runs["-"] = run("--dry-run", "-", keystrokes=PLAN)
                for name, _ in DEVICES:
                    runs[name] = run("--dry-run", name)
                for path in FOLDERS + tuple(path for path, _ in DEVICE_PATHS):
                    runs[path] = run("--dry-run", path)
                for name in ("bad", "little", "big", "large"):
                    path = f"C:\\clean\\{name}.toml" if name != "bad" else "C:\\clean\\ünï\\bad.toml"
                    runs[name] = run("--dry-run", path)

        table = check.CaseTable()

        def refused(what, completed, typed, words):
            check.expect_equal(f"{what}: exit status", completed.returncode, 2)
            check.expect_equal(f"{what}: standard output", completed.stdout, b"")
            first = completed.stderr.split(b"\r\n")[0]
            print(f"{what}: {first!r}")
            if not first.startswith(typed.encode() + b":"):
                raise check.Failed(f"{what}: {first!r} does not begin with the path as typed")
            if words.encode() not in first:
                raise check.Failed(f"{what}: {first!r} does not say {words!r}")

        for path in UNICODE_PATHS + ("-",):
            with table.case(f"opened: {path}"):
                completed = runs[path]
                check.expect_equal(f"{path}: exit status", completed.returncode, 0)
                check.expect_equal(f"{path}: standard error", completed.stderr, b"")
                if ADAPTER[2].encode() not in completed.stdout:
                    raise check.Failed(f"{path}: the dry run names no adapter: "
                                       f"{completed.stdout!r}")
        for name, device in DEVICES:
            with table.case(f"device: {name}"):
                refused(name, runs[name], name, f"is a device ({device}), not a file")
        for path, words in DEVICE_PATHS:
            with table.case(f"device path: {path}"):
                refused(path, runs[path], path, words)
        for path in FOLDERS:
            with table.case(f"folder: {path}"):
                refused(path, runs[path], path, "is a folder")
        with table.case("a problem's line shows the path as typed"):
            refused("bad", runs["bad"], "C:\\clean\\ünï\\bad.toml", ":5: node 1 (")
            if b"\\x5c" in runs["bad"].stderr:
                raise check.Failed(f"backslashes escaped: {runs['bad'].stderr!r}")
        for name in ("little", "big"):
            with table.case(f"UTF-16 plan, {name} endian"):
                refused(name, runs[name], f"C:\\clean\\{name}.toml", "save it as UTF-8")
        with table.case("larger than 1 MiB"):
            refused("large", runs["large"], "C:\\clean\\large.toml", "is larger than 1 MiB")
        table.finish()

    check.main(body)


if __name__ == "__main__":
    main()
