"""What the Ansible module's end-to-end tests stand on: the segment tests'
three adapters and plan, the collection installed from its built tarball
into a folder of the test's own, and ansible-playbook run against localhost
with the local connection inside the test's namespace, so that the program
the module runs sees only the namespace's links.

Ansible is kept to the test's folder: its home, temporary folders,
configuration and collections are there, no cowsay, no Galaxy server, no
retry files; nothing is left in ~/.ansible. Each play's result comes back
through Ansible's json callback, as data.

A test imports this first; its imports of segment_setup, e2e_checks and
expected_output then resolve.
"""

import argparse
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "segment"))

import segment_setup as setup  # noqa: E402
from segment_setup import check, netns  # noqa: E402

MODULE = "oxapelorn.segment.oxapelorn_segment"
TOOLS = ("ansible-playbook", "ansible-galaxy", "ansible-doc")

# The per-host variables a lab keeps in its inventory: the node count and
# each adapter's address and node id; the template makes the host's plan.
HOST_VARS = {
    "segment_node_count": 3,
    "segment_burst_timer": 100,
    "segment_nodes": [
        {"adapter": "02:00:00:05:00:ab", "id": 0},
        {"adapter": "02:00:00:1C:2D:3E", "id": 1, "burst_count": 2},
        {"adapter": "02:00:00:00:00:03", "id": 2, "status_report_interval": 300},
    ],
}
TEMPLATE = """\
# {{ inventory_hostname }}: the segment under the bench.
[segment]
node_count = {{ segment_node_count }}
burst_timer = {{ segment_burst_timer }}
{% for node in segment_nodes %}

[[node]]
adapter = "{{ node.adapter }}"
local_node_id = {{ node.id }}
{% for key in ('burst_count', 'status_report_interval') if key in node %}
{{ key }} = {{ node[key] }}
{% endfor %}
{% endfor %}
"""


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--collection", required=True)
    args = parser.parse_args()
    # The module runs in a folder of Ansible's own.
    args.program = os.path.abspath(args.program)
    return args


def require_ansible(args):
    for tool in TOOLS:
        if shutil.which(tool) is None:
            print(f"SKIPPED: {tool} is not installed (Debian's ansible-core)")
            sys.exit(netns.SKIP)
    if not os.path.isfile(args.collection):
        print(f"FAILED: no collection tarball {args.collection}: the build makes it "
              "when ansible-galaxy is installed; build again")
        sys.exit(1)


def start(needs_root=True):
    args = arguments()
    if needs_root:
        netns.require_root()
    require_ansible(args)
    if needs_root and not os.access(args.program, os.X_OK):
        print(f"FAILED: {args.program} is not an executable program")
        sys.exit(1)
    return args


class Ansible:
    """Ansible in a folder of its own, with the collection installed from
    the tarball the build made."""

    def __init__(self, collection):
        self.folder = tempfile.mkdtemp(prefix="oxapelorn-ansible-")
        self.home = os.path.join(self.folder, "home")
        self.collections = os.path.join(self.folder, "collections")
        os.makedirs(self.home)
        config = os.path.join(self.folder, "ansible.cfg")
        with open(config, "w") as f:
            f.write("[defaults]\nnocows = True\nretry_files_enabled = False\n"
                    "interpreter_python = /usr/bin/python3\n")
        self.env = {
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": os.path.expanduser("~"),
            "LANG": "C.UTF-8",
            "ANSIBLE_CONFIG": config,
            "ANSIBLE_HOME": self.home,
            "ANSIBLE_LOCAL_TEMP": os.path.join(self.home, "tmp"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(self.home, "remote-tmp"),
            "ANSIBLE_COLLECTIONS_PATH": self.collections,
            "ANSIBLE_NOCOWS": "1",
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_GALAXY_DISABLE_GPG_VERIFY": "1",
        }
        installed = self.run("ansible-galaxy", "collection", "install", "--offline",
                             "-p", self.collections, os.path.abspath(collection))
        if installed.returncode != 0:
            self.close()
            raise check.Failed(f"ansible-galaxy could not install {collection}: "
                               f"{installed.stdout!r} {installed.stderr!r}")

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run(self, *argv, wrapper=(), env=None, timeout=120):
        return subprocess.run([*wrapper, *argv], cwd=self.folder, env=dict(self.env, **(env or {})),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def playbook(self, ns, task_arguments, program, check_mode=False, host_vars=None,
                 wrapper=(), env=None):
        """Runs a play of one task of the module on localhost, inside the
        namespace (`wrapper` before ansible-playbook there); answers (exit
        status, the task's result, the play's recap for localhost, what
        ansible-playbook wrote)."""
        self.write("inventory.ini",
                   "[bench]\nlocalhost ansible_connection=local\n")
        self.write("host_vars/localhost.json", json.dumps(host_vars or HOST_VARS))
        self.write("templates/segment.toml.j2", TEMPLATE)
        arguments = dict(task_arguments, executable=program)
        play = [{"hosts": "bench", "gather_facts": False,
                 "tasks": [{"name": "Set the segment", MODULE: arguments}]}]
        playbook = self.write("site.yml", json.dumps(play))
        argv = ["ansible-playbook", "-i", "inventory.ini", playbook]
        if check_mode:
            argv.append("--check")
        completed = self.run(*argv, wrapper=ns.exec_args(*wrapper),
                             env=dict(env or {}, ANSIBLE_STDOUT_CALLBACK="json"))
        try:
            report = json.loads(completed.stdout)
        except ValueError:
            raise check.Failed(f"ansible-playbook wrote no JSON: {completed.stdout!r} "
                               f"{completed.stderr!r}") from None
        task = report["plays"][0]["tasks"][0]["hosts"]["localhost"]
        return completed.returncode, task, report["stats"]["localhost"], completed


@contextlib.contextmanager
def ansible(collection):
    """Ansible set up for one test; afterwards its folder is gone, and
    ~/.ansible is not there unless it was before."""
    personal = os.path.expanduser("~/.ansible")
    was_there = os.path.exists(personal)
    runner = Ansible(collection)
    try:
        yield runner
    finally:
        runner.close()
    if not was_there and os.path.exists(personal):
        raise check.Failed(f"Ansible left {personal} behind")


def node_frame_hex(values):
    return check.settings_frame.build_frame(values).hex()


def expect_nodes(what, nodes, outcomes):
    """Each node's data as the three adapters of the plan give it: address,
    interface, node id, the nine settings, the frame, the outcome."""
    check.expect_equal(f"{what}: nodes returned", len(nodes), len(setup.ADAPTERS))
    for node, (name, _, address), values, outcome in zip(nodes, setup.ADAPTERS, setup.VALUES,
                                                         outcomes):
        label = f"{what}: node {address}"
        check.expect_equal(f"{label}: address", node["address"], address)
        check.expect_equal(f"{label}: interface", node["interface"], name)
        check.expect_equal(f"{label}: node_id", node["node_id"], values[1])
        check.expect_equal(f"{label}: settings", node["settings"],
                           dict(zip(setup.KEYS, values)))
        check.expect_equal(f"{label}: frame", node["frame"], node_frame_hex(values))
        check.expect_equal(f"{label}: outcome", node["outcome"], outcome)


def expect_play_status(what, status, task, wanted):
    """ansible-playbook's exit status; on a mismatch the task's result
    says why."""
    if status != wanted:
        raise check.Failed(f"{what}: ansible-playbook's status {status}, expected {wanted}; "
                           f"the task: {json.dumps(task)}")
