"""Generated mutants of a C++ source: single edits made mechanically, the way mutation tools
make them, from a light tokenizer (no compiler front end).

The tokenizer drops comments and preprocessor lines and keeps string and character literals
as single tokens, so that an operator inside a literal is never taken for one in the code.
A `<` that opens a template's arguments (`std::vector<int>`, `static_cast<int>(x)`) and the
`>` or `>>` that closes it are told apart from comparisons by what lies between and after
them; `->`, `<<`, `>>` and `<=>` are tokens of their own and never comparisons.

The operators (each mutant names one):
  relational  a comparison moved across its boundary (`<` to `<=`) or negated (`<` to `>=`,
              `==` to `!=`), in a function's body
  logical     `&&` and `||` swapped, in a function's body
  negate      the condition of an `if` or a `while` negated: `if (c)` to `if (!(c))`
  remove      a statement that is only a call (its result unused) removed, its `;` kept
  flag        one operand taken out of a chain of bitwise ORs of names (open flags)
  constant    an integer literal moved by one, or set to 0
  swap        two adjacent statements (calls or assignments) swapped
  return      a function made to return at once: `return;`, `return true;`/`return false;`
              for a bool, `return {};` for any other type

Mutants that do not compile are expected (the check reports them as "no build"); the
heuristics keep them few, not absent.
"""

import dataclasses
import re

# ---------------------------------------------------------------------------
# Tokens


@dataclasses.dataclass(frozen=True)
class Token:
    kind: str  # "ident", "number", "literal" (string or character) or "punct"
    text: str
    start: int  # offsets in the source text
    end: int


_PUNCTUATORS = sorted(
    """>>= <<= <=> ->* ... :: -> << >> <= >= == != && || ++ -- += -= *= /= %= &= |= ^= ##
    { } [ ] ( ) ; : , . ? ~ ! + - * / % ^ & | = < > #""".split(), key=len, reverse=True)

_LITERAL_PREFIX = r"(?:u8|u|U|L)?"
_RAW_STRING = re.compile(_LITERAL_PREFIX + r'R"([^ ()\\\t\n]{0,16})\(')
_STRING = re.compile(_LITERAL_PREFIX + r'"(?:[^"\\\n]|\\.)*"')
_CHARACTER = re.compile(_LITERAL_PREFIX + r"'(?:[^'\\\n]|\\.)+'")
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# A preprocessing number: digit separators ("1'000") and signed exponents included.
_NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")
_USER_SUFFIX = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def tokenize(text: str) -> list[Token]:
    """The tokens of `text`, without comments, preprocessor lines and whitespace."""
    tokens: list[Token] = []
    at, size = 0, len(text)
    line_start = True  # nothing but whitespace since the last line feed
    while at < size:
        char = text[at]
        if char == "\n":
            line_start = True
            at += 1
            continue
        if char in " \t\r\f\v":
            at += 1
            continue
        if char == "\\" and text.startswith("\n", at + 1):
            at += 2
            continue
        if line_start and char == "#":
            # A directive runs to the end of its line, continuation lines included.
            while at < size and text[at] != "\n":
                if text[at] == "\\" and text.startswith("\n", at + 1):
                    at += 2
                    continue
                if text.startswith("/*", at):
                    close = text.find("*/", at + 2)
                    at = size if close < 0 else close + 2
                    continue
                at += 1
            continue
        line_start = False
        if text.startswith("//", at):
            close = text.find("\n", at)
            at = size if close < 0 else close
            continue
        if text.startswith("/*", at):
            close = text.find("*/", at + 2)
            at = size if close < 0 else close + 2
            continue
        raw = _RAW_STRING.match(text, at)
        if raw:
            close = text.find(")" + raw.group(1) + '"', raw.end())
            end = size if close < 0 else close + len(raw.group(1)) + 2
            end = _suffix_end(text, end)
            tokens.append(Token("literal", text[at:end], at, end))
            at = end
            continue
        quoted = _STRING.match(text, at) or _CHARACTER.match(text, at)
        if quoted:
            end = _suffix_end(text, quoted.end())
            tokens.append(Token("literal", text[at:end], at, end))
            at = end
            continue
        for pattern, kind in ((_IDENTIFIER, "ident"), (_NUMBER, "number")):
            matched = pattern.match(text, at)
            if matched:
                tokens.append(Token(kind, matched.group(), at, matched.end()))
                at = matched.end()
                break
        else:
            for punctuator in _PUNCTUATORS:
                if text.startswith(punctuator, at):
                    break
            else:
                punctuator = char  # a character C++ does not use; kept whole
            tokens.append(Token("punct", punctuator, at, at + len(punctuator)))
            at += len(punctuator)
    return tokens


def _suffix_end(text: str, at: int) -> int:
    """Where a literal ending at `at` ends with its user-defined suffix ("abc"sv), if any."""
    suffix = _USER_SUFFIX.match(text, at)
    return suffix.end() if suffix else at


# ---------------------------------------------------------------------------
# Structure: brackets, template arguments, scopes

_OPENERS = {"(": ")", "[": "]", "{": "}"}
_NOT_IN_TEMPLATE_ARGUMENTS = {";", "{", "}", "&&", "||", "?", "==", "!=", "<=", ">=", "+=",
                              "-=", "return", "<<", "|", "!"}
_KEYWORDS = {
    "alignas", "alignof", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "nullptr",
    "operator", "private", "protected", "public", "register", "reinterpret_cast", "return",
    "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch",
    "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "while"}
_SPECIFIERS = {"static", "inline", "constexpr", "consteval", "virtual", "explicit", "friend",
               "extern", "[[nodiscard]]", "typename"}


class Structure:
    """What the mutation operators need to know about the tokens of one source: matching
    brackets, template angle brackets, and which tokens lie in a function's body."""

    def __init__(self, tokens: list[Token], source: str):
        self.tokens = tokens
        self.source = source
        self.match: dict[int, int] = {}
        stack: list[int] = []
        for index, token in enumerate(tokens):
            if token.kind != "punct":
                continue
            if token.text in _OPENERS:
                stack.append(index)
            elif token.text in (")", "]", "}"):
                if stack and _OPENERS[tokens[stack[-1]].text] == token.text:
                    opener = stack.pop()
                    self.match[opener], self.match[index] = index, opener
        # Each `<` that opens template arguments, with the `>` or `>>` that closes them.
        self.template_close: dict[int, int] = {}
        self.template_brackets = self._find_template_brackets()
        # Per token: "namespace", "class", "function" or "other" for the innermost brace at
        # namespace or class scope that holds it; inside a function's body, "body".
        self.scope: list[str] = ["namespace"] * len(tokens)
        # Function bodies: the index of each `{` that opens one, with its return type's text
        # ("" for a constructor or destructor, or when it cannot be told).
        self.functions: dict[int, str] = {}
        self.blocks: set[int] = set()  # `{` and `}` of statement blocks (function bodies too)
        self._find_scopes()

    def text(self, index: int) -> str:
        return self.tokens[index].text if 0 <= index < len(self.tokens) else ""

    def is_template_bracket(self, index: int) -> bool:
        return index in self.template_brackets

    # -- template arguments

    def _find_template_brackets(self) -> set[int]:
        brackets: set[int] = set()
        tokens = self.tokens
        for index, token in enumerate(tokens):
            if token.text != "<" or token.kind != "punct" or index == 0:
                continue
            before = tokens[index - 1]
            if not (before.kind == "ident" and (before.text not in _KEYWORDS
                                                or before.text in ("template", "static_cast",
                                                                   "const_cast",
                                                                   "reinterpret_cast",
                                                                   "dynamic_cast"))):
                continue
            close = self._template_close(index)
            if close is not None:
                brackets.update((index, close))
                self.template_close[index] = close
        return brackets

    def _template_close(self, opener: int) -> int | None:
        tokens = self.tokens
        depth, at = 1, opener + 1
        while at < len(tokens):
            token = tokens[at]
            text = token.text
            if token.kind == "punct" and text in ("(", "["):
                if at not in self.match:
                    return None
                at = self.match[at] + 1
                continue
            if token.kind == "punct" and text in (")", "]"):
                return None
            if text in _NOT_IN_TEMPLATE_ARGUMENTS and token.kind in ("punct", "ident"):
                return None
            if text == "<":
                if tokens[at - 1].kind != "ident":
                    return None
                depth += 1
            elif text == ">":
                depth -= 1
            elif text == ">>":
                depth -= 2
                if depth < 0:
                    depth = 0  # it closes this one and one around it
            if depth == 0:
                after = tokens[at + 1].text if at + 1 < len(tokens) else ";"
                if after in ("(", ")", "::", "{", "}", ",", ";", ">", ">>", "&", "&&", "*",
                             "...", "[", "=", ":") or tokens[at + 1].kind == "ident":
                    return at
                return None
            at += 1
        return None

    # -- scopes

    def _head_start(self, index: int) -> int:
        """The first token of the declaration that ends with the token before `index`, at
        namespace or class scope."""
        at = index - 1
        while at >= 0:
            text = self.tokens[at].text
            if text in (";", "{", "}") and self.tokens[at].kind == "punct":
                break
            if text in (")", "]") and at in self.match:
                at = self.match[at] - 1
                continue
            if text == ":" and at > 0 and self.tokens[at - 1].text in (
                    "public", "private", "protected"):
                break
            at -= 1
        return at + 1

    def _find_scopes(self) -> None:
        tokens = self.tokens
        kinds: list[str] = []  # the kinds of the braces open at this point
        for index, token in enumerate(tokens):
            inside_body = any(kind in ("function", "block", "other-in-body") for kind in kinds)
            self.scope[index] = "body" if inside_body else (kinds[-1] if kinds else "namespace")
            if token.kind != "punct":
                continue
            if token.text == "{":
                if inside_body:
                    kind = "block" if self._opens_block(index) else "other-in-body"
                else:
                    kind = self._classify_brace(index)
                kinds.append(kind)
                if kind in ("function", "block"):
                    self.blocks.add(index)
                    if index in self.match:
                        self.blocks.add(self.match[index])
            elif token.text == "}" and kinds:
                kinds.pop()

    def _opens_block(self, index: int) -> bool:
        before = self.tokens[index - 1] if index > 0 else None
        if before is None:
            return True
        if before.text in (";", "{", "}", "else", "do", "try", "mutable", "noexcept", "]"):
            return True
        if before.text == ")":
            opener = self.match.get(index - 1)
            # `Type(...) {`? Not in C++; an initializer after a call is `f(){` only in a
            # lambda, an if, a loop, a switch or a catch: all blocks.
            return opener is not None
        if before.text == ":":
            return True  # a label or a case
        return False

    def _classify_brace(self, index: int) -> str:
        head = [token.text for token in self.tokens[self._head_start(index):index]]
        if "namespace" in head or head[:1] == ["extern"]:
            return "namespace"
        if "=" in head or "(" not in head:
            for word in ("class", "struct", "union"):
                if word in head and "=" not in head:
                    return "class"
            return "other"
        start = self._head_start(index)
        self.functions[index] = self._return_type(start, index)
        return "function"

    def _return_type(self, start: int, brace: int) -> str:
        """The text of the return type of the function whose body opens at `brace`, its
        declaration starting at `start`; "" for a constructor, a destructor or an operator
        whose type cannot be told apart."""
        tokens = self.tokens
        at = start
        words: list[str] = []
        # The parameters: the first `(` at this level that follows a name.
        while at < brace:
            token = tokens[at]
            if token.text == "(" and at > start and tokens[at - 1].kind == "ident":
                break
            if token.text == "[" and self.text(at + 1) == "[" and at in self.match:
                at = self.match[at] + 1  # an attribute
                continue
            if token.text == "template" and self.text(at + 1) == "<":
                close = at + 1
                while close < brace and not (close > at + 1 and self.is_template_bracket(close)
                                             and tokens[close].text in (">", ">>")):
                    close += 1
                at = close + 1
                continue
            words.append(token.text)
            at += 1
        if at >= brace or "operator" in words:
            return ""
        close = self.match.get(at)
        trailing = None
        if close is not None:
            after = [token.text for token in tokens[close + 1:brace]]
            if "->" in after:
                trailing = " ".join(after[after.index("->") + 1:])
        # Drop the function's name and its qualification (`Class::name`, `~Class`).
        words.pop()
        while len(words) >= 2 and words[-1] == "::":
            words.pop()
            words.pop()
        if words and words[-1] == "~":
            return ""
        while words and words[0] in _SPECIFIERS:
            words.pop(0)
        type_text = trailing if trailing is not None else " ".join(words)
        if type_text in ("", "auto", "decltype ( auto )"):
            return ""
        return type_text


# ---------------------------------------------------------------------------
# Mutants


@dataclasses.dataclass
class Mutant:
    """One edit of one file: the text at [start, end) replaced by `replacement`."""
    file: str
    operator: str
    start: int
    end: int
    original: str
    replacement: str
    line: int = 0  # of `start`, from 1
    line_text: str = ""  # that line, whitespace normalised
    occurrence: int = 1  # among mutants of the file with the same line text and edit

    @property
    def edit(self) -> str:
        """The edit as the ledger and the report show it: operator, what, into what."""
        return (f"{self.operator}: '{normalise(self.original)}' -> "
                f"'{normalise(self.replacement)}'")

    @property
    def key(self) -> tuple[str, str, str, int]:
        """What names the mutant across unrelated edits of its file: no line number."""
        return (self.file, self.line_text, self.edit, self.occurrence)

    def apply(self, source: bytes) -> bytes:
        text = source.decode("utf-8")
        return (text[:self.start] + self.replacement + text[self.end:]).encode("utf-8")


def normalise(text: str) -> str:
    return " ".join(text.split())


_NEGATED = {"<": ">=", "<=": ">", ">": "<=", ">=": "<", "==": "!=", "!=": "=="}
_BOUNDARY = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}
_ASSIGNMENTS = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="}
_NOT_A_CALL = _KEYWORDS - {"this"}


def generate(file: str, text: str) -> list[Mutant]:
    """Every mutant of the source `text` of `file`, in the order of where they stand."""
    tokens = tokenize(text)
    structure = Structure(tokens, text)
    mutants: list[Mutant] = []

    def add(operator: str, start: int, end: int, replacement: str) -> None:
        mutants.append(Mutant(file, operator, start, end, text[start:end], replacement))

    def edit_token(operator: str, index: int, replacement: str) -> None:
        add(operator, tokens[index].start, tokens[index].end, replacement)

    for index, token in enumerate(tokens):
        in_body = structure.scope[index] == "body"
        if token.kind == "punct" and in_body:
            if token.text in _NEGATED and not structure.is_template_bracket(index):
                if structure.text(index - 1) != "operator":
                    if token.text in _BOUNDARY:
                        edit_token("relational", index, _BOUNDARY[token.text])
                    edit_token("relational", index, _NEGATED[token.text])
            elif token.text in ("&&", "||") and _is_logical(structure, index):
                edit_token("logical", index, "||" if token.text == "&&" else "&&")
        if token.kind == "ident" and token.text in ("if", "while") and in_body:
            _negate_condition(structure, index, add)
        if token.kind == "number":
            for replacement in _moved_constants(token.text):
                edit_token("constant", index, replacement)
    _flag_chains(structure, add)
    _statements(structure, add, text)
    for brace, return_type in structure.functions.items():
        at = tokens[brace].end
        if return_type == "void":
            add("return", at, at, " return;")
        elif return_type == "bool":
            add("return", at, at, " return true;")
            add("return", at, at, " return false;")
        elif return_type:
            add("return", at, at, " return {};")

    mutants.sort(key=lambda mutant: (mutant.start, mutant.end))
    lines = text.split("\n")
    seen: dict[tuple[str, str], int] = {}
    for mutant in mutants:
        mutant.line = text.count("\n", 0, mutant.start) + 1
        mutant.line_text = normalise(lines[mutant.line - 1])
        base = (mutant.line_text, mutant.edit)
        seen[base] = seen.get(base, 0) + 1
        mutant.occurrence = seen[base]
    return mutants


def _is_logical(structure: Structure, index: int) -> bool:
    """Whether the `&&` or `||` at `index` is the logical operator (`&&` may be an rvalue
    reference: `auto&& x`, `Type&& other)`, `Args&&...`)."""
    if structure.text(index) == "||":
        return True
    before, after = structure.text(index - 1), structure.text(index + 1)
    if before in ("auto", "const", "(", ",") or structure.is_template_bracket(index - 1):
        return False
    if after in (")", ",", "...", ">") or structure.is_template_bracket(index + 1):
        return False
    # `Type&& name` in a lambda's parameters: the parenthesis around it follows a `]`.
    depth, at = 0, index - 1
    while at >= 0:
        text = structure.text(at)
        if text in (")", "]") and structure.tokens[at].kind == "punct":
            depth += 1
        elif text in ("(", "[") and structure.tokens[at].kind == "punct":
            if depth == 0:
                return not (text == "(" and structure.text(at - 1) == "]")
            depth -= 1
        elif text in (";", "{", "}"):
            return True
        at -= 1
    return True


def _negate_condition(structure: Structure, index: int, add) -> None:
    tokens = structure.tokens
    opener = index + 1
    if structure.text(opener) != "(" or opener not in structure.match:
        return  # `if constexpr`, `if consteval`
    close = structure.match[opener]
    first = opener + 1
    at = first
    while at < close:  # an init-statement: the condition follows its `;`
        text = tokens[at].text
        if text in ("(", "[", "{") and at in structure.match:
            at = structure.match[at] + 1
            continue
        if text == ";":
            first = at + 1
        at += 1
    if first >= close or any(token.text == "=" for token in tokens[first:close]):
        return  # nothing, or a declaration: `if (auto x = f())`
    start, end = tokens[first].start, tokens[close - 1].end
    add("negate", start, end, "!(" + structure.source[start:end] + ")")


def _moved_constants(literal: str) -> list[str]:
    """The literals an integer literal is moved to: one more, one less, zero."""
    matched = re.fullmatch(r"(0[xX][0-9A-Fa-f']+|0[bB][01']+|[0-9][0-9']*)([uUlLzZ]*)", literal)
    if not matched:
        return []  # a floating literal, or a user-defined one
    digits, suffix = matched.group(1).replace("'", ""), matched.group(2)
    if digits[:2] in ("0x", "0X"):
        value, form = int(digits, 16), lambda number: digits[:2] + format(number, "X")
    elif digits[:2] in ("0b", "0B"):
        value, form = int(digits, 2), lambda number: digits[:2] + format(number, "b")
    elif len(digits) > 1 and digits[0] == "0":
        value, form = int(digits, 8), lambda number: "0" + format(number, "o")
    else:
        value, form = int(digits), str
    moved = []
    for number in (value + 1, value - 1, 0):
        if number < 0 or number == value:
            continue
        replacement = form(number) + suffix
        if replacement not in moved:
            moved.append(replacement)
    return moved


def _flag_chains(structure: Structure, add) -> None:
    """`A | B | C` of names or numbers: each operand taken out, with one `|` beside it."""
    tokens = structure.tokens
    index = 0
    while index < len(tokens):
        operand = _operand_end(structure, index)
        if operand is None or structure.text(index - 1) in (".", "->", "::", "|", "~", "&",
                                                            "!", "-", "*"):
            index += 1
            continue
        operands = [(index, operand)]
        at = operand
        while structure.text(at) == "|":
            following = _operand_end(structure, at + 1)
            if following is None:
                break
            operands.append((at + 1, following))
            at = following
        if len(operands) < 2 or structure.text(at) in ("(", "[", ".", "->", "::", "<", "|"):
            index = at if len(operands) >= 2 else index + 1
            continue
        for number, (first, after) in enumerate(operands):
            if number == 0:
                start, end = tokens[first].start, tokens[operands[1][0]].start
            else:
                start, end = tokens[operands[number - 1][1] - 1].end, tokens[after - 1].end
            add("flag", start, end, "")
        index = at


def _operand_end(structure: Structure, index: int) -> int | None:
    """The index after a qualified name or a number that starts at `index`, if one does."""
    tokens = structure.tokens
    if index >= len(tokens):
        return None
    if tokens[index].kind == "number":
        return index + 1
    if tokens[index].kind != "ident" or tokens[index].text in _KEYWORDS:
        return None
    at = index + 1
    while structure.text(at) == "::" and at + 1 < len(tokens) and tokens[at + 1].kind == "ident":
        at += 2
    return at


def _statements(structure: Structure, add, text: str) -> None:
    """Removal of call statements and swaps of adjacent simple statements."""
    tokens = structure.tokens
    # The last simple statement: its start, its `;`, and whether it may be swapped (a call or
    # an assignment that stands alone, not the body of an `if`, a loop or an `else`).
    previous: tuple[int, int, bool] | None = None
    for index in range(len(tokens)):
        if structure.scope[index] != "body" or not _starts_statement(structure, index):
            continue
        end = _simple_statement_end(structure, index)
        if end is None:
            previous = None
            continue
        kind = _statement_kind(structure, index, end)
        if kind == "call":
            add("remove", tokens[index].start, tokens[end - 1].end, "")
        alone = structure.text(index - 1) in (";", "{", "}")
        kind = kind if alone else ""
        if previous is not None and previous[1] == index - 1 and kind and previous[2]:
            first_start, first_end = tokens[previous[0]].start, tokens[previous[1]].end
            second_start, second_end = tokens[index].start, tokens[end].end
            add("swap", first_start, second_end,
                text[second_start:second_end] + text[first_end:second_start]
                + text[first_start:first_end])
        previous = (index, end, bool(kind))


def _starts_statement(structure: Structure, index: int) -> bool:
    if index == 0:
        return False
    before = structure.tokens[index - 1]
    if before.kind == "punct" and before.text == ";":
        return _paren_depth_zero(structure, index - 1)
    if before.text in ("{", "}") and before.kind == "punct":
        return (index - 1) in structure.blocks
    if before.text in ("else", "do"):
        return True
    if before.text == ")" and (index - 1) in structure.match:
        keyword = structure.text(structure.match[index - 1] - 1)
        return keyword in ("if", "while", "for", "switch")
    return False


def _paren_depth_zero(structure: Structure, index: int) -> bool:
    """Whether the `;` at `index` is not inside parentheses (as those of a `for`)."""
    for opener, close in structure.match.items():
        if opener < index < close and structure.tokens[opener].text == "(":
            return False
    return True


def _simple_statement_end(structure: Structure, index: int) -> int | None:
    """The index of the `;` that ends the statement starting at `index`, when no brace of a
    block stands in it at its own level."""
    tokens = structure.tokens
    at = index
    while at < len(tokens):
        text = tokens[at].text
        if tokens[at].kind == "punct":
            if text in ("(", "["):
                if at not in structure.match:
                    return None
                at = structure.match[at] + 1
                continue
            if text in ("{", "}"):
                return None
            if text == ";":
                return at
        elif tokens[at].kind == "ident" and text in ("if", "for", "while", "switch", "do",
                                                     "else", "try", "case", "default", "return",
                                                     "break", "continue", "throw", "goto",
                                                     "co_return"):
            return None
        at += 1
    return None


def _statement_kind(structure: Structure, index: int, end: int) -> str:
    """"call" for a statement that is a call whose result is unused, "assignment" for an
    assignment (or increment) of a name or member, "" for anything else (a declaration)."""
    tokens = structure.tokens
    first = tokens[index]
    if first.text in ("++", "--"):
        return "assignment"
    if first.kind != "ident" or first.text in _NOT_A_CALL:
        return ""
    at, called = index + 1, False
    while at < end:
        text = tokens[at].text
        if text in ("::", ".", "->") and at + 1 < end and tokens[at + 1].kind == "ident":
            at += 2
            called = False
            continue
        if text in ("(", "[") and at in structure.match:
            called = text == "("
            at = structure.match[at] + 1
            continue
        if at in structure.template_close:
            at = structure.template_close[at] + 1
            continue
        break
    if at == end:
        return "call" if called else ""
    if tokens[at].text in _ASSIGNMENTS or tokens[at].text in ("++", "--"):
        return "assignment"
    return ""
