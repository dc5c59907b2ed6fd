#!/usr/bin/env python3
"""The Ansible module against a stand-in for the segment program.

The stand-in writes down its command line and what it read on standard
input, then prints the report lines a case gives it and ends with the
case's status, as the real program's --json report does. The module runs as
Ansible runs a module on a host (its arguments in a file, its result as JSON
on standard output), without ansible-playbook; each case checks what the
module ran, whether the task failed or changed, its message and the data it
returned. Without Ansible's Python library the test reports itself skipped.

usage: module_cases.py --module PATH/oxapelorn_segment.py
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

STAND_IN = r'''#!/usr/bin/python3
import json, os, signal, sys
case = json.load(open(os.environ["STAND_IN_CASE"]))
record = {"argv": sys.argv[1:]}
if "-" in sys.argv[1:]:
    record["stdin"] = sys.stdin.buffer.read().decode("utf-8", "surrogateescape")
json.dump(record, open(os.environ["STAND_IN_RECORD"], "w"))
sys.stdout.write(case["stdout"])
sys.stdout.flush()
sys.stderr.write(case.get("stderr", ""))
sys.stderr.flush()
if case["status"] < 0:
    os.kill(os.getpid(), -case["status"])
sys.exit(case["status"])
'''

SETTINGS = {"plca_enable": 1, "local_node_id": 0, "node_count": 3, "burst_count": 0,
            "burst_timer": 100, "transmit_opportunity_timer": 32, "test_mode": 0,
            "status_report_interval": 0, "scope_trigger": 0}
ADAPTERS = (("02:00:00:05:00:ab", "VardolinPelorn1"), ("02:00:00:1c:2d:3e", "VardolinPelorn2"),
            ("02:00:00:00:00:03", "VardolinPelorn3"))
OPEN_FAILED = "Failure - selected adapter could not be opened: VardolinPelorn2"
CAUSE_DOWN = ("Cause: the interface VardolinPelorn2 is down. Bring it up, as root: "
              "ip link set VardolinPelorn2 up")
REFUSAL = ["lab.toml:13: node 2 (02:00:00:1c:2d:3e): burst_timr: unknown key",
           "lab.toml: plan refused, nothing sent"]
NOT_LOADED = ["Could not load /usr/lib/x86_64-linux-gnu/libpcap.so.0.8 - please install "
              "Debian's libpcap0.8 package (apt-get install --reinstall libpcap0.8)"]


def node(index, outcome, failure=None, cause=None):
    address, interface = ADAPTERS[index]
    return {"address": address, "interface": interface, "serial": None, "node_id": index,
            "settings": dict(SETTINGS, local_node_id=index), "frame": "ff" * 60,
            "outcome": outcome, "failure": failure, "cause": cause,
            "time": "2027-01-05T00:40:00.123Z"}


def report(outcomes, status, dry_run=False, errors=(), warnings=(), last=True):
    """The stand-in's standard output: one line per node, then the last."""
    nodes = [node(i, o, *((OPEN_FAILED, CAUSE_DOWN) if o.endswith("fail") or o == "failed"
                          else ())) for i, o in enumerate(outcomes)]
    lines = [json.dumps(n) for n in nodes]
    if last:
        totals = {"nodes": len(outcomes), "saved": outcomes.count("saved"),
                  "failed": outcomes.count("failed"), "would_get": outcomes.count("would-get"),
                  "would_fail": outcomes.count("would-fail")}
        lines.append(json.dumps({"totals": totals, "dry_run": dry_run, "status": status,
                                 "errors": list(errors), "warnings": list(warnings)}))
    return "".join(line + "\n" for line in lines)


SAVED3 = ["saved", "saved", "saved"]
FAILED_LINE = "02:00:00:1c:2d:3e VardolinPelorn2 failed: " + OPEN_FAILED + "; " + CAUSE_DOWN

# name, module arguments, check mode, the stand-in's case, what must hold.
# "argv" is the stand-in's command line after the program's path; "stdin"
# what it read; "msg" the message exactly, "msg_has" a part of it.
CASES = (
    ("every_node_saved", {"plan": "/etc/lab.toml"}, False,
     {"stdout": report(SAVED3, 0), "status": 0},
     {"argv": ["--json", "/etc/lab.toml"], "failed": False, "changed": True, "nodes": 3,
      "rc": 0, "dry_run": False}),
    ("check_mode_runs_the_dry_run", {"plan": "/etc/lab.toml"}, True,
     {"stdout": report(["would-get"] * 3, 0, dry_run=True), "status": 0},
     {"argv": ["--json", "--dry-run", "/etc/lab.toml"], "failed": False, "changed": True,
      "nodes": 3, "dry_run": True}),
    ("check_mode_node_would_fail", {"plan": "/etc/lab.toml"}, True,
     {"stdout": report(["would-get", "would-fail", "would-get"], 1, dry_run=True), "status": 1},
     {"failed": True, "changed": True, "nodes": 3,
      "msg": "02:00:00:1c:2d:3e VardolinPelorn2 would fail: " + OPEN_FAILED + "; " + CAUSE_DOWN}),
    ("one_node_failed_others_saved", {"plan": "/etc/lab.toml"}, False,
     {"stdout": report(["saved", "failed", "saved"], 1), "status": 1},
     {"failed": True, "changed": True, "nodes": 3, "rc": 1, "msg": FAILED_LINE,
      "outcomes": ["saved", "failed", "saved"]}),
    ("every_node_failed", {"plan": "/etc/lab.toml"}, False,
     {"stdout": report(["failed"], 1), "status": 1},
     {"failed": True, "changed": False, "nodes": 1,
      "msg": "02:00:00:05:00:ab VardolinPelorn1 failed: " + OPEN_FAILED + "; " + CAUSE_DOWN}),
    ("plan_refused", {"plan": "/etc/lab.toml"}, False,
     {"stdout": report([], 2, errors=REFUSAL), "stderr": "\n".join(REFUSAL) + "\n", "status": 2},
     {"failed": True, "changed": False, "nodes": 0, "rc": 2, "msg": "\n".join(REFUSAL),
      "errors": REFUSAL}),
    ("nothing_could_be_tried", {"plan": "/etc/lab.toml"}, False,
     {"stdout": report([], 3, errors=NOT_LOADED), "status": 3},
     {"failed": True, "changed": False, "rc": 3, "msg": NOT_LOADED[0]}),
    ("content_goes_on_standard_input", {"content": "[segment]\nnode_count = 3\n"}, False,
     {"stdout": report(SAVED3, 0), "status": 0},
     {"argv": ["--json", "-"], "stdin": "[segment]\nnode_count = 3\n", "failed": False}),
    ("content_without_a_line_end", {"content": "[segment]"}, False,
     {"stdout": report(SAVED3, 0), "status": 0},
     {"argv": ["--json", "-"], "stdin": "[segment]"}),
    ("empty_content_is_an_empty_plan", {"content": ""}, False,
     {"stdout": report([], 2, errors=["<stdin>: plan refused, nothing sent"]), "status": 2},
     {"argv": ["--json", "-"], "stdin": "\n", "failed": True}),
    ("strict", {"plan": "/etc/lab.toml", "strict": True}, True,
     {"stdout": report(SAVED3, 0), "status": 0},
     {"argv": ["--json", "--dry-run", "--strict", "/etc/lab.toml"]}),
    ("plan_named_like_an_option", {"plan": "-n.toml"}, False,
     {"stdout": report(SAVED3, 0), "status": 0},
     {"argv": ["--json", "./-n.toml"]}),
    ("warnings_are_the_tasks", {"plan": "/etc/lab.toml"}, False,
     {"stdout": report(SAVED3, 0, warnings=["lab.toml: two coordinators"]), "status": 0},
     {"failed": False, "warnings": ["lab.toml: two coordinators"],
      "plan_warnings": ["lab.toml: two coordinators"]}),
    ("report_not_json", {"plan": "/etc/lab.toml"}, False,
     {"stdout": "02:00:00:05:00:ab VardolinPelorn1 saved\n", "status": 0},
     {"failed": True, "msg_has": "is not its JSON"}),
    ("cut_short_after_a_save", {"plan": "/etc/lab.toml"}, False,
     {"stdout": report(["saved"], 0, last=False), "status": -9},
     {"failed": True, "changed": True, "nodes": 1, "msg_has": "before its report was complete"}),
    ("program_without_json", {"plan": "/etc/lab.toml"}, False,
     {"stdout": "", "stderr": "oxapelorn-segment: unknown option --json\n", "status": 2},
     {"failed": True, "rc": 2, "msg_has": "has no --json",
      "errors": ["oxapelorn-segment: unknown option --json"]}),
    ("unknown_status", {"plan": "/etc/lab.toml"}, False,
     {"stdout": report(SAVED3, 4), "status": 4},
     {"failed": True, "msg_has": "ended with status 4"}),
    ("content_over_the_limit", {"content": "#" * (1024 * 1024 + 1)}, False,
     {"stdout": "", "status": 0},
     {"ran": False, "failed": True, "msg_has": "larger than 1 MiB"}),
    ("program_missing", {"plan": "/etc/lab.toml", "executable": "/nonexistent/oxapelorn-segment"},
     False, {"stdout": "", "status": 0},
     {"ran": False, "failed": True, "msg_has": "/nonexistent/oxapelorn-segment is not on this host"}),
    ("program_not_executable", {"plan": "/etc/lab.toml", "executable": "NOT_EXECUTABLE"},
     False, {"stdout": "", "status": 0},
     {"ran": False, "failed": True, "msg_has": "may not be run by this user"}),
    ("crashed_before_any_node", {"plan": "/etc/lab.toml"}, False,
     {"stdout": "", "status": -11},
     {"failed": True, "rc": -11, "msg_has": "ended with status -11 before its report"}),
    ("plan_and_content", {"plan": "/etc/lab.toml", "content": "x"}, False,
     {"stdout": "", "status": 0},
     {"ran": False, "failed": True, "msg_has": "mutually exclusive"}),
    ("neither_plan_nor_content", {}, False, {"stdout": "", "status": 0},
     {"ran": False, "failed": True, "msg_has": "one of the following is required"}),
)


class Failed(Exception):
    pass


def run_case(module, folder, arguments, check_mode, case):
    """Runs the module once; answers its result and the stand-in's record
    (None when the stand-in did not run)."""
    program = os.path.join(folder, "oxapelorn-segment")
    with open(program, "w") as f:
        f.write(STAND_IN)
    os.chmod(program, 0o755)
    case_path = os.path.join(folder, "case.json")
    record_path = os.path.join(folder, "record.json")
    if os.path.exists(record_path):
        os.unlink(record_path)
    with open(case_path, "w") as f:
        json.dump(case, f)
    module_arguments = {"executable": program}
    module_arguments.update(arguments)
    if module_arguments["executable"] == "NOT_EXECUTABLE":
        # The stand-in as a file this user may not run (the test runs as
        # root, for whom any execute bit will do: none is set).
        module_arguments["executable"] = os.path.join(folder, "not-executable")
        with open(module_arguments["executable"], "w") as f:
            f.write(STAND_IN)
        os.chmod(module_arguments["executable"], 0o644)
    module_arguments["_ansible_check_mode"] = check_mode
    args_path = os.path.join(folder, "args.json")
    with open(args_path, "w") as f:
        json.dump({"ANSIBLE_MODULE_ARGS": module_arguments}, f)
    env = dict(os.environ, STAND_IN_CASE=case_path, STAND_IN_RECORD=record_path)
    completed = subprocess.run([sys.executable, module, args_path], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, cwd=folder, timeout=60)
    try:
        result = json.loads(completed.stdout)
    except ValueError:
        raise Failed(f"the module's output is not JSON: {completed.stdout!r} {completed.stderr!r}")
    record = None
    if os.path.exists(record_path):
        with open(record_path) as f:
            record = json.load(f)
    return result, record


def check(name, result, record, expected):
    problems = []

    def want(what, actual, wanted):
        if actual != wanted:
            problems.append(f"{what}: got {actual!r}, expected {wanted!r}")

    want("program ran", record is not None, expected.get("ran", True))
    if "argv" in expected and record is not None:
        want("command line", record["argv"], expected["argv"])
    if "stdin" in expected and record is not None:
        want("standard input", record.get("stdin"), expected["stdin"])
    want("failed", bool(result.get("failed")), expected.get("failed", False))
    for key in ("changed", "rc", "dry_run", "msg", "errors", "plan_warnings"):
        if key in expected:
            want(key, result.get(key), expected[key])
    if "warnings" in expected:
        want("warnings", result.get("warnings"), expected["warnings"])
    if "nodes" in expected:
        want("nodes returned", len(result.get("nodes", [])), expected["nodes"])
    if "outcomes" in expected:
        want("outcomes", [n["outcome"] for n in result.get("nodes", [])], expected["outcomes"])
    if "msg_has" in expected and expected["msg_has"] not in result.get("msg", ""):
        problems.append(f"msg {result.get('msg')!r} does not hold {expected['msg_has']!r}")
    if expected.get("ran", True) and record is not None and "nodes" in result:
        # The data each node comes back with is the program's, unchanged.
        for returned in result["nodes"]:
            if set(returned) != set(node(0, "saved")):
                problems.append(f"node keys {sorted(returned)}")
    if problems:
        raise Failed(f"{name}: " + "; ".join(problems) + f"\n  result: {json.dumps(result)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--module", required=True)
    args = parser.parse_args()
    module = os.path.abspath(args.module)
    try:
        import ansible.module_utils.basic  # noqa: F401
    except ImportError:
        print("SKIPPED: Ansible's Python library is not installed (ansible-core)")
        sys.exit(SKIP)
    folder = tempfile.mkdtemp(prefix="oxapelorn-module-")
    failures = []
    try:
        for name, arguments, check_mode, case, expected in CASES:
            try:
                result, record = run_case(module, folder, arguments, check_mode, case)
                check(name, result, record, expected)
            except Failed as failure:
                failures.append(str(failure))
            else:
                print(f"ok {name}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("FAILED: " + "\n".join(failures))
        sys.exit(1)
    print("PASSED")


if __name__ == "__main__":
    main()
