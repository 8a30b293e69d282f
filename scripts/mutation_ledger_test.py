#!/usr/bin/env python3
"""Unit tests of scripts/mutation_ledger.py: its form, and what a run changes in it."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import mutation_generator  # noqa: E402
import mutation_ledger  # noqa: E402
from mutation_ledger import Entry, Outcome  # noqa: E402

ENTRY = """\
file: kez/spool.cpp
line: 12
text: g(a < b);
edit: relational: '<' -> '<='
occurrence: 1
status: {status}
{why}"""


def outcome_of(mutant, verdict: str, detail: str = "") -> Outcome:
    return Outcome(mutant.file, mutant.line, mutant.line_text, mutant.edit, mutant.occurrence,
                   verdict, detail)


class Form(unittest.TestCase):
    def test_render_then_parse_gives_the_same_entries(self):
        entries = [
            Entry("kez/spool.cpp", 12, "g(a < b);", "relational: '<' -> '<='", 1, "open", ""),
            Entry("kez/ids.cpp", 3, "int k = 1;", "constant: '1' -> '2'", 2, "equivalent",
                  "only the reserve of a buffer: its size is the same"),
            Entry("kez/ids.cpp", 9, "f();", "remove: 'f()' -> ''", 1, "killed since",
                  "2026-01-02, by hook_check_drains_pending_message"),
        ]
        parsed, problems = mutation_ledger.parse(mutation_ledger.render(entries))
        self.assertEqual(problems, [])
        self.assertEqual(sorted((entry.key, entry.line, entry.status, entry.why)
                                for entry in parsed),
                         sorted((entry.key, entry.line, entry.status, entry.why)
                                for entry in entries))

    def test_refuses_what_it_cannot_trust(self):
        cases = [
            ("equivalent without a reason", ENTRY.format(status="equivalent", why=""),
             "needs its reason"),
            ("choice without a reason", ENTRY.format(status="choice", why="why:   "),
             "needs its reason"),
            ("unknown status", ENTRY.format(status="fine", why=""), "is none of"),
            ("missing key", ENTRY.format(status="open", why="").replace("occurrence: 1\n", ""),
             "no occurrence"),
            ("occurrence not a number", ENTRY.format(status="open", why="").replace(
                "occurrence: 1", "occurrence: first"), "is a number"),
            ("unknown key", ENTRY.format(status="open", why="reason: x"), "expected one of"),
            ("the same mutant twice",
             ENTRY.format(status="open", why="") + "\n\n" + ENTRY.format(status="open", why=""),
             "the same mutant"),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                _, problems = mutation_ledger.parse(text)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_a_reasoned_choice_is_accepted(self):
        entries, problems = mutation_ledger.parse(ENTRY.format(
            status="choice", why="why: kez/README.md leaves the order of two scans open"))
        self.assertEqual(problems, [])
        self.assertEqual(entries[0].status, "choice")


class Update(unittest.TestCase):
    SOURCE = "void f(int a, int b) {\n  g(a < b);\n  h(a);\n}\n"

    def mutants(self, source: str):
        return mutation_generator.generate("kez/spool.cpp", source)

    def test_a_run_adds_marks_keeps_and_drops(self):
        mutants = self.mutants(self.SOURCE)
        boundary = next(mutant for mutant in mutants if mutant.replacement == "<=")
        negated = next(mutant for mutant in mutants if mutant.replacement == ">=")
        removal = next(mutant for mutant in mutants if mutant.operator == "remove")
        entries = [
            Entry(negated.file, negated.line, negated.line_text, negated.edit, 1, "equivalent",
                  "a reason"),
            Entry(removal.file, removal.line, removal.line_text, removal.edit, 1, "open"),
            Entry("kez/ids.cpp", 4, "x;", "remove: 'x' -> ''", 1, "open"),
            Entry("kez/spool.cpp", 40, "gone();", "remove: 'gone()' -> ''", 1, "choice", "r"),
        ]
        outcomes = [outcome_of(boundary, "survived"), outcome_of(negated, "survived"),
                    outcome_of(removal, "killed", "hook_check_drains_pending_message")]
        updated, changes = mutation_ledger.update(entries, outcomes, {"kez/spool.cpp"},
                                                  "2026-01-02")
        by_key = {entry.key: entry for entry in updated}
        self.assertEqual(by_key[boundary.key].status, "open")  # a new survivor
        self.assertEqual((by_key[negated.key].status, by_key[negated.key].why),
                         ("equivalent", "a reason"))
        self.assertEqual((by_key[removal.key].status, by_key[removal.key].why),
                         ("killed since", "2026-01-02, by hook_check_drains_pending_message"))
        self.assertIn(("kez/ids.cpp", "x;", "remove: 'x' -> ''", 1), by_key)  # not run: kept
        self.assertNotIn(("kez/spool.cpp", "gone();", "remove: 'gone()' -> ''", 1), by_key)
        self.assertEqual(len(updated), 4)
        self.assertEqual(len(changes), 3, changes)

    def test_an_entry_follows_its_mutant_when_lines_move(self):
        before = self.mutants(self.SOURCE)
        boundary = next(mutant for mutant in before if mutant.replacement == "<=")
        entries = [Entry(boundary.file, boundary.line, boundary.line_text, boundary.edit, 1,
                         "equivalent", "a reason")]
        moved = self.mutants("// one\n// two\n" + self.SOURCE)
        outcomes = [outcome_of(mutant, "survived") for mutant in moved]
        updated, _ = mutation_ledger.update(entries, outcomes, {"kez/spool.cpp"}, "2026-01-02")
        kept = [entry for entry in updated if entry.status == "equivalent"]
        self.assertEqual(len(kept), 1)
        self.assertEqual(kept[0].line, boundary.line + 2)

    def test_an_interrupted_run_keeps_the_entries_it_did_not_judge(self):
        mutants = self.mutants(self.SOURCE)
        judged, unjudged = mutants[0], mutants[1]
        entries = [Entry(mutant.file, mutant.line, mutant.line_text, mutant.edit, 1,
                         "equivalent", "a reason") for mutant in (judged, unjudged)]
        updated, changes = mutation_ledger.update(
            entries, [outcome_of(judged, "survived")], {"kez/spool.cpp"}, "2026-01-02",
            {mutant.key for mutant in mutants})
        self.assertEqual([entry.key for entry in updated], [judged.key, unjudged.key])
        self.assertEqual(changes, [])

    def test_a_killed_entry_that_survives_again_is_open(self):
        mutant = self.mutants(self.SOURCE)[0]
        entries = [Entry(mutant.file, mutant.line, mutant.line_text, mutant.edit, 1,
                         "killed since", "2026-01-01, by a case")]
        updated, _ = mutation_ledger.update(entries, [outcome_of(mutant, "survived")],
                                            {"kez/spool.cpp"}, "2026-01-02")
        self.assertEqual((updated[0].status, updated[0].why), ("open", ""))


if __name__ == "__main__":
    unittest.main()
