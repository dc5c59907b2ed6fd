#!/usr/bin/env python3
"""The machine itself: what the USB cases and any later job rely on.

With an overlay over the shared root the job may write anywhere, and none
of it reaches the host; its exit status comes back; and the machine has no
network device but its loopback when it was given none, so nothing it sends
can leave it.
"""

import argparse
import os
import shutil
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import bed  # noqa: E402
import e2e_checks as check  # noqa: E402

STATUS = 3
JOB = """
set -e
echo probe > "$1"
cat "$1"
groupadd bedprobe
getent group bedprobe
echo "links: $(ls /sys/class/net | tr '\\n' ' ')"
exit %d
""" % STATUS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True)
    args = parser.parse_args()
    try:
        kernel, initramfs = bed.prepare(args.cache)
    except bed.Missing as missing:
        print(f"SKIPPED: {missing}")
        sys.exit(bed.SKIP)
    # A path on the shared root that the host can look at afterwards, in a
    # folder the machine sees as the host's own: not the cache of a clone in
    # /tmp, which the machine's own /tmp hides.
    folder = os.path.abspath(args.cache)
    if not bed.seen_in_machine(folder):
        folder = "/var/tmp"
    probe = os.path.join(folder, f"oxapelorn-vm-probe-{uuid.uuid4().hex[:8]}")
    results = tempfile.mkdtemp(prefix="oxapelorn-vm-")

    def body():
        outcome = bed.Machine(kernel, initramfs, overlay=True).run(
            ["/bin/sh", "-c", JOB, "job", probe], results=results)
        output = outcome.output.decode("utf-8", "backslashreplace")
        print(output, end="")
        print(f"machine ran {outcome.elapsed:.1f} s")
        cases = check.CaseTable()
        with cases.case("the job's exit status comes back"):
            check.expect_equal("job status", outcome.status, STATUS)
        with cases.case("writes over the shared root stay in the machine"):
            if "probe\n" not in output or "bedprobe:x:" not in output:
                raise check.Failed(f"the job could not write: {output!r}")
            if os.path.exists(probe):
                raise check.Failed(f"{probe} reached the host")
            with open("/etc/group") as f:
                if any(line.startswith("bedprobe:") for line in f):
                    raise check.Failed("the group added in the machine is in the host's /etc/group")
        with cases.case("no network device but the loopback"):
            links = [line for line in output.splitlines() if line.startswith("links: ")]
            check.expect_equal("network devices in the machine", links, ["links: lo "])
        cases.finish()

    try:
        check.main(body)
    finally:
        shutil.rmtree(results, ignore_errors=True)


if __name__ == "__main__":
    main()
