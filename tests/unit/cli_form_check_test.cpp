// The parsed form and the grammar cannot drift apart: the tool's own form reads its own tree
// exactly, and each kind of drift, planted in a small form and tree, is named.
#include "cli/form_check.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"

namespace {

using zell::cli::Arg;
using zell::cli::Cli;
using zell::cli::Command;
using zell::cli::ValueType;
using Drifts = std::vector<std::string>;

// Puts each drift on an indented line of its own for a failure message. An empty list gives an
// empty text.
std::string lines(const Drifts& drifts) {
  std::string text;
  for (const std::string& line : drifts) text += "\n  " + line;
  return text;
}

TEST(FormDrift, TheToolsParsedFormReadsExactlyItsGrammar) {
  // Without a form argument, the check compares the tool's own parsed form with the tree it is
  // given.
  const Drifts drifts = zell::cli::form_drift(Cli::build_command());
  EXPECT_TRUE(drifts.empty()) << lines(drifts);
}

TEST(FormDrift, NamesAnArgumentOrACommandTheToolsFormDoesNotRead) {
  // The new drift is expected on top of whatever the unchanged tree reports, so a drift in the
  // tool itself fails the test above and not this one too.
  const Drifts before = zell::cli::form_drift(Cli::build_command());
  Drifts expected = before;
  expected.push_back("zell: argument 'debug' is read by no field");
  EXPECT_EQ(zell::cli::form_drift(Cli::build_command().args({Arg::flag("debug", "debug")})),
            expected);
  // Starts again from the baseline, because the second tree is built afresh and has no 'debug'
  // argument.
  expected = before;
  expected.push_back("zell audit: subcommand has no variant");
  EXPECT_EQ(zell::cli::form_drift(Cli::build_command().subcommand(
                Command("audit").args({Arg::positional("id", "ID").required()}))),
            expected);
}

// A small parsed form in the shape of commands.h: `tool go ...` and `tool nest halt GEN`.
namespace sample {

// The `go` command; its `period` field's id and type are parameters, for the cases that
// misspell the one or change the other.
template <const char* period_id, class Period>
struct BasicGo {
  static constexpr std::string_view command_name = "go";
  static constexpr std::string_view variant_name = "Go";
  // A plain string has no way to say "not given", so its argument must be required or have a
  // default.
  std::string id;
  Period period;
  bool fast = false;
  std::optional<std::filesystem::path> file;
  // A vector reads a list argument. On a single-value argument it counts as a drift.
  std::vector<std::string> rest;
  // Passes each id with its field to the visitor. Self is deduced, so one function serves both
  // const and mutable objects.
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v(period_id, s.period), v("fast", s.fast), v("file", s.file),
        v("rest", s.rest);
  }
};
// A string literal cannot be a template argument, so the ids are named arrays.
constexpr char kPeriod[] = "period";
constexpr char kMisspeltPeriod[] = "perod";
struct Halt {
  static constexpr std::string_view command_name = "halt";
  static constexpr std::string_view variant_name = "Halt";
  std::uint32_t gen = 0;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("gen", s.gen);
  }
};
struct NestCommands {
  using Variant = std::variant<Halt>;
};
struct Nest {
  static constexpr std::string_view command_name = "nest";
  static constexpr std::string_view variant_name = "Nest";
  // This field holds the nested commands and not an argument's value, which is how the check gets
  // from `tool nest` down to `tool nest halt`.
  NestCommands command;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("command", s.command);
  }
};
template <class Go>
struct FormWith {
  using Variant = std::variant<Go, Nest>;
};
using Form = FormWith<BasicGo<kPeriod, std::optional<std::uint64_t>>>;
// The same form with the id of one field misspelt, and with one field of another value type.
using MisspeltForm = FormWith<BasicGo<kMisspeltPeriod, std::optional<std::uint64_t>>>;
using RetypedForm = FormWith<BasicGo<kPeriod, std::optional<std::string>>>;

}  // namespace sample

// The grammar of the sample, which each case changes in one place.
struct Grammar {
  std::string_view go_name = "go";
  // The cases replace these by position: 0 is id, 1 period, 2 fast, 3 file and 4 rest. Reordering
  // them would plant the drifts in the wrong arguments.
  std::vector<Arg> go = {
      Arg::positional("id", "ID").required(),
      Arg::option("period", "period", "PERIOD").type(ValueType::u64),
      Arg::flag("fast", "fast"),
      Arg::option("file", "file", "FILE").type(ValueType::path),
      Arg::positional("rest", "REST").trailing_list(),
  };
  // Empty in the agreeing grammar, since Nest has no field that could read an argument of its own.
  std::vector<Arg> nest;
  std::vector<Arg> halt = {Arg::positional("gen", "GEN").type(ValueType::u32).required()};
  std::vector<Command> more_top;
  std::vector<Command> more_nested;

  Command tree() const {
    Command nested =
        with(Command("nest").args(nest).subcommand(Command("halt").args(halt)), more_nested);
    // The alias "go" stays when a case renames the command to "run". The variant Go then matches
    // an alias only, which must still be reported.
    return with(Command("tool")
                    .subcommand(Command(go_name).args(go).hidden_alias("go"))
                    .subcommand(std::move(nested)),
                more_top);
  }

  static Command with(Command command, const std::vector<Command>& subcommands) {
    // The result is built as a separate Command before it is assigned, so the command moved from
    // is not assigned from itself.
    for (const Command& sub : subcommands) command = Command(std::move(command).subcommand(sub));
    return command;
  }
};

struct Case {
  const char* name;
  // A pointer to the check made for one sample form, so that a row can plant its drift in the form
  // or in the grammar.
  Drifts (*check)(const Command&, const std::string&);
  std::function<void(Grammar&)> change;
  Drifts expected;
};

const auto kForm = &zell::cli::form_drift<sample::Form>;
// For rows whose drift lies in the form, or that have none.
void unchanged(Grammar&) {}

// The expected lines are compared in order. One mistake can give two of them: with 'perod' the
// field names no argument, and 'period' is left without a reader. Rows with an empty list guard
// against false alarms, such as a default being refused where a required argument would do.
const Case kCases[] = {
    {"agreeing form and grammar", kForm, unchanged, {}},
    {"a required field on a defaulted argument", kForm,
     [](Grammar& g) { g.go[0] = Arg::positional("id", "ID").default_value("a"); }, {}},
    {"a misspelt field id", &zell::cli::form_drift<sample::MisspeltForm>, unchanged,
     {"tool go: field 'perod' names no argument of the command",
      "tool go: argument 'period' is read by no field"}},
    {"a field of another value type", &zell::cli::form_drift<sample::RetypedForm>, unchanged,
     {"tool go: field 'period' reads text, but the argument is u64"}},
    {"an argument of another value type", kForm,
     [](Grammar& g) { g.go[1] = Arg::option("period", "period", "PERIOD"); },
     {"tool go: field 'period' reads u64, but the argument is text"}},
    {"a flag turned into an option", kForm,
     [](Grammar& g) { g.go[2] = Arg::option("fast", "fast", "FAST"); },
     {"tool go: field 'fast' reads flag, but the argument is text"}},
    {"a path argument declared as text", kForm,
     [](Grammar& g) { g.go[3] = Arg::option("file", "file", "FILE"); },
     {"tool go: field 'file' reads path, but the argument is text"}},
    {"a list field on a single value", kForm,
     [](Grammar& g) { g.go[4] = Arg::positional("rest", "REST"); },
     {"tool go: field 'rest' reads a list, but the argument is a single value"}},
    {"a single-value field on a list", kForm,
     [](Grammar& g) { g.go[0] = Arg::positional("id", "ID").required().trailing_list(); },
     {"tool go: field 'id' reads a single value, but the argument is a list"}},
    {"a required field on an optional argument", kForm,
     [](Grammar& g) { g.go[0] = Arg::positional("id", "ID"); },
     {"tool go: field 'id' is always set, but the argument is neither required nor defaulted"}},
    {"an argument no field reads", kForm,
     [](Grammar& g) { g.go.push_back(Arg::flag("verbose", "verbose")); },
     {"tool go: argument 'verbose' is read by no field"}},
    {"an argument on the command that carries subcommands", kForm,
     [](Grammar& g) { g.nest.push_back(Arg::flag("all", "all")); },
     {"tool nest: argument 'all' is read by no field"}},
    {"a command no variant reads", kForm,
     [](Grammar& g) { g.more_top.push_back(Command("stop")); },
     {"tool stop: subcommand has no variant"}},
    {"a variant whose command is only an alias", kForm, [](Grammar& g) { g.go_name = "run"; },
     {"tool go: variant Go names no subcommand", "tool run: subcommand has no variant"}},
    {"a nested field of another value type", kForm,
     [](Grammar& g) { g.halt[0] = Arg::positional("gen", "GEN").type(ValueType::u64).required(); },
     {"tool nest halt: field 'gen' reads u32, but the argument is u64"}},
    {"a nested command no variant reads", kForm,
     [](Grammar& g) { g.more_nested.push_back(Command("resume")); },
     {"tool nest resume: subcommand has no variant"}},
};

TEST(FormDrift, NamesEachPlantedDrift) {
  for (const Case& c : kCases) {
    // A new grammar for each case, so no change carries over to the next.
    Grammar grammar;
    c.change(grammar);
    // The second argument begins every reported path, as in "tool nest halt", and matches the name
    // of the tree's root.
    const Drifts drifts = c.check(grammar.tree(), "tool");
    EXPECT_EQ(drifts, c.expected) << c.name << ":" << lines(drifts);
  }
}

}  // namespace
