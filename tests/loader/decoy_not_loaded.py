#!/usr/bin/env python3
"""A libpcap lying where the dynamic loader looks first is never loaded.

A decoy library, under every file name libpcap goes by, is put (1) in a
folder named by LD_LIBRARY_PATH and (2) in the folder of a copy of the
program. The decoy writes a marker file the moment it is mapped and lists an
adapter that does not exist. In both runs there must be no marker, and the
run must be the real one: the veth adapter listed with its own address, and
a Save whose frame reaches its wire.

A control run lays the decoy over the tool's own libpcap path in a private
mount namespace: then the marker does appear, and the Save goes through the
decoy (which sends nothing, on no socket): no Saved, since the system gave
no word on a frame, so the decoy would be noticed if it were ever picked
up. The list is the kernel's own either way: the real adapter.
"""

import os
import shutil
import sys
import tempfile

E2E = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e")
sys.path.insert(0, E2E)

import e2e_checks as check  # noqa: E402
from e2e_checks import netns  # noqa: E402
from expected_output import (SEND_FAILED, ExpectedRun, address_tail,  # noqa: E402
                             cause_not_followed)

ADAPTER = ("VardolinPelorn1", "pelornpeer1", "02:00:00:05:00:ab")
# $0 is the decoy, $1 the tool's libpcap; the program and its arguments follow.
LAY_OVER_AND_RUN = 'mount --bind "$0" "$1" && shift && exec "$@"'


def decoy_folder(parent, decoy, library):
    folder = os.path.join(parent, "decoys")
    os.mkdir(folder)
    for name in {"libpcap.so.0.8", "libpcap.so.1", "libpcap.so", os.path.basename(library)}:
        shutil.copy(decoy, os.path.join(folder, name))
    return folder


def main():
    args = check.start(extra=("--decoy", "--library"))
    if not args.decoy or not os.path.exists(args.decoy):
        raise SystemExit(f"FAILED: decoy library {args.decoy!r} does not exist")
    if not args.library or not os.path.exists(args.library):
        raise SystemExit(f"FAILED: capture library {args.library!r} does not exist")

    real = ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu().saved().menu()
    decoyed = (ExpectedRun().adapter_list([address_tail(ADAPTER[2])]).menu()
               .write(SEND_FAILED + ADAPTER[0] + "\n" + cause_not_followed(ADAPTER[0])).menu())

    def body():
        scratch = tempfile.mkdtemp(prefix="oxapelorn-decoy-")
        os.chmod(scratch, 0o755)
        try:
            marker = os.path.join(scratch, "decoy-was-loaded")
            decoys = decoy_folder(scratch, args.decoy, args.library)
            # The program's own folder: a copy of it with the decoys beside it.
            beside = os.path.join(scratch, "program")
            shutil.copytree(decoys, beside)
            program_copy = os.path.join(beside, os.path.basename(args.program))
            shutil.copy2(args.program, program_copy)

            runs = (
                ("decoy on LD_LIBRARY_PATH", args.program,
                 ("env", f"OXAPELORN_DECOY_MARKER={marker}", f"LD_LIBRARY_PATH={decoys}")),
                ("decoy in the program's folder", program_copy,
                 ("env", f"OXAPELORN_DECOY_MARKER={marker}")),
                ("both at once", program_copy,
                 ("env", f"OXAPELORN_DECOY_MARKER={marker}",
                  f"LD_LIBRARY_PATH={decoys}:{beside}")),
            )
            for what, program, wrapper in runs:
                with netns.Namespace("decoy") as ns:
                    ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
                    capture = ns.capture(ADAPTER[1])
                    completed = ns.run_program(program, "9\n10\n", wrapper=wrapper)
                    frames = capture.stop()
                if os.path.exists(marker):
                    with open(marker) as f:
                        raise check.Failed(f"{what}: the decoy was loaded: {f.read()!r}")
                check.expect_ended_cleanly(what, completed)
                check.expect_transcript(what, completed.stdout, real.bytes())
                check.expect_frames(what, frames, [check.DEFAULT_SENT])

            # Control: the decoy, once in the tool's one place, is seen.
            with netns.Namespace("decoyctl") as ns:
                ns.add_veth(*ADAPTER[:2], address=ADAPTER[2])
                capture = ns.capture(ADAPTER[1])
                wrapper = ("env", f"OXAPELORN_DECOY_MARKER={marker}",
                           "unshare", "--mount", "--propagation", "private",
                           "sh", "-c", LAY_OVER_AND_RUN, args.decoy, args.library)
                control = ns.run_program(args.program, "9\n10\n", wrapper=wrapper)
                frames = capture.stop()
            if not os.path.exists(marker):
                raise check.Failed("control: the decoy laid over the real library left no "
                                   f"marker; output {control.stdout!r} {control.stderr!r}")
            with open(marker) as f:
                marks = f.read().split()
            # Loaded, and the one that opened the adapter and took the frame.
            for wanted in ("loaded", "pcap_create", "pcap_sendpacket"):
                if wanted not in marks:
                    raise check.Failed(f"control: the decoy's marks {marks!r} lack {wanted}")
            check.expect_ended_cleanly("control", control)
            check.expect_transcript("control: the kernel's list, the decoy's Save",
                                    control.stdout, decoyed.bytes())
            check.expect_frames("control: frames on the wire", frames, [])
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    check.main(body)


if __name__ == "__main__":
    main()
