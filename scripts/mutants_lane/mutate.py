"""Planting a mutant: the lane's copy of the tree, brought in step with the checkout, and a
mutant written into one of its files and taken out again."""

import contextlib
import shutil
import subprocess

from .settings import ROOT, TREE


def apply(mutant, original):
    lines = original.splitlines(keepends=True)
    at = sum(len(line) for line in lines[:mutant["line"] - 1]) + mutant["column"]
    if original[at:at + len(mutant["old"])] != mutant["old"]:
        raise RuntimeError(f"{mutant['id']}: the line no longer reads as catalogued")
    return original[:at] + mutant["new"] + original[at + len(mutant["old"]):]


@contextlib.contextmanager
def planted(mutant):
    """The mutant written into the lane's copy for as long as the block runs; the copy's file is
    restored whatever happens (also on SIGTERM and Ctrl-C, which then go on up)."""
    path = TREE / mutant["file"]
    original = path.read_text(encoding="utf-8")
    try:
        path.write_text(apply(mutant, original), encoding="utf-8")
        yield
    finally:
        path.write_text(original, encoding="utf-8")


def tracked_files():
    out = subprocess.run(["git", "-C", str(ROOT), "ls-files", "--cached", "--others",
                          "--exclude-standard", "-z"], check=True, capture_output=True).stdout
    return [f for f in out.decode().split("\0") if f and (ROOT / f).is_file()]


def sync_tree(files):
    """Brings the copy in step with the checkout: every file whose bytes differ is copied (which
    also undoes a mutant that a killed run left in the copy)."""
    changed = 0
    for rel in files:
        source = ROOT / rel
        target = TREE / rel
        data = source.read_bytes()
        if not target.exists() or target.read_bytes() != data:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            shutil.copymode(source, target)
            changed += 1
    return changed
