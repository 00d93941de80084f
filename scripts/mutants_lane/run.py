"""Running a mutant in a lane's worker: the copy's build and the tests that see each file (its
dependency graph), the tests run with their limits, and the worker's loop (a mutant in, its
outcome out)."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from .lanes import Stop, on_signal
from .mutate import planted, sync_tree, tracked_files
from .settings import BUILD, BUILD_JOBS, BUILD_LIMIT, JOBS, PROOF, TIME_FACTOR, TREE, log


def configure():
    # Every start, so that a build directory made by an earlier lane gets today's settings.
    # The misbehaving stand-in and its tests are built with or without the proof: they judge the
    # runner, the harness and the fixtures against a tool that does what a process can.
    # The standard library checks its preconditions (an index within a view, a value in an
    # optional): a mutant that reads past a text or an empty optional stops there, where
    # unchecked it reads whatever lies behind and may pass by chance.
    args = ["cmake", "-S", str(TREE), "-B", str(BUILD), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=None", "-DCMAKE_CXX_FLAGS=-O0 -g0 -D_GLIBCXX_ASSERTIONS",
            "-DCMAKE_UNITY_BUILD=OFF",
            "-DZELL_WERROR=OFF", f"-DZELL_MUTATION_PROOF={'ON' if PROOF else 'OFF'}",
            "-DZELL_MISBEHAVING_TESTS=ON", "-DZELL_TEST_PER_PROGRAM=ON",
            "-DZELL_BUILD_BENCH=OFF",
            # The lane's tree is a copy without the repository's history, which the test of
            # the earlier commit's build needs; the peer suites that need none still run.
            "-DZELL_PINNED_PEER_TEST=OFF"]
    if shutil.which("ccache"):
        args += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


# The lane's compiles are cached apart from every other tree's: ccache's base_dir would let an
# object compiled in another checkout, with that checkout's paths in it, stand in for this one.
os.environ["CCACHE_HASHDIR"] = "true"
os.environ["CCACHE_BASEDIR"] = ""


def ninja(*targets, timeout=None):
    jobs = ["-j", BUILD_JOBS] if BUILD_JOBS else []
    return subprocess.run(["ninja", "-C", str(BUILD), *jobs, *targets], capture_output=True,
                          text=True, timeout=timeout)


class Graph:
    """Which test programs see which source file, from the build's own dependency information:
    the compilation database (source -> object), `ninja -t deps` (object -> headers) and
    `ninja -t inputs` (program -> every object it links, also through the programs it runs)."""

    def __init__(self):
        self.objects_of = {}  # source or header (relative to the tree) -> objects
        for entry in json.loads((BUILD / "compile_commands.json").read_text()):
            output = entry.get("output") or re.search(r" -o (\S+)", entry["command"]).group(1)
            obj = os.path.normpath(os.path.join(entry["directory"], output))
            self._add(entry["file"], obj)
        deps = subprocess.run(["ninja", "-C", str(BUILD), "-t", "deps"], capture_output=True,
                              text=True, check=True).stdout
        obj = None
        for line in deps.splitlines():
            if line and not line.startswith(" "):
                obj = os.path.normpath(str(BUILD / line.split(":")[0]))
            elif line.strip() and obj:
                self._add(os.path.normpath(str(BUILD / line.strip())), obj)
        self.tests = self._tests()
        self.inputs = {}
        for test in self.tests:
            seen = set()
            built = []
            for target in test["targets"]:
                # A program the build does not make (a copy a test makes of one) is neither
                # built nor has inputs of its own: what it was copied from is the input of the
                # test's other programs.
                found = subprocess.run(["ninja", "-C", str(BUILD), "-t", "inputs", target],
                                       capture_output=True, text=True)
                if found.returncode == 0:
                    built.append(target)
                    seen.update(os.path.normpath(str(BUILD / p)) for p in found.stdout.split())
            test["targets"] = built
            self.inputs[test["name"]] = seen

    # A faulty build's patched copy of a source file (MUTANTS_PROOF), made in the build directory
    # from the tree's file: what compiles the copy sees a mutant of the file too.
    PATCHED_COPY = re.compile(r"tests/mutation/[^/]+/(src/.+)$")

    def _add(self, path, obj):
        path = os.path.normpath(path)
        tree = str(TREE) + os.sep
        build = str(BUILD) + os.sep
        if path.startswith(build) and (copy := self.PATCHED_COPY.match(path[len(build):])):
            self.objects_of.setdefault(copy.group(1), set()).add(obj)
        elif path.startswith(tree):
            self.objects_of.setdefault(path[len(tree):], set()).add(obj)

    def _tests(self):
        shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=BUILD, capture_output=True,
                               text=True, check=True).stdout
        tests = []
        for t in json.loads(shown)["tests"]:
            if "command" not in t:
                continue
            props = {p["name"]: p["value"] for p in t.get("properties", [])}
            targets = []
            for arg in t["command"]:
                path = arg.split("=", 1)[1] if arg.startswith("-DPROGRAM=") else arg
                if path.startswith(str(BUILD) + os.sep) and os.access(path, os.X_OK):
                    targets.append(os.path.relpath(path, BUILD))
            # Programs that the test's program runs are among its build inputs (order-only).
            tests.append({"name": t["name"], "command": t["command"],
                          "cwd": props.get("WORKING_DIRECTORY", str(BUILD)),
                          "env": props.get("ENVIRONMENT", []), "targets": targets})
        return tests

    def seeing(self, rel):
        objects = self.objects_of.get(rel, set())
        return [t for t in self.tests if objects & self.inputs[t["name"]]]



def run_test(test, limit, stop):
    environment = dict(os.environ)
    for entry in test["env"]:
        name, _, value = entry.partition("=")
        environment[name] = value
    start = time.monotonic()
    proc = subprocess.Popen(test["command"], cwd=test["cwd"], env=environment,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    status = None
    while status is None:
        try:
            status = proc.wait(timeout=0.2)
        except subprocess.TimeoutExpired:
            if time.monotonic() - start > limit:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                return "timeout", time.monotonic() - start
            if stop["now"]:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                return "stopped", time.monotonic() - start
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # whatever the test left running
    except ProcessLookupError:
        pass
    return ("passed" if status == 0 else "failed"), time.monotonic() - start


def end_strays():
    """As the init of the lane's own PID namespace: ends every other process in it once a
    mutant's tests are done. A mutant of the runner can make a test program leave its session
    (the child's setsid run in the parent), so that the kill of its group misses it: seen, two
    test programs spinning for half an hour beside the lane. Outside a namespace, nothing."""
    if os.getpid() != 1:
        return
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != 1:
            try:
                os.kill(int(entry), signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
    # Orphans are the init's children: reap them, now that no child of the lane's is waited for.
    time.sleep(0.2)
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break


def run_tests(tests, baseline):
    """Runs `tests`, quickest first, until one fails or runs out of time; answers the outcome
    and the tests that caught the mutant."""
    stop = {"now": False}
    results = {}

    def one(test):
        if stop["now"]:
            return
        limit = TIME_FACTOR * baseline.get(test["name"], 60.0) + 45
        outcome, _ = run_test(test, limit, stop)
        results[test["name"]] = outcome
        if outcome in ("failed", "timeout"):
            stop["now"] = True

    ordered = sorted(tests, key=lambda t: baseline.get(t["name"], 1e9))
    with ThreadPoolExecutor(max_workers=JOBS) as pool:
        try:
            list(pool.map(one, ordered))
        except BaseException:
            stop["now"] = True  # the lane stops: its running tests end, the rest do not start
            raise
    failed = [n for n, o in results.items() if o == "failed"]
    timed_out = [n for n, o in results.items() if o == "timeout"]
    if failed:
        return "caught", failed
    if timed_out:
        return "caught by time-out", timed_out
    return "survived", []


def measure_baseline(graph):
    path = BUILD / "mutants-baseline.json"
    if path.exists():
        return json.loads(path.read_text())
    log("running every test once on the unmutated code (its times set the limits)")
    baseline = {}
    for test in graph.tests:
        outcome, seconds = run_test(test, 1800, {"now": False})
        if outcome != "passed":
            sys.exit(f"mutants: {test['name']} {outcome} on the unmutated code; fix that first")
        baseline[test["name"]] = round(seconds, 2)
        log(f"  {test['name']}: {seconds:.1f} s")
    path.write_text(json.dumps(baseline, indent=1))
    return baseline



def private_tmp():
    """Inside the lane's namespace (which has a mount namespace of its own), /tmp is a tmpfs of
    its own: a mutant of the code that sweeps a temporary directory of what killed runs left can
    make a test remove what is not its own there (seen: an owner_mark.cpp mutant removed the
    compiler's temporary files of a build running beside the lane). Every temporary file of the
    lane, its compilers' included, is then gone with it."""
    if os.getpid() != 1:
        return
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        log(f"cannot mount a /tmp of the lane's own ({done.stderr.strip()}); the tests share /tmp")
        return
    for name in ("TMPDIR", "TMP", "TEMP"):
        os.environ[name] = "/tmp"


def run_mutant(mutant, graph, baseline):
    """Builds and tests one mutant in this lane's copy; the copy's file is restored whatever
    happens (also on SIGTERM and Ctrl-C, which then go on up)."""
    start = time.monotonic()
    with planted(mutant):
        tests = graph.seeing(mutant["file"])
        targets = sorted({t for test in tests for t in test["targets"]})
        if not tests:
            outcome, caught_by = "no test", []
        elif ninja(*targets, timeout=BUILD_LIMIT).returncode != 0:
            outcome, caught_by = "not built", []
        else:
            outcome, caught_by = run_tests(tests, baseline)
            end_strays()
    return outcome, caught_by, time.monotonic() - start


def worker_main():
    # Standard output is the lane's answers; whatever else writes there goes to standard error.
    answers = os.fdopen(os.dup(1), "w", buffering=1)
    os.dup2(2, 1)
    private_tmp()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    try:
        TREE.mkdir(parents=True, exist_ok=True)
        changed = sync_tree(tracked_files())
        if changed:
            log(f"copied {changed} changed files into {TREE}")
        configure()
        log("building the unmutated tree")
        built = ninja()
        if built.returncode != 0:
            sys.exit("mutants: the unmutated tree does not build:\n" + built.stdout[-4000:])
        graph = Graph()
        baseline = measure_baseline(graph)
        answers.write(json.dumps({"ready": True}) + "\n")
        while (line := sys.stdin.readline()):
            mutant = json.loads(line)
            outcome, caught_by, seconds = run_mutant(mutant, graph, baseline)
            answers.write(json.dumps({"outcome": outcome, "caught_by": caught_by,
                                      "seconds": seconds}) + "\n")
    except (KeyboardInterrupt, Stop):
        log(f"stopped; {TREE} is as the checkout")
        sys.exit(130)
    except BrokenPipeError:
        sys.exit(0)  # the lane itself is gone
