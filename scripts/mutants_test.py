"""Self-checks of the mutant lane's catalogue (scripts/mutants): which mutants a line of source
gets from the operators that change words, orders and configured values.
Run: python3 -m unittest discover -s scripts -p 'mutants_test.py'"""

import importlib.machinery
import importlib.util
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
_loader = importlib.machinery.SourceFileLoader("mutants", str(HERE / "mutants"))
_spec = importlib.util.spec_from_loader("mutants", _loader)
mutants = importlib.util.module_from_spec(_spec)
_loader.exec_module(mutants)


def mutated(source, op):
    """Each mutant of `op` in `source`, as the lines it changes (after the mutation)."""
    text = source
    out = []
    for m in mutants.catalogue_of_text("src/x.cpp", text):
        if m["op"] != op:
            continue
        before = text.splitlines()
        after = mutants.apply(m, text).splitlines()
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
            ('  if (fault_is("two words")) return;\n', []),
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
        files = [f for f in listed if mutants.module_of(f) and f.endswith((".cpp", ".h"))
                 and not mutants.SKIPPED.search(f)]
        self.assertTrue(files)

        def literals(text):
            raw, out = None, []
            for line in text.splitlines():
                spans, raw = mutants.literal_spans(line, raw)
                out.append((len(spans), raw))
            return out

        for rel in files:
            text = (root / rel).read_text(encoding="utf-8")
            shape = literals(text)
            for m in mutants.catalogue_of_text(rel, text):
                new = mutants.apply(m, text)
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
        return {m["id"]: [f"`{m['id']}`", f"{m['file']}:{m['line']}", mutants.mutation_cell(m),
                          "survived", "", "1"]}

    def test_a_moved_line_is_followed_a_changed_one_is_gone(self):
        before = mutants.catalogue_of_text("src/x.cpp", self.BEFORE)
        pick = {m["op"] + ":" + str(m["line"]): m for m in before}
        close = pick["drop statement:2"]
        less = pick["swap comparison:4"]
        rows = {**self.row(close), **self.row(less)}
        # Two lines more above both; the comparison itself changed as well.
        after_text = self.BEFORE.replace("int f(int a) {\n", "int f(int a) {\n  h();\n  h();\n")
        after_text = after_text.replace("a < 4", "a <= 4")
        after = mutants.catalogue_of_text("src/x.cpp", after_text)
        targets, gone = mutants.rerun_targets(rows, set(rows), after)
        self.assertEqual([(old, m["line"], mutants.mutation_cell(m)) for old, m in targets],
                         [(close["id"], 4, mutants.mutation_cell(close))])
        self.assertEqual(gone, [less["id"]])
        # The id of the close's old line names another mutation now: not the one re-run.
        self.assertIn(close["id"], {m["id"] for m in after})
        self.assertNotEqual(targets[0][1]["id"], close["id"])

    def test_a_moved_mutation_found_twice_is_gone(self):
        before = mutants.catalogue_of_text("src/x.cpp", self.BEFORE)
        less = [m for m in before if m["op"] == "swap comparison" and m["line"] == 4][0]
        rows = self.row(less)
        after = mutants.catalogue_of_text(
            "src/x.cpp", self.BEFORE.replace("int f(int a) {\n", "int f(int a) {\n  k(a < 2);\n"))
        self.assertEqual(mutants.rerun_targets(rows, set(rows), after), ([], [less["id"]]))

    def test_an_unmoved_row_is_run_under_its_own_id(self):
        found = mutants.catalogue_of_text("src/x.cpp", self.BEFORE)
        rows = self.row(found[0])
        targets, gone = mutants.rerun_targets(rows, set(rows), found)
        self.assertEqual([(old, m["id"]) for old, m in targets], [(found[0]["id"], found[0]["id"])])
        self.assertEqual(gone, [])


if __name__ == "__main__":
    unittest.main()
