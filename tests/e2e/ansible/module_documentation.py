#!/usr/bin/env python3
"""ansible-doc shows the module from the collection's built tarball.

The tarball the build made is installed as an operator installs it (no
Galaxy server); ansible-doc then names the module and its four options,
shows its examples (each a task with the module's own options) and return
values, and says check mode is fully supported. The installed module is the source's, byte for byte. Needs no
root, only ansible-core.
"""

import os
import json
import tarfile

import ansible_setup as ansible
from ansible_setup import check

OPTIONS = {"plan": "path", "content": "str", "strict": "bool", "executable": "path"}
RETURNED = {"nodes", "totals", "dry_run", "errors", "plan_warnings", "rc", "stderr", "cmd"}
SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(ansible.HERE))),
                      "ansible", "plugins", "modules", "oxapelorn_segment.py")


def main():
    args = ansible.start(needs_root=False)

    def body():
        try:
            with tarfile.open(args.collection) as tarball:
                names = tarball.getnames()
        except tarfile.TarError as error:
            raise check.Failed(f"{args.collection} is not a tarball: {error}") from None
        check.expect_equal("the tarball's first members", names[:2], ["MANIFEST.json", "FILES.json"])
        if "plugins/modules/oxapelorn_segment.py" not in names:
            raise check.Failed(f"the module is not in the tarball: {names}")
        with ansible.ansible(args.collection) as runner:
            installed = os.path.join(runner.collections, "ansible_collections", "oxapelorn",
                                     "segment", "plugins", "modules", "oxapelorn_segment.py")
            with open(installed, "rb") as f, open(SOURCE, "rb") as g:
                if f.read() != g.read():
                    raise check.Failed("the installed module is not the source's")
            shown = runner.run("ansible-doc", ansible.MODULE)
            as_json = runner.run("ansible-doc", "--json", ansible.MODULE)
        check.expect_equal("ansible-doc's status", shown.returncode, 0)
        check.expect_equal("ansible-doc's standard error", shown.stderr, b"")
        text = shown.stdout.decode()
        for part in ["> OXAPELORN.SEGMENT.OXAPELORN_SEGMENT", "EXAMPLES:", "RETURN VALUES:",
                     "- plan", "- content", "- strict", "- executable"]:
            if part not in text:
                raise check.Failed(f"ansible-doc does not show {part!r}:\n{text}")
        check.expect_equal("ansible-doc --json's status", as_json.returncode, 0)
        module = json.loads(as_json.stdout)[ansible.MODULE]
        options = module["doc"]["options"]
        check.expect_equal("options", {name: o["type"] for name, o in options.items()}, OPTIONS)
        check.expect_equal("default program", options["executable"]["default"],
                           "/usr/bin/oxapelorn-segment")
        check.expect_equal("check mode", module["doc"]["attributes"]["check_mode"]["support"],
                           "full")
        check.expect_equal("return values", set(module["return"]), RETURNED)
        import yaml  # with ansible-core, which start() has found

        # Every example is a task an operator can copy: options the module has.
        examples = [task for task in yaml.safe_load(module["examples"]) if ansible.MODULE in task]
        if not examples:
            raise check.Failed(f"the examples do not use {ansible.MODULE}")
        for task in examples:
            unknown = set(task[ansible.MODULE]) - set(OPTIONS)
            if unknown or not {"plan", "content"} & set(task[ansible.MODULE]):
                raise check.Failed(f"example {task['name']!r}: options {task[ansible.MODULE]}")

    check.main(body)


if __name__ == "__main__":
    main()
