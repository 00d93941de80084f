// The parsed form of the tool's command line: `LiveCommands` (the subcommands of `live`) and
// `Commands` (the top-level commands), one struct per command, in declaration order.
//
// Each struct names its command (`command_name`) and its variant (`variant_name`) and lists its
// fields once, in `ZELL_CLI_FIELDS(...)`, which gives it `fields(self, visit)`: a call of
// `visit(id, field)` for each field in order, the field's name being its argument id. Extraction
// and the debug rendering are written once over it, and `form_drift` (form_check.h) checks it
// against the grammar.
// The structs live in `live_variants` and `command_variants` (so that their default member
// initialisers are usable inside the enumerations). One list a level, `ZELL_CLI_LIVE_COMMANDS`
// and `ZELL_CLI_COMMANDS`, names them in order, and makes both the variant and the names
// `LiveCommands::Start`, `Commands::Poll`, and so on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/vocabulary.h"

namespace zell::cli {

class Matches;

// ZELL_CLI_FOR_EACH(m, a, b, ...) is m(a) m(b) ...: each argument takes one more scan, and
// ZELL_CLI_EXPAND gives enough for 22 arguments; a longer list does not compile.
#define ZELL_CLI_PARENS ()
#define ZELL_CLI_EXPAND(...) \
  ZELL_CLI_EXPAND4(ZELL_CLI_EXPAND4(ZELL_CLI_EXPAND4(ZELL_CLI_EXPAND4(__VA_ARGS__))))
#define ZELL_CLI_EXPAND4(...) \
  ZELL_CLI_EXPAND1(ZELL_CLI_EXPAND1(ZELL_CLI_EXPAND1(ZELL_CLI_EXPAND1(__VA_ARGS__))))
#define ZELL_CLI_EXPAND1(...) __VA_ARGS__
#define ZELL_CLI_FOR_EACH(m, ...) \
  __VA_OPT__(ZELL_CLI_EXPAND(ZELL_CLI_FOR_EACH_STEP(m, __VA_ARGS__)))
#define ZELL_CLI_FOR_EACH_STEP(m, first, ...) \
  m(first) __VA_OPT__(ZELL_CLI_FOR_EACH_AGAIN ZELL_CLI_PARENS(m, __VA_ARGS__))
#define ZELL_CLI_FOR_EACH_AGAIN() ZELL_CLI_FOR_EACH_STEP

// The fields of a command, each member named once: its name is its argument id. (The
// static_assert takes the semicolon after the macro.)
#define ZELL_CLI_VISIT_FIELD(member) , v(#member, s.member)
#define ZELL_CLI_FIELDS(...)                                                 \
  template <class Self, class Visit>                                         \
  static void fields([[maybe_unused]] Self& s, [[maybe_unused]] Visit&& v) { \
    (void)0 ZELL_CLI_FOR_EACH(ZELL_CLI_VISIT_FIELD, __VA_ARGS__);            \
  }                                                                          \
  static_assert(true)

#define ZELL_CLI_NAMES(Variant, name)                       \
  static constexpr std::string_view command_name = name;    \
  static constexpr std::string_view variant_name = #Variant

// Field-less commands.
#define ZELL_CLI_UNIT(Variant, name) \
  struct Variant {                   \
    ZELL_CLI_NAMES(Variant, name);   \
    ZELL_CLI_FIELDS();               \
  }

// A variant's alternative in a level's list.
#define ZELL_CLI_ALTERNATIVE(Variant) , Variant

// std::variant<Ts...>, given a leading type that it leaves out: the lists' alternatives each
// start with a comma.
template <class Ignored, class... Ts>
using VariantAfter = std::variant<Ts...>;

namespace live_variants {
struct Start {
  ZELL_CLI_NAMES(Start, "start");
  std::string id;
  std::optional<std::uint64_t> period;
  bool pulse_psyche = false;
  ZELL_CLI_FIELDS(id, period, pulse_psyche);
};
struct Stop {
  ZELL_CLI_NAMES(Stop, "stop");
  std::optional<std::string> id;
  bool all = false;
  ZELL_CLI_FIELDS(id, all);
};
struct List {
  ZELL_CLI_NAMES(List, "list");
  bool all = false;
  bool offline = false;
  bool here = false;
  bool verbose = false;
  ZELL_CLI_FIELDS(all, offline, here, verbose);
};
struct Commune {
  ZELL_CLI_NAMES(Commune, "commune");
  std::optional<std::string> self_id;
  ZELL_CLI_FIELDS(self_id);
};
struct PulseWait {
  ZELL_CLI_NAMES(PulseWait, "pulse-wait");
  std::uint64_t seconds = 0;
  ZELL_CLI_FIELDS(seconds);
};
ZELL_CLI_UNIT(ListPsyches, "list-psyches");
struct PsycheDownload {
  ZELL_CLI_NAMES(PsycheDownload, "psyche-download");
  std::optional<std::string> self_id;
  ZELL_CLI_FIELDS(self_id);
};
struct ClearPsyche {
  ZELL_CLI_NAMES(ClearPsyche, "clear-psyche");
  std::optional<std::string> self_id;
  ZELL_CLI_FIELDS(self_id);
};
struct SuppressDrift {
  ZELL_CLI_NAMES(SuppressDrift, "suppress-drift");
  std::string self_id;
  std::string project;
  ZELL_CLI_FIELDS(self_id, project);
};
struct Revive {
  ZELL_CLI_NAMES(Revive, "revive");
  std::string id;
  std::optional<std::uint64_t> period;
  bool pulse_psyche = false;
  ZELL_CLI_FIELDS(id, period, pulse_psyche);
};
struct BootSpine {
  ZELL_CLI_NAMES(BootSpine, "boot-spine");
  std::string id;
  ZELL_CLI_FIELDS(id);
};
struct Signoff {
  ZELL_CLI_NAMES(Signoff, "signoff");
  std::string id;
  std::optional<std::string> has_psyche;
  std::optional<std::string> message;
  ZELL_CLI_FIELDS(id, has_psyche, message);
};
struct AmendSignoff {
  ZELL_CLI_NAMES(AmendSignoff, "amend-signoff");
  std::string self_id;
  std::vector<std::string> message;
  ZELL_CLI_FIELDS(self_id, message);
};
struct Fork {
  ZELL_CLI_NAMES(Fork, "fork");
  std::string src;
  std::string new_id;
  std::optional<std::uint64_t> period;
  bool pulse_psyche = false;
  ZELL_CLI_FIELDS(src, new_id, period, pulse_psyche);
};
struct PickSpec {
  ZELL_CLI_NAMES(PickSpec, "pick-spec");
  std::optional<std::string> resolve;
  ZELL_CLI_FIELDS(resolve);
};

}  // namespace live_variants

// The subcommands of `live`, in declaration order.
#define ZELL_CLI_LIVE_COMMANDS(X) \
  X(Start) X(Stop) X(List) X(Commune) X(PulseWait) X(ListPsyches) X(PsycheDownload) \
  X(ClearPsyche) X(SuppressDrift) X(Revive) X(BootSpine) X(Signoff) X(AmendSignoff) X(Fork) \
  X(PickSpec)
#define ZELL_CLI_LIVE_ALIAS(Variant) using Variant = live_variants::Variant;

struct LiveCommands {
  ZELL_CLI_LIVE_COMMANDS(ZELL_CLI_LIVE_ALIAS)

  using Variant = VariantAfter<void ZELL_CLI_LIVE_COMMANDS(ZELL_CLI_ALTERNATIVE)>;
  Variant value;

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  // The subcommand's name as typed ("pulse-wait").
  std::string_view name() const;

  // Reads the value out of the matches of `live` (which carry the chosen subcommand).
  static Result<LiveCommands> from_matches(const Matches& matches);
};

namespace command_variants {
struct Setup {
  ZELL_CLI_NAMES(Setup, "setup");
  std::string id;
  std::string mode;
  ZELL_CLI_FIELDS(id, mode);
};
struct Poll {
  ZELL_CLI_NAMES(Poll, "poll");
  std::string id;
  std::string mode;
  bool setup = false;
  bool live = false;
  bool psyche = false;
  std::uint64_t timeout = 0;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> pulse_interval;
  std::optional<std::string> parent;
  bool once = false;
  ZELL_CLI_FIELDS(id, mode, setup, live, psyche, timeout, session_id, pulse_interval, parent, once);
};
struct Send {
  ZELL_CLI_NAMES(Send, "send");
  std::string target;
  std::optional<std::string> from;
  std::optional<std::string> reply_to;
  bool deferred = false;
  ZELL_CLI_FIELDS(target, from, reply_to, deferred);
};
struct Ring {
  ZELL_CLI_NAMES(Ring, "ring");
  std::string target;
  std::optional<std::string> from;
  ZELL_CLI_FIELDS(target, from);
};
struct List {
  ZELL_CLI_NAMES(List, "list");
  bool all = false;
  bool offline = false;
  bool here = false;
  bool verbose = false;
  ZELL_CLI_FIELDS(all, offline, here, verbose);
};
ZELL_CLI_UNIT(Whoami, "whoami");
struct Stop {
  ZELL_CLI_NAMES(Stop, "stop");
  std::optional<std::string> id;
  bool all = false;
  ZELL_CLI_FIELDS(id, all);
};
struct CleanupSession {
  ZELL_CLI_NAMES(CleanupSession, "cleanup-session");
  std::optional<std::string> session_id;
  ZELL_CLI_FIELDS(session_id);
};
ZELL_CLI_UNIT(GsdSetup, "gsd-setup");
struct Reboot {
  ZELL_CLI_NAMES(Reboot, "reboot");
  std::optional<std::string> id;
  ZELL_CLI_FIELDS(id);
};
struct Signoff {
  ZELL_CLI_NAMES(Signoff, "signoff");
  std::string id;
  std::optional<std::string> has_psyche;
  ZELL_CLI_FIELDS(id, has_psyche);
};
struct Stash {
  ZELL_CLI_NAMES(Stash, "stash");
  std::string id;
  std::optional<std::string> has_psyche;
  ZELL_CLI_FIELDS(id, has_psyche);
};
struct Reply {
  ZELL_CLI_NAMES(Reply, "reply");
  std::string sender;
  std::optional<std::string> my_id;
  ZELL_CLI_FIELDS(sender, my_id);
};
ZELL_CLI_UNIT(SessionResume, "session-resume");
ZELL_CLI_UNIT(PluginSessionStart, "plugin-session-start");
struct Live {
  ZELL_CLI_NAMES(Live, "live");
  LiveCommands command;
  ZELL_CLI_FIELDS(command);
};
struct NewAlarm {
  ZELL_CLI_NAMES(NewAlarm, "new-alarm");
  std::string self_id;
  std::string time_spec;
  std::optional<std::filesystem::path> message_file;
  std::vector<std::string> message;
  ZELL_CLI_FIELDS(self_id, time_spec, message_file, message);
};
struct VersionRemind {
  ZELL_CLI_NAMES(VersionRemind, "version-remind");
  std::string old;
  ZELL_CLI_FIELDS(old);
};
ZELL_CLI_UNIT(HookSubagentStart, "hook-subagent-start");
ZELL_CLI_UNIT(HookSubagentStop, "hook-subagent-stop");
struct ListWorking {
  ZELL_CLI_NAMES(ListWorking, "list-working");
  std::optional<std::string> self_id;
  ZELL_CLI_FIELDS(self_id);
};
struct PsycheWrapper {
  ZELL_CLI_NAMES(PsycheWrapper, "_psyche-wrapper");
  std::string self_id;
  std::uint64_t period = 0;
  std::uint32_t gen = 0;
  std::string session_name;
  std::string pulse_psyche;
  ZELL_CLI_FIELDS(self_id, period, gen, session_name, pulse_psyche);
};
struct SpineWrapper {
  ZELL_CLI_NAMES(SpineWrapper, "_spine-wrapper");
  std::string spine_id;
  std::string touch_id;
  ZELL_CLI_FIELDS(spine_id, touch_id);
};
struct TouchWrapper {
  ZELL_CLI_NAMES(TouchWrapper, "_touch-wrapper");
  std::string spine_id;
  std::string touch_id;
  ZELL_CLI_FIELDS(spine_id, touch_id);
};
ZELL_CLI_UNIT(HookCheck, "hook-check");
ZELL_CLI_UNIT(HookIdle, "hook-idle");
ZELL_CLI_UNIT(HookPrompt, "hook-prompt");
struct Doctor {
  ZELL_CLI_NAMES(Doctor, "doctor");
  bool fix = false;
  ZELL_CLI_FIELDS(fix);
};
struct EchoCommune {
  ZELL_CLI_NAMES(EchoCommune, "_echo-commune");
  bool force = false;
  bool forward_to_self = false;
  std::string session_uuid;
  std::string self_id;
  std::string psyche_id;
  ZELL_CLI_FIELDS(force, forward_to_self, session_uuid, self_id, psyche_id);
};

}  // namespace command_variants

// The top-level commands, in declaration order.
#define ZELL_CLI_COMMANDS(X) \
  X(Setup) X(Poll) X(Send) X(Ring) X(List) X(Whoami) X(Stop) X(CleanupSession) X(GsdSetup) \
  X(Reboot) X(Signoff) X(Stash) X(Reply) X(SessionResume) X(PluginSessionStart) X(Live) \
  X(NewAlarm) X(VersionRemind) X(HookSubagentStart) X(HookSubagentStop) X(ListWorking) \
  X(PsycheWrapper) X(SpineWrapper) X(TouchWrapper) X(HookCheck) X(HookIdle) X(HookPrompt) \
  X(Doctor) X(EchoCommune)
#define ZELL_CLI_COMMAND_ALIAS(Variant) using Variant = command_variants::Variant;

struct Commands {
  ZELL_CLI_COMMANDS(ZELL_CLI_COMMAND_ALIAS)

  using Variant = VariantAfter<void ZELL_CLI_COMMANDS(ZELL_CLI_ALTERNATIVE)>;
  Variant value;

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  // The command's name as typed ("_psyche-wrapper"); an alias is reported under this name.
  std::string_view name() const;

  // True exactly for the names of the commands of `Variant` (not their aliases).
  static bool has_name(std::string_view name);
  // Reads the value out of the root's matches (which carry the chosen top-level command).
  static Result<Commands> from_matches(const Matches& matches);
};

#undef ZELL_CLI_COMMAND_ALIAS
#undef ZELL_CLI_LIVE_ALIAS
#undef ZELL_CLI_ALTERNATIVE
#undef ZELL_CLI_UNIT
#undef ZELL_CLI_NAMES
#undef ZELL_CLI_FIELDS
#undef ZELL_CLI_VISIT_FIELD
#undef ZELL_CLI_FOR_EACH_AGAIN
#undef ZELL_CLI_FOR_EACH_STEP
#undef ZELL_CLI_FOR_EACH
#undef ZELL_CLI_EXPAND1
#undef ZELL_CLI_EXPAND4
#undef ZELL_CLI_EXPAND
#undef ZELL_CLI_PARENS

std::string debug_string(const LiveCommands& command);
std::string debug_string(const Commands& command);
// An absent command gives `None`; a present one is wrapped, as in `Some(Whoami)`.
std::string debug_string(const std::optional<Commands>& command);

}  // namespace zell::cli
