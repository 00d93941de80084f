"""Lanes: several mutants at once, each lane a worker process with its own copy of the tree, and
the plan handed out to them."""

import collections
import json
import os
import queue
import shutil
import subprocess
import sys
import threading

from .settings import JOBS, ROOT, cores, env, log

class Stop(Exception):
    pass


def on_signal(signum, frame):
    raise Stop(f"signal {signum}")


class LaneEnded(Exception):
    pass


def run_plan(todo, lanes, table, stop, on_result=None):
    """Hands the mutants of `todo`, in order, to whichever lane is free (a lane is a callable:
    mutant -> (outcome, caught_by, seconds); it raises LaneEnded when its worker is gone) and
    records each result in `table` as it comes, in this thread. Once `stop` is set (here on
    SIGTERM, SIGHUP or Ctrl-C) no lane gets another mutant, and those running are recorded when
    they end. Answers the number recorded and the lanes that ended on their own."""
    pending = collections.deque(todo)
    lock = threading.Lock()
    results = queue.Queue()

    def loop(index, lane):
        try:
            while not stop.is_set():
                with lock:
                    if not pending:
                        break
                    mutant = pending.popleft()
                results.put(("result", index, mutant, lane(mutant)))
        except LaneEnded as ended:
            results.put(("ended", index, None, str(ended)))
        finally:
            results.put(("idle", index, None, None))

    threads = [threading.Thread(target=loop, args=(k, lane), daemon=True)
               for k, lane in enumerate(lanes)]
    for thread in threads:
        thread.start()
    idle, recorded, ended = 0, 0, []
    while idle < len(threads):
        try:
            kind, index, mutant, value = results.get(timeout=1)
            if kind == "result":
                table.record(mutant, *value)
                recorded += 1
                if on_result:
                    on_result(index, mutant, value, recorded)
            elif kind == "ended":
                ended.append((index, value))
            else:
                idle += 1
        except queue.Empty:
            continue
        except (Stop, KeyboardInterrupt):
            if not stop.is_set():
                log("stopping: the mutants running now are recorded when they end")
            stop.set()
    table.write()
    return recorded, ended


def worker_command(lane):
    """The command of a lane's worker. As root (and where `unshare` works) each runs as the init
    of a PID namespace of its own, with its own /proc and /tmp: a mutant of the code that ends
    processes by what their environment holds can make a test end every process it may see, and
    there that is the lane's own tests, never the machine's other processes nor the other lanes';
    no process inside can end the init. MUTANTS_NAMESPACE=0 leaves the workers where the lane is."""
    command = [sys.executable, str(ROOT / "scripts" / "mutants")]
    if env("MUTANTS_NAMESPACE", "1") == "1" and os.geteuid() == 0 and shutil.which("unshare"):
        command = ["unshare", "--fork", "--pid", "--mount-proc", "--kill-child=SIGTERM", *command]
    return command


class Lane:
    """A worker process: it brings its copy of the tree in step, builds it, runs the tests once
    (unless its build directory holds their times), answers "ready", and then builds and tests
    each mutant it is sent (one JSON line in, one JSON line out)."""

    def __init__(self, index, environment):
        self.index = index
        self.proc = subprocess.Popen(worker_command(index), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1,
                                     env={**environment, "MUTANTS_WORKER": str(index)})

    def answer(self):
        line = self.proc.stdout.readline()
        if not line:
            code = self.proc.wait()
            raise LaneEnded(f"lane {self.index}: its worker ended (exit status {code})")
        return json.loads(line)

    def __call__(self, mutant):
        try:
            self.proc.stdin.write(json.dumps(mutant) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            raise LaneEnded(f"lane {self.index}: its worker ended") from None
        reply = self.answer()
        return reply["outcome"], reply["caught_by"], reply["seconds"]

    def close(self):
        try:
            self.proc.stdin.close()  # the worker ends at the end of its input
        except OSError:
            pass
        self.proc.wait()



def lane_count(todo):
    """MUTANTS_LANES, or by default one lane for each 2 * MUTANTS_JOBS cores (each lane runs
    MUTANTS_JOBS test programs at once, which run the tool's processes beside them, and builds
    its mutants); never more lanes than mutants."""
    lanes = int(env("MUTANTS_LANES", str(max(1, cores() // (2 * JOBS)))))
    return max(1, min(lanes, len(todo)))
