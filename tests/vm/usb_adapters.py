#!/usr/bin/env python3
"""The real Linux program against real USB network devices, in a machine.

Boots Debian's stock kernel under QEMU with two QEMU usb-net devices and
eight ports for configfs gadgets (seven adapters and one for a device that
comes beside them), and runs usb_adapters_cases.py in it against the
program given. Skipped (77) without root, QEMU, a static busybox or the
kernel package, naming what is missing.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bed  # noqa: E402

USB_NETS = (bed.UsbNet("usbnet0", "02:00:00:0a:01:01"),
            bed.UsbNet("usbnet1", "02:00:00:0a:02:02"))
GADGET_PORTS = 8


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--cache", required=True,
                        help="folder for the kernel package and the initramfs")
    parser.add_argument("--keep", help="folder to keep the machine's results in")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    started = time.monotonic()
    try:
        kernel, initramfs = bed.prepare(args.cache)
    except bed.Missing as missing:
        print(f"SKIPPED: {missing}")
        sys.exit(bed.SKIP)
    if not os.access(program, os.X_OK):
        print(f"FAILED: {program} is not an executable program")
        sys.exit(1)
    results = args.keep or tempfile.mkdtemp(prefix="oxapelorn-vm-")
    os.makedirs(results, exist_ok=True)
    shutil.rmtree(os.path.join(results, bed.CARRIED), ignore_errors=True)
    # Copies, seen by the machine from wherever this clone and its build are.
    tests = bed.carry(results, os.path.join(HERE, ".."))
    carried_program = bed.carry(results, program)
    machine = bed.Machine(kernel, initramfs, usb_nets=USB_NETS, udcs=GADGET_PORTS)
    outcome = machine.run(["python3", f"{tests}/vm/usb_adapters_cases.py",
                           "--program", carried_program], results=results)
    sys.stdout.write(outcome.output.decode("utf-8", "backslashreplace"))
    print(f"machine ran {outcome.elapsed:.1f} s (kernel {kernel.version}); "
          f"whole test {time.monotonic() - started:.1f} s")
    if outcome.status != 0:
        print(outcome.console.decode("utf-8", "backslashreplace")[-6000:])
        print(f"FAILED: the cases in the machine ended with status {outcome.status}; "
              f"its console, job output and recordings are in {results}")
        sys.exit(1)
    if not args.keep:
        shutil.rmtree(results, ignore_errors=True)
    print("PASSED")


if __name__ == "__main__":
    main()
