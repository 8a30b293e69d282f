#!/usr/bin/env python3
"""Unit tests of scripts/mutation_check.py's choice of files: which sources of kez the
generated mutants edit, and how --files narrows them."""

import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import mutation_check  # noqa: E402


class CompiledSources(unittest.TestCase):
    def test_only_the_compiled_sources_of_kez_not_its_tests(self):
        with tempfile.TemporaryDirectory() as scratch:
            root, build = Path(scratch) / "src", Path(scratch) / "build"
            build.mkdir()
            listed = ["kez/spool.cpp", "kez/platform/marker_file_posix.cpp", "kez/spool_test.cpp",
                      "kez/test_support.cpp", "kez/test_support_posix.cpp",
                      "tests/hook_chain.cpp", "third_party/sqlite3.c"]
            commands = [{"directory": str(build), "file": str(root / name)} for name in listed]
            # A path relative to the build directory, as some generators write it.
            commands.append({"directory": str(build), "file": "../src/kez/ids.cpp"})
            (build / "compile_commands.json").write_text(json.dumps(commands))
            self.assertEqual(mutation_check.compiled_sources(build, root),
                             ["kez/ids.cpp", "kez/platform/marker_file_posix.cpp",
                              "kez/spool.cpp"])


class SelectFiles(unittest.TestCase):
    COMPILED = ["kez/ids.cpp", "kez/spool.cpp"]

    def test_files_narrow_the_run_and_a_stranger_is_refused(self):
        cases = [
            ("every compiled source", [], self.COMPILED, 0),
            ("one named", ["kez/spool.cpp"], ["kez/spool.cpp"], 0),
            ("named with ./", ["./kez/ids.cpp"], ["kez/ids.cpp"], 0),
            ("a test", ["kez/spool_test.cpp"], [], 1),
            ("a source of another system", ["kez/platform/timed_write_windows.cpp"], [], 1),
        ]
        for name, wanted, expected, problems in cases:
            with self.subTest(name):
                selected, found = mutation_check.select_files(self.COMPILED, wanted, None,
                                                              mutation_check.REPOSITORY)
                self.assertEqual((selected, len(found)), (expected, problems), found)


if __name__ == "__main__":
    unittest.main()
