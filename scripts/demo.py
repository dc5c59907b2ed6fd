"""The demo's moving parts: namespace, virtual adapter, decoder, program.

The operator talks to the real program. Everything it sends stays on a veth
pair inside a namespace made for this run; tshark listens on the far end,
and after each Save the demo prints what arrived there before the menu
comes back.
"""

import os
import queue
import signal
import subprocess
import sys
import threading
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
DISSECTOR = os.path.join(HERE, "..", "tools", "wireshark", "oxapelorn.lua")
ADAPTER = "VardolinPelorn1"
DEVICE_END = "pelorn-device"
ADDRESS = "02:00:00:05:00:ab"
SAVED = b"Settings Saved !!!\n"


class HungUp(Exception):
    """The demo's terminal went away (SIGHUP)."""


def ip(*args):
    subprocess.run(["ip", *args], check=True)


class Demo:
    def __init__(self, program):
        self.program = os.path.abspath(program)
        # The process number in the name tells this demo's namespace from one
        # another demo on the machine makes at the same moment.
        self.namespace = f"oxa-demo-{os.getpid()}-{uuid.uuid4().hex[:6]}"
        self.decoded = queue.Queue()
        self.tshark = None
        self.program_process = None

    def set_up(self):
        ip("netns", "add", self.namespace)
        ip("-n", self.namespace, "link", "add", ADAPTER, "type", "veth", "peer", "name", DEVICE_END)
        ip("-n", self.namespace, "link", "set", ADAPTER, "address", ADDRESS)
        ip("-n", self.namespace, "link", "set", ADAPTER, "alias", "VardolinPelorn demo adapter")
        for link in (ADAPTER, DEVICE_END, "lo"):
            ip("-n", self.namespace, "link", "set", link, "up")
        self.start_decoder()

    def start_decoder(self):
        self.tshark = subprocess.Popen(
            ["ip", "netns", "exec", self.namespace, "tshark", "-i", DEVICE_END, "-l", "-n",
             "-X", f"lua_script:{DISSECTOR}", "-f", "udp port 8", "-O", "oxapelorn"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        # A frame saved before tshark listens would be missed: wait for it.
        ready = threading.Event()

        def watch_messages():
            for line in self.tshark.stderr:
                if b"Capturing on" in line:
                    ready.set()
            ready.set()

        threading.Thread(target=watch_messages, daemon=True).start()
        if not ready.wait(timeout=30):
            print("[demo] tshark did not start listening; frames will not be shown", flush=True)

        def collect():
            frame = []
            for line in self.tshark.stdout:
                text = line.decode("utf-8", "replace").rstrip("\n")
                if text.startswith("Frame ") and frame:
                    self.decoded.put(frame)
                    frame = []
                if text:
                    frame.append(text)
                elif frame:
                    self.decoded.put(frame)
                    frame = []
            if frame:
                self.decoded.put(frame)

        threading.Thread(target=collect, daemon=True).start()

    def tear_down(self):
        # The program ends by itself at the end of its input; one still
        # waiting for an answer when the demo is stopped goes with it.
        for process in (self.program_process,):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
        if self.tshark and self.tshark.poll() is None:
            self.tshark.terminate()
            try:
                self.tshark.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.tshark.kill()
        subprocess.run(["ip", "netns", "del", self.namespace], stderr=subprocess.DEVNULL)

    def show_received(self):
        try:
            frame = self.decoded.get(timeout=3)
        except queue.Empty:
            print("\n[demo] the device end received nothing within 3 s", flush=True)
            return
        print("\n[demo] the device end of the link received:", flush=True)
        for line in frame:
            print("[demo]   " + line, flush=True)

    def run_program(self):
        program = subprocess.Popen(["ip", "netns", "exec", self.namespace, self.program],
                                   stdout=subprocess.PIPE, stdin=None, bufsize=0)
        self.program_process = program
        out = sys.stdout.buffer
        # The message can arrive split over two reads: keep just enough of
        # what was already shown to recognise it, and hold nothing back.
        tail = b""
        while True:
            chunk = os.read(program.stdout.fileno(), 4096)
            if not chunk:
                break
            found = (tail + chunk).find(SAVED)
            while found >= 0:
                end = found + len(SAVED) - len(tail)
                out.write(chunk[:end])
                out.flush()
                self.show_received()
                chunk, tail = chunk[end:], b""
                found = chunk.find(SAVED)
            out.write(chunk)
            out.flush()
            tail = (tail + chunk)[-(len(SAVED) - 1):]
        return program.wait()


def main():
    if len(sys.argv) < 2:
        print("usage: demo.py PROGRAM", file=sys.stderr)
        return 2
    demo = Demo(sys.argv[1])

    def interrupted(*_):
        raise KeyboardInterrupt

    def hung_up(*_):
        raise HungUp

    signal.signal(signal.SIGTERM, interrupted)
    # The terminal closed: nobody is left to tell, but the namespace goes all
    # the same.
    signal.signal(signal.SIGHUP, hung_up)
    try:
        demo.set_up()
        print(f"[demo] virtual adapter {ADAPTER} ({ADDRESS}) in namespace {demo.namespace};"
              " type 10 to quit\n", flush=True)
        return demo.run_program()
    except KeyboardInterrupt:
        print("\n[demo] interrupted", flush=True)
        return 130
    except HungUp:
        return 129
    finally:
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        demo.tear_down()


if __name__ == "__main__":
    sys.exit(main())
