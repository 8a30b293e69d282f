#!/usr/bin/env python3
"""Mutation check of kez: does the hook-chain suite notice when kez goes wrong?

Each fault of scripts/kez_mutations.txt is one edit of one source of kez (a text that occurs
exactly once in that file, and its replacement). The faults are applied one at a time to a
copy of the source tree, in a temporary directory that is removed at the end (on Ctrl-C too);
the working tree is never edited. The copy is configured once (Release, file by file, through
the compiler cache), then for each fault the previous one is undone, the edit applied, the copy's
kez alone rebuilt, and the suite run against it. A fault is killed when a case fails.

Prints one line per fault (killed, with the cases that failed; survived; did not build), then the
count of killed faults and the survivors. Exit status: 0 when every fault was killed, 1 when one
survived or did not build, 2 for a list that does not apply to the sources, a bad command line,
or a suite that fails the unchanged kez; 130 when interrupted.

    scripts/mutation_check.py                        # every fault, against build/tests/hook_chain
    scripts/mutation_check.py --suite PATH           # another build of the suite
    scripts/mutation_check.py --mutant NAME --keep   # one fault; keep the copy to inspect
    scripts/mutation_check.py --validate             # only check that every edit applies once

Needs Python 3 alone (no packages), CMake, Ninja and the packages of scripts/setup.sh.
"""

import argparse
import dataclasses
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parent.parent
DEFAULT_LIST = REPOSITORY / "scripts" / "kez_mutations.txt"
DEFAULT_SUITE = REPOSITORY / "build" / "tests" / "hook_chain"
KEYS = ("name", "file", "why", "find", "replace")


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


@dataclasses.dataclass
class Verdict:
    outcome: str  # "killed", "survived", "did not build", "unchanged"
    detail: str = ""
    seconds: float = 0.0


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


def run(command: list[str], timeout: float | None = None, **options) -> tuple[int | None, str]:
    """Runs `command` in a process group of its own, with stdout and stderr together; returns
    its exit status (None when it ran past `timeout` seconds and was ended) and output. On
    Interrupted the group is ended before the exception goes on."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, start_new_session=True, **options)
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


def on_signal(number, _frame):
    raise Interrupted(signal.Signals(number).name)


# ---------------------------------------------------------------------------
# The copy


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
    """A copy of the source tree with its own build of kez; one fault applied at a time."""

    def __init__(self, source: Path, directory: Path):
        self.root = directory / "src"
        self.build = directory / "build"
        self.kez = self.build / "kez" / "kez"
        self.applied: Mutant | None = None
        self.originals: dict[str, bytes] = {}
        copy_sources(source, self.root)

    def configure(self) -> None:
        # File by file, so that a fault recompiles one source, not a unity batch of them.
        status, output = run(["cmake", "-S", str(self.root), "-B", str(self.build), "-G", "Ninja",
                              "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_UNITY_BUILD=OFF"])
        if status != 0:
            raise SystemExit(f"mutation check: configuring the copy failed:\n{tail(output)}")

    def build_kez(self, jobs: int) -> tuple[bool, str]:
        status, output = run(["cmake", "--build", str(self.build), "--target", "kez",
                              "-j", str(jobs)])
        return status == 0, output

    def apply(self, mutant: Mutant) -> None:
        """Undoes the fault applied before, then applies `mutant`'s edit."""
        self.restore()
        path = self.root / mutant.file
        original = self.originals.setdefault(mutant.file, path.read_bytes())
        find = mutant.find.encode("utf-8")
        assert len(occurrences(original, find)) == 1, mutant.name
        path.write_bytes(original.replace(find, mutant.replace.encode("utf-8"), 1))
        self.applied = mutant

    def restore(self) -> None:
        if self.applied is not None:
            (self.root / self.applied.file).write_bytes(self.originals[self.applied.file])
            self.applied = None


# ---------------------------------------------------------------------------
# The suite


# The stories the scenario case plays in each run of the suite.
SCENARIO_STORIES = "16"


def run_suite(suite: Path, tool: Path, junit: Path,
              timeout: float) -> tuple[int | None, list[str], str]:
    """The suite's exit status (None past `timeout`), the cases that failed, and its output."""
    if junit.exists():
        junit.unlink()
    # --timeout: a tool run that hangs fails its case rather than the whole check.
    # A fixed count of stories for the scenario case: a fault's verdict does not hang on how
    # many stories the machine's speed allows.
    environment = dict(os.environ, KEZ_SCENARIO_STORIES=SCENARIO_STORIES)
    status, output = run([str(suite), "--tool", str(tool), "-q", "--color", "never",
                          "--timeout", "60", "--junit", str(junit)], timeout=timeout,
                         env=environment)
    failed = []
    if junit.exists():
        try:
            for case in ElementTree.parse(junit).getroot().iter("testcase"):
                if case.find("failure") is not None or case.find("error") is not None:
                    failed.append(case.get("name", "?"))
        except ElementTree.ParseError:
            pass
    return status, failed, output


def judge(suite: Path, copy: Copy, junit: Path, timeout: float, baseline_digest: str) -> Verdict:
    built, output = copy.build_kez(jobs=1)
    if not built:
        errors = [line for line in output.split("\n") if "error" in line]
        return Verdict("did not build", (errors or output.strip().split("\n"))[0].strip())
    if hashlib.sha256(copy.kez.read_bytes()).hexdigest() == baseline_digest:
        return Verdict("unchanged", "the edit left kez's executable as it was")
    status, failed, output = run_suite(suite, copy.kez, junit, timeout)
    if status is None:
        return Verdict("killed", f"the suite ran past {timeout:.0f} s")
    if failed:
        return Verdict("killed", ", ".join(failed))
    if status != 0:
        last_line = (output.strip().splitlines() or [""])[-1]
        return Verdict("killed", f"the suite exited {status}: {last_line}")
    return Verdict("survived")


def plural(count: int, noun: str) -> str:
    return f"{count} {noun}" + ("" if count == 1 else "s")


def minutes(seconds: float) -> str:
    return f"{int(seconds) // 60}m{int(seconds) % 60:02d}s"


def main() -> int:
    parser = argparse.ArgumentParser(
        description="Applies each fault of the list to a copy of kez's sources, one at a time, "
                    "and runs the hook-chain suite against that kez.")
    parser.add_argument("--suite", type=Path, default=DEFAULT_SUITE,
                        help="the hook_chain executable to run (default: build/tests/hook_chain)")
    parser.add_argument("--list", dest="list_path", type=Path, default=DEFAULT_LIST,
                        help="the list of faults (default: scripts/kez_mutations.txt)")
    parser.add_argument("--source", type=Path, default=REPOSITORY,
                        help="the source tree to copy (default: this repository)")
    parser.add_argument("--mutant", action="append", default=[], metavar="NAME",
                        help="run only this fault (repeatable)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the copy, with the last fault applied, and print its path")
    parser.add_argument("--validate", action="store_true",
                        help="only check that every fault's edit applies exactly once")
    parser.add_argument("--names", action="store_true", help="print each fault's name and why")
    parser.add_argument("--jobs", type=int, default=2,
                        help="parallel jobs of the copy's first build (default: 2); each fault "
                             "rebuilds one source with one job")
    parser.add_argument("--timeout", type=float, default=600,
                        help="seconds one run of the suite may take (default: 600)")
    options = parser.parse_args()

    source = options.source.resolve()
    mutants, problems = parse_list(options.list_path)
    problems += check_list(mutants, source, options.list_path.name)
    if problems:
        print(f"mutation check: the list {options.list_path} does not apply to {source}:",
              file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 2
    if options.names:
        width = max(len(mutant.name) for mutant in mutants)
        for mutant in mutants:
            print(f"{mutant.name:<{width}}  {mutant.file}: {mutant.why}")
        return 0
    if options.validate:
        print(f"mutation list: each of its {len(mutants)} faults applies once to {source}")
        return 0

    by_name = {mutant.name: mutant for mutant in mutants}
    unknown = [name for name in options.mutant if name not in by_name]
    if unknown:
        print(f"mutation check: no fault named {', '.join(unknown)}; see --names", file=sys.stderr)
        return 2
    selected = [by_name[name] for name in options.mutant] if options.mutant else mutants
    suite = options.suite.resolve()
    if not (suite.is_file() and os.access(suite, os.X_OK)):
        print(f"mutation check: no suite at {suite}; build it (cmake --build build --target "
              f"hook_chain) or name one with --suite", file=sys.stderr)
        return 2

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, on_signal)
    started = time.monotonic()
    directory = Path(tempfile.mkdtemp(prefix="kez-mutation-"))
    keep = options.keep
    verdicts: dict[str, Verdict] = {}
    copy: Copy | None = None
    try:
        print(f"mutation check: {plural(len(selected), 'fault')} of kez, suite {suite}, "
              f"copy in {directory}",
              flush=True)
        copy = Copy(source, directory)
        copy.configure()
        built, output = copy.build_kez(jobs=options.jobs)
        if not built:
            print(f"mutation check: the unchanged copy did not build:\n{tail(output)}",
                  file=sys.stderr)
            return 2
        baseline_digest = hashlib.sha256(copy.kez.read_bytes()).hexdigest()
        junit = directory / "suite.xml"
        status, failed, output = run_suite(suite, copy.kez, junit, options.timeout)
        if status != 0:
            print(f"mutation check: the suite fails the unchanged kez "
                  f"({', '.join(failed) or status}), so it cannot judge faults:\n{tail(output)}",
                  file=sys.stderr)
            return 2
        print(f"baseline: the unchanged kez passes the suite; built and checked in "
              f"{minutes(time.monotonic() - started)}", flush=True)

        width = max(len(mutant.name) for mutant in selected)
        for index, mutant in enumerate(selected, start=1):
            began = time.monotonic()
            copy.apply(mutant)
            verdict = judge(suite, copy, junit, options.timeout, baseline_digest)
            verdict.seconds = time.monotonic() - began
            verdicts[mutant.name] = verdict
            counter = f"[{index:>{len(str(len(selected)))}}/{len(selected)}]"
            detail = verdict.detail if verdict.outcome != "survived" else mutant.why
            print(f"{counter} {verdict.outcome:<14}{mutant.name:<{width}}  {detail} "
                  f"({verdict.seconds:.1f} s)", flush=True)
    except Interrupted as interruption:
        print(f"\nmutation check: interrupted ({interruption}); removing {directory}",
              file=sys.stderr)
        keep = False
        return 130
    except KeyboardInterrupt:
        print(f"\nmutation check: interrupted; removing {directory}", file=sys.stderr)
        keep = False
        return 130
    finally:
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        if keep:
            applied = copy.applied if copy is not None else None
            print(f"kept the copy: {directory} (sources in src/, kez in build/kez/kez"
                  + (f", with '{applied.name}' applied)" if applied else ")"))
        else:
            shutil.rmtree(directory, ignore_errors=True)

    def named(outcome: str) -> list[str]:
        return [name for name, verdict in verdicts.items() if verdict.outcome == outcome]

    killed, survived = named("killed"), named("survived")
    broken, unchanged = named("did not build"), named("unchanged")
    elapsed = minutes(time.monotonic() - started)
    print(f"\nkilled {len(killed)} of {len(verdicts)} faults in {elapsed}")
    if survived:
        print(f"survived ({len(survived)}): {', '.join(survived)}")
    if broken:
        print(f"did not build ({len(broken)}), a fault of the list: {', '.join(broken)}")
    if unchanged:
        print(f"left kez unchanged ({len(unchanged)}), a fault of the list: {', '.join(unchanged)}")
    return 0 if len(killed) == len(verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
