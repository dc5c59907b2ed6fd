#!/usr/bin/python
# -*- coding: utf-8 -*-

# Copyright (c) 2026 The oxapelorn-settings developers
# MIT License (see LICENSE in the project's sources)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type


DOCUMENTATION = r'''
---
module: oxapelorn_segment
short_description: Set every OXA-Pelorn adapter of a PLCA segment from one plan
description:
  - Runs C(oxapelorn-segment) on the managed host with a plan, a TOML file that gives each
    OXA-Pelorn 10BASE-T1S adapter of the host its nine PLCA and diagnostic settings, and
    returns what each node was sent and how it went, as data.
  - The whole plan is checked against the host's adapters before anything is sent; a plan with
    any problem is refused and nothing is sent.
  - The adapter cannot be read back, so every node of an applied plan is sent its frame again;
    the task reports C(changed) when any node saved.
  - In check mode the program's own dry run runs instead (C(--dry-run)), which opens each
    adapter as the run would and sends nothing; the task reports the frame each node would get,
    C(changed) when any node would get one, and fails when any node would fail.
  - The program comes with the C(oxapelorn-settings) package (the C(.deb)); install it on each
    host first. Windows hosts are not supported.
version_added: "3.0.0"
author:
  - The oxapelorn-settings developers
requirements:
  - The C(oxapelorn-settings) package of the same release on the managed host
  - Root, or a user in the group C(oxapelorn), on the managed host
options:
  plan:
    description:
      - Path of the plan file on the managed host.
      - Mutually exclusive with I(content).
    type: path
  content:
    description:
      - The plan's text, for instance from the M(ansible.builtin.template) lookup; handed to the
        program on its standard input, so no file is left on the host.
      - Mutually exclusive with I(plan).
    type: str
  strict:
    description:
      - Refuse the plan, sending nothing, when it draws a warning from the segment checks
        (C(--strict)); without it warnings are shown and the plan is applied.
    type: bool
    default: false
  executable:
    description:
      - Path of the C(oxapelorn-segment) program on the managed host.
    type: path
    default: /usr/bin/oxapelorn-segment
attributes:
  check_mode:
    support: full
    description: Runs the program's dry run, which sends nothing.
  diff_mode:
    support: none
  platform:
    platforms: posix
notes:
  - A node that fails fails the task; the other nodes are still tried, and their results come
    back in I(nodes).
  - The program's warnings about the plan are shown as the task's warnings.
'''

EXAMPLES = r'''
- name: Set the bench's segment from a plan made from a template
  oxapelorn.segment.oxapelorn_segment:
    content: "{{ lookup('ansible.builtin.template', 'segment.toml.j2') }}"

- name: Set a segment from a plan already on the host, refusing one that draws warnings
  oxapelorn.segment.oxapelorn_segment:
    plan: /etc/oxapelorn/lab.toml
    strict: true

- name: See what each node would get, without sending anything
  oxapelorn.segment.oxapelorn_segment:
    plan: /etc/oxapelorn/lab.toml
  check_mode: true
  register: would

- name: Show the frame the coordinator would get
  ansible.builtin.debug:
    msg: "{{ (would.nodes | selectattr('node_id', 'equalto', 0) | first).frame }}"
'''

RETURN = r'''
nodes:
  description:
    - One entry per node of the plan, in the order they were done.
    - A node that was not reached (the program ended early) has no entry.
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: The adapter's hardware address, as the plan gives it, in lower case.
      type: str
      sample: "02:00:00:05:00:ab"
    interface:
      description: The adapter's interface, as it was named when the adapters were listed.
      type: str
      sample: enx0200000500ab
    serial:
      description: The plan's C(serial) for the node, else the adapter's USB serial number, else null.
      type: str
      sample: null
    node_id:
      description: The node's Local Node Id.
      type: int
      sample: 1
    settings:
      description: The nine settings the node is sent, by their plan keys.
      type: dict
      sample:
        plca_enable: 1
        local_node_id: 1
        node_count: 3
        burst_count: 0
        burst_timer: 100
        transmit_opportunity_timer: 32
        test_mode: 0
        status_report_interval: 0
        scope_trigger: 0
    frame:
      description: The 60-byte frame the node is sent, as 120 lower-case hex digits.
      type: str
    outcome:
      description:
        - C(saved) or C(failed) in a run; C(would-get) or C(would-fail) in check mode.
      type: str
      sample: saved
    failure:
      description: The failure line when the node failed (or would fail), else null.
      type: str
      sample: "Failure - selected adapter could not be opened: enx020000001c2d3e"
    cause:
      description: The cause line of the failure, where one is known, else null.
      type: str
      sample: "Cause: the adapter is not plugged in. Plug it back in: it is found again at the next Save."
    time:
      description: When the node was done, in UTC.
      type: str
      sample: "2027-01-05T00:40:00.123Z"
totals:
  description: How many nodes the plan has, and how many saved, failed, would get and would fail.
  returned: when the program finished its report
  type: dict
  sample:
    nodes: 3
    saved: 2
    failed: 1
    would_get: 0
    would_fail: 0
dry_run:
  description: Whether this was the dry run of check mode, which sends nothing.
  returned: always
  type: bool
  sample: false
errors:
  description:
    - The lines the program wrote to its standard error, in order; a refused plan's problems.
  returned: always
  type: list
  elements: str
  sample:
    - "<stdin>:13: node 2 (02:00:00:1c:2d:3e): burst_timr: unknown key"
    - "<stdin>: plan refused, nothing sent"
plan_warnings:
  description: The segment checks' warnings about the plan; they are the task's warnings too.
  returned: always
  type: list
  elements: str
rc:
  description:
    - The program's exit status, 0 when every node saved (or would), 1 when any failed (or would),
      2 when the plan was refused and nothing was sent, 3 when nothing could be tried.
  returned: always
  type: int
  sample: 0
stderr:
  description: The program's standard error as it wrote it.
  returned: when the program ran
  type: str
cmd:
  description: The command that ran.
  returned: always
  type: list
  elements: str
  sample: [/usr/bin/oxapelorn-segment, --json, "-"]
'''

import json
import os

from ansible.module_utils.basic import AnsibleModule

# What the program's exit status says.
ALL_SAVED = 0
SOME_FAILED = 1
REFUSED = 2
NOTHING_TRIED = 3

FAILED_OUTCOMES = ("failed", "would-fail")

# The most the program reads of a plan.
PLAN_LIMIT = 1024 * 1024


def command_line(module):
    params = module.params
    argv = [params["executable"], "--json"]
    if module.check_mode:
        argv.append("--dry-run")
    if params["strict"]:
        argv.append("--strict")
    if params["content"] is not None:
        argv.append("-")
    else:
        plan = params["plan"]
        # A plan named like an option, or "-", is still a file.
        argv.append("./" + plan if plan.startswith("-") else plan)
    return argv


def read_report(stdout):
    """The node lines and the last line of the program's report; the last
    line is None when the report ended without it. Raises ValueError on a
    line that is not one JSON object."""
    nodes, last = [], None
    for line in stdout.splitlines():
        if not line.strip():
            continue
        entry = json.loads(line)
        if not isinstance(entry, dict):
            raise ValueError("not a JSON object: %s" % line)
        if last is not None:
            raise ValueError("a line after the report's last: %s" % line)
        if "totals" in entry:
            last = entry
        else:
            nodes.append(entry)
    return nodes, last


def node_line(node):
    """The node's failure as the program's text report writes it."""
    verb = "would fail" if node.get("outcome") == "would-fail" else "failed"
    line = "%s %s %s: %s" % (node.get("address"), node.get("interface"), verb, node.get("failure"))
    if node.get("cause"):
        line += "; " + node["cause"]
    return line


def stderr_lines(stderr):
    return [line for line in stderr.splitlines() if line.strip()]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            plan=dict(type="path"),
            content=dict(type="str"),
            strict=dict(type="bool", default=False),
            executable=dict(type="path", default="/usr/bin/oxapelorn-segment"),
        ),
        mutually_exclusive=[("plan", "content")],
        required_one_of=[("plan", "content")],
        supports_check_mode=True,
    )

    argv = command_line(module)
    result = dict(changed=False, nodes=[], dry_run=module.check_mode, errors=[],
                  plan_warnings=[], cmd=argv, rc=None)

    executable = module.params["executable"]
    if not os.path.isfile(executable):
        module.fail_json(msg="%s is not on this host: install the oxapelorn-settings package"
                             % executable, **result)
    if not os.access(executable, os.X_OK):
        # The package lets root and the group oxapelorn run it.
        module.fail_json(msg="%s may not be run by this user: run the task as root (become), "
                             "or as a member of the group oxapelorn" % executable, **result)

    content = module.params["content"]
    if content is not None:
        if len(content.encode("utf-8", "surrogateescape")) > PLAN_LIMIT:
            module.fail_json(msg="the plan in content is larger than 1 MiB: nothing sent",
                             **result)
        # An empty text would leave the program reading this module's own
        # standard input; a line end is as empty a plan.
        content = content or "\n"
    # binary_data: the plan goes in as written, without a line end added.
    rc, stdout, stderr = module.run_command(argv, data=content, binary_data=True)
    result["rc"] = rc
    result["stderr"] = stderr

    try:
        nodes, last = read_report(stdout)
    except ValueError as error:
        result["errors"] = stderr_lines(stderr)
        module.fail_json(msg="%s wrote a report that is not its JSON (%s); status %d: %s"
                             % (executable, error, rc, stderr.strip()), **result)

    result["nodes"] = nodes
    saved = any(node.get("outcome") == "saved" for node in nodes)
    would_get = any(node.get("outcome") == "would-get" for node in nodes)
    result["changed"] = would_get if module.check_mode else saved

    if last is None:
        result["errors"] = stderr_lines(stderr)
        if not nodes and rc == REFUSED:
            module.fail_json(msg="%s gave no report (status %d; a program older than this "
                                 "collection has no --json: install the package of the same "
                                 "release): %s" % (executable, rc, stderr.strip()), **result)
        # Ended before its last line (killed, or crashed): the nodes done so
        # far still count.
        module.fail_json(msg="%s ended with status %d before its report was complete: %s"
                             % (executable, rc, stderr.strip()), **result)

    result["totals"] = last.get("totals")
    result["errors"] = list(last.get("errors") or [])
    result["plan_warnings"] = list(last.get("warnings") or [])
    for warning in result["plan_warnings"]:
        module.warn(warning)

    failed_nodes = [node for node in nodes if node.get("outcome") in FAILED_OUTCOMES]
    if failed_nodes or rc == SOME_FAILED:
        lines = [node_line(node) for node in failed_nodes] or result["errors"]
        module.fail_json(msg="\n".join(lines), **result)
    if rc == REFUSED:
        module.fail_json(msg="\n".join(result["errors"]) or "plan refused, nothing sent",
                         **result)
    if rc == NOTHING_TRIED:
        module.fail_json(msg="\n".join(result["errors"]) or "nothing could be tried", **result)
    if rc != ALL_SAVED:
        module.fail_json(msg="%s ended with status %d: %s" % (executable, rc, stderr.strip()),
                         **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
