// The tool's command tree. Declarations only: the parser gives them their meaning.
#include "cli/cli.h"

#include <variant>

namespace zell::cli {

namespace {

// The value type decides which field type can read an argument: `FieldCheck` pairs `path` with
// `std::filesystem::path`, `u64` with `std::uint64_t` and `u32` with `std::uint32_t`. Changing a
// type in a table means changing the field in the parsed form as well.
constexpr ValueType kPath = ValueType::path;
constexpr ValueType kU64 = ValueType::u64;
constexpr ValueType kU32 = ValueType::u32;

// Stands as the help of `--pulse-psyche` on `fork` and `revive`, pointing to the full text kept on
// `start`. `arg_text` copies it into the help output, so users see this string.
constexpr std::string_view kPulsePsycheSeeStart = "260523-648: see LiveCommands::Start";

// Arguments of the top-level commands, in declaration order.

constexpr Arg kSetupArgs[] = {
    Arg::positional("id", "ID").required(),
    Arg::positional("mode", "MODE").default_value("listen"),
};

// `mode` and `timeout` carry defaults, so plain fields can read them on every command line, while
// `session_id`, `pulse_interval` and `parent` have none and need optional fields. `poll a`
// therefore gives mode `listen` and timeout 500, and the usage line reads `poll [OPTIONS] <ID>
// [MODE]`.
constexpr Arg kPollArgs[] = {
    Arg::positional("id", "ID").required(),
    Arg::positional("mode", "MODE").default_value("listen"),
    Arg::flag("setup", "setup"),
    Arg::flag("live", "live"),
    Arg::flag("psyche", "psyche"),
    Arg::option("timeout", "timeout", "TIMEOUT")
        .type(kU64)
        .default_value("500")
        .help("TCP accept timeout in milliseconds (default: 500)"),
    Arg::option("session_id", "session-id", "SESSION_ID")
        .help("Use this session ID instead of generating one (accepts Claude Code UUID)"),
    Arg::option("pulse_interval", "pulse-interval", "PULSE_INTERVAL")
        .type(kU64)
        .help("Pulse interval in seconds. Emit PULSE_TRIGGER and exit after this many seconds "
              "with no message"),
    Arg::option("parent", "parent", "PARENT")
        .help("Phase 25.4 D-01/D-02: explicit parent id for nested perch-path composition. "
              "When set, perch-path writes (info.json, ready, status, inbox/) land under "
              "`zellery/<parent>/nested/<id>/`. When omitted, behavior is unchanged (flat). "
              "Passed by the Psyche wrapper at `src/live/wrapper/mod::poll_psyche`. See "
              "`.planning/phases/25.4-.../25.4-CONTEXT.md` (D-02, D-04)"),
    Arg::flag("once", "once")
        .help("Exit after delivering one event (legacy one-shot mode for Bash fallback "
              "callers). Default behavior is stream mode (long-running, one <EVENT> line per "
              "delivery)"),
};

// `from` is neither required nor defaulted, so its field has to be optional and the code behind
// `send` must cope with a missing sender. The message body has no argument here.
constexpr Arg kSendArgs[] = {
    Arg::positional("target", "TARGET").required(),
    Arg::positional("from", "FROM"),
    Arg::option("reply_to", "reply-to", "REPLY_TO").help("Reply to a sender"),
    Arg::flag("deferred", "deferred")
        .help("Deferred delivery: spool only, no TCP wake. Hooks deliver on "
              "natural cadence"),
};

constexpr Arg kRingArgs[] = {
    Arg::positional("target", "TARGET").required(),
    Arg::positional("from", "FROM"),
};

// The conflict sits on `offline` and refers to `all` by its id, not its long name, so renaming
// that id means updating the reference. `here` and `verbose` declare no conflict and can go with
// either.
constexpr Arg kListArgs[] = {
    Arg::flag("all", "all").help("Include offline perches alongside online ones"),
    Arg::flag("offline", "offline")
        .conflicts_with("all")
        .help("Show only offline perches (mutually exclusive with --all)"),
    Arg::flag("here", "here")
        .help("Filter perches by current-cwd repo-name overlap (project_history)"),
    Arg::flag("verbose", "verbose")
        .help("Show full per-agent info.json dump and pending count. Default emits one "
              "terse `{TAG}:{id}` line per agent"),
};

// Neither argument is required and no conflict is declared, so `stop`, `stop a` and `stop a --all`
// all fit this table; what each means is decided by the code that reads the fields.
constexpr Arg kStopArgs[] = {
    Arg::positional("id", "ID"),
    Arg::flag("all", "all"),
};

constexpr Arg kCleanupSessionArgs[] = {
    Arg::positional("session_id", "SESSION_ID"),
};

constexpr Arg kRebootArgs[] = {
    Arg::positional("id", "ID"),
};

constexpr Arg kReplyArgs[] = {
    Arg::positional("sender", "SENDER").required(),
    Arg::positional("my_id", "MY_ID"),
};

// `message` takes the words left after the first two, so it has to stay the last positional:
// `new-alarm me 5m take a break` gives `me`, `5m` and the list `take`, `a`, `break`. The format of
// `time_spec` is not checked here. The precedence between message words, file and stdin is stated
// in the help only; the table declares no conflict.
constexpr Arg kNewAlarmArgs[] = {
    Arg::positional("self_id", "SELF_ID").required(),
    Arg::positional("time_spec", "TIME_SPEC").required(),
    Arg::option("message_file", "message-file", "MESSAGE_FILE")
        .type(kPath)
        .help("Optional path to a file whose contents are used as the alarm body. Takes "
              "precedence over stdin when set. Positional message args still win over both "
              "(MSYS-safe transports, D-14)"),
    Arg::positional("message", "MESSAGE").trailing_list(),
};

constexpr Arg kVersionRemindArgs[] = {
    Arg::positional("old", "OLD")
        .required()
        .help("The previous version to roll the sentinel back to (e.g. `1.10.9`). "
              "MUST match the `old` value from the <kiv-version-changelog> block "
              "Claude received — the subcommand has no way to infer it otherwise"),
};

constexpr Arg kListWorkingArgs[] = {
    Arg::positional("self_id", "SELF_ID"),
};

// The words are told apart by position alone, so the process that spawns this command must pass
// them in this order, and a new slot belongs at the end. The default of the last one lets four
// words suffice: `_psyche-wrapper a 300 1 s` reads period 300, gen 1 and `pulse_psyche` as the
// text `0`, not as a flag.
constexpr Arg kPsycheWrapperArgs[] = {
    Arg::positional("self_id", "SELF_ID").required(),
    Arg::positional("period", "PERIOD").type(kU64).required(),
    Arg::positional("gen", "GEN").type(kU32).required(),
    Arg::positional("session_name", "SESSION_NAME").required(),
    Arg::positional("pulse_psyche", "PULSE_PSYCHE")
        .default_value("0")
        .help(
            R"~(260523-648: pulse-psyche gate passed as positional `"1"`/`"0"`. Parsed via `arg == "1"` inside the dispatch arm. Trailing slot per argv ordering `[wrapper, id, period, gen, session_name, pulse_psyche]`)~"),
};

constexpr Arg kDoctorArgs[] = {
    Arg::flag("fix", "fix").help("Auto-fix issues (clean stale perches, registry entries)"),
};

// The flags stand before the positionals but take up no slot: the usage line reads `[OPTIONS]
// <SESSION_UUID> <SELF_ID> <PSYCHE_ID>`. The table sets no format for the three ids, so callers
// have to keep their order.
constexpr Arg kEchoCommuneArgs[] = {
    Arg::flag("force", "force")
        .help("Phase 29 D12: bypass cadence + sentinel gates (wrapper-side check). PRESERVES "
              "the `ZELL_ECHO_COMMUNE` recursion guard and the freshness invariant (no "
              "`--resume`) unconditionally. Defaults to false so the existing Stop-hook and "
              "cadence callers stay backward compatible"),
    Arg::flag("forward_to_self", "forward-to-self")
        .help(
            R"~(Phase 29 D8: when true, the subprocess dual-dispatches the `<EVENT type="echo_commune" ...>` envelope to Self's inbox in addition to the existing Psyche-bundle delivery. Defaults to false so cadence + Stop-hook fires stay Psyche-only)~"),
    Arg::positional("session_uuid", "SESSION_UUID").required(),
    Arg::positional("self_id", "SELF_ID").required(),
    Arg::positional("psyche_id", "PSYCHE_ID").required(),
};

// Arguments of the subcommands of `live`.

constexpr Arg kLiveStartArgs[] = {
    Arg::positional("id", "ID").required(),
    Arg::option("period", "period", "PERIOD").type(kU64),
    Arg::flag("pulse_psyche", "pulse-psyche")
        .help("260523-648: when set, routine cadence wakes (PULSE_TRIGGER) invoke the Psyche "
              "LLM resume turn. When unset (default), cadence wakes fire only the echo-commune "
              "gate"),
};

constexpr Arg kLiveStopArgs[] = {
    Arg::positional("id", "ID"),
    Arg::flag("all", "all"),
};

// Repeats the ids, long names and conflict of `kListArgs`; the tables differ in the help texts,
// which speak of live agents here. A flag added to one list command does not appear on the other
// by itself.
constexpr Arg kLiveListArgs[] = {
    Arg::flag("all", "all").help("Include offline live agents alongside online ones"),
    Arg::flag("offline", "offline")
        .conflicts_with("all")
        .help("Show only offline live agents (mutually exclusive with --all)"),
    Arg::flag("here", "here")
        .help("Filter live agents by current-cwd repo-name overlap (project_history)"),
    Arg::flag("verbose", "verbose")
        .help("Show full per-agent info.json dump and pending count. Default emits one "
              "terse `{TAG}:{id}` line per agent"),
};

constexpr Arg kLivePulseWaitArgs[] = {
    Arg::positional("seconds", "SECONDS").type(kU64).required(),
};

// Both parts are required because the marker is kept per pair of agent and project; one alone
// would not say which marker to write.
constexpr Arg kLiveSuppressDriftArgs[] = {
    Arg::positional("self_id", "SELF_ID").required(),
    Arg::positional("project", "PROJECT").required(),
};

constexpr Arg kLiveBootSpineArgs[] = {
    Arg::positional("id", "ID").required(),
};

// `has_psyche` is a positional that may be missing, not a flag, so its field can tell an omitted
// value from a given one. Help shows the option with both its names, as `-m, --message <MESSAGE>`.
constexpr Arg kLiveSignoffArgs[] = {
    Arg::positional("id", "ID").required(),
    Arg::positional("has_psyche", "HAS_PSYCHE"),
    Arg::option("message", "message", "MESSAGE")
        .short_name('m')
        .help("Optional final commune message bundled with signoff"),
};

// The list is not marked required, so `amend-signoff a` fits and yields no message words; with
// `amend-signoff a see notes` the list holds `see` and `notes`.
constexpr Arg kLiveAmendSignoffArgs[] = {
    Arg::positional("self_id", "SELF_ID").required(),
    Arg::positional("message", "MESSAGE").trailing_list(),
};

// Source first, new id second. What the help says about the context file and the perch is not
// checked by this table, so the code behind `fork` has to do it. `period` and `pulse_psyche` keep
// the ids used by `start` and `revive`.
constexpr Arg kLiveForkArgs[] = {
    Arg::positional("src", "SRC")
        .required()
        .help("Source agent ID — must have an existing context file in psyches/tracked/"),
    Arg::positional("new_id", "NEW_ID")
        .required()
        .help("New agent ID — must not already have an zellery perch"),
    Arg::option("period", "period", "PERIOD").type(kU64),
    Arg::flag("pulse_psyche", "pulse-psyche").help(kPulsePsycheSeeStart),
};

// No default is set, since the absence of `--resolve` selects the auto, pick or prompt-new output
// and its presence the resolve output.
constexpr Arg kLivePickSpecArgs[] = {
    Arg::option("resolve", "resolve", "RESOLVE")
        .help("Resolve a user-typed agent name against project + zellery state. When set, "
              "output kind is \"resolve\" instead of auto/pick/prompt-new"),
};

// `read_chosen` compares command names exactly with each variant's `command_name`, so a rename
// here has to be made in the variant too. Group names may repeat between levels: `Stop`, `List`
// and `Signoff` occur both at the top and under `live`.
Command live_start() {
  return Command("start").about("Start a live agent").group("Start").args(kLiveStartArgs);
}

Command live_stop() {
  return Command("stop")
      .about("Stop a live agent or all live agents")
      .group("Stop")
      .args(kLiveStopArgs);
}

Command live_list() {
  return Command("list")
      .about(
          "List live agents. Default emits one terse line per agent (TAG:id). Pass --verbose "
          "for the full info.json dump and pending counts. Use --all to include offline, "
          "--offline for offline-only, --here to filter by current repo")
      .group("List")
      .args(kLiveListArgs);
}

// Shared by `commune`, `psyche-download` and `clear-psyche`, so a change to the table reaches all
// three. The table is static and therefore outlives the call, whether or not `args` copies it.
// `SELF_ID` may be left out.
Command live_self_id_only(std::string_view name, std::string_view about, std::string_view group) {
  static constexpr Arg kArgs[] = {Arg::positional("self_id", "SELF_ID")};
  return Command(name).about(about).group(group).args(kArgs);
}

// Accepts the same arguments as `kLiveStartArgs`, under the same ids, so an argument added to
// `start` has to be added here as well if `revive` is to take it. `period` has no default, which
// leaves that choice to the code that reads it.
Command live_restart(std::string_view name, std::string_view about, std::string_view group) {
  static constexpr Arg kArgs[] = {
      Arg::positional("id", "ID").required(),
      Arg::option("period", "period", "PERIOD").type(kU64),
      Arg::flag("pulse_psyche", "pulse-psyche").help(kPulsePsycheSeeStart),
  };
  return Command(name).about(about).group(group).args(kArgs);
}

Command live_fork() {
  return Command("fork")
      .about(
          "Fork an existing live agent's psyche state to a new ID and start it. Copies "
          "{src}.md and {src}-memformat.xml from psyche_dir, then runs `live start <new_id>`. "
          "Both ids are validated against id_validate regex")
      .group("Fork")
      .args(kLiveForkArgs);
}

Command live_pick_spec() {
  return Command("pick-spec")
      .about(
          "Build an AskUserQuestion-ready JSON spec for /kiv:live no-arg picker. Without "
          "--resolve, emits an `auto`/`pick`/`prompt-new` spec based on project-local repo "
          "history. With --resolve <name>, emits a `resolve` spec describing cross-repo "
          "collision state for that name")
      .group("PickSpec")
      .args(kLivePickSpecArgs);
}

// Field-less top-level command.
Command plain(std::string_view name, std::string_view about) { return Command(name).about(about); }

// Used for the top-level `signoff` and `stash`. Being hidden, they are left out of the command
// list in `render_help` but stay in the tree, so each still needs a variant in `Commands`;
// otherwise `form_drift` reports it.
Command id_and_has_psyche(std::string_view name, std::string_view about, std::string_view group) {
  static constexpr Arg kArgs[] = {
      Arg::positional("id", "ID").required(),
      Arg::positional("has_psyche", "HAS_PSYCHE"),
  };
  return Command(name).about(about).hidden().group(group).args(kArgs);
}

// Spine id first, touch id second, for both wrappers. Nothing in the table tells the two ids
// apart, so the spawning side has to keep this order.
Command wrapper_pair(std::string_view name, std::string_view about, std::string_view group) {
  static constexpr Arg kArgs[] = {
      Arg::positional("spine_id", "SPINE_ID").required(),
      Arg::positional("touch_id", "TOUCH_ID").required(),
  };
  return Command(name).about(about).hidden().group(group).args(kArgs);
}

Command list_command() {
  return Command("list")
      .about(
          "List active perches. Default emits one terse line per agent (TAG:id). Pass "
          "--verbose for the full info.json dump and pending counts. Use --all to include "
          "offline, --offline for offline-only, --here to filter by current repo (matched via "
          "info.json.project_history overlap)")
      .group("List")
      .args(kListArgs);
}

Command poll_command() {
  return Command("poll").about("Poll for incoming messages").group("Poll").args(kPollArgs);
}

// `subcommand_required` makes the usage line show `<COMMAND>` instead of `[COMMAND]`, in step with
// the reading side: `LiveCommands::from_matches` fails with `missing_subcommand` when nothing was
// chosen below `live`.
Command live_command() {
  return add_live_subcommands(Command("live").group("Live"))
      .subcommand_required()
      .arg_required_else_help()
      .about("Live agent subcommands");
}

Command new_alarm_command() {
  return Command("new-alarm")
      .about(
          "Schedule a one-shot timed reminder. The Self listener owns firing (relocated under "
          "$ZELL in Phase 18.7)")
      .group("NewAlarm")
      .args(kNewAlarmArgs);
}

Command psyche_wrapper_command() {
  return Command("_psyche-wrapper")
      .about("Hidden: Psyche wrapper loop (spawned by live start)")
      .hidden()
      .group("PsycheWrapper")
      .args(kPsycheWrapperArgs);
}

Command echo_commune_command() {
  return Command("_echo-commune")
      .about("Hidden: Echo commune handler (spawned by wrapper sentinel or Phase 29 trigger paths)")
      .hidden()
      .group("EchoCommune")
      .args(kEchoCommuneArgs);
}

}  // namespace

Command add_live_subcommands(Command live) {
  return std::move(live)
      .reserve_subcommands(std::variant_size_v<LiveCommands::Variant>)
      .subcommand(live_start())
      .subcommand(live_stop())
      .subcommand(live_list())
      .subcommand(live_self_id_only(
          "commune", "Send a communal update (reads message body from stdin)", "Commune"))
      .subcommand(Command("pulse-wait")
                      .about("Wait for a pulse")
                      .group("PulseWait")
                      .args(kLivePulseWaitArgs))
      .subcommand(Command("list-psyches").about("List psyche processes"))
      .subcommand(live_self_id_only("psyche-download", "Download psyche state", "PsycheDownload"))
      .subcommand(live_self_id_only("clear-psyche", "Clear psyche state", "ClearPsyche"))
      .subcommand(
          Command("suppress-drift")
              .about(
                  R"~(Write a per-(self_id, project) drift suppression marker so future psyche-download invocations skip the same-project drift directive (D-09 "Don't ask again" option))~")
              .group("SuppressDrift")
              .args(kLiveSuppressDriftArgs))
      .subcommand(live_restart("revive", "Revive a live agent", "Revive"))
      .subcommand(Command("boot-spine")
                      .about("Start the Spine supervisor")
                      .group("BootSpine")
                      .args(kLiveBootSpineArgs))
      .subcommand(Command("signoff")
                      .about("Graceful signoff with INIT_SIGNOFF")
                      .group("Signoff")
                      .args(kLiveSignoffArgs))
      .subcommand(Command("amend-signoff")
                      .about("Amend Psyche context after signoff with additional notes")
                      .group("AmendSignoff")
                      .args(kLiveAmendSignoffArgs))
      .subcommand(live_fork())
      .subcommand(live_pick_spec());
}

Command Cli::build_command() {
  return Command("zell")
      .group("Cli")
      .reserve_subcommands(std::variant_size_v<Commands::Variant>)
      .subcommand(Command("setup")
                      .about("Register a perch (listener inbox)")
                      .group("Setup")
                      .args(kSetupArgs))
      .subcommand(poll_command())
      .subcommand(Command("send")
                      .about("Send a message to a target perch (fire-and-forget)")
                      .hidden_alias("deliver")
                      .group("Send")
                      .args(kSendArgs))
      .subcommand(Command("ring")
                      .about("Send a message and wait for reply (alias: ask)")
                      .hidden_alias("ask")
                      .group("Ring")
                      .args(kRingArgs))
      .subcommand(list_command())
      .subcommand(plain("whoami", "Identify which active perch belongs to this session"))
      .subcommand(
          Command("stop").about("Stop a perch or all perches").group("Stop").args(kStopArgs))
      .subcommand(Command("cleanup-session")
                      .about("Clean up a session")
                      .group("CleanupSession")
                      .args(kCleanupSessionArgs))
      .subcommand(plain("gsd-setup", "Set up GSD workflow"))
      .subcommand(Command("reboot").about("Reboot an agent").group("Reboot").args(kRebootArgs))
      .subcommand(id_and_has_psyche("signoff", "Deprecated: use `live signoff` instead", "Signoff"))
      .subcommand(id_and_has_psyche("stash", "Deprecated: use signoff instead", "Stash"))
      .subcommand(Command("reply")
                      .about("Deprecated: use `send --reply-to` instead")
                      .hidden()
                      .group("Reply")
                      .args(kReplyArgs))
      .subcommand(plain("session-resume", "Resume a session"))
      .subcommand(plain("plugin-session-start",
                        "Plugin SessionStart hook handler (env var injection + session-resume)"))
      .subcommand(live_command())
      .subcommand(new_alarm_command())
      .subcommand(
          Command("version-remind")
              .about("DEPRECATED (hotfix-260517-6om): 'Remind me later' AUQ option removed in "
                     "v1.10.12 due to infinite-loop risk (sentinel rollback → next Stop fires "
                     "immediately → loop). Subcommand retained for any in-flight invocations from "
                     "older block payloads; do NOT advertise. Future cleanup: full removal in a "
                     "later milestone")
              .hidden()
              .group("VersionRemind")
              .args(kVersionRemindArgs))
      .subcommand(
          plain("hook-subagent-start", "Hidden: SubagentStart hook handler (reads stdin JSON)")
              .hidden())
      .subcommand(
          plain("hook-subagent-stop", "Hidden: SubagentStop hook handler (reads stdin JSON)")
              .hidden())
      .subcommand(Command("list-working")
                      .about("List active working perches")
                      .group("ListWorking")
                      .args(kListWorkingArgs))
      .subcommand(psyche_wrapper_command())
      .subcommand(wrapper_pair(
          "_spine-wrapper", "Hidden: Spine wrapper loop (spawned by boot-spine)", "SpineWrapper"))
      .subcommand(wrapper_pair("_touch-wrapper",
                               "Hidden: Touch health-check loop (spawned by Spine wrapper)",
                               "TouchWrapper"))
      .subcommand(
          plain("hook-check", "Hidden: PreToolUse hook handler (reads stdin JSON)").hidden())
      .subcommand(
          plain("hook-idle", "Hidden: Notification|idle_prompt hook handler (reads stdin JSON)")
              .hidden())
      .subcommand(
          plain("hook-prompt", "Hidden: UserPromptSubmit hook handler (reads stdin JSON)").hidden())
      .subcommand(Command("doctor")
                      .about("Run diagnostic checks on zell/kiv health")
                      .group("Doctor")
                      .args(kDoctorArgs))
      .subcommand(echo_commune_command())
      .about("Viraduv zell messaging for Claude Code")
      .version(kVersion)
      .arg_required_else_help();
}

}  // namespace zell::cli
