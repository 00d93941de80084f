"""MUTANTS_RERUN: the mutants of a results table's survivors (or those caught by time-out) run
again, each found where its line is now, and the rows whose mutation is gone marked dropped."""

import sys

from .catalogue import catalogue
from .results import mutation_cell
from .settings import env, log

OUTCOMES = {"survived": "survived", "time-out": "caught by time-out"}


def rerun_targets(rows, again, found):
    """The mutants of the catalogue `found` that the rows `again` name, and the ids of the rows
    whose mutant is gone. A row is its mutation, not its line: where lines above it changed, its
    id names another mutation now (or none), and the same mutation is taken where it moved to
    when the file holds it once; a row whose mutation is nowhere in the file, or in several
    places (a short one, as `<` → `<=`), is gone."""
    by_id = {m["id"]: m for m in found}
    targets, gone, taken = [], [], set(rows) - set(again)
    for i in sorted(again):
        wanted = rows[i][2]
        m = by_id.get(i)
        if m is None or mutation_cell(m) != wanted or m["id"] in taken:
            file = i.split(":")[0]
            moved = [c for c in found if c["file"] == file and mutation_cell(c) == wanted]
            m = moved[0] if len(moved) == 1 and moved[0]["id"] not in taken else None
        if m is None:
            gone.append(i)
        else:
            taken.add(m["id"])
            targets.append((i, m))
    return targets, gone



def rerun_outcome():
    """The outcome whose rows MUTANTS_RERUN runs again, or None without it."""
    rerun = OUTCOMES.get(env("MUTANTS_RERUN", ""))
    if env("MUTANTS_RERUN") and not rerun:
        sys.exit("mutants: MUTANTS_RERUN is survived or time-out")
    return rerun


def rerun_plan(rows, rerun, folder):
    """The mutants to run again; their rows leave `rows`, and the rows of those gone are marked
    dropped there."""
    # MUTANTS_DIR narrows the re-run as it narrows a sample: e.g. the scenarios' survivors
    # again, with MUTANTS_PROOF=1.
    again = {i for i, c in rows.items() if c[3] == rerun
             and (not folder or i.startswith(folder.rstrip("/") + "/"))}
    targets, gone = rerun_targets(rows, again, catalogue(sorted({i.split(":")[0] for i in again})))
    mutants = [m for _, m in targets]
    for i, _ in targets:
        rows.pop(i)
    for i in gone:
        rows[i][3] = "dropped"
        rows[i][4] = "no longer in the catalogue (the line changed, or it is not built here)"
    log(f"running the {len(mutants)} mutants that were {rerun} again")
    return mutants
