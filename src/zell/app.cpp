#include "zell/app.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli.h"
#include "handoff/contract.h"
#include "handoff/manifest_path.h"
#include "platform/exec.h"
#include "text/path.h"
#include "zell/fault.h"
#include "zell/listing.h"
#include "zell/live.h"
#include "zell/pending_handoff.h"
#include "zell/poll.h"
#include "zell/switches.h"
#include "zell/user_home.h"

namespace zell::tool {

namespace {

// A poll that answers a pending handoff itself rather than being forwarded.
bool poll_defers_itself(const cli::ParseResult& parsed, const platform::Environment& env) {
  if (!parsed || !parsed->command) return false;
  const auto* poll = parsed->command->get_if<cli::Commands::Poll>();
  if (poll == nullptr) return false;
  return switch_on(env, contract::kHandoffChildVar) ||
         (poll->psyche && switch_on(env, contract::kUnderWrapperVar) &&
          !fault_is(Fault::wrapper_poll_forwarded));
}

PollRequest poll_request(const cli::Commands::Poll& p) {
  PollRequest r;
  r.id = p.id;
  r.mode = p.mode;
  r.setup = p.setup;
  r.live = p.live;
  r.psyche = p.psyche;
  r.session_id = p.session_id;
  r.pulse_interval = p.pulse_interval;
  r.parent = p.parent;
  r.once = p.once;
  return r;
}

int not_supported(const Invocation& inv, std::string_view command) {
  inv.err << "zell " << command << ": not supported by this build\n";
  return 2;
}

// Faulty builds that crash: what was written so far goes out first.
[[noreturn]] void crash(const Invocation& inv) {
  inv.out.flush();
  inv.err.flush();
  platform::end_as_crashed();
}

int dispatch_live(const cli::LiveCommands& live, const Invocation& inv) {
  if (const auto* start = live.get_if<cli::LiveCommands::Start>()) {
    const int code = run_live_start({start->id, start->period, start->pulse_psyche}, inv);
    if (fault_is(Fault::live_start_crashes)) crash(inv);
    return code;
  }
  if (const auto* stop = live.get_if<cli::LiveCommands::Stop>()) {
    return run_live_stop({stop->id, stop->all}, inv);
  }
  return not_supported(inv, "live " + std::string(live.name()));
}

int dispatch(const cli::Commands& command, const Invocation& inv) {
  if (const auto* poll = command.get_if<cli::Commands::Poll>()) {
    if (fault_is(Fault::child_poll_crashes) && switch_on(inv.env, contract::kHandoffChildVar) &&
        !switch_on(inv.env, contract::kTrampolineGuardVar)) {
      crash(inv);
    }
    return run_poll(poll_request(*poll), inv);
  }
  if (const auto* list = command.get_if<cli::Commands::List>()) {
    return run_list({list->all, list->offline, list->here, list->verbose}, inv);
  }
  if (command.is<cli::Commands::Whoami>()) return run_whoami(inv);
  if (const auto* live = command.get_if<cli::Commands::Live>()) {
    return dispatch_live(live->command, inv);
  }
  return not_supported(inv, command.name());
}

}  // namespace

int trampoline(const Invocation& inv, const std::filesystem::path& target) {
  if (!fault_is(Fault::forward_without_marker)) {
    (fault_is(Fault::forward_marker_on_stdout) ? inv.out : inv.err)
        << contract::kTrampolineMarker << ' '
        << (fault_is(Fault::forward_marker_without_target) ? std::string("the installed copy")
            : fault_is(Fault::forward_marker_names_file_only)
                ? text::path_bytes(target.filename())
                : text::path_bytes(target))
        << '\n'
        << std::flush;
  }
  inv.out << std::flush;
  if (fault_is(Fault::forward_claimed_not_made)) return -1;
  std::vector<std::string> args = inv.args;
  if (fault_is(Fault::forward_drops_empty_arguments)) std::erase(args, std::string());
  const auto env = fault_is(Fault::forward_without_guard)
                       ? inv.env
                       : platform::with_env(inv.env, std::string(contract::kTrampolineGuardVar),
                                            std::string(contract::kSwitchOn));
  if (fault_is(Fault::forward_exit_status_flattened)) {
    const auto ended = platform::spawn_and_wait(target, args, env);
    return ended.exit_code && *ended.exit_code == 0 ? 0 : 1;
  }
  const auto failure = platform::replace_process(target, args, env);
  inv.err << (platform::replace_method() == platform::ReplaceMethod::exec
                  ? contract::kTrampolineExecFailed
                  : contract::kTrampolineSpawnFailed)
          << ": " << failure.reason << '\n';
  return 1;
}

namespace {

// Hands the invocation to another installed copy when one is pending, unless the trampoline guard
// is set or a poll defers to the handoff itself. Returns the exit code when it was handed off.
std::optional<int> hand_off(const cli::ParseResult& parsed, const Invocation& inv) {
  const bool guarded = switch_on(inv.env, contract::kTrampolineGuardVar);
  const bool padded = fault_is(Fault::forward_despite_guard_past_capture_bound) &&
                      inv.args == std::vector<std::string>{"--help"};
  if (guarded && padded) {
    const std::string blanks(std::size_t{1} << 20, ' ');
    for (int i = 0; i < 17; ++i) inv.err << blanks;
    inv.err << std::flush;
  }
  const bool guard_ignored =
      fault_is(Fault::forward_despite_guard) ||
      (fault_is(Fault::forward_despite_guard_but_help) &&
       inv.args != std::vector<std::string>{"--help"});
  if ((guarded && !guard_ignored && !padded) || poll_defers_itself(parsed, inv.env)) {
    return std::nullopt;
  }
  if (fault_is(Fault::forward_after_parsing) && !parsed) return std::nullopt;
  if (const auto target = pending_handoff(home_directory(inv.env), inv.running_exe)) {
    const int code = trampoline(inv, *target);
    // A forward only claimed: the marker is out, and the work is this copy's after all.
    if (code == -1) return std::nullopt;
    return code;
  }
  if (fault_is(Fault::forward_without_manifest)) {
    const auto home = home_directory(inv.env);
    std::error_code ec;
    if (home && inv.running_exe && !std::filesystem::exists(handoff::manifest_path(*home), ec)) {
      return trampoline(inv, *inv.running_exe);
    }
  }
  return std::nullopt;
}

}  // namespace

int run(const Invocation& inv) {
  std::vector<std::string> argv;
  argv.reserve(inv.args.size() + 1);
  argv.emplace_back("zell");
  argv.insert(argv.end(), inv.args.begin(), inv.args.end());
  const cli::ParseResult parsed = cli::Cli::parse_args(argv);

  // The handoff comes before the command line is judged: a newer copy may know commands and
  // options this one does not.
  if (auto code = hand_off(parsed, inv)) return *code;

  if (!parsed) {
    const auto& error = parsed.error();
    (error.use_stderr() ? inv.err : inv.out) << error.render();
    return error.exit_code();
  }
  if (!parsed->command) {
    inv.err << "zell: no command given; see zell --help\n";
    return 2;
  }
  return dispatch(*parsed->command, inv);
}

}  // namespace zell::tool
