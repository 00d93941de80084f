"""The results table: a row a mutant (its outcome and what caught it), read back to resume a run,
written whole after each result, and its summary by module."""

import os
import re
import statistics

from .catalogue import MODULES, module_of

HEADER = ("| mutant | file:line | mutation | outcome | caught by | seconds |\n"
          "|---|---|---|---|---|---|\n")


def parse_row(line):
    cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
    return cells if len(cells) == 6 and cells[0] not in ("mutant", "---") else None


def read_results(path):
    """The rows of a results table by mutant id, in their order in the file."""
    rows = {}
    if path.exists():
        for line in path.read_text().splitlines():
            cells = parse_row(line)
            if cells:
                rows[cells[0].strip("`")] = cells
    return rows


def shown(text):
    """A mutation's text on one line: a swap of two statements runs over two."""
    return re.sub(r"\s*\n\s*", " ⏎ ", text.strip())


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def mutation_cell(mutant):
    return f"{mutant['op']}: `{cell(shown(mutant['old']))}` → `{cell(shown(mutant['new']))}`"


def row_of(mutant, outcome, caught_by, seconds):
    return (f"| `{mutant['id']}` | {mutant['file']}:{mutant['line']} | {mutation_cell(mutant)} | "
            f"{outcome} | {', '.join(caught_by)} | {seconds:.0f} |\n")



def done(mutant, rows):
    """Whether the table holds this mutant's result: a row of its id that names its mutation (a
    row whose id names another mutation now, after lines above it changed, is not its result)."""
    cells = rows.get(mutant["id"])
    return cells is not None and cells[2] == mutation_cell(mutant)


class Table:
    """The results table, written whole after each result (to a file beside it, then renamed in
    its place, so that a lane stopped at any moment leaves a whole table). Its order depends on
    what it holds, never on the order the lanes finish in: first the rows of earlier runs that
    this run does not plan, in their order in the file, then the planned ones in the order of
    the plan (for a sample, the sample's order; for a folder or a diff, the catalogue's)."""

    def __init__(self, path, rows, plan):
        self.path = path
        self.rows = dict(rows)
        self.plan = list(plan)

    def record(self, mutant, outcome, caught_by, seconds):
        self.rows[mutant["id"]] = parse_row(row_of(mutant, outcome, caught_by, seconds))
        self.write()

    def text(self):
        planned = set(self.plan)
        order = ([i for i in self.rows if i not in planned]
                 + [i for i in self.plan if i in self.rows])
        return HEADER + "".join("| " + " | ".join(self.rows[i]) + " |\n" for i in order)

    def write(self):
        self.path.parent.mkdir(parents=True, exist_ok=True)
        fresh = self.path.with_name(self.path.name + ".new")
        fresh.write_text(self.text())
        os.replace(fresh, self.path)


def summary(rows):
    per_module = {}
    seconds = []
    for mutant_id, cells in rows.items():
        module = module_of(mutant_id.split(":")[0]) or "?"
        counts = per_module.setdefault(module, {})
        counts[cells[3]] = counts.get(cells[3], 0) + 1
        if cells[3] != "not built":
            seconds.append(float(cells[5]))
    out = ["", "| module | mutants | caught | caught by time-out | survived | explained | no test "
           "| not built |",
           "|---|---|---|---|---|---|---|---|"]
    # (rows "dropped" by MUTANTS_RERUN count among the mutants only)
    for module in sorted(per_module):
        c = per_module[module]
        out.append(f"| {module} ({MODULES.get(module, '?')}) | {sum(c.values())} | "
                   f"{c.get('caught', 0)} | {c.get('caught by time-out', 0)} | "
                   f"{c.get('survived', 0)} | {c.get('explained', 0)} | {c.get('no test', 0)} | "
                   f"{c.get('not built', 0)} |")
    if seconds:
        out.append(f"\nmedian cost per built mutant: {statistics.median(seconds):.0f} s "
                   f"({len(seconds)} mutants)")
    return "\n".join(out)
