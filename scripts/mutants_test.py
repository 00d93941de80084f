"""Self-checks of the mutant lane (scripts/mutants, its package scripts/mutants_lane): which
mutants a line of source gets from the operators that change words, orders and configured values;
which of them a diff selects; and that the results table of several lanes is the one of a single
lane, also after a restart.
Run: python3 -m unittest discover -s scripts -p 'mutants_test.py'"""

import itertools
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

from mutants_lane import catalogue, diff, lanes, mutate, rerun, results

HERE = Path(__file__).resolve().parent


def mutated(source, op):
    """Each mutant of `op` in `source`, as the lines it changes (after the mutation)."""
    text = source
    out = []
    for m in catalogue.catalogue_of_text("src/x.cpp", text):
        if m["op"] != op:
            continue
        before = text.splitlines()
        after = mutate.apply(m, text).splitlines()
        out.append("\n".join(a for a, b in zip(after, before) if a != b))
    return out


class Catalogue(unittest.TestCase):
    def check(self, table, op):
        for source, expected in table:
            with self.subTest(source=source):
                self.assertEqual(mutated(source, op), expected)

    def test_drop_word(self):
        self.check([
            ('  fail("cannot open the file");\n', ['  fail("cannot open file");']),
            # escape sequences and printf conversions stay whole: only "found:" may go
            ('  out << "\\tnot found: %s here\\n";\n', ['  out << "\\tnot %s here\\n";']),
            ('  out << "\\x1b[0m\\tok\\n";\n', []),
            # a raw string's lines of text; its end and its quotes stay whole
            ('  return R"(\nUsage: zell [OPTIONS]\nOptions:\n)";\n', ["Usage: [OPTIONS]"]),
            ('  auto t = R"~(say "hi" (twice) now)~";\n', ['  auto t = R"~(say "hi" (twice))~";']),
            ('  x = u8R"(say "hi" now)";\n', ['  x = u8R"(say "hi")";']),
            # one word counts when it is written out
            ('  line += paint("FAILED", kRed, color);\n', ['  line += paint("", kRed, color);']),
            ('  inv.err << "ok";\n', ['  inv.err << "";']),
            ('  f("http://x y");  // "a b"\n', ['  f("http://x");  // "a b"']),
            # not words that users read
            ('#include "a b.h"\n', []),
            ('  static_assert(ok, "a field type");\n', []),
            ('extern "C" char** environ;\n', []),
            ('  write_file(dir / "info.json", text);\n', []),
            ('  const char* k = "ZELL_HOME";\n', []),
            ('  set_context("key");\n', []),
            ("  // \"a b c\"\n", []),
        ], "drop word")

    def test_change_character(self):
        self.check([
            ('  fail("cannot open the file");\n', ['  fail("cannot ppen the file");']),
            ('  out << "\\tnot found: %s here\\n";\n', ['  out << "\\tnot gound: %s here\\n";']),
            ('  x = "zero Zulu";\n', ['  x = "aero Zulu";']),
            ('  x = "Zulu zero";\n', ['  x = "Aulu zero";']),
            ('  x = u8"two words";\n', ['  x = u8"uwo words";']),
            ("  x = 'a';\n", []),
        ], "change character")

    def test_swap_arguments(self):
        self.check([
            ("void f(fs::path tmp, fs::path path) {\n  fs::rename(tmp, path, ec);\n}\n",
             ["  fs::rename(path, tmp, ec);"]),
            ('  Arg::positional("gen", "GEN");\n', ['  Arg::positional("GEN", "gen");']),
            ("  ::poll(&p, 1, -1);\n", ["  ::poll(&p, -1, 1);"]),
            ("  g(1, 2.5);\n", []),
            # types unknown or different, arguments that are not simple, symmetric calls
            ("void f(int n, fs::path path) {\n  g(n, path);\n}\n", []),
            ("  g(a, b);\n", []),
            ("void f(int a, int b) {\n  g(h(a), b);\n  std::min(a, b);\n}\n", []),
            ("void f(auto a, auto b) {\n  g(a, b);\n}\n", []),
            ('  g("same", "same");\n', []),
        ], "swap arguments")

    def test_swap_entries(self):
        self.check([
            ('  for (const char* n : {"TMPDIR", "TMP", "TEMP"}) {\n',
             ['  for (const char* n : {"TMP", "TMPDIR", "TEMP"}) {']),
            ("  int order[] = {SIGINT, Kind::a};\n", []),
            ('  {"always", ColorMode::always},\n', []),
            ("  Mode m[] = {Mode::a, Mode::b};\n", ["  Mode m[] = {Mode::b, Mode::a};"]),
            ("  if (x) { f(); g(); }\n", []),
        ], "swap entries")

    def test_swap_statements(self):
        self.check([
            # the same variable written twice, or one reading what the other writes
            ('{\n  out += "a";\n  out += b;\n}\n', ['  out += b;\n  out += "a";']),
            ("{\n  n = size;\n  total += n;\n}\n", ["  total += n;\n  n = size;"]),
            # two calls: their order may show
            ("{\n  flush(out);\n  close(fd);\n}\n", ["  close(fd);\n  flush(out);"]),
            # unrelated writes; a declaration; the body of an if without braces; a reserve
            ("{\n  x.y = 1;\n  z.w = 2;\n}\n", []),
            ("{\n  int a = 1;\n  a += 2;\n}\n", []),
            ("{\n  if (ok)\n  close(fd);\n  remove(path);\n}\n", []),
            ("{\n  text.reserve(n);\n  text.append(s);\n}\n", []),
            # an if or a loop is neither a call nor a write: only what it reads relates it
            ("{\n  if (ok) f(x);\n  g(x);\n}\n", []),
            ("{\n  if (!out.empty()) return;\n  out.clear();\n}\n",
             ["  out.clear();\n  if (!out.empty()) return;"]),
            ("{\n  f(x);\n    g(x);\n}\n", []),
        ], "swap statements")

    def test_use_default(self):
        self.check([
            ("  spec.capture_limit = capture_limit_;\n", ["  ;"]),
            ("  timeout_ = limit;\n", ["  ;"]),
            ("  spec.name = name_;\n", []),
            ("  result.time_limit_exceeded = true;\n", []),
            ("  auto t = options.test_threads.value_or(kMax);\n",
             ["  auto t = std::remove_cvref_t<decltype(options.test_threads)>{}.value_or(kMax);"]),
            ("  auto t = read(path).value_or(kMax);\n", []),
            ("  auto t = ns::opt.value_or(kMax);\n", []),
            ("  run(timeout_ ? *timeout_ : kCap, x);\n", ["  run(kCap, x);"]),
            ("  run(o.t ? *t : kCap, x);\n", []),
            ('  command.arg("x")\n      .capture_limit(4096)\n      .env(a, b);\n', ["      "]),
            ("  command.arg(id).timeout(std::chrono::seconds(10));\n", ["  command.arg(id);"]),
            ("  CliCommand& CliCommand::timeout(ms limit) {\n", []),
            ("  n = opts.max(a, b);\n", []),
        ], "use default")

    def test_swap_logic(self):
        self.check([
            ("  if (a && b) f();\n", ["  if (a || b) f();"]),
            ("  return a || b;\n", ["  return a && b;"]),
            # the && of a member function called on an rvalue is no logic
            ("  Command&& hidden() && { return std::move(*this); }\n", []),
            ("  Arg take() && noexcept;\n", []),
        ], "swap logic")

    def test_drop_statement(self):
        self.check([
            ("  out.append(s);\n", ["  ;"]),
            # a configured value's assignment is left out as such, not dropped twice
            ("  spec.capture_limit = capture_limit_;\n", []),
            # a reserve is a matter of time only
            ("  out.reserve(n + 2);\n", []),
        ], "drop statement")

    def test_whole_tree(self):
        """Over the product code: every mutant applies where it was catalogued, keeps the number
        of lines, and a changed word leaves the literals of its line as they were."""
        root = HERE.parent
        # Walked, not asked of git: the lane runs this in its copy of the tree, which is no
        # checkout.
        listed = [p.relative_to(root).as_posix() for folder in ("src", "suite")
                  for p in (root / folder).rglob("*") if p.is_file()]
        files = [f for f in listed if catalogue.module_of(f) and f.endswith((".cpp", ".h"))
                 and not catalogue.SKIPPED.search(f)]
        self.assertTrue(files)

        def literals(text):
            raw, out = None, []
            for line in text.splitlines():
                spans, raw = catalogue.literal_spans(line, raw)
                out.append((len(spans), raw))
            return out

        for rel in files:
            text = (root / rel).read_text(encoding="utf-8")
            shape = literals(text)
            for m in catalogue.catalogue_of_text(rel, text):
                new = mutate.apply(m, text)
                self.assertEqual(new.count("\n"), text.count("\n"), m["id"])
                if m["op"] in ("drop word", "change character"):
                    self.assertEqual(literals(new), shape, m["id"])


class Rerun(unittest.TestCase):
    """A re-run finds each survivor's mutation where its line is now."""

    BEFORE = ("int f(int a) {\n"
              "  if (a != 0) close(a);\n"
              "  g(a);\n"
              "  return a < 4;\n"
              "}\n")

    def row(self, m):
        return {m["id"]: [f"`{m['id']}`", f"{m['file']}:{m['line']}", results.mutation_cell(m),
                          "survived", "", "1"]}

    def test_a_moved_line_is_followed_a_changed_one_is_gone(self):
        before = catalogue.catalogue_of_text("src/x.cpp", self.BEFORE)
        pick = {m["op"] + ":" + str(m["line"]): m for m in before}
        close = pick["drop statement:2"]
        less = pick["swap comparison:4"]
        rows = {**self.row(close), **self.row(less)}
        # Two lines more above both; the comparison itself changed as well.
        after_text = self.BEFORE.replace("int f(int a) {\n", "int f(int a) {\n  h();\n  h();\n")
        after_text = after_text.replace("a < 4", "a <= 4")
        after = catalogue.catalogue_of_text("src/x.cpp", after_text)
        targets, gone = rerun.rerun_targets(rows, set(rows), after)
        self.assertEqual([(old, m["line"], results.mutation_cell(m)) for old, m in targets],
                         [(close["id"], 4, results.mutation_cell(close))])
        self.assertEqual(gone, [less["id"]])
        # The id of the close's old line names another mutation now: not the one re-run.
        self.assertIn(close["id"], {m["id"] for m in after})
        self.assertNotEqual(targets[0][1]["id"], close["id"])

    def test_a_moved_mutation_found_twice_is_gone(self):
        before = catalogue.catalogue_of_text("src/x.cpp", self.BEFORE)
        less = [m for m in before if m["op"] == "swap comparison" and m["line"] == 4][0]
        rows = self.row(less)
        after = catalogue.catalogue_of_text(
            "src/x.cpp", self.BEFORE.replace("int f(int a) {\n", "int f(int a) {\n  k(a < 2);\n"))
        self.assertEqual(rerun.rerun_targets(rows, set(rows), after), ([], [less["id"]]))

    def test_an_unmoved_row_is_run_under_its_own_id(self):
        found = catalogue.catalogue_of_text("src/x.cpp", self.BEFORE)
        rows = self.row(found[0])
        targets, gone = rerun.rerun_targets(rows, set(rows), found)
        self.assertEqual([(old, m["id"]) for old, m in targets], [(found[0]["id"], found[0]["id"])])
        self.assertEqual(gone, [])


def outside_the_lane():
    """The environment without the lane's settings: this test runs inside the lane as well."""
    return {k: v for k, v in os.environ.items() if not k.startswith("MUTANTS_")}


def git(root, *args):
    subprocess.run(["git", "-C", str(root), "-c", "user.name=t", "-c", "user.email=t@t",
                    "-c", "commit.gpgsign=false", *args],
                   check=True, capture_output=True)


LONG = "".join(f"  f({n});\n" for n in range(1, 11))  # ten lines, for a rename git still finds


@unittest.skipIf(shutil.which("git") is None, "needs git")
class Diff(unittest.TestCase):
    """MUTANTS_DIFF: the lines a change since a commit added or changed (in the checkout's
    numbering), and the mutants on them."""

    # (case, files committed, the change (files written, None: removed; `mv`: renamed first),
    # the lines selected)
    CASES = [
        ("added lines", {"a.cpp": "a\nb\nc\n"}, {"a.cpp": "a\nX\nY\nb\nc\n"}, {"a.cpp": {2, 3}}),
        ("a changed line", {"a.cpp": "a\nb\nc\n"}, {"a.cpp": "a\nB\nc\n"}, {"a.cpp": {2}}),
        ("deleted lines select nothing", {"a.cpp": "a\nb\nc\nd\n"}, {"a.cpp": "a\nd\n"}, {}),
        ("a deleted file selects nothing", {"a.cpp": "a\n", "b.cpp": "b\n"}, {"a.cpp": None}, {}),
        ("a file renamed as it was selects nothing", {"old.cpp": LONG},
         {"mv": ("old.cpp", "new.cpp")}, {}),
        ("a renamed file: its changed line, under its new name", {"old.cpp": LONG},
         {"mv": ("old.cpp", "new.cpp"), "new.cpp": LONG.replace("f(3)", "g(3)")}, {"new.cpp": {3}}),
        ("a new file, not yet added: every line", {"a.cpp": "a\n"}, {"n.cpp": "x\ny\n"},
         {"n.cpp": {1, 2}}),
        # an added line reading "++ b/c.cpp" shows as "+++ b/c.cpp" in the diff: a line of
        # a.cpp, not the next file's name
        ("a line that reads like a header", {"a.cpp": LONG},
         {"a.cpp": LONG.replace("  f(2);\n", "++ b/c.cpp\n").replace("f(8)", "h(8)")},
         {"a.cpp": {2, 8}}),
        ("two hunks, one deleting", {"a.cpp": LONG},
         {"a.cpp": LONG.replace("  f(2);\n", "").replace("f(9)", "h(9)")}, {"a.cpp": {8}}),
    ]

    def repo(self, committed):
        root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, root)
        git(root, "init", "-q")
        for rel, text in committed.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
        git(root, "add", "-A")
        git(root, "commit", "-q", "-m", "before")
        return root

    def change(self, root, change):
        for rel, text in change.items():
            if rel == "mv":
                git(root, "mv", *text)
            elif text is None:
                (root / rel).unlink()
            else:
                (root / rel).write_text(text)

    def test_the_lines_a_diff_selects(self):
        for case, committed, change, expected in self.CASES:
            # the change as it is in the checkout, and committed (a new file: not yet added)
            for committing in (False,) if "n.cpp" in change else (False, True):
                with self.subTest(case=case, committed=committing):
                    root = self.repo(committed)
                    self.change(root, change)
                    if committing:
                        git(root, "commit", "-q", "-a", "-m", "after")
                    _, lines = diff.diff_lines(root, "HEAD~1" if committing else "HEAD")
                    self.assertEqual({f: n for f, n in lines.items() if n}, expected)

    def test_the_mutants_on_the_lines(self):
        text = "{\n  flush(out);\n  close(fd);\n  if (a < b) g(a);\n}\n"
        found = catalogue.catalogue_of_text("src/x.cpp", text)
        for changed, expected in [
            # a swap of two statements is on both its lines
            ({3}, ["3:drop-statement:0", "2:swap-statements:0"]),
            ({2}, ["2:drop-statement:0", "2:swap-statements:0"]),
            ({5}, []),
            (set(), []),
        ]:
            with self.subTest(changed=changed):
                picked = [m["id"] for m in found if diff.in_diff(m, {"src/x.cpp": changed})]
                self.assertEqual(sorted(picked), sorted("src/x.cpp:" + e for e in expected))
        self.assertEqual([m for m in found if diff.in_diff(m, {"src/y.cpp": {2, 3}})], [])

    def test_the_listing_shows_the_mutants_of_the_change_only(self):
        root = self.repo({"src/text/a.cpp": "void f(int a) {\n  g(a);\n}\n",
                          "src/text/b.cpp": "void h() {\n  k();\n}\n"})
        (root / "scripts").mkdir()
        shutil.copy(HERE / "mutants", root / "scripts" / "mutants")
        shutil.copytree(HERE / "mutants_lane", root / "scripts" / "mutants_lane",
                        ignore=shutil.ignore_patterns("__pycache__"))
        (root / "src/text/a.cpp").write_text("void f(int a) {\n  g(a);\n  if (a > 1) g(2);\n}\n")

        def listed(rev):
            settings = {"MUTANTS_LIST": "1", "MUTANTS_DIFF": rev}
            out = subprocess.run([sys.executable, str(root / "scripts" / "mutants")],
                                 env={**outside_the_lane(), **settings},
                                 capture_output=True, text=True, check=True).stdout
            return [line.split("\t")[0] for line in out.splitlines() if "\t" in line]

        ids = listed("HEAD")
        self.assertTrue(ids)
        self.assertEqual({i.rsplit(":", 2)[0] for i in ids}, {"src/text/a.cpp:3"})
        self.assertIn("src/text/a.cpp:3:swap-comparison:0", ids)
        git(root, "commit", "-q", "-a", "-m", "after")
        self.assertEqual(listed("HEAD"), [])
        self.assertEqual(listed("HEAD~1"), ids)


SOURCE = "".join(f"void f{n}(int a) {{\n  if (a < {n}) g(a);\n}}\n" for n in range(3))


def result_of(mutant):
    """A fake lane's result: one of each outcome, fixed per mutant."""
    outcome = ["caught", "survived", "caught by time-out"][mutant["line"] % 3]
    return outcome, ["t" + str(mutant["line"])] if outcome != "survived" else [], mutant["line"]


class Lanes(unittest.TestCase):
    """Several lanes write the table a single lane writes, and a stopped run resumes."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)
        self.plan = catalogue.catalogue_of_text("src/text/x.cpp", SOURCE)[:6]
        # a row of an earlier run that this one does not plan, and one it plans anew
        other = catalogue.catalogue_of_text("src/text/y.cpp", "void k() {\n  h();\n}\n")[0]
        stale = dict(self.plan[-1], new="(false)")
        self.earlier = {other["id"]: results.parse_row(results.row_of(other, "caught", ["u"], 3)),
                        stale["id"]: results.parse_row(results.row_of(stale, "caught", ["u"], 3))}

    def table(self, name, rows=None):
        return results.Table(self.dir / name, self.earlier if rows is None else rows,
                             [m["id"] for m in self.plan])

    def single(self):
        table = self.table("single.md")
        for m in self.plan:
            table.record(m, *result_of(m))
        return (self.dir / "single.md").read_text()

    def test_the_table_is_the_same_whatever_order_results_arrive_in(self):
        expected = self.single()
        lines = expected.splitlines()
        # the row not planned first, then the plan's; the stale row replaced in its place
        self.assertEqual(lines[2].split(" | ")[0], "| `src/text/y.cpp:1:return-early:0`")
        self.assertEqual([line.split(" | ")[0][3:-1] for line in lines[3:]],
                         [m["id"] for m in self.plan])
        self.assertNotIn("(false)", expected)
        for order in itertools.islice(itertools.permutations(self.plan), 0, None, 37):
            table = self.table("any.md")
            for m in order:
                table.record(m, *result_of(m))
            self.assertEqual((self.dir / "any.md").read_text(), expected, [m["id"] for m in order])

    def test_lanes_finish_out_of_order(self):
        """Two lanes: the plan's first mutant ends last, after the other lane ran the rest."""
        expected = self.single()
        first_may_end = threading.Event()
        calls = []

        def lane(mutant):
            calls.append(mutant["id"])
            if mutant is self.plan[0]:
                first_may_end.wait()
            return result_of(mutant)

        arrived = []

        def on_result(index, mutant, value, n):
            arrived.append(mutant["id"])
            if n == len(self.plan) - 1:
                first_may_end.set()

        table = self.table("lanes.md")
        recorded, ended = lanes.run_plan(self.plan, [lane, lane], table, threading.Event(),
                                           on_result)
        self.assertEqual((recorded, ended), (len(self.plan), []))
        self.assertEqual(arrived[-1], self.plan[0]["id"])
        self.assertEqual(sorted(calls), sorted(m["id"] for m in self.plan))
        self.assertEqual((self.dir / "lanes.md").read_text(), expected)

    def test_a_restart_runs_only_what_is_not_in_the_table(self):
        expected = self.single()
        stop = threading.Event()
        calls = []

        def stopped_after_two(mutant):
            calls.append(mutant["id"])
            if len(calls) == 2:
                stop.set()  # as SIGTERM does: the running mutant is still recorded
            return result_of(mutant)

        path = self.dir / "resumed.md"
        lanes.run_plan(self.plan, [stopped_after_two], self.table("resumed.md"), stop)
        rows = results.read_results(path)
        self.assertEqual([i for i in rows if i in calls], calls)
        self.assertEqual(len(calls), 2)
        # the stale row (its id names another mutation now) is not a result: it runs again
        todo = [m for m in self.plan if not results.done(m, rows)]
        self.assertEqual([m["id"] for m in todo],
                         [m["id"] for m in self.plan if m["id"] not in calls])
        again = []

        def lane(mutant):
            again.append(mutant["id"])
            return result_of(mutant)

        recorded, _ = lanes.run_plan(todo, [lane, lane], self.table("resumed.md", rows),
                                       threading.Event())
        self.assertEqual(sorted(again), sorted(m["id"] for m in todo))
        self.assertEqual(recorded, len(todo))
        self.assertEqual(path.read_text(), expected)

    def test_a_lane_that_ends_loses_its_mutant_only(self):
        """The other lane goes on with the rest, also when the end is known before its first
        result."""
        gone = []
        known = threading.Event()

        def broken(mutant):
            gone.append(threading.current_thread())
            known.set()
            raise lanes.LaneEnded("lane 1: its worker ended (exit status 1)")

        ran, first_recorded = [], threading.Event()

        def lane(mutant):
            known.wait()
            gone[0].join()  # the end of the broken lane is queued before this result
            if ran:
                first_recorded.wait()  # and has been read when the next one comes
            ran.append(mutant)
            return result_of(mutant)

        table = self.table("broken.md", {})
        recorded, ended = lanes.run_plan(self.plan, [broken, lane], table, threading.Event(),
                                           lambda *_: first_recorded.set())
        self.assertEqual(ended, [(0, "lane 1: its worker ended (exit status 1)")])
        rows = results.read_results(self.dir / "broken.md")
        self.assertEqual(recorded, len(rows))
        self.assertEqual(len(rows), len(self.plan) - 1)


if __name__ == "__main__":
    unittest.main()
