"""The command (scripts/mutants): the plan (the catalogue after MUTANTS_DIR, MUTANTS_DIFF, the
sample or a re-run), its listing, and its run on the lanes into the results table."""

import fcntl
import os
import random
import signal
import sys
import threading
import time
from pathlib import Path

from .catalogue import SKIPPED, catalogue, module_of
from .diff import diff_lines, in_diff
from .lanes import Lane, LaneEnded, Stop, lane_count, on_signal, run_plan
from .mutate import tracked_files
from .rerun import rerun_outcome, rerun_plan
from .run import worker_main
from .results import Table, done, read_results, shown, summary
from .settings import BUILD_JOBS, JOBS, ROOT, WORK, cores, env, log


def sample_of(mutants, size, seed):
    """A random sample of `size` mutants drawn with `seed`, spread evenly over the modules."""
    rng = random.Random(seed)
    by_module = {}
    for m in mutants:
        by_module.setdefault(m["module"], []).append(m)
    for group in by_module.values():
        rng.shuffle(group)
    picked = []
    groups = [by_module[k] for k in sorted(by_module)]
    while len(picked) < size and any(groups):
        for group in groups:
            if group and len(picked) < size:
                picked.append(group.pop())
    return picked


def main():
    if env("MUTANTS_WORKER") is not None:
        return worker_main()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    files = tracked_files()
    listing = env("MUTANTS_LIST") == "1"
    if not listing:
        # One run of the lane at a time works in MUTANTS_WORK; its pid is in the lock file.
        WORK.mkdir(parents=True, exist_ok=True)
        lock = open(WORK / "lock", "a+")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            sys.exit(f"mutants: another run of the lane works in {WORK}")
        lock.truncate(0)
        lock.write(f"{os.getpid()}\n")
        lock.flush()

    folder = env("MUTANTS_DIR")
    product = sorted(f for f in files if module_of(f) and f.endswith((".cpp", ".h"))
                     and not SKIPPED.search(f)
                     and (not folder or f.startswith(folder.rstrip("/") + "/")))
    if not product:
        sys.exit(f"mutants: no product code under {folder}")
    mutants = catalogue(product)

    rev = env("MUTANTS_DIFF")
    default_results = WORK / "results.md"
    if rev:
        commit, lines = diff_lines(ROOT, rev)
        default_results = WORK / f"diff-{commit[:12]}.md"
        if not env("MUTANTS_RERUN"):
            mutants = [m for m in mutants if in_diff(m, lines)]
            log(f"{len(mutants)} mutants on the lines changed since {rev} ({commit[:12]})")
    results = Path(env("MUTANTS_RESULTS", str(default_results))).resolve()

    seed = env("MUTANTS_SEED")
    sample = env("MUTANTS_SAMPLE")
    if sample:
        seed = int(seed) if seed else random.randrange(1 << 31)
        mutants = sample_of(mutants, int(sample), seed)
        log(f"sample of {len(mutants)} (MUTANTS_SEED={seed})")

    if listing:
        for m in mutants:
            print(f"{m['id']}\t{m['op']}: {shown(m['old'])} -> {shown(m['new'])}")
        return

    rows = read_results(results)
    rerun = rerun_outcome()
    if rerun:
        mutants = rerun_plan(rows, rerun, folder)
    todo = [m for m in mutants if not done(m, rows)]
    log(f"{len(mutants)} mutants, {len(mutants) - len(todo)} already in {results}")
    table = Table(results, rows, [m["id"] for m in mutants])
    table.write()

    stop = threading.Event()
    lanes, ended, recorded = [], [], 0
    if todo:
        count = lane_count(todo)
        environment = dict(os.environ)
        if count > 1 and not BUILD_JOBS:
            # the lanes' builds share the cores (their first build is a whole one)
            environment["MUTANTS_BUILD_JOBS"] = str(max(2, cores() // count))
        log(f"{count} lane{'s' if count > 1 else ''}, {JOBS} test programs at once in each "
            f"(MUTANTS_LANES, MUTANTS_JOBS)")
        started = time.monotonic()
        try:
            lanes = [Lane(k, environment) for k in range(count)]
            for lane in lanes:
                ready = lane.answer()
                assert ready.get("ready"), ready
        except (Stop, KeyboardInterrupt, LaneEnded) as why:
            for lane in lanes:
                lane.close()
            sys.exit(f"mutants: the lanes did not start ({why or 'stopped'})")
        log(f"{count} lanes ready after {time.monotonic() - started:.0f} s")

        def progress(index, mutant, value, n):
            outcome, caught_by, seconds = value
            log(f"[{n}/{len(todo)}] {mutant['id']}: {outcome} {', '.join(caught_by)} "
                f"({seconds:.0f} s, lane {index})")

        started = time.monotonic()
        recorded, ended = run_plan(todo, lanes, table, stop, progress)
        minutes = (time.monotonic() - started) / 60
        for lane in lanes:
            lane.close()
        if recorded:
            plural = "s" if count > 1 else ""
            log(f"{recorded} mutants in {minutes:.1f} min on {count} lane{plural}: "
                f"{recorded / minutes:.2f} a minute")

    print(summary(read_results(results)))
    for index, why in ended:
        log(why)
    if stop.is_set() or ended:
        log(f"stopped; the results so far are in {results}; the same command resumes")
        sys.exit(130 if stop.is_set() else 1)
