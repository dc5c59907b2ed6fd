"""The demo: the operator's Save is shown decoded from the device end, and
the namespace it made is gone afterwards, also when it is interrupted or
its terminal closes."""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import netns  # noqa: E402

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo.py")


def demo_namespaces(demo_pid):
    """The namespaces of the demo with that process number: another demo run
    on the machine at the same time has its own."""
    listing = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE, check=True).stdout
    prefix = f"oxa-demo-{demo_pid}-"
    return {line.split()[0] for line in listing.decode().splitlines() if line.startswith(prefix)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    netns.require_root()
    if subprocess.run(["which", "tshark"], stdout=subprocess.DEVNULL).returncode != 0:
        print("SKIPPED: tshark is not installed")
        return netns.SKIP
    failures = []

    # A whole session: Burst Count 2, Save, Quit.
    done = subprocess.Popen([sys.executable, DEMO, args.program], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output, _ = done.communicate(b"3\n2\n9\n10\n", timeout=90)
    text = output.decode("utf-8", "replace")
    saved = text.find("Settings Saved !!!\n")
    decoded = text.find("[demo]       Burst Count: 2", saved)
    menu_again = text.find("Select Setting", decoded)
    if done.returncode != 0:
        failures.append(f"demo exited {done.returncode}")
    if saved < 0 or decoded < 0 or menu_again < 0:
        failures.append("the decoded frame is not shown between the Save and the next menu:\n" + text)
    if demo_namespaces(done.pid):
        failures.append("the demo left its namespace behind")

    # Stopped while the menu waits for the operator: Ctrl-C, or the terminal
    # closed, each sent to the terminal's whole group as the terminal does.
    for what, stop in (("Ctrl-C", signal.SIGINT), ("the terminal closed", signal.SIGHUP)):
        session = subprocess.Popen([sys.executable, DEMO, args.program], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        deadline = time.monotonic() + 60
        seen = b""
        while b"Select Setting" not in seen and time.monotonic() < deadline:
            chunk = os.read(session.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
        if not demo_namespaces(session.pid):
            failures.append(f"no demo namespace while the demo runs (before {what})")
        os.killpg(session.pid, stop)
        try:
            session.wait(timeout=30)
        except subprocess.TimeoutExpired:
            session.kill()
            failures.append(f"the demo did not end on {what}")
        session.stdin.close()
        session.stdout.close()
        if demo_namespaces(session.pid):
            failures.append(f"the demo left its namespace behind after {what}")
            for name in demo_namespaces(session.pid):
                subprocess.run(["ip", "netns", "del", name])

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
