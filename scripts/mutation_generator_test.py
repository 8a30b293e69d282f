#!/usr/bin/env python3
"""Unit tests of scripts/mutation_generator.py: small C++ sources and the mutants they give."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import mutation_generator  # noqa: E402


def edits(source: str, operator: str) -> list[tuple[str, str]]:
    """The (original, replacement) of each mutant of `operator` in `source`, in order."""
    return [(mutant.original, mutant.replacement)
            for mutant in mutation_generator.generate("kez/x.cpp", source)
            if mutant.operator == operator]


def body(statements: str) -> str:
    return "void f(int a, int b) {\n" + statements + "\n}\n"


class Tokens(unittest.TestCase):
    def test_comments_literals_and_directives_are_not_code(self):
        cases = [
            ("line comment", "// a < b && c\nx", ["x"]),
            ("block comment", "/* a < b */ x /* || */", ["x"]),
            ("string with operators and escaped quote", r'"a < \" b" x', [r'"a < \" b"', "x"]),
            ("character literal", "'<' '\\'' x", ["'<'", "'\\''", "x"]),
            ("raw string holding a quote and a parenthesis",
             'R"d(a ")" < b)d" x', ['R"d(a ")" < b)d"', "x"]),
            ("string with a user-defined suffix", '"a<b"sv x', ['"a<b"sv', "x"]),
            ("directive with a continuation line",
             "#include <vector>\n#define LESS(a, b) \\\n  a < b\nx", ["x"]),
            ("digit separators", "1'000 + 0x1Fu", ["1'000", "+", "0x1Fu"]),
            ("longest punctuator", "a->b <<= c <=> d >> e", ["a", "->", "b", "<<=", "c", "<=>",
                                                             "d", ">>", "e"]),
        ]
        for name, source, expected in cases:
            with self.subTest(name):
                self.assertEqual([token.text for token in mutation_generator.tokenize(source)],
                                 expected)


class Operators(unittest.TestCase):
    # (name, source, operator, expected (original, replacement) pairs)
    CASES = [
        # relational: boundary and negation, never a template's brackets or another token
        ("less than", body("g(a < b);"), "relational", [("<", "<="), ("<", ">=")]),
        ("equality", body("g(a == b, a != b);"), "relational", [("==", "!="), ("!=", "==")]),
        ("greater or equal", body("g(a >= b);"), "relational", [(">=", ">"), (">=", "<")]),
        ("template arguments", body("std::vector<std::pair<int, int>> v; "
                                    "std::map<std::string, int> m;"), "relational", []),
        ("cast", body("g(static_cast<int>(a));"), "relational", []),
        ("template call then comparison",
         body("g(std::min<int>(a, b) > 0);"), "relational", [(">", ">="), (">", "<=")]),
        ("arrow, shifts and spaceship", body("g(p->x, a << 2, a >> 1, a <=> b);"),
         "relational", []),
        ("comparisons joined by &&", body("if (a < b && b > 0) g();"), "relational",
         [("<", "<="), ("<", ">="), (">", ">="), (">", "<=")]),
        ("comparison in a for loop", body("for (int i = 0; i < a; ++i) g(i);"), "relational",
         [("<", "<="), ("<", ">=")]),
        ("operators in literals and comments", body('g("a < b", \'>\'); // a == b'),
         "relational", []),
        ("declaration of an operator", "bool operator<(A x, A y);\n", "relational", []),
        ("outside a function's body", "constexpr bool k = 1 < 2;\n", "relational", []),
        # logical
        ("and", body("if (a && b) g();"), "logical", [("&&", "||")]),
        ("or", body("if (a || b) g();"), "logical", [("||", "&&")]),
        ("rvalue references", body("auto&& x = g(); h([](std::string&& s) { k(s); });"),
         "logical", []),
        ("rvalue reference parameter", "void f(std::string&& s) { g(s); }\n", "logical", []),
        # negate
        ("if", body("if (a) g();"), "negate", [("a", "!(a)")]),
        ("while", body("while (g(a) > b) a++;"), "negate", [("g(a) > b", "!(g(a) > b)")]),
        ("if with an init-statement", body("if (int c = g(); c < a) h();"), "negate",
         [("c < a", "!(c < a)")]),
        ("if declaring its variable", body("if (auto p = g()) h(p);"), "negate", []),
        ("if constexpr", body("if constexpr (k) g();"), "negate", []),
        # remove: a statement that is only a call
        ("calls", body("g(a);\nobj.reset();\np->remove(a).sync();\nns::close(a);"), "remove",
         [("g(a)", ""), ("obj.reset()", ""), ("p->remove(a).sync()", ""), ("ns::close(a)", "")]),
        ("results used, declarations, returns", body(
            "int x = g(a);\nx = g(b);\nstd::lock_guard lock(m);\nreturn;"), "remove", []),
        ("call as the body of an if", body("if (a) g(a);"), "remove", [("g(a)", "")]),
        ("call with a lambda argument", body("run([&] { g(a); });"), "remove",
         [("run([&] { g(a); })", ""), ("g(a)", "")]),
        # flag
        ("open flags", body("int fd = ::open(p, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0644);"),
         "flag", [("O_RDONLY | ", ""), (" | O_CLOEXEC", ""), (" | O_NOFOLLOW", "")]),
        ("qualified flags", "constexpr int k = SQLITE_OPEN_READWRITE | ns::K_CREATE;\n", "flag",
         [("SQLITE_OPEN_READWRITE | ", ""), (" | ns::K_CREATE", "")]),
        ("or of calls, logical or", body("g(a | h(b)); g(a || b);"), "flag", []),
        # constant
        ("constants", "constexpr int k = 50;\nconstexpr int z = 0;\n", "constant",
         [("50", "51"), ("50", "49"), ("50", "0"), ("0", "1")]),
        ("one", "int k = 1;\n", "constant", [("1", "2"), ("1", "0")]),
        ("hex with a suffix", "auto k = 0x10u;\n", "constant",
         [("0x10u", "0x11u"), ("0x10u", "0xFu"), ("0x10u", "0x0u")]),
        ("digit separators", "auto k = 1'000;\n", "constant",
         [("1'000", "1001"), ("1'000", "999"), ("1'000", "0")]),
        ("floating and in literals", 'double k = 1.5; auto s = "42";\n', "constant", []),
        # swap
        ("two calls", body("g(a);\nh(b);"), "swap", [("g(a);\nh(b);", "h(b);\ng(a);")]),
        ("call and assignment", body("g(a);\nm.x = 2;"), "swap",
         [("g(a);\nm.x = 2;", "m.x = 2;\ng(a);")]),
        ("after the body of an if", body("if (a) g(a);\nh(b);"), "swap", []),
        ("declaration", body("int x = 1;\ng(x);"), "swap", []),
        # return
        ("void", "void f() {\n  g();\n}\n", "return", [("", " return;")]),
        ("bool", "static bool f(int a) { return a; }\n", "return",
         [("", " return true;"), ("", " return false;")]),
        ("other types", "std::string ns::K::f() const { return s; }\n"
                        "auto h() -> int { return 1; }\n", "return",
         [("", " return {};"), ("", " return {};")]),
        ("constructors, destructors, operators, auto",
         "K::K(int a) : m_a(a) {}\nK::~K() { g(); }\nK& K::operator=(K&& o) { return *this; }\n"
         "auto h() { return 1; }\n", "return", []),
        ("member function of a class", "class K {\n public:\n  void f() { g(); }\n};\n",
         "return", [("", " return;")]),
    ]

    def test_table(self):
        for name, source, operator, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(edits(source, operator), expected, source)

    def test_a_mutant_applies_its_edit_alone(self):
        source = body("if (a < b) g(a);")
        mutant = next(mutant for mutant in mutation_generator.generate("kez/x.cpp", source)
                      if mutant.replacement == ">=")
        self.assertEqual(mutant.apply(source.encode()).decode(),
                         body("if (a >= b) g(a);"))
        self.assertEqual((mutant.line, mutant.line_text), (2, "if (a < b) g(a);"))


class Keys(unittest.TestCase):
    SOURCE = body("if (a < b) g(a);\nif (a < b) g(a);\nh(a < b, a < b);")

    def test_every_mutant_of_a_file_has_its_own_key(self):
        mutants = mutation_generator.generate("kez/x.cpp", self.SOURCE)
        keys = [mutant.key for mutant in mutants]
        self.assertEqual(len(keys), len(set(keys)))
        # The same edit in the same line text: told apart by the occurrence.
        occurrences = [mutant.occurrence for mutant in mutants
                       if mutant.line_text == "h(a < b, a < b);" and mutant.replacement == "<="]
        self.assertEqual(occurrences, [1, 2])

    def test_keys_hold_when_lines_move(self):
        before = mutation_generator.generate("kez/x.cpp", self.SOURCE)
        after = mutation_generator.generate(
            "kez/x.cpp", "// a comment\n#include <vector>\n\n" + self.SOURCE.replace("\n", "\n  "))
        self.assertEqual([mutant.key for mutant in before], [mutant.key for mutant in after])
        self.assertEqual([mutant.line + 3 for mutant in before],
                         [mutant.line for mutant in after])


if __name__ == "__main__":
    unittest.main()
