#!/usr/bin/env python3
"""Unit tests of scripts/mutation_check.py's choice of files: which sources of kez the
generated mutants edit, and how --files narrows them; and of --open, which keeps the mutants
the ledger holds open."""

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


class LedgerOpen(unittest.TestCase):
    def test_only_the_survivors_nobody_explained(self):
        import mutation_generator
        import mutation_ledger
        source = "int f(int a) {\n  if (a < 2) return 1;\n  return 0;\n}\n"
        mutants = mutation_generator.generate("kez/f.cpp", source)
        self.assertGreaterEqual(len(mutants), 3)
        first, second, third = mutants[0], mutants[1], mutants[2]
        entries = [
            mutation_ledger.Entry(*first.key[:1], 0, first.key[1], first.key[2], first.key[3],
                                  "open"),
            mutation_ledger.Entry(*second.key[:1], 0, second.key[1], second.key[2],
                                  second.key[3], "equivalent", "why"),
        ]
        self.assertEqual(mutation_check.ledger_open(mutants, entries), [first])
        self.assertEqual(mutation_check.ledger_open([third], entries), [])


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
