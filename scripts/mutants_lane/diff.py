"""MUTANTS_DIFF: the lines a change touched, and the mutants on them."""

import re
import subprocess
import sys

HUNK = re.compile(r"^@@ -\d+(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")


def changed_lines(diff):
    """file -> the numbers of the lines (in the new version) that a unified diff without context
    (`git diff -U0`) adds or changes. A deleted file, and a hunk that only deletes, add none; a
    file renamed without a change in it, none either."""
    lines = {}
    current = None
    old_left = new_left = 0
    for line in diff.splitlines():
        if old_left or new_left:
            # inside a hunk: a line of it (whatever it reads, "+++ x" as well)
            if line.startswith("-"):
                old_left -= 1
            elif line.startswith("+"):
                new_left -= 1
            elif line.startswith(" "):
                old_left -= 1
                new_left -= 1
            continue
        if line.startswith("diff "):
            current = None
        elif line.startswith("+++ "):
            target = line[4:].rstrip("\t")
            current = target[2:] if target.startswith("b/") else None  # /dev/null: deleted
        elif (m := HUNK.match(line)):
            old_left = int(m.group(1) or "1")
            start, new_left = int(m.group(2)), int(m.group(3) or "1")
            if current:
                lines.setdefault(current, set()).update(range(start, start + new_left))
    return lines


def git(root, *args):
    return subprocess.run(["git", "-C", str(root), *args], capture_output=True, text=True)


def diff_lines(root, rev):
    """The lines added or changed in the checkout (committed or not) since `rev`: those of `git
    diff rev`, renames followed, and every line of a file that git does not track yet."""
    known = git(root, "rev-parse", "--verify", "--quiet", rev + "^{commit}")
    if known.returncode != 0:
        sys.exit(f"mutants: MUTANTS_DIFF={rev}: not a commit of this checkout")
    diff = git(root, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff",
               "--no-textconv", "--no-relative", "-U0", "-M", "--src-prefix=a/", "--dst-prefix=b/",
               known.stdout.strip(), "--")
    if diff.returncode != 0:
        sys.exit(f"mutants: git diff {rev} failed: {diff.stderr.strip()}")
    lines = changed_lines(diff.stdout)
    untracked = git(root, "ls-files", "--others", "--exclude-standard", "-z").stdout
    for rel in filter(None, untracked.split("\0")):
        if (root / rel).is_file():
            count = len((root / rel).read_bytes().splitlines())
            lines[rel] = set(range(1, count + 1))
    return known.stdout.strip(), lines


def in_diff(mutant, lines):
    """Whether a mutant changes a line of `lines` (a swap of two statements changes two)."""
    touched = lines.get(mutant["file"], ())
    first = mutant["line"]
    return any(n in touched for n in range(first, first + mutant["old"].count("\n") + 1))
