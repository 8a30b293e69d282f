"""The ledger of the generated mutants that the hook-chain suite did not kill
(scripts/mutation_ledger.txt): what each one is, and why it survives.

An entry is named by its file, the text of its line with whitespace normalised, the edit and
which occurrence of that line and edit in the file it is: not by a line number, so that it
keeps its name while the lines above it move. Its `line` is kept for the reader and brought
up to date by each run that updates the ledger.
"""

import dataclasses

STATUSES = ("open", "equivalent", "choice", "killed since")
KEYS = ("file", "line", "text", "edit", "occurrence", "status", "why")
NEEDS_REASON = ("equivalent", "choice")

HEADER = """\
# Survivors of the generated mutants of kez (scripts/mutation_check.py --generated): each one
# edit of kez's sources that the hook-chain suite did not notice, and why.
#
# An entry is a block of lines, blocks apart by a blank line:
#   file:        the source, from the repository's root
#   line:        where the edit stands today (for the reader; the check keeps it current)
#   text:        that line, whitespace normalised
#   edit:        the operator, the text replaced and its replacement
#   occurrence:  which of the file's mutants with this text and edit it is, from 1
#   status:      open          a survivor nobody has explained: a gap of the suite
#                equivalent    nothing a host, a sender or another program on the machine can
#                              observe changes; `why` says why
#                choice        a choice kez/README.md leaves open; `why` names the rule
#                killed since  the suite kills it now; the check fills in `why`: by what, when
# A mutant is named by file, text, edit and occurrence, never by its line number. Lines
# starting with '#' are comments. `scripts/mutation_check.py --generated --update-ledger`
# adds new survivors as open, marks ledgered ones that are now killed, and drops the entries
# of mutants its files no longer have; a person writes every equivalent and choice.
"""


@dataclasses.dataclass
class Entry:
    file: str = ""
    line: int = 0
    text: str = ""
    edit: str = ""
    occurrence: int = 1
    status: str = "open"
    why: str = ""
    at: int = 0  # where its block starts in the ledger

    @property
    def key(self) -> tuple[str, str, str, int]:
        return (self.file, self.text, self.edit, self.occurrence)


def parse(text: str, name: str = "ledger") -> tuple[list[Entry], list[str]]:
    """The entries of a ledger's `text`, and a line for each problem of its form."""
    entries: list[Entry] = []
    problems: list[str] = []
    current: Entry | None = None
    given: set[str] = set()

    def finish() -> None:
        if current is None:
            return
        label = f"{name}:{current.at}"
        missing = [key for key in KEYS if key not in given and key != "why"]
        if missing:
            problems.append(f"{label}: no {', '.join(missing)}")
        if current.status not in STATUSES:
            problems.append(f"{label}: status '{current.status}' is none of: "
                            + ", ".join(STATUSES))
        elif current.status in NEEDS_REASON and not current.why.strip():
            problems.append(f"{label}: an entry marked {current.status} needs its reason "
                            f"in 'why'")

    for number, line in enumerate(text.split("\n"), start=1):
        if line.startswith("#"):
            continue
        if not line.strip():
            finish()
            current, given = None, set()
            continue
        key, colon, value = line.partition(":")
        value = value.strip()
        where = f"{name}:{number}"
        if not colon or key not in KEYS:
            problems.append(f"{where}: expected one of {', '.join(KEYS)} as 'key: value', "
                            f"got {line!r}")
            continue
        if current is None:
            current = Entry(at=number)
            entries.append(current)
        if key in given:
            problems.append(f"{where}: '{key}' given twice in the entry at line {current.at}")
            continue
        given.add(key)
        if key in ("line", "occurrence"):
            if not value.isdigit():
                problems.append(f"{where}: '{key}' is a number, got {value!r}")
                continue
            setattr(current, key, int(value))
        else:
            setattr(current, key, value)
    finish()
    seen: dict[tuple, int] = {}
    for entry in entries:
        if entry.key in seen:
            problems.append(f"{name}:{entry.at}: the same mutant as the entry at line "
                            f"{seen[entry.key]}")
        seen.setdefault(entry.key, entry.at)
    return entries, problems


def render(entries: list[Entry]) -> str:
    blocks = []
    for entry in sorted(entries, key=lambda entry: (entry.file, entry.line, entry.key)):
        lines = [f"file: {entry.file}", f"line: {entry.line}", f"text: {entry.text}",
                 f"edit: {entry.edit}", f"occurrence: {entry.occurrence}",
                 f"status: {entry.status}"]
        if entry.why:
            lines.append(f"why: {entry.why}")
        blocks.append("\n".join(lines))
    return HEADER + "".join("\n" + block + "\n" for block in blocks)


@dataclasses.dataclass
class Outcome:
    """What one run made of one generated mutant."""
    file: str
    line: int
    text: str
    edit: str
    occurrence: int
    verdict: str  # "killed", "survived", "no build", "same binary"
    detail: str = ""  # for a killed one: the cases that failed, or the time limit

    @property
    def key(self) -> tuple[str, str, str, int]:
        return (self.file, self.text, self.edit, self.occurrence)


def update(entries: list[Entry], outcomes: list[Outcome], files: set[str], date: str,
           generated: set[tuple] | None = None) -> tuple[list[Entry], list[str]]:
    """The ledger after a run over `files` with these outcomes, and a line for each change.
    Entries of other files are kept as they are; an entry of those files whose mutant was
    not judged is dropped when its mutant is no longer generated (`generated`: the keys of
    every mutant the run generated, judged or not; by default those judged), kept otherwise."""
    if generated is None:
        generated = {outcome.key for outcome in outcomes}
    by_key = {entry.key: entry for entry in entries}
    ran = {outcome.key: outcome for outcome in outcomes}
    changes: list[str] = []
    result: list[Entry] = []
    for entry in entries:
        if entry.file not in files:
            result.append(entry)
            continue
        outcome = ran.get(entry.key)
        if outcome is None and entry.key in generated:
            result.append(entry)  # not judged by this run (it was interrupted)
            continue
        if outcome is None:
            changes.append(f"dropped ({entry.status}), the mutant is gone: {entry.file}:"
                           f"{entry.line} {entry.edit}")
            continue
        entry.line = outcome.line
        if outcome.verdict == "killed" and entry.status != "killed since":
            changes.append(f"killed since, was {entry.status}: {entry.file}:{entry.line} "
                           f"{entry.edit}")
            entry.status, entry.why = "killed since", f"{date}, by {outcome.detail}"
        elif outcome.verdict == "survived" and entry.status == "killed since":
            changes.append(f"open again, was killed ({entry.why}): {entry.file}:{entry.line} "
                           f"{entry.edit}")
            entry.status, entry.why = "open", ""
        result.append(entry)
    for outcome in outcomes:
        if outcome.verdict == "survived" and outcome.key not in by_key:
            result.append(Entry(outcome.file, outcome.line, outcome.text, outcome.edit,
                                outcome.occurrence, "open"))
            changes.append(f"new open survivor: {outcome.file}:{outcome.line} {outcome.edit}")
    return result, changes
