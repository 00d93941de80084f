"""The lane's settings, read from the environment once (scripts/mutants lists them), and its log."""

import os
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent


def env(name, default=None):
    value = os.environ.get(name, "")
    return value if value != "" else default


WORK = (ROOT / env("MUTANTS_WORK", "build-mutants")).resolve()
PROOF = env("MUTANTS_PROOF") == "1"
# A worker (see lanes.Lane) is one lane: its own copy of the tree and its own build directory. The
# first lane's are those of the lane before there were several, so that its build is reused.
LANE = int(env("MUTANTS_WORKER", "0"))


def lane_dirs(lane):
    base = WORK if lane == 0 else WORK / f"lane-{lane}"
    return base / "tree", base / ("build-proof" if PROOF else "build")


TREE, BUILD = lane_dirs(LANE)
JOBS = int(env("MUTANTS_JOBS", "2"))
TIME_FACTOR = float(env("MUTANTS_TIME", "3"))
BUILD_JOBS = env("MUTANTS_BUILD_JOBS")
BUILD_LIMIT = 900  # seconds for one mutant's incremental build


def cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def log(*parts):
    name = "mutants:" if env("MUTANTS_WORKER") is None else f"mutants (lane {LANE}):"
    print(name, *parts, flush=True)
