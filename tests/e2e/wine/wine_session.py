"""The Windows program under Wine, inside a test's throwaway network namespace.

Every test makes its own Wine prefix from nothing, inside its own namespace,
so that Wine's server, its device services and the program all live there:
Wine's wpcap.dll and its IP Helper then see only the test's veth links, and
whatever the program sends stays on them. The prefix's path is new for each
test, and Wine keys its server on the prefix, so no wineserver of another
test, or of the host, is ever joined. Everything is torn down on the way out,
the server's own folder too: Wine's server makes it (wine-XXXXXX) under
TMPDIR, which is the session's folder rather than /tmp.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.dirname(HERE)
sys.path.insert(0, E2E)

import e2e_checks as check  # noqa: E402
from e2e_checks import netns  # noqa: E402
from expected_output import BANNER  # noqa: E402

SKIP = 77

# The Windows program's own texts where they differ from the Linux one's.
MISSING_LIBRARY = "Could not find wpcap.dll - please install https://npcap.com/#download\n"

# No Mono or Gecko installers (they would wait for a desktop that a test
# has not got).
BASE_DLL_OVERRIDES = "mscoree,mshtml="
# Wine puts its built-in wpcap.dll back in place of a deleted one unless told
# to load only a native (planted) copy.
NATIVE_CAPTURE_LIBRARY_ONLY = "wpcap=n"


def crlf(data):
    """What the program's text-mode standard output makes of `data`."""
    return data.replace(b"\n", b"\r\n")


def start(extra=()):
    """Arguments, and a skip with its reason when the test cannot run here."""
    args = check.arguments(("--planted",) + tuple(extra))
    netns.require_root()
    for tool in ("wine", "wineboot", "wineserver"):
        if shutil.which(tool) is None:
            print(f"SKIPPED: {tool} is not installed (apt-get install wine wine32)")
            sys.exit(SKIP)
    if not os.path.isfile(args.program):
        print(f"SKIPPED: no Windows program at {args.program} "
              "(cmake --preset windows && cmake --build --preset windows)")
        sys.exit(SKIP)
    return args


class Planted:
    """The DLLs and the probe the build plants around the program
    (tests/e2e/wine/CMakeLists.txt), in the folder given by --planted."""

    def __init__(self, folder):
        self.wpcap = os.path.join(folder, "wpcap.dll")
        self.incomplete_wpcap = os.path.join(folder, "incomplete", "wpcap.dll")
        self.packet = os.path.join(folder, "Packet.dll")
        self.probe = os.path.join(folder, "search_probe.exe")


class Wine:
    """A fresh 32-bit Wine prefix whose server runs inside `ns`."""

    def __init__(self, ns):
        self.ns = ns
        self.directory = tempfile.mkdtemp(prefix="oxapelorn-wine-")
        self.prefix = os.path.join(self.directory, "prefix")
        self.temporary = os.path.join(self.directory, "tmp")
        os.mkdir(self.temporary)
        self.seconds_to_create = None
        self.builtin_library_out = False

    def environment(self, dll_overrides="", wine_path=None):
        """Wine's environment; `dll_overrides` as in WINEDLLOVERRIDES, and
        `wine_path` the Windows PATH's extra folders (WINEPATH)."""
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("WINE", "DISPLAY", "WAYLAND"))}
        overrides = BASE_DLL_OVERRIDES
        if self.builtin_library_out:
            overrides += ";" + NATIVE_CAPTURE_LIBRARY_ONLY
        if dll_overrides:
            overrides += ";" + dll_overrides
        env.update(WINEPREFIX=self.prefix, WINEARCH="win32", WINEDEBUG="-all",
                   WINEDLLOVERRIDES=overrides, TMPDIR=self.temporary)
        if wine_path:
            env["WINEPATH"] = wine_path
        return env

    def __enter__(self):
        try:
            self._create()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _create(self):
        began = time.monotonic()
        env = self.environment()
        os.mkdir(self.prefix)
        # Kept running until the test ends, so that each run of the program
        # joins the same server and its services instead of starting anew.
        subprocess.run(self.ns.exec_args("wineserver", "-p"), env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Into a file, not a pipe: the services wineboot starts inherit its
        # output and outlive it, so a pipe would never reach its end.
        log_path = os.path.join(self.directory, "wineboot.log")
        with open(log_path, "wb") as log:
            made = subprocess.run(self.ns.exec_args("wineboot", "-i"), env=env,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  timeout=180)
        if made.returncode != 0 or not os.path.isdir(self.system32):
            with open(log_path, "rb") as log:
                raise check.Failed(f"wineboot -i failed ({made.returncode}): {log.read()!r}")
        self.seconds_to_create = time.monotonic() - began
        # The server that the program will join is this prefix's own, and it
        # runs inside the namespace: its device services see only its links.
        inside = subprocess.run(["ip", "netns", "pids", self.ns.name], check=True,
                                stdout=subprocess.PIPE).stdout.split()
        names = []
        for pid in inside:
            try:
                with open(f"/proc/{pid.decode()}/comm") as comm:
                    names.append(comm.read().strip())
            except OSError:
                pass
        if not any(name.startswith("wineserver") for name in names):
            raise check.Failed(f"no wineserver inside {self.ns.name}: {names}")

    def __exit__(self, *exc):
        subprocess.run(self.ns.exec_args("wineserver", "-k"), env=self.environment(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        # Wine's processes all live in the namespace; whatever is left of them
        # goes with it, and the prefix goes after.
        shutil.rmtree(self.directory, ignore_errors=True)
        return False

    @property
    def system32(self):
        return os.path.join(self.prefix, "drive_c", "windows", "system32")

    def run(self, program, keystrokes, args=(), cwd=None, timeout=120, **environment):
        """One run of `program` with `keystrokes` as its standard input;
        `environment` as for environment()."""
        argv = self.ns.exec_args("wine", program, *args)
        return subprocess.run(argv, input=keystrokes.encode("latin-1"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.environment(**environment), cwd=cwd, timeout=timeout)

    def conversation(self, program, timeout=60):
        """`program` driven one answer at a time (check.Conversation)."""
        return check.Conversation(self.ns, program, timeout=timeout, wrapper=("wine",),
                                  env=self.environment())

    def folder(self, name, *files):
        """A folder C:\\`name` holding copies of `files`; answers its path."""
        path = os.path.join(self.prefix, "drive_c", *name.split("\\"))
        os.makedirs(path, exist_ok=True)
        for file in files:
            shutil.copy(file, path)
        return path

    def plant_capture_library(self, name=None, *files):
        """Takes Wine's own wpcap.dll out of the system folder for the rest
        of the session, and plants copies of `files` (stand-ins) in
        C:\\`name`; answers that folder. Every later run and conversation
        loads only a native wpcap.dll, so whatever the program gets is what
        was planted, or nothing."""
        os.remove(os.path.join(self.system32, "wpcap.dll"))
        self.builtin_library_out = True
        return self.folder(name, *files) if name is not None else None

    def windows_path(self, path):
        """The Windows name of a Linux path under the prefix's drive C."""
        drive_c = os.path.join(self.prefix, "drive_c")
        relative = os.path.relpath(path, drive_c)
        return "C:\\" + relative.replace("/", "\\")


def loaded_markers(*folders):
    """The ".loaded" records the planted DLLs left in `folders`."""
    return sorted(os.path.join(folder, name) for folder in folders
                  for name in os.listdir(folder) if name.endswith(".loaded"))


def remove_markers(*folders):
    for marker in loaded_markers(*folders):
        os.remove(marker)


def expect_ended_cleanly(what, completed):
    """Status 0 and nothing on standard error, as under Linux."""
    check.expect_equal(f"{what}: exit status", completed.returncode, 0)
    check.expect_equal(f"{what}: standard error", completed.stderr, b"")


def expect_transcript(what, actual, expected_lf):
    """Byte for byte against the Linux transcript with each LF made CR LF."""
    check.expect_transcript(what, actual, crlf(expected_lf))


def banner_and(message):
    return (BANNER + message).encode("latin-1")
