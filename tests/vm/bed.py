"""A QEMU machine with real USB network devices, for the real Linux program.

The machine boots Debian's own stock kernel (fetched as a package with
apt-get download, unpacked, never installed here) with a small initramfs,
takes this host's root file system read-only over virtio-9p, and runs one job
in it: a case script that drives the program against USB devices that the
kernel's own drivers handle. Its only network devices are QEMU usb-net
devices, each on a net hub of its own with nothing else on it, so no frame
has a way out of the machine; `-nic none` and `-nodefaults` keep QEMU from
adding any other.

    kernel, initramfs = bed.prepare(cache)      # raises Missing
    machine = bed.Machine(kernel, initramfs,
                          usb_nets=[bed.UsbNet("usbnet0", "02:00:00:0a:01:01")],
                          udcs=4)
    outcome = machine.run(["python3", "/path/to/case.py"])
    outcome.status, outcome.console, outcome.frames("usbnet0")

The job sees the results share at /run/bed (writable, the host's
`outcome.results` folder) and each usb-net device's traffic as QEMU recorded
it, growing while it runs, at /run/bed/NAME.pcap. The machine has its own
/tmp and /run: a program or script kept there on the host reaches the job
through `carry(results, path)`, which copies it into the share:

    results = tempfile.mkdtemp()
    program = bed.carry(results, "build/linux/bin/oxapelorn-settings")
    outcome = machine.run([program], results=results)
"""

import fcntl
import gzip
import hashlib
import lzma
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from lib.netns import SKIP, read_pcap  # noqa: E402

QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"
KERNEL_PACKAGE = re.compile(r"^linux-image-6\.1\.0-\d+-amd64$")
# What the machine needs of its kernel's modules; their dependencies come
# along from modules.dep. Root share: virtio and 9p. USB: the xHCI host that
# QEMU's usb-net sits on, and the host side of every device. Gadgets: a
# software UDC wired to a software host controller, and configfs functions.
# A netem root queue holds a frame past Save's wait; a plug root queue holds
# one until the bed lets it go.
MODULES = (
    "virtio_pci", "9pnet_virtio", "9p", "overlay", "configfs",
    "xhci_pci", "usbnet", "cdc_ether", "rndis_host", "cdc_eem", "cdc_ncm",
    "dummy_hcd", "libcomposite", "usb_f_rndis", "usb_f_ecm", "usb_f_eem", "usb_f_ncm",
    "sch_netem", "sch_plug",
)


class Missing(Exception):
    """Something the bed needs is not on this host; the test is skipped."""


def require_host():
    """Raises Missing, naming what is missing, where no machine can be run."""
    if os.geteuid() != 0:
        raise Missing("needs root (QEMU's 9p share of / and the kernel package's files)")
    missing = [tool for tool in (QEMU, "dpkg-deb", "depmod", "apt-get", "apt-cache")
               if shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
               is None]
    if not os.access(BUSYBOX, os.X_OK) or not _is_static(BUSYBOX):
        missing.append(f"{BUSYBOX} (busybox-static)")
    if missing:
        raise Missing("not installed: " + ", ".join(missing))


def _is_static(path):
    # A static busybox has no program interpreter; a dynamic one needs a
    # libc that the initramfs does not hold.
    with open(path, "rb") as f:
        return b"/lib64/ld-linux" not in f.read(4096)


def _run(*argv, timeout=300, cwd=None):
    return subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, cwd=cwd)


class Kernel:
    """Debian 12's stock amd64 kernel, unpacked in the cache."""

    def __init__(self, version, vmlinuz, modules, deb, unpacked_now=False):
        self.version = version
        self.vmlinuz = vmlinuz
        self.modules = modules
        # The package it came from, kept in the cache to take more modules from.
        self.deb = deb
        # True when this call unpacked the whole package: its thousands of
        # modules are still there, waiting to be pruned.
        self.unpacked_now = unpacked_now

    @staticmethod
    def package_name():
        """The kernel package that linux-image-amd64 stands for now; None
        when apt does not know it (its lists not read yet)."""
        shown = _run("apt-cache", "depends", "linux-image-amd64")
        for line in shown.stdout.decode(errors="replace").splitlines():
            name = line.split(":", 1)[-1].strip()
            if line.strip().startswith("Depends:") and KERNEL_PACKAGE.match(name):
                return name
        return None

    @classmethod
    def fetch(cls, cache):
        """Downloads the package into `cache` unless it is there, unpacks it
        once. Raises Missing when it can be neither found nor fetched."""
        os.makedirs(cache, exist_ok=True)
        name = cls.package_name()
        # By ABI number, the newest last: 6.1.0-100 comes after 6.1.0-99.
        debs = sorted((f for f in os.listdir(cache)
                       if f.endswith("_amd64.deb") and KERNEL_PACKAGE.match(f.split("_")[0])),
                      key=lambda f: int(f.split("_")[0].split("-")[3]))
        wanted = [f for f in debs if name and f.startswith(name + "_")]
        failure = ""
        if name and not wanted:
            got = _run("apt-get", "download", name, cwd=cache)
            wanted = sorted(f for f in os.listdir(cache) if f.startswith(name + "_"))
            if got.returncode != 0 or not wanted:
                failure = (f"the kernel package {name} could not be fetched: "
                           + got.stderr.decode(errors="replace").strip())
        if not wanted:
            # A kernel fetched before serves while apt knows none (no lists
            # read yet) or cannot fetch the newest.
            wanted = debs
        if not wanted:
            raise Missing(failure or "no linux-image-6.1.0-*-amd64 package: apt knows none "
                          "(apt-get update first) and the cache holds none")
        deb = os.path.join(cache, wanted[-1])
        version = wanted[-1].split("_")[0][len("linux-image-"):]
        tree = os.path.join(cache, "kernel-" + wanted[-1][:-len(".deb")])
        modules = os.path.join(tree, "lib", "modules", version)
        unpacked_now = False
        if not os.path.exists(os.path.join(modules, "modules.dep")):
            shutil.rmtree(tree, ignore_errors=True)
            unpacked = _run("dpkg-deb", "-x", deb, tree)
            if unpacked.returncode != 0:
                raise Missing(f"{deb} could not be unpacked: {unpacked.stderr.decode()}")
            # The package leaves modules.dep to depmod at install time.
            depmod = _run("depmod", "-b", tree, version)
            if depmod.returncode != 0:
                raise Missing(f"depmod failed: {depmod.stderr.decode()}")
            unpacked_now = True
        return cls(version, os.path.join(tree, "boot", "vmlinuz-" + version), modules, deb,
                   unpacked_now)

    def keep_only(self, files):
        """Deletes every module but `files` (relative to the modules
        folder): the machine needs a few dozen of the package's thousands,
        and the rest would take some 400 MB in each build folder. The
        package stays in the cache for the modules a longer list needs."""
        keep = {os.path.normpath(f) for f in files}
        for folder, _, names in os.walk(os.path.join(self.modules, "kernel")):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.relpath(path, self.modules) not in keep:
                    os.unlink(path)

    def complete(self, files):
        """Takes those of `files` (relative to the modules folder) that an
        earlier pruning left out from the package, and those only: a longer
        module list reads the package once more, it never unpacks its
        thousands of modules again. Raises Missing when the package no
        longer holds one of them."""
        missing = {os.path.normpath(os.path.join("lib", "modules", self.version, f)): f
                   for f in files if not os.path.exists(os.path.join(self.modules, f))}
        if not missing:
            return
        if not os.path.exists(self.deb):
            raise Missing(f"modules {sorted(missing.values())} were pruned and the package "
                          f"{self.deb} is gone: delete {os.path.dirname(self.modules)} "
                          f"to unpack it afresh")
        tree = self.modules[:-len(os.path.join("lib", "modules", self.version))]
        stream = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", self.deb],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            with tarfile.open(fileobj=stream.stdout, mode="r|") as archive:
                for member in archive:
                    name = os.path.normpath(member.name)
                    if name in missing and member.isfile():
                        target = os.path.join(tree, name)
                        with archive.extractfile(member) as source, \
                                open(target + ".part", "wb") as copy:
                            shutil.copyfileobj(source, copy)
                        os.rename(target + ".part", target)
                        del missing[name]
                        if not missing:
                            break
        finally:
            stream.kill()
            stream.wait()
        if missing:
            raise Missing(f"the package {self.deb} holds no {sorted(missing.values())}")

    def module_files(self, names):
        """Module files (relative to the modules folder) for `names` with
        every dependency, each after what it needs; names built into the
        kernel are left out."""
        def key(path):
            base = os.path.basename(path).split(".ko")[0]
            return base.replace("-", "_")

        dependencies = {}
        with open(os.path.join(self.modules, "modules.dep")) as f:
            for line in f:
                path, _, needs = line.partition(":")
                dependencies[key(path)] = (path, needs.split())
        builtin = set()
        with open(os.path.join(self.modules, "modules.builtin")) as f:
            builtin = {key(line.strip()) for line in f}
        ordered = []

        def visit(path_or_name):
            name = key(path_or_name)
            if name in builtin:
                return
            if name not in dependencies:
                raise Missing(f"kernel {self.version} has no module {name}")
            path, needs = dependencies[name]
            if path in ordered:
                return
            for need in needs:
                visit(need)
            ordered.append(path)

        for name in names:
            visit(name)
        return ordered


def _module_bytes(path):
    # busybox insmod takes a plain ELF file only.
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".xz"):
        return lzma.decompress(data)
    if path.endswith(".gz"):
        return gzip.decompress(data)
    if path.endswith(".zst"):
        return _run("zstd", "-dc", path).stdout
    return data


class _Cpio:
    """An uncompressed newc archive, every entry root's."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1

    def _entry(self, name, mode, body=b""):
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join("%08X" % value for value in (
            self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name_bytes), 0))
        self.inode += 1
        self.data += header.encode() + name_bytes
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += body
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, body, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, body)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def initramfs(kernel, cache, modules=MODULES):
    """The machine's initramfs for `kernel`, built once for each kernel,
    module list, init script, busybox and version of this file."""
    files = kernel.module_files(modules)
    with open(os.path.join(HERE, "init.sh"), "rb") as f:
        init = f.read()
    with open(BUSYBOX, "rb") as f:
        busybox = f.read()
    with open(os.path.abspath(__file__), "rb") as f:
        builder = f.read()
    digest = hashlib.sha256()
    for part in (kernel.version.encode(), "\n".join(files).encode(), init, busybox, builder):
        digest.update(hashlib.sha256(part).digest())
    path = os.path.join(cache, f"initramfs-{kernel.version}-{digest.hexdigest()[:16]}.cpio")
    if os.path.exists(path):
        return path
    archive = _Cpio()
    for directory in ("bin", "modules", "proc", "sys", "dev"):
        archive.directory(directory)
    archive.file("bin/busybox", busybox, 0o755)
    archive.symlink("bin/sh", "busybox")
    archive.file("init", init, 0o755)
    load = []
    for relative in files:
        base = os.path.basename(relative).split(".ko")[0] + ".ko"
        archive.file("modules/" + base, _module_bytes(os.path.join(kernel.modules, relative)))
        load.append(base)
    archive.file("modules.load", ("\n".join(load) + "\n").encode())
    # Others stay: a machine of another module list may be about to boot one.
    with open(path + ".part", "wb") as f:
        f.write(archive.finish())
    os.rename(path + ".part", path)
    return path


def prepare(cache, modules=MODULES):
    """The kernel and the initramfs, fetched and built into `cache` unless
    they are there. Machines started at the same time share the cache: one
    prepares it while the others wait. Raises Missing."""
    require_host()
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        kernel = Kernel.fetch(cache)
        files = kernel.module_files(modules)
        kernel.complete(files)
        built = initramfs(kernel, cache, modules)
        # Pruned once, after the whole package was unpacked; a shorter list
        # later deletes nothing, so a longer one after it finds its modules.
        if kernel.unpacked_now:
            kernel.keep_only(files)
        return kernel, built


class UsbNet:
    """QEMU's usb-net device with address `mac`, on a net hub of its own:
    what the guest sends through it goes nowhere and is recorded to
    NAME.pcap in the results share."""

    def __init__(self, name, mac):
        self.name = name
        self.mac = mac

    def arguments(self, hub, results):
        netdev = f"net-{self.name}"
        return ["-netdev", f"hubport,id={netdev},hubid={hub}",
                "-device", f"usb-net,bus=xhci.0,netdev={netdev},mac={self.mac}",
                "-object", f"filter-dump,id=dump-{self.name},netdev={netdev},"
                           f"file={os.path.join(results, self.name + '.pcap')}"]


# Folders the machine lays its own file systems over: host files there are
# out of its sight.
HIDDEN_IN_MACHINE = ("/tmp", "/run", "/proc", "/sys", "/dev")
# The results share as the job sees it, and where carry() puts its copies.
SHARE_IN_MACHINE = "/run/bed"
CARRIED = "carried"


def seen_in_machine(path):
    """Whether the job can see the host's file `path` at the same path."""
    path = os.path.realpath(path)
    return not any(path == top or path.startswith(top + "/") for top in HIDDEN_IN_MACHINE)


def carry(results, path):
    """Copies the host's file or folder `path` into the results share and
    answers where the job finds it. Whatever folder the host keeps it in
    (a clone in /tmp, a build in /run/user...), the machine sees the share;
    the job runs on what was there when it started, whatever the host
    rebuilds meanwhile."""
    path = os.path.realpath(path)
    name = os.path.basename(path)
    target = os.path.join(results, CARRIED, name)
    if os.path.lexists(target):
        raise ValueError(f"{name} was carried into {results} already")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isdir(path):
        shutil.copytree(path, target, symlinks=True,
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
    else:
        shutil.copy2(path, target)
    return "/".join((SHARE_IN_MACHINE, CARRIED, name))


class Outcome:
    def __init__(self, status, console, results, elapsed):
        # The job's exit status; None when it never finished.
        self.status = status
        # The machine's console (kernel and init) and QEMU's own messages.
        self.console = console
        self.results = results
        self.elapsed = elapsed

    @property
    def output(self):
        """What the job wrote to its standard output and error."""
        try:
            with open(os.path.join(self.results, "job.log"), "rb") as f:
                return f.read()
        except OSError:
            return b""

    def frames(self, usb_net):
        """Every frame that went through the usb-net device `usb_net`."""
        return read_pcap(os.path.join(self.results, usb_net + ".pcap"))


class Machine:
    def __init__(self, kernel, initramfs_path, usb_nets=(), udcs=0, overlay=False,
                 memory=1024, cpus=1, timeout=600):
        self.kernel = kernel
        self.initramfs = initramfs_path
        self.usb_nets = list(usb_nets)
        self.udcs = udcs
        self.overlay = overlay
        self.memory = memory
        self.cpus = cpus
        self.timeout = timeout

    def command(self, results, console):
        cmdline = ["console=ttyS0", "quiet", "panic=-1", "ipv6.disable=1",
                   "random.trust_cpu=on", f"bed.udcs={self.udcs}",
                   f"bed.overlay={1 if self.overlay else 0}"]
        argv = [QEMU, "-accel", "tcg", "-cpu", "max", "-m", str(self.memory),
                "-smp", str(self.cpus), "-nodefaults", "-nic", "none", "-no-reboot",
                "-display", "none", "-monitor", "none", "-serial", f"file:{console}",
                "-kernel", self.kernel.vmlinuz, "-initrd", self.initramfs,
                "-append", " ".join(cmdline),
                "-fsdev", "local,id=hostroot,path=/,security_model=none,readonly=on,"
                          "multidevs=remap",
                "-device", "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot",
                "-fsdev", f"local,id=results,path={results},security_model=none",
                "-device", "virtio-9p-pci,fsdev=results,mount_tag=results",
                "-device", "qemu-xhci,id=xhci"]
        for hub, device in enumerate(self.usb_nets, start=1):
            argv += device.arguments(hub, results)
        return argv

    def run(self, job, results=None):
        """Boots, runs `job` (an argument list, run from / inside the
        machine) and answers its Outcome once the machine is off."""
        results = results or tempfile.mkdtemp(prefix="oxapelorn-vm-")
        with open(os.path.join(results, "job.sh"), "w") as f:
            f.write("export PYTHONDONTWRITEBYTECODE=1 HOME=/tmp\n"
                    "exec " + " ".join(shlex.quote(word) for word in job)
                    + " >/run/bed/job.log 2>&1\n")
        console = os.path.join(results, "console.log")
        started = time.monotonic()
        process = subprocess.Popen(self.command(results, console), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            qemu_output, _ = process.communicate(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            qemu_output, _ = process.communicate()
            qemu_output += f"\nbed: the machine was stopped after {self.timeout} s\n".encode()
        elapsed = time.monotonic() - started
        with open(console, "rb") as f:
            text = f.read()
        status_file = os.path.join(results, "status")
        status = None
        if os.path.exists(status_file):
            with open(status_file) as f:
                status = int(f.read().strip() or "-1")
        return Outcome(status, text + qemu_output, results, elapsed)
