#!/usr/bin/env python3
"""Mutation check of kez: does the hook-chain suite notice when kez goes wrong?

Two sets of mutants, each one edit of one source of kez:
  - the faults of scripts/kez_mutations.txt, written by hand (a text that occurs exactly once
    in its file, and its replacement): the default;
  - with --generated, every mutant that scripts/mutation_generator.py makes mechanically of
    each source of kez the build compiles on this system (not the tests): comparisons, `&&`
    and `||`, conditions, calls whose result is unused, flags, integer constants, adjacent
    statements, early returns. Their survivors are kept in scripts/mutation_ledger.txt.

Mutants are applied to copies of the source tree, in a temporary directory that is removed
at the end (on Ctrl-C too); the working tree is never edited. Each worker (-j) has its own
copy, configured once (Release, file by file, through the compiler cache); for each mutant it
undoes the one before, applies the edit, rebuilds the copy's kez alone and runs the suite
against it with SUITE_ARGUMENTS, which fix what the suite draws, so that a verdict is the
same on every run. A mutant is killed when a case fails or the suite runs past the time limit;
one that does not compile is "no build"; one that leaves kez's executable byte for byte as it
was is "same binary" (equivalent).

Exit status: 0 when every listed fault was killed (with --generated: when no survivor is left
open in the ledger), 1 otherwise, 2 for a list or ledger that does not apply to the sources, a
bad command line, or a suite that fails the unchanged kez; 130 when interrupted.

    scripts/mutation_check.py                        # every listed fault
    scripts/mutation_check.py --mutant NAME --keep   # one fault; keep the copy to inspect
    scripts/mutation_check.py --validate             # only check the list and the ledger
    scripts/mutation_check.py --generated --update-ledger            # the full run
    scripts/mutation_check.py --generated --files kez/spool.cpp      # one file's mutants
    scripts/mutation_check.py --generated --changed                  # files changed since HEAD
    scripts/mutation_check.py --list-generated --files kez/ids.cpp   # print, build nothing

Needs Python 3 alone (no packages), CMake, Ninja and the packages of scripts/setup.sh.
"""

import argparse
import dataclasses
import datetime
import hashlib
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import mutation_generator
import mutation_ledger

REPOSITORY = Path(__file__).resolve().parent.parent
DEFAULT_LIST = REPOSITORY / "scripts" / "kez_mutations.txt"
DEFAULT_LEDGER = REPOSITORY / "scripts" / "mutation_ledger.txt"
DEFAULT_SUITE = REPOSITORY / "build" / "tests" / "hook_chain"
KEYS = ("name", "file", "why", "find", "replace")
# What the suite is run with, besides the tool and its report: a fixed seed, so that the
# scenario case plays the same story (and the shuffled order is the same) on every run.
SUITE_ARGUMENTS = ("--seed", "1")
# A tool run that hangs fails its case after this many seconds, rather than the whole check.
TOOL_TIMEOUT_SECONDS = 20


class Interrupted(Exception):
    """Ctrl-C, SIGTERM or SIGHUP: whatever runs is ended and the copy removed."""


@dataclasses.dataclass
class Mutant:
    name: str = ""
    file: str = ""
    why: str = ""
    find: str | None = None
    replace: str | None = None
    line: int = 0  # where its block starts in the list

    def apply(self, source: bytes) -> bytes:
        find = self.find.encode("utf-8")
        assert len(occurrences(source, find)) == 1, self.name
        return source.replace(find, self.replace.encode("utf-8"), 1)


# ---------------------------------------------------------------------------
# The list


def parse_list(path: Path) -> tuple[list[Mutant], list[str]]:
    """The faults of the list at `path`, and a line for each problem of its form."""
    mutants: list[Mutant] = []
    problems: list[str] = []
    current: Mutant | None = None
    last_key = ""
    text = path.read_text(encoding="utf-8")
    for number, line in enumerate(text.split("\n"), start=1):
        where = f"{path.name}:{number}"
        if line.startswith("#"):
            continue
        if not line.strip():
            current, last_key = None, ""
            continue
        key, colon, value = line.partition(":")
        if not colon:
            problems.append(f"{where}: expected 'key: value', got {line!r}")
            continue
        # One space separates a key from its value; the rest of the line is the value, as is.
        if value.startswith(" "):
            value = value[1:]
        if key in ("find+", "replace+"):
            base = key[:-1]
            if current is None or last_key != base:
                problems.append(f"{where}: '{key}:' must follow a '{base}:' or '{key}:' line")
                continue
            setattr(current, base, getattr(current, base) + "\n" + value)
            continue
        if key not in KEYS:
            problems.append(
                f"{where}: unknown key '{key}' (keys: {', '.join(KEYS)}, find+, replace+)")
            continue
        if current is None:
            current = Mutant(line=number)
            mutants.append(current)
        if getattr(current, key) not in ("", None):
            problems.append(
                f"{where}: '{key}' given twice in the fault that starts at line {current.line}")
            continue
        setattr(current, key, value)
        last_key = key
    return mutants, problems


def occurrences(text: bytes, pattern: bytes) -> list[int]:
    """Byte offsets of every occurrence of `pattern` in `text`, overlapping ones included."""
    found = []
    at = text.find(pattern)
    while at >= 0:
        found.append(at)
        at = text.find(pattern, at + 1)
    return found


def line_of(text: bytes, offset: int) -> int:
    return text.count(b"\n", 0, offset) + 1


def check_list(mutants: list[Mutant], source: Path, list_name: str) -> list[str]:
    """A line for each fault that is not one clean edit of a source of kez in `source`."""
    problems = []
    seen: dict[str, int] = {}
    for mutant in mutants:
        label = f"{list_name}:{mutant.line}: fault '{mutant.name or '?'}'"
        missing = [key for key in KEYS if getattr(mutant, key) in (None, "") and key != "replace"]
        if mutant.replace is None:
            missing.append("replace")
        if missing:
            problems.append(f"{label}: no {', '.join(missing)}")
            continue
        if not re.fullmatch(r"[a-z0-9_]+", mutant.name):
            problems.append(f"{label}: a name is lower-case letters, digits and '_'")
        if mutant.name in seen:
            problems.append(f"{label}: the name is taken by the fault at line {seen[mutant.name]}")
        seen.setdefault(mutant.name, mutant.line)
        relative = Path(mutant.file)
        base = relative.name
        if relative.is_absolute() or relative.parts[:1] != ("kez",) or ".." in relative.parts:
            problems.append(f"{label}: {mutant.file} is not a source of kez (under kez/)")
            continue
        if base.endswith("_test.cpp") or base.startswith("test_support"):
            problems.append(f"{label}: {mutant.file} is a test, not a source of kez")
            continue
        if base.endswith(("_windows.cpp", "_macos.cpp")):
            problems.append(
                f"{label}: {mutant.file} is not compiled on Linux, where the check runs")
            continue
        if mutant.find == mutant.replace:
            problems.append(f"{label}: the replacement equals the text it replaces")
            continue
        path = source / relative
        if not path.is_file():
            problems.append(f"{label}: no file {mutant.file}")
            continue
        content = path.read_bytes()
        found = occurrences(content, mutant.find.encode("utf-8"))
        if not found:
            problems.append(f"{label}: its text is not in {mutant.file}: {mutant.find!r}")
        elif len(found) > 1:
            lines = ", ".join(str(line_of(content, at)) for at in found)
            problems.append(
                f"{label}: its text occurs {len(found)} times in {mutant.file} (lines {lines}), "
                f"so the edit is ambiguous: {mutant.find!r}")
    return problems


# ---------------------------------------------------------------------------
# Processes

# The process groups that run now, so that an interruption can end them from the main thread.
_running: set[subprocess.Popen] = set()
_running_lock = threading.Lock()
_stopping = threading.Event()


def run(command: list[str], timeout: float | None = None, **options) -> tuple[int | None, str]:
    """Runs `command` in a process group of its own, with stdout and stderr together; returns
    its exit status (None when it ran past `timeout` seconds and was ended) and output."""
    with _running_lock:
        if _stopping.is_set():
            raise Interrupted("stopping")
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True, **options)
        _running.add(process)
    try:
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output.decode("utf-8", errors="replace")
    except subprocess.TimeoutExpired:
        end_group(process)
        output, _ = process.communicate()
        return None, output.decode("utf-8", errors="replace")
    except BaseException:
        end_group(process)
        raise
    finally:
        with _running_lock:
            _running.discard(process)


def end_group(process: subprocess.Popen) -> None:
    """SIGTERM to the process's group (the suite then ends its own tool runs), SIGKILL after
    five seconds, then reaps the process."""
    for sig, grace in ((signal.SIGTERM, 5.0), (signal.SIGKILL, None)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=grace)
            break
        except subprocess.TimeoutExpired:
            continue
    process.wait()


def end_all() -> None:
    """Ends every process group that runs, and keeps new ones from starting."""
    with _running_lock:
        _stopping.set()
        running = list(_running)
    for process in running:
        end_group(process)


def on_signal(number, _frame):
    raise Interrupted(signal.Signals(number).name)


# ---------------------------------------------------------------------------
# The copies


def copy_sources(source: Path, target: Path) -> None:
    """Copies the files of `source` that git tracks or would track (nothing it ignores, such as
    build directories), or, outside a git work tree, everything but build directories."""
    listed = subprocess.run(
        ["git", "-C", str(source), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if listed.returncode != 0:
        ignore = shutil.ignore_patterns(".git", "build", "build-*", ".cache")
        shutil.copytree(source, target, symlinks=True, ignore=ignore)
        return
    for name in sorted(set(listed.stdout.decode("utf-8").split("\0")) - {""}):
        origin = source / name
        if not os.path.lexists(origin):
            continue  # tracked, but deleted in the work tree
        destination = target / name
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(origin, destination, follow_symlinks=False)


def tail(text: str, lines: int = 15) -> str:
    return "\n".join("    " + line for line in text.rstrip().split("\n")[-lines:])


class Copy:
    """A copy of the source tree with its own build of kez; one mutant applied at a time."""

    def __init__(self, source: Path, directory: Path):
        self.directory = directory
        self.root = directory / "src"
        self.build = directory / "build"
        self.kez = self.build / "kez" / "kez"
        self.junit = directory / "suite.xml"
        self.applied = None
        self.originals: dict[str, bytes] = {}
        self.baseline_digest = ""
        copy_sources(source, self.root)

    def configure(self) -> None:
        # File by file, so that a mutant recompiles one source, not a unity batch of them.
        status, output = run(["cmake", "-S", str(self.root), "-B", str(self.build), "-G", "Ninja",
                              "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_UNITY_BUILD=OFF",
                              "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
        if status != 0:
            raise SystemExit(f"mutation check: configuring the copy failed:\n{tail(output)}")

    def build_kez(self, jobs: int) -> tuple[bool, str]:
        status, output = run(["cmake", "--build", str(self.build), "--target", "kez",
                              "-j", str(jobs)])
        return status == 0, output

    def digest(self) -> str:
        return hashlib.sha256(self.kez.read_bytes()).hexdigest()

    def apply(self, mutant) -> None:
        """Undoes the mutant applied before, then applies `mutant`'s edit."""
        self.restore()
        path = self.root / mutant.file
        original = self.originals.setdefault(mutant.file, path.read_bytes())
        path.write_bytes(mutant.apply(original))
        self.applied = mutant

    def restore(self) -> None:
        if self.applied is not None:
            (self.root / self.applied.file).write_bytes(self.originals[self.applied.file])
            self.applied = None


def compiled_sources(build: Path, root: Path) -> list[str]:
    """The sources of kez (under kez/, not its tests) that the build in `build` compiles,
    from the repository's root, as compile_commands.json lists them."""
    commands = json.loads((build / "compile_commands.json").read_text(encoding="utf-8"))
    files = set()
    for command in commands:
        path = Path(command["file"])
        if not path.is_absolute():
            path = Path(command["directory"]) / path
        try:
            relative = path.resolve().relative_to(root.resolve())
        except ValueError:
            continue
        name = relative.name
        if (relative.parts[:1] == ("kez",) and not name.endswith("_test.cpp")
                and not name.startswith("test_support")):
            files.add(relative.as_posix())
    return sorted(files)


def configure_scratch(source: Path) -> list[str]:
    """The compiled sources of kez, from a configure of `source` in a scratch directory."""
    with tempfile.TemporaryDirectory(prefix="kez-mutation-list-") as scratch:
        status, output = run(["cmake", "-S", str(source), "-B", scratch, "-G", "Ninja",
                              "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_UNITY_BUILD=OFF",
                              "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
        if status != 0:
            raise SystemExit(f"mutation check: configuring {source} failed:\n{tail(output)}")
        return compiled_sources(Path(scratch), source)


# ---------------------------------------------------------------------------
# The suite


# The stories the scenario case plays in each run of the suite: a fixed count, so that a
# mutant's verdict does not hang on how many stories the machine's speed allows. 64, about
# what a run of the suite plays on its own, and the cycle of the stories' leads: any 64
# stories in a row lead with every rare state the stories of surprises lay (each plant at
# each site, each kind of their table; scenario/generator.cpp), so that no such state is
# reached in some runs and missed in others as the draws fall.
SCENARIO_STORIES = "64"


@dataclasses.dataclass
class Verdict:
    outcome: str  # "killed", "survived", "no build", "same binary"
    detail: str = ""
    seconds: float = 0.0


def run_suite(suite: Path, tool: Path, junit: Path,
              timeout: float) -> tuple[int | None, list[str], str]:
    """The suite's exit status (None past `timeout`), the cases that failed, and its output."""
    if junit.exists():
        junit.unlink()
    environment = dict(os.environ, KEZ_SCENARIO_STORIES=SCENARIO_STORIES)
    status, output = run([str(suite), "--tool", str(tool), "-q", "--color", "never",
                          "--timeout", str(TOOL_TIMEOUT_SECONDS), "--junit", str(junit),
                          *SUITE_ARGUMENTS], timeout=timeout, env=environment)
    failed = []
    if junit.exists():
        try:
            for case in ElementTree.parse(junit).getroot().iter("testcase"):
                if case.find("failure") is not None or case.find("error") is not None:
                    failed.append(case.get("name", "?"))
        except ElementTree.ParseError:
            pass
    return status, failed, output


def judge(suite: Path, copy: Copy, timeout: float) -> Verdict:
    built, output = copy.build_kez(jobs=1)
    if not built:
        errors = [line for line in output.split("\n") if "error:" in line]
        return Verdict("no build", (errors or output.strip().split("\n"))[0].strip())
    if copy.digest() == copy.baseline_digest:
        return Verdict("same binary", "the edit left kez's executable as it was")
    status, failed, output = run_suite(suite, copy.kez, copy.junit, timeout)
    if status is None:
        return Verdict("killed", f"timeout: the suite ran past {timeout:.0f} s")
    if failed:
        return Verdict("killed", ", ".join(failed))
    if status != 0:
        last_line = (output.strip().splitlines() or [""])[-1]
        return Verdict("killed", f"the suite exited {status}: {last_line}")
    return Verdict("survived")


def prepare(first: Copy, source: Path, directory: Path, suite: Path, timeout: float,
            workers: int) -> list[Copy]:
    """The workers' copies, `first` (already configured) among them, each built unchanged;
    the suite must pass the first. Raises SystemExit with the reason when a copy does not
    build or the suite fails it."""
    copies = [first]
    for number in range(1, workers):
        copies.append(Copy(source, directory / f"worker-{number}"))
    for copy in copies:
        if copy is not first:
            copy.configure()
        # The first build fills the compiler cache that the other copies then read.
        built, output = copy.build_kez(jobs=os.cpu_count() or 1)
        if not built:
            raise SystemExit(f"mutation check: the unchanged copy did not build:\n{tail(output)}")
        copy.baseline_digest = copy.digest()
    status, failed, output = run_suite(suite, first.kez, first.junit, timeout)
    if status != 0:
        raise SystemExit(f"mutation check: the suite fails the unchanged kez "
                         f"({', '.join(failed) or status}), so it cannot judge mutants:\n"
                         f"{tail(output)}")
    return copies


def judge_all(mutants: list, copies: list[Copy], suite: Path, timeout: float,
              verdicts: dict[int, Verdict], report) -> None:
    """Puts each mutant's verdict in `verdicts`, by its index in `mutants`, as it is given
    (so that an interrupted run keeps those given); the copies work in parallel, and
    `report(index, mutant, verdict)` is called (under a lock) with each verdict."""
    work: queue.Queue = queue.Queue()
    for index, mutant in enumerate(mutants):
        work.put((index, mutant))
    lock = threading.Lock()
    failures: list[BaseException] = []

    def worker(copy: Copy) -> None:
        try:
            while not _stopping.is_set():
                try:
                    index, mutant = work.get_nowait()
                except queue.Empty:
                    return
                began = time.monotonic()
                copy.apply(mutant)
                verdict = judge(suite, copy, timeout)
                if _stopping.is_set():
                    return  # its build or suite was ended: no verdict
                verdict.seconds = time.monotonic() - began
                with lock:
                    verdicts[index] = verdict
                    report(index, mutant, verdict)
        except Interrupted:
            return
        except BaseException as failure:  # reported by the main thread
            failures.append(failure)
            _stopping.set()

    threads = [threading.Thread(target=worker, args=(copy,), daemon=True) for copy in copies]
    for thread in threads:
        thread.start()
    # Joined with a timeout, so that a signal reaches the main thread while the workers run.
    for thread in threads:
        while thread.is_alive():
            thread.join(0.2)
    if failures:
        raise failures[0]


def plural(count: int, noun: str) -> str:
    return f"{count} {noun}" + ("" if count == 1 else "s")


def minutes(seconds: float) -> str:
    return f"{int(seconds) // 60}m{int(seconds) % 60:02d}s"


# ---------------------------------------------------------------------------
# Generated mutants


def select_files(compiled: list[str], wanted: list[str], changed: str | None,
                 source: Path) -> tuple[list[str], list[str]]:
    """The files whose mutants run (every compiled one, unless --files or --changed narrow
    them), and a line for each file asked for that is no compiled source of kez."""
    problems = []
    selected = compiled
    if wanted:
        names = [Path(os.path.normpath(name)).as_posix() for name in wanted]
        problems += [f"{name} is no source of kez that this system's build compiles "
                     f"(those are: {' '.join(compiled)})" for name in names
                     if name not in compiled]
        selected = [name for name in compiled if name in names]
    if changed is not None:
        listed = subprocess.run(["git", "-C", str(source), "diff", "--name-only", changed, "--"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if listed.returncode != 0:
            problems.append(f"git diff --name-only {changed}: {listed.stderr.strip()}")
        touched = set(listed.stdout.split())
        selected = [name for name in selected if name in touched]
    return selected, problems


def generate_all(root: Path, files: list[str]) -> list[mutation_generator.Mutant]:
    mutants = []
    for name in files:
        text = (root / name).read_bytes().decode("utf-8")
        mutants += mutation_generator.generate(name, text)
    return mutants


def generated_label(mutant: mutation_generator.Mutant) -> str:
    occurrence = f" #{mutant.occurrence}" if mutant.occurrence > 1 else ""
    return f"{mutant.file}:{mutant.line} {mutant.edit}{occurrence}"


def summarise_generated(mutants, verdicts: dict[int, Verdict], entries, elapsed: str,
                        files: list[str]) -> tuple[int, list[mutation_ledger.Outcome]]:
    """Prints the counts, the score and the open survivors; returns how many survivors are
    open, and each mutant's outcome for the ledger."""
    by_key = {entry.key: entry for entry in entries}
    outcomes = []
    counts = {"no build": 0, "same binary": 0, "killed": 0, "timeout": 0, "equivalent": 0,
              "choice": 0, "open": 0, "new": 0}
    open_survivors: list[str] = []
    for index, mutant in enumerate(mutants):
        verdict = verdicts.get(index)
        if verdict is None:
            continue
        outcomes.append(mutation_ledger.Outcome(mutant.file, mutant.line, mutant.line_text,
                                                mutant.edit, mutant.occurrence,
                                                verdict.outcome, verdict.detail))
        if verdict.outcome != "survived":
            counts[verdict.outcome] += 1
            if verdict.detail.startswith("timeout"):
                counts["timeout"] += 1
            continue
        entry = by_key.get(mutant.key)
        status = entry.status if entry is not None else "open"
        if status in ("equivalent", "choice"):
            counts[status] += 1
            continue
        counts["open"] += 1
        if entry is None:
            counts["new"] += 1
        open_survivors.append(generated_label(mutant) + ("" if entry else "  (new)"))
    judged = sum(1 for index in range(len(mutants)) if index in verdicts)
    scored = judged - counts["no build"] - counts["same binary"] - counts["equivalent"] \
        - counts["choice"]
    score = f"{100.0 * counts['killed'] / scored:.1f}%" if scored else "-"
    whole = "" if judged == len(mutants) else f" (of {len(mutants)}: the run was interrupted)"
    print(f"\n{plural(judged, 'generated mutant')}{whole} of {plural(len(files), 'file')} in "
          f"{elapsed}:")
    print(f"  killed       {counts['killed']} ({counts['timeout']} by timeout)")
    print(f"  survived     {counts['equivalent'] + counts['choice'] + counts['open']}: "
          f"{counts['equivalent']} equivalent, {counts['choice']} choice, "
          f"{counts['open']} open ({counts['new']} not in the ledger)")
    print(f"  no build     {counts['no build']}")
    print(f"  equivalent (same binary) {counts['same binary']}")
    print(f"score: killed / (generated - no build - equivalent - choices) = "
          f"{counts['killed']} / {scored} = {score}")
    if open_survivors:
        print(f"open survivors ({len(open_survivors)}):")
        for line in open_survivors:
            print("  " + line)
    return counts["open"], outcomes


def write_ledger(path: Path, entries) -> None:
    temporary = path.with_name(path.name + f".tmp.{os.getpid()}")
    temporary.write_text(mutation_ledger.render(entries), encoding="utf-8")
    os.replace(temporary, path)


# ---------------------------------------------------------------------------


def ledger_open(mutants: list, entries: list) -> list:
    """The mutants of `mutants` that the ledger `entries` holds open: the survivors nobody has
    explained, to judge again once the suite has learned."""
    open_keys = {entry.key for entry in entries if entry.status == "open"}
    return [mutant for mutant in mutants if mutant.key in open_keys]


def main() -> int:
    parser = argparse.ArgumentParser(
        description="Applies each mutant (the list's faults, or with --generated the mutants "
                    "made mechanically of kez's sources) to a copy of the sources, one at a "
                    "time, and runs the hook-chain suite against that kez.")
    parser.add_argument("--suite", type=Path, default=DEFAULT_SUITE,
                        help="the hook_chain executable to run (default: build/tests/hook_chain)")
    parser.add_argument("--list", dest="list_path", type=Path, default=DEFAULT_LIST,
                        help="the list of faults (default: scripts/kez_mutations.txt)")
    parser.add_argument("--source", type=Path, default=REPOSITORY,
                        help="the source tree to copy (default: this repository)")
    parser.add_argument("--mutant", action="append", default=[], metavar="NAME",
                        help="run only this fault of the list (repeatable)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the copies, with the last mutant applied, and print the path")
    parser.add_argument("--validate", action="store_true",
                        help="only check that every fault's edit applies exactly once, and "
                             "that the ledger is well formed")
    parser.add_argument("--names", action="store_true", help="print each fault's name and why")
    parser.add_argument("--generated", action="store_true",
                        help="run the generated mutants instead of the list's faults")
    parser.add_argument("--files", action="append", default=[], metavar="FILE",
                        help="only the generated mutants of FILE, e.g. kez/spool.cpp "
                             "(repeatable; implies --generated)")
    parser.add_argument("--changed", nargs="?", const="HEAD", metavar="REV",
                        help="only the generated mutants of the files that `git diff "
                             "--name-only REV` names (default REV: HEAD; implies --generated)")
    parser.add_argument("--open", action="store_true",
                        help="only the generated mutants that the ledger holds open (implies "
                             "--generated)")
    parser.add_argument("--list-generated", action="store_true",
                        help="print the generated mutants and build nothing")
    parser.add_argument("--ledger", type=Path, default=DEFAULT_LEDGER,
                        help="the ledger of survivors (default: scripts/mutation_ledger.txt)")
    parser.add_argument("--update-ledger", action="store_true",
                        help="write the run's survivors and kills into the ledger (implies "
                             "--generated)")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1,
                        help="mutants judged at once, each in its own copy (default: the "
                             "number of cores)")
    parser.add_argument("--timeout", type=float, default=120,
                        help="seconds one run of the suite may take before the mutant counts as "
                             "killed by timeout (default: 120)")
    options = parser.parse_args()
    generated = (options.generated or bool(options.files) or options.changed is not None
                 or options.list_generated or options.update_ledger or options.open)
    if options.jobs < 1:
        parser.error("--jobs must be at least 1")

    source = options.source.resolve()
    mutants, problems = parse_list(options.list_path)
    problems += check_list(mutants, source, options.list_path.name)
    if problems and not generated:
        print(f"mutation check: the list {options.list_path} does not apply to {source}:",
              file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 2
    ledger_text = options.ledger.read_text(encoding="utf-8") if options.ledger.exists() else ""
    entries, ledger_problems = mutation_ledger.parse(ledger_text, options.ledger.name)
    if ledger_problems and (generated or options.validate):
        print(f"mutation check: the ledger {options.ledger} is not well formed:",
              file=sys.stderr)
        for problem in ledger_problems:
            print("  " + problem, file=sys.stderr)
        return 2
    if options.names:
        width = max(len(mutant.name) for mutant in mutants)
        for mutant in mutants:
            print(f"{mutant.name:<{width}}  {mutant.file}: {mutant.why}")
        return 0
    if options.validate:
        print(f"mutation list: each of its {len(mutants)} faults applies once to {source}; "
              f"the ledger (entries: {len(entries)}) is well formed")
        return 0

    if options.list_generated:
        compiled = configure_scratch(source)
        files, problems = select_files(compiled, options.files, options.changed, source)
        if problems:
            for problem in problems:
                print("mutation check: " + problem, file=sys.stderr)
            return 2
        listed = generate_all(source, files)
        if options.open:
            listed = ledger_open(listed, entries)
        for mutant in listed:
            print(generated_label(mutant))
        print(f"{plural(len(listed), 'generated mutant')} of {plural(len(files), 'file')}",
              file=sys.stderr)
        return 0

    if not generated:
        by_name = {mutant.name: mutant for mutant in mutants}
        unknown = [name for name in options.mutant if name not in by_name]
        if unknown:
            print(f"mutation check: no fault named {', '.join(unknown)}; see --names",
                  file=sys.stderr)
            return 2
        mutants = [by_name[name] for name in options.mutant] if options.mutant else mutants
    suite = options.suite.resolve()
    if not (suite.is_file() and os.access(suite, os.X_OK)):
        print(f"mutation check: no suite at {suite}; build it (cmake --build build --target "
              f"hook_chain) or name one with --suite", file=sys.stderr)
        return 2

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, on_signal)
    started = time.monotonic()
    directory = Path(tempfile.mkdtemp(prefix="kez-mutation-"))
    # Others may enter it (mkdtemp makes it the owner's alone), so that the stories whose runs
    # are an ordinary user's, where the suite runs as root, can run the copies' kez as that user.
    directory.chmod(0o755)
    keep = options.keep
    verdicts: dict[int, Verdict] = {}
    files: list[str] = []
    generated_keys: set[tuple] = set()
    interrupted = False
    try:
        first = Copy(source, directory / "worker-0")
        first.configure()
        if generated:
            compiled = compiled_sources(first.build, first.root)
            files, problems = select_files(compiled, options.files, options.changed, source)
            if problems:
                for problem in problems:
                    print("mutation check: " + problem, file=sys.stderr)
                return 2
            mutants = generate_all(first.root, files)
            # Every mutant the files give, judged or not: an entry whose mutant is no longer
            # among them is dropped; one left out by --open is kept as it stands.
            generated_keys = {mutant.key for mutant in mutants}
            if options.open:
                mutants = ledger_open(mutants, entries)
            if not mutants:
                print("mutation check: no generated mutant in the files asked for")
                return 0
        workers = min(options.jobs, len(mutants))
        what = (f"{plural(len(mutants), 'generated mutant')} of {plural(len(files), 'file')}"
                if generated else f"{plural(len(mutants), 'fault')} of the list")
        print(f"mutation check: {what}, suite {suite} {' '.join(SUITE_ARGUMENTS)}, "
              f"{plural(workers, 'worker')}, copies in {directory}", flush=True)
        copies = prepare(first, source, directory, suite, options.timeout, workers)
        print(f"baseline: the unchanged kez passes the suite; {workers} {'copy' if workers == 1 else 'copies'} built in "
              f"{minutes(time.monotonic() - started)}", flush=True)

        digits = len(str(len(mutants)))
        done = [0]

        def report(index: int, mutant, verdict: Verdict) -> None:
            done[0] += 1
            counter = f"[{done[0]:>{digits}}/{len(mutants)}]"
            if generated:
                label, detail = generated_label(mutant), verdict.detail
            else:
                label = mutant.name
                detail = verdict.detail if verdict.outcome != "survived" else mutant.why
            print(f"{counter} {verdict.outcome:<12}{label}  {detail} ({verdict.seconds:.1f} s)",
                  flush=True)

        judge_all(mutants, copies, suite, options.timeout, verdicts, report)
    except (Interrupted, KeyboardInterrupt) as interruption:
        end_all()
        print(f"\nmutation check: interrupted ({interruption or 'SIGINT'}) with "
              f"{len(verdicts)} of {len(mutants)} judged; removing {directory}", file=sys.stderr)
        keep = False
        interrupted = True
    except SystemExit as failure:
        end_all()
        print(failure, file=sys.stderr)
        return 2
    finally:
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        if keep:
            print(f"kept the copies: {directory} (each worker-N/ with its sources in src/ and "
                  f"kez in build/kez/kez, its last mutant applied)")
        else:
            shutil.rmtree(directory, ignore_errors=True)

    elapsed = minutes(time.monotonic() - started)
    if generated:
        # An interrupted run reports, and records, the verdicts it gave.
        if interrupted and not verdicts:
            return 130
        open_count, outcomes = summarise_generated(mutants, verdicts, entries, elapsed, files)
        if options.update_ledger:
            today = datetime.date.today().isoformat()
            entries, changes = mutation_ledger.update(entries, outcomes, set(files), today,
                                                      generated_keys)
            write_ledger(options.ledger, entries)
            print(f"ledger {options.ledger}: {plural(len(changes), 'change')}")
            for change in changes:
                print("  " + change)
        if interrupted:
            return 130
        return 0 if open_count == 0 else 1
    if interrupted:
        return 130

    def named(outcome: str) -> list[str]:
        return [mutants[index].name for index, verdict in sorted(verdicts.items())
                if verdict.outcome == outcome]

    killed, survived = named("killed"), named("survived")
    broken, unchanged = named("no build"), named("same binary")
    print(f"\nkilled {len(killed)} of {len(verdicts)} faults in {elapsed}")
    if survived:
        print(f"survived ({len(survived)}): {', '.join(survived)}")
    if broken:
        print(f"no build ({len(broken)}), a fault of the list: {', '.join(broken)}")
    if unchanged:
        print(f"same binary ({len(unchanged)}), a fault of the list: {', '.join(unchanged)}")
    return 0 if len(killed) == len(verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
