#!/usr/bin/env python3
"""Every test carries exactly one of the kinds unit, e2e, vm, bench and
package as a CTest label, so that `ctest -L KIND` runs all of a kind and no
test falls outside every kind, or counts twice. Other labels (faults, wine,
fuzz, ...) narrow a kind down and are free.

The tests are those CTest lists for the build folder given, including the
GoogleTest cases it discovers from the test programs.
"""

import argparse
import json
import subprocess
import sys

KINDS = ("unit", "e2e", "vm", "bench", "package")


def kinds_of(labels):
    return [label for label in labels if label in KINDS]


def mislabelled(tests):
    """(name, kinds found) of each test whose labels hold no kind or more than one."""
    found = []
    for test in tests:
        labels = []
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels = prop.get("value", [])
        kinds = kinds_of(labels)
        if len(kinds) != 1:
            found.append((test["name"], labels))
    return found


# The rule itself, on made-up listings, so that a check that let everything
# through would show here first.
RULE_CASES = (
    ("one_kind", [["unit"]], 0),
    ("kind_and_narrower", [["e2e", "faults"]], 0),
    ("no_labels", [[]], 1),
    ("only_a_narrower_label", [["dissector"]], 1),
    ("two_kinds", [["unit", "e2e"]], 1),
    ("one_bad_among_good", [["bench"], ["memcheck"], ["package"]], 1),
)


def check_rule():
    wrong = []
    for name, label_lists, expected in RULE_CASES:
        tests = [{"name": f"t{i}", "properties": [{"name": "LABELS", "value": labels}]}
                 for i, labels in enumerate(label_lists)]
        got = len(mislabelled(tests))
        if got != expected:
            wrong.append(f"{name}: {got} mislabelled, expected {expected}")
    return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--ctest", required=True, help="the ctest program")
    parser.add_argument("--build", required=True, help="the build folder")
    args = parser.parse_args()

    wrong = check_rule()
    if wrong:
        print("the label rule is broken:\n  " + "\n  ".join(wrong))
        return 1

    listing = subprocess.run([args.ctest, "--test-dir", args.build, "--show-only=json-v1"],
                             stdout=subprocess.PIPE, check=True)
    tests = json.loads(listing.stdout)["tests"]
    if not tests:
        print(f"ctest lists no tests in {args.build}")
        return 1
    bad = mislabelled(tests)
    for name, labels in bad:
        print(f"{name}: labels {labels}; it needs exactly one of {', '.join(KINDS)}")
    print(f"{len(tests)} tests, {len(bad)} without exactly one kind")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
