/*
 * Runs one invocation of the tool and returns its exit code. run parses the arguments, then lets
 * hand_off pass them to another installed copy, and only when that did not happen reports a parse
 * error or dispatches the command. The dispatch functions copy parsed options into the requests of
 * the functions that do the work; a command without a branch ends in not_supported. To prevent an
 * endless chain of handoffs, trampoline sets a guard variable for its target, and hand_off does
 * nothing where that variable is on.
 */
#include "zell/app.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "handoff/contract.h"
#include "platform/exec.h"
#include "text/path.h"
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
  // A command line that failed to parse holds no poll to inspect, so it does not defer and may
  // still be handed off.
  if (!parsed || !parsed->command) return false;
  const auto* poll = parsed->command->get_if<cli::Commands::Poll>();
  if (poll == nullptr) return false;
  // In a handoff child each poll defers; under the wrapper only a psyche poll does.
  return switch_on(env, contract::kHandoffChildVar) ||
         (poll->psyche && switch_on(env, contract::kUnderWrapperVar));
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

int dispatch_live(const cli::LiveCommands& live, const Invocation& inv) {
  if (const auto* start = live.get_if<cli::LiveCommands::Start>()) {
    return run_live_start({start->id, start->period, start->pulse_psyche}, inv);
  }
  if (const auto* stop = live.get_if<cli::LiveCommands::Stop>()) {
    return run_live_stop({stop->id, stop->all}, inv);
  }
  return not_supported(inv, "live " + std::string(live.name()));
}

int dispatch(const cli::Commands& command, const Invocation& inv) {
  if (const auto* poll = command.get_if<cli::Commands::Poll>()) {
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
  // Both streams are flushed before the replacement, since an exec discards whatever the process
  // still holds in its buffers.
  inv.err << contract::kTrampolineMarker << ' ' << text::path_bytes(target) << '\n' << std::flush;
  inv.out << std::flush;
  const auto env = platform::with_env(inv.env, std::string(contract::kTrampolineGuardVar),
                                      std::string(contract::kSwitchOn));
  // Any return from this call is treated as a failure, and the method in use only selects which
  // marker is printed.
  const auto failure = platform::replace_process(target, inv.args, env);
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
  if (guarded || poll_defers_itself(parsed, inv.env)) return std::nullopt;
  if (const auto target = pending_handoff(home_directory(inv.env), inv.running_exe)) {
    // When trampoline returns, its exit code ends the run: a failed handoff does not fall back to
    // this copy's own dispatch.
    return trampoline(inv, *target);
  }
  return std::nullopt;
}

}  // namespace

int run(const Invocation& inv) {
  std::vector<std::string> argv;
  argv.reserve(inv.args.size() + 1);
  // inv.args does not include the program name, which the parser gets as its first element: "list"
  // becomes "zell", "list".
  argv.emplace_back("zell");
  argv.insert(argv.end(), inv.args.begin(), inv.args.end());
  const cli::ParseResult parsed = cli::Cli::parse_args(argv);

  // The handoff comes before the command line is judged: a newer copy may know commands and
  // options this one does not.
  if (auto code = hand_off(parsed, inv)) return *code;

  if (!parsed) {
    // The error object chooses both stream and exit code, as not every parse result without a
    // command line to run belongs on standard error.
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
