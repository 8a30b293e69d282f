#!/usr/bin/env python3
"""Checks that every relative link of the repository's Markdown files names a file or folder.

Prints each link that does not, as "FILE:LINE: link 'TARGET' names nothing", and exits 1 if
there is one, 0 otherwise. A link to a web page (a scheme such as https:) and a link within the
same document (#anchor) are not checked.

    scripts/check_doc_links.py [ROOT]      # ROOT: the repository (default: this script's)
"""

import re
import sys
from pathlib import Path

LINK = re.compile(r"\]\(([^)\s]+)\)")
SKIPPED_FOLDERS = {".git", "third_party", "node_modules"}


def markdown_files(root: Path) -> list[Path]:
    return sorted(
        path
        for path in root.rglob("*.md")
        if not any(part in SKIPPED_FOLDERS or part.startswith("build") for part in
                   path.relative_to(root).parts[:-1])
    )


def broken_links(path: Path) -> list[tuple[int, str]]:
    broken = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
                continue
            if not (path.parent / target.split("#", 1)[0]).exists():
                broken.append((number, target))
    return broken


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    problems = 0
    for path in markdown_files(root):
        for number, target in broken_links(path):
            print(f"{path.relative_to(root)}:{number}: link '{target}' names nothing")
            problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
