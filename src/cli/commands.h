// The parsed form of the tool's command line: `LiveCommands` (the subcommands of `live`) and
// `Commands` (the top-level commands), one struct per command, in declaration order.
//
// Each struct names its command (`command_name`) and its variant (`variant_name`) and lists its
// fields with `fields(self, visit)`, which calls `visit(id, field)` for each field in order; the
// field's name is its argument id. Extraction and the debug rendering are written once over it,
// and `form_drift` (form_check.h) checks it against the grammar.
// The structs live in `live_variants` and `command_variants` (so that their default member
// initialisers are usable inside the enumerations) and are named through `LiveCommands::Start`,
// `Commands::Poll`, and so on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/parse_error.h"

namespace zell::cli {

class Matches;

// Field-less commands.
#define ZELL_CLI_UNIT(Variant, name)                             \
  struct Variant {                                               \
    static constexpr std::string_view command_name = name;       \
    static constexpr std::string_view variant_name = #Variant;   \
    template <class Self, class Visit>                           \
    static void fields(Self&, Visit&&) {}                        \
  }

#define ZELL_CLI_NAMES(Variant, name)                       \
  static constexpr std::string_view command_name = name;    \
  static constexpr std::string_view variant_name = #Variant

namespace live_variants {
struct Start {
  ZELL_CLI_NAMES(Start, "start");
  std::string id;
  std::optional<std::uint64_t> period;
  bool pulse_psyche = false;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v("period", s.period), v("pulse_psyche", s.pulse_psyche);
  }
};
struct Stop {
  ZELL_CLI_NAMES(Stop, "stop");
  std::optional<std::string> id;
  bool all = false;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v("all", s.all);
  }
};
struct List {
  ZELL_CLI_NAMES(List, "list");
  bool all = false;
  bool offline = false;
  bool here = false;
  bool verbose = false;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("all", s.all), v("offline", s.offline), v("here", s.here), v("verbose", s.verbose);
  }
};
struct Commune {
  ZELL_CLI_NAMES(Commune, "commune");
  std::optional<std::string> self_id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("self_id", s.self_id);
  }
};
struct PulseWait {
  ZELL_CLI_NAMES(PulseWait, "pulse-wait");
  std::uint64_t seconds = 0;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("seconds", s.seconds);
  }
};
ZELL_CLI_UNIT(ListPsyches, "list-psyches");
struct PsycheDownload {
  ZELL_CLI_NAMES(PsycheDownload, "psyche-download");
  std::optional<std::string> self_id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("self_id", s.self_id);
  }
};
struct ClearPsyche {
  ZELL_CLI_NAMES(ClearPsyche, "clear-psyche");
  std::optional<std::string> self_id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("self_id", s.self_id);
  }
};
struct SuppressDrift {
  ZELL_CLI_NAMES(SuppressDrift, "suppress-drift");
  std::string self_id;
  std::string project;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("self_id", s.self_id), v("project", s.project);
  }
};
struct Revive {
  ZELL_CLI_NAMES(Revive, "revive");
  std::string id;
  std::optional<std::uint64_t> period;
  bool pulse_psyche = false;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v("period", s.period), v("pulse_psyche", s.pulse_psyche);
  }
};
struct BootSpine {
  ZELL_CLI_NAMES(BootSpine, "boot-spine");
  std::string id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id);
  }
};
struct Signoff {
  ZELL_CLI_NAMES(Signoff, "signoff");
  std::string id;
  std::optional<std::string> has_psyche;
  std::optional<std::string> message;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v("has_psyche", s.has_psyche), v("message", s.message);
  }
};
struct AmendSignoff {
  ZELL_CLI_NAMES(AmendSignoff, "amend-signoff");
  std::string self_id;
  std::vector<std::string> message;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("self_id", s.self_id), v("message", s.message);
  }
};
struct Fork {
  ZELL_CLI_NAMES(Fork, "fork");
  std::string src;
  std::string new_id;
  std::optional<std::uint64_t> period;
  bool pulse_psyche = false;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("src", s.src), v("new_id", s.new_id), v("period", s.period),
        v("pulse_psyche", s.pulse_psyche);
  }
};
struct PickSpec {
  ZELL_CLI_NAMES(PickSpec, "pick-spec");
  std::optional<std::string> resolve;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("resolve", s.resolve);
  }
};

}  // namespace live_variants

struct LiveCommands {
  using Start = live_variants::Start;
  using Stop = live_variants::Stop;
  using List = live_variants::List;
  using Commune = live_variants::Commune;
  using PulseWait = live_variants::PulseWait;
  using ListPsyches = live_variants::ListPsyches;
  using PsycheDownload = live_variants::PsycheDownload;
  using ClearPsyche = live_variants::ClearPsyche;
  using SuppressDrift = live_variants::SuppressDrift;
  using Revive = live_variants::Revive;
  using BootSpine = live_variants::BootSpine;
  using Signoff = live_variants::Signoff;
  using AmendSignoff = live_variants::AmendSignoff;
  using Fork = live_variants::Fork;
  using PickSpec = live_variants::PickSpec;

  using Variant = std::variant<Start, Stop, List, Commune, PulseWait, ListPsyches, PsycheDownload,
                               ClearPsyche, SuppressDrift, Revive, BootSpine, Signoff,
                               AmendSignoff, Fork, PickSpec>;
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
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v("mode", s.mode);
  }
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
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v("mode", s.mode), v("setup", s.setup), v("live", s.live),
        v("psyche", s.psyche), v("timeout", s.timeout), v("session_id", s.session_id),
        v("pulse_interval", s.pulse_interval), v("parent", s.parent), v("once", s.once);
  }
};
struct Send {
  ZELL_CLI_NAMES(Send, "send");
  std::string target;
  std::optional<std::string> from;
  std::optional<std::string> reply_to;
  bool deferred = false;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("target", s.target), v("from", s.from), v("reply_to", s.reply_to),
        v("deferred", s.deferred);
  }
};
struct Ring {
  ZELL_CLI_NAMES(Ring, "ring");
  std::string target;
  std::optional<std::string> from;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("target", s.target), v("from", s.from);
  }
};
struct List {
  ZELL_CLI_NAMES(List, "list");
  bool all = false;
  bool offline = false;
  bool here = false;
  bool verbose = false;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("all", s.all), v("offline", s.offline), v("here", s.here), v("verbose", s.verbose);
  }
};
ZELL_CLI_UNIT(Whoami, "whoami");
struct Stop {
  ZELL_CLI_NAMES(Stop, "stop");
  std::optional<std::string> id;
  bool all = false;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v("all", s.all);
  }
};
struct CleanupSession {
  ZELL_CLI_NAMES(CleanupSession, "cleanup-session");
  std::optional<std::string> session_id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("session_id", s.session_id);
  }
};
ZELL_CLI_UNIT(GsdSetup, "gsd-setup");
struct Reboot {
  ZELL_CLI_NAMES(Reboot, "reboot");
  std::optional<std::string> id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id);
  }
};
struct Signoff {
  ZELL_CLI_NAMES(Signoff, "signoff");
  std::string id;
  std::optional<std::string> has_psyche;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v("has_psyche", s.has_psyche);
  }
};
struct Stash {
  ZELL_CLI_NAMES(Stash, "stash");
  std::string id;
  std::optional<std::string> has_psyche;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("id", s.id), v("has_psyche", s.has_psyche);
  }
};
struct Reply {
  ZELL_CLI_NAMES(Reply, "reply");
  std::string sender;
  std::optional<std::string> my_id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("sender", s.sender), v("my_id", s.my_id);
  }
};
ZELL_CLI_UNIT(SessionResume, "session-resume");
ZELL_CLI_UNIT(PluginSessionStart, "plugin-session-start");
struct Live {
  ZELL_CLI_NAMES(Live, "live");
  LiveCommands command;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("command", s.command);
  }
};
struct NewAlarm {
  ZELL_CLI_NAMES(NewAlarm, "new-alarm");
  std::string self_id;
  std::string time_spec;
  std::optional<std::filesystem::path> message_file;
  std::vector<std::string> message;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("self_id", s.self_id), v("time_spec", s.time_spec), v("message_file", s.message_file),
        v("message", s.message);
  }
};
struct VersionRemind {
  ZELL_CLI_NAMES(VersionRemind, "version-remind");
  std::string old;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("old", s.old);
  }
};
ZELL_CLI_UNIT(HookSubagentStart, "hook-subagent-start");
ZELL_CLI_UNIT(HookSubagentStop, "hook-subagent-stop");
struct ListWorking {
  ZELL_CLI_NAMES(ListWorking, "list-working");
  std::optional<std::string> self_id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("self_id", s.self_id);
  }
};
struct PsycheWrapper {
  ZELL_CLI_NAMES(PsycheWrapper, "_psyche-wrapper");
  std::string self_id;
  std::uint64_t period = 0;
  std::uint32_t gen = 0;
  std::string session_name;
  std::string pulse_psyche;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("self_id", s.self_id), v("period", s.period), v("gen", s.gen),
        v("session_name", s.session_name), v("pulse_psyche", s.pulse_psyche);
  }
};
struct SpineWrapper {
  ZELL_CLI_NAMES(SpineWrapper, "_spine-wrapper");
  std::string spine_id;
  std::string touch_id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("spine_id", s.spine_id), v("touch_id", s.touch_id);
  }
};
struct TouchWrapper {
  ZELL_CLI_NAMES(TouchWrapper, "_touch-wrapper");
  std::string spine_id;
  std::string touch_id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("spine_id", s.spine_id), v("touch_id", s.touch_id);
  }
};
ZELL_CLI_UNIT(HookCheck, "hook-check");
ZELL_CLI_UNIT(HookIdle, "hook-idle");
ZELL_CLI_UNIT(HookPrompt, "hook-prompt");
struct Doctor {
  ZELL_CLI_NAMES(Doctor, "doctor");
  bool fix = false;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("fix", s.fix);
  }
};
struct EchoCommune {
  ZELL_CLI_NAMES(EchoCommune, "_echo-commune");
  bool force = false;
  bool forward_to_self = false;
  std::string session_uuid;
  std::string self_id;
  std::string psyche_id;
  template <class Self, class Visit>
  static void fields(Self& s, Visit&& v) {
    v("force", s.force), v("forward_to_self", s.forward_to_self),
        v("session_uuid", s.session_uuid), v("self_id", s.self_id), v("psyche_id", s.psyche_id);
  }
};

}  // namespace command_variants

struct Commands {
  using Setup = command_variants::Setup;
  using Poll = command_variants::Poll;
  using Send = command_variants::Send;
  using Ring = command_variants::Ring;
  using List = command_variants::List;
  using Whoami = command_variants::Whoami;
  using Stop = command_variants::Stop;
  using CleanupSession = command_variants::CleanupSession;
  using GsdSetup = command_variants::GsdSetup;
  using Reboot = command_variants::Reboot;
  using Signoff = command_variants::Signoff;
  using Stash = command_variants::Stash;
  using Reply = command_variants::Reply;
  using SessionResume = command_variants::SessionResume;
  using PluginSessionStart = command_variants::PluginSessionStart;
  using Live = command_variants::Live;
  using NewAlarm = command_variants::NewAlarm;
  using VersionRemind = command_variants::VersionRemind;
  using HookSubagentStart = command_variants::HookSubagentStart;
  using HookSubagentStop = command_variants::HookSubagentStop;
  using ListWorking = command_variants::ListWorking;
  using PsycheWrapper = command_variants::PsycheWrapper;
  using SpineWrapper = command_variants::SpineWrapper;
  using TouchWrapper = command_variants::TouchWrapper;
  using HookCheck = command_variants::HookCheck;
  using HookIdle = command_variants::HookIdle;
  using HookPrompt = command_variants::HookPrompt;
  using Doctor = command_variants::Doctor;
  using EchoCommune = command_variants::EchoCommune;

  using Variant =
      std::variant<Setup, Poll, Send, Ring, List, Whoami, Stop, CleanupSession, GsdSetup, Reboot,
                   Signoff, Stash, Reply, SessionResume, PluginSessionStart, Live, NewAlarm,
                   VersionRemind, HookSubagentStart, HookSubagentStop, ListWorking, PsycheWrapper,
                   SpineWrapper, TouchWrapper, HookCheck, HookIdle, HookPrompt, Doctor,
                   EchoCommune>;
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

#undef ZELL_CLI_NAMES
#undef ZELL_CLI_UNIT

std::string debug_string(const LiveCommands& command);
std::string debug_string(const Commands& command);
std::string debug_string(const std::optional<Commands>& command);

}  // namespace zell::cli
