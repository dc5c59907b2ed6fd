#!/usr/bin/env python3
"""The figures script's own rules, on small trees held in memory: an include
that runs back up fails, a table with a cycle fails, a file in no room
fails, comment lines are told from code, and the cause's walk follows calls
by name into the files that define them."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import architecture_figures as figures  # noqa: E402


class Tree:
    """Stands in for the checkout: `files` maps each path to its text."""

    def __init__(self, files):
        self.files = files

    def __enter__(self):
        self.saved = figures.read
        figures.read = lambda path: self.files[path]
        return sorted(self.files)

    def __exit__(self, *_):
        figures.read = self.saved


class RoomsTest(unittest.TestCase):
    def test_an_include_into_a_room_above_runs_back_up(self):
        tree = {
            "Settings/platform/linux/cause.cc": '#include "frame/save_settings.h"\n',
            "Settings/frame/save_settings.h": '#include "platform/platform.h"\n',
            "Settings/platform/platform.h": "",
        }
        with Tree(tree) as files:
            arrows, problems = figures.rooms_check(files)
        self.assertEqual(len(problems), 1)
        self.assertIn("runs back up (platform -> frame)", problems[0])
        self.assertEqual(arrows, {("platform", "frame"): 1, ("frame", "seam"): 1})

    def test_includes_downward_and_tests_pass(self):
        tree = {
            "Settings/platform/linux/sysfs.cc": '#include "adapter_rule.h"\n',
            "Settings/adapter/adapter_choice.h": '#include "adapter_rule.h"\n',
            "Settings/adapter_rule.h": "",
            # Tests and test support may include what they test.
            "Settings/platform/linux/sysfs_test.cc": '#include "frame/save_settings.h"\n',
            "Settings/testing/fake_platform.h": '#include "frame/save_settings.h"\n',
            "Settings/frame/save_settings.h": "",
        }
        with Tree(tree) as files:
            _, problems = figures.rooms_check(files)
        self.assertEqual(problems, [])

    def test_a_file_in_no_room_is_named(self):
        with Tree({"Settings/new_idea.h": ""}) as files:
            _, problems = figures.rooms_check(files)
        self.assertEqual(len(problems), 1)
        self.assertIn("Settings/new_idea.h: in no room", problems[0])

    def test_a_table_with_a_cycle_is_refused(self):
        saved = figures.ROOMS
        figures.ROOMS = [("a", ["a/*"], ["b"]), ("b", ["b/*"], ["a"])]
        try:
            self.assertIsNotNone(figures.table_cycle())
        finally:
            figures.ROOMS = saved
        self.assertIsNone(figures.table_cycle())


class LinesTest(unittest.TestCase):
    def test_comment_lines_hold_no_code(self):
        text = "// why\nint a = 1;  // what\n/* one\n   two */\nint b;\n"
        self.assertEqual(figures.count_lines(text), (5, 3))


class CauseWalkTest(unittest.TestCase):
    def test_follows_calls_by_name_into_the_platform(self):
        tree = {
            "Settings/frame/save_settings.cc": "void Save() { platform.ExplainSaveFailure(a); }\n",
            "Settings/platform/platform_linux.cc":
                "class P {\n  void ExplainSaveFailure(int a) override { Explain(a); }\n};\n",
            "Settings/platform/linux/cause.cc":
                'void Explain(int a) {\n  if (a) Write("Text(");\n  Reading();\n}\n',
            "Settings/platform/linux/kernel.cc": "int Reading() { return 1; }\n",
            "Settings/platform/linux/elsewhere.cc": "int Unrelated() { return 2; }\n",
        }
        with Tree(tree) as files:
            passed = figures.cause_walk(files)
        self.assertEqual(sorted(passed), [
            "Settings/frame/save_settings.cc", "Settings/platform/linux/cause.cc",
            "Settings/platform/linux/kernel.cc", "Settings/platform/platform_linux.cc"])
        self.assertEqual(passed["Settings/platform/linux/cause.cc"], {"Explain"})


if __name__ == "__main__":
    unittest.main()
