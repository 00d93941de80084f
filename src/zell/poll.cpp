#include "zell/poll.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <signal.h>
#endif

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "platform/exec.h"
#include "zell/fault.h"
#include "zell/handoff_check.h"
#include "zell/names.h"
#include "zell/output.h"
#include "zell/perch.h"
#include "zell/text.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How often the inbox is looked at while waiting.
constexpr auto kScanPeriod = std::chrono::milliseconds(20);
// Longer pulse intervals are treated as "never", which keeps the deadline arithmetic in range.
constexpr std::uint64_t kMaxPulseSeconds = 10ULL * 365 * 24 * 3600;

std::string_view state_for(const PollRequest& req) {
  if (req.psyche) return kStatePsyche;
  if (req.live) return kStateLive;
  return kStateListener;
}

void empty_inbox(const fs::path& inbox) {
  std::error_code ec;
  fs::directory_iterator it(inbox, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    doomed.push_back(it->path());
  }
  for (const auto& p : doomed) {
    std::error_code ignored;
    fs::remove_all(p, ignored);
  }
}

std::optional<std::string> register_perch(const fs::path& dir, const PollRequest& req,
                                          const Invocation& inv, bool handoff_child) {
  std::error_code ec;
  fs::create_directories(dir / kInboxDir, ec);
  if (ec) return "cannot create perch " + utf8_of(dir) + ": " + ec.message();
  // A handoff child leaves the inbox exactly as it finds it, --setup or not: the run that
  // relayed to it has already prepared the perch.
  if ((req.setup && !handoff_child) || (handoff_child && fault_is(Fault::child_wipes_inbox))) {
    empty_inbox(dir / kInboxDir);
  }

  nlohmann::ordered_json info;
  info["zell_id"] = req.id;
  info["started"] = utc_timestamp_now();
  info["mode"] = req.mode;
  info["pid"] = inv.pid;
  info["session_id"] = session_id_for(inv, req.session_id);
  info["state"] = state_for(req);
  if (req.parent) info["parent"] = *req.parent;
  if (auto err = write_info(dir, info)) return err;
  return mark_online(dir);
}

// While it is alive, the signals that ask a poll to end (Ctrl-C, a terminal hang-up, a plain
// `kill`) are only noted, so that the poll can mark its perch offline before it ends.
class StopSignals {
 public:
  StopSignals() {
    caught_ = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
#ifdef _WIN32
      previous_[i] = std::signal(kSignals[i], note);
      if (previous_[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
#else
      // No SA_RESTART: a wait for the inbox or a blocked write returns to look at the note.
      struct sigaction action {};
      action.sa_handler = note;
      sigemptyset(&action.sa_mask);
      ::sigaction(kSignals[i], &action, &previous_[i]);
      // A signal ignored by whoever started the poll (nohup's SIGHUP) stays ignored.
      if (previous_[i].sa_handler == SIG_IGN) ::sigaction(kSignals[i], &previous_[i], nullptr);
#endif
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
#ifdef _WIN32
      std::signal(kSignals[i], previous_[i]);
#else
      ::sigaction(kSignals[i], &previous_[i], nullptr);
#endif
    }
  }

  // The signal noted, or 0.
  static int caught() noexcept { return caught_; }

 private:
#ifdef _WIN32
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGBREAK};
  std::array<void (*)(int), 3> previous_{};
#else
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
#endif
  static void note(int signal) noexcept { caught_ = signal; }
  static inline volatile std::sig_atomic_t caught_ = 0;
};

// Delivers inbox messages as event lines until --once is satisfied or the pulse interval passes
// without a message. Returns the exit code.
int deliver(const fs::path& inbox, const PollRequest& req, const Invocation& inv,
            bool handoff_child) {
  const std::optional<Clock::duration> pulse =
      req.pulse_interval
          ? std::optional<Clock::duration>(std::chrono::seconds(
                static_cast<std::int64_t>(std::min(*req.pulse_interval, kMaxPulseSeconds))))
          : std::nullopt;
  auto last_message = Clock::now();

  // What has been delivered already, for messages that stay in the inbox (a handoff child never
  // removes them; a removal can also fail). A rewritten file counts as a new message.
  std::set<std::pair<std::string, fs::file_time_type>> delivered;

  for (;;) {
    if (StopSignals::caught() != 0) return 1;
    bool any = false;
    for (const auto& msg : inbox_messages(inbox)) {
      std::error_code ec;
      const auto stamp = fs::last_write_time(msg, ec);
      auto key = std::make_pair(utf8_of(msg.filename()), ec ? fs::file_time_type::min() : stamp);
      if (delivered.count(key) != 0) continue;
      ReadFailure why = ReadFailure::unreadable;
      const auto body = read_file(msg, kMessageLimit, &why);
      if (!body && why == ReadFailure::too_large) {
        inv.err << "zell poll: message " << shown_name(key.first) << " is larger than "
                << (kMessageLimit >> 20) << " MiB; left in the inbox undelivered\n";
        delivered.insert(std::move(key));
        continue;
      }
      if (!body) continue;  // gone meanwhile

      nlohmann::ordered_json event;
      event["file"] = key.first;
      event["body"] = *body;
      // The message leaves the inbox only once its event line is out: a reader that went away
      // or a full disk must not cost it.
      const bool written = put_line(
          inv.out, std::string(kEventTag) + req.id + ' ' +
                       event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       '\n');
      if (!written && !fault_is(Fault::undelivered_message_removed)) {
        const auto reason = take_write_failure(inv.out).value_or("write failed");
        inv.err << "zell poll: cannot deliver message " << shown_name(key.first)
                << ": cannot write to standard output: " << reason << "; it stays in the inbox\n"
                << std::flush;
        return 1;
      }
      if (!handoff_child) {
        std::error_code ignored;
        fs::remove(msg, ignored);
      }
      delivered.insert(std::move(key));
      any = true;
      if (req.once) return 0;
    }
    const auto now = Clock::now();
    if (any) last_message = now;
    if (pulse && now - last_message >= *pulse) {
      (fault_is(Fault::pulse_trigger_on_stderr) ? inv.err : inv.out)
          << contract::kPulseTrigger << '\n'
          << std::flush;
      return 0;
    }
    auto nap = std::chrono::duration_cast<Clock::duration>(kScanPeriod);
    if (pulse) nap = std::min(nap, *pulse - (now - last_message));
    std::this_thread::sleep_for(nap);
  }
}

}  // namespace

int run_poll(const PollRequest& req, const Invocation& inv) {
  const auto opening =
      open_perch_home("poll", {{"perch id", req.id}, {"parent id", req.parent}}, inv);
  if (!opening.home) return opening.exit_code;
  const PerchHome& home = *opening.home;

  const bool handoff_child = switch_on(inv.env, contract::kHandoffChildVar);
  const bool under_wrapper = switch_on(inv.env, contract::kUnderWrapperVar);
  const auto target = pending_handoff(home_directory(inv.env), inv.running_exe);

  // A newer copy is installed. A handoff child hands the decision back to the run that started
  // it; a psyche poll under the wrapper lets the wrapper restart on the new copy.
  if (target && handoff_child) {
    if (fault_is(Fault::child_bubble_and_relay)) {
      inv.err << contract::kRelayMarkerHead << req.id << contract::kRelayMarkerTail
              << utf8_of(*target) << '\n';
    }
    inv.err << contract::kBubbleMarker << req.id << '\n';
    return fault_is(Fault::child_defers_with_0) ? 0 : contract::HANDOFF_DEFER_EXIT_CODE;
  }
  if (target && under_wrapper && req.psyche) {
    (fault_is(Fault::wrapper_defer_marker_on_stdout) ? inv.out : inv.err)
        << contract::kDeferMarker << req.id << '\n';
    return fault_is(Fault::wrapper_defers_with_42) ? contract::HANDOFF_DEFER_EXIT_CODE
                                                   : contract::kWrapperDeferExitCode;
  }
  if (!target && under_wrapper && req.psyche &&
      fault_is(Fault::wrapper_defer_marker_without_handoff)) {
    inv.err << contract::kDeferMarker << req.id << '\n';
  }

  const auto dir = req.parent ? nested_perch_dir(home.root, *req.parent, req.id)
                              : flat_perch_dir(home.root, req.id);
  if (auto err = refuse_links(home.base, dir)) {
    inv.err << "zell poll: " << *err << '\n';
    return 1;
  }

  // The duplicate-listener guard. A handoff child polls on behalf of the run that relayed to it,
  // which is still alive and may be the recorded owner, so it is exempt.
  std::optional<PerchLock> lock;  // held until this poll returns
  if ((!handoff_child || fault_is(Fault::child_keeps_duplicate_guard)) &&
      !fault_is(Fault::no_duplicate_guard)) {
    if (auto err = take_perch_lock(dir, "poll", req.id, lock, inv)) return *err;
    // The lock is free, yet the perch may be online for a process that holds no lock: a live
    // agent, or a listener of an older build.
    if (const auto pid = online_owner(dir); pid && *pid != inv.pid) {
      inv.err << duplicate_message(req.id) << " (pid " << *pid << ")\n";
      return contract::kDuplicateExitCode;
    }
  }

  if (target) {
    // The chain root: run the installed copy's poll as a handoff child, sharing our streams.
    if (req.setup && !fault_is(Fault::relay_keeps_inbox_on_setup)) {
      std::error_code ignored;
      fs::create_directories(dir / kInboxDir, ignored);
      empty_inbox(dir / kInboxDir);
    }
    inv.err << contract::kRelayMarkerHead << req.id << contract::kRelayMarkerTail
            << utf8_of(*target) << '\n'
            << std::flush;
    inv.out << std::flush;
    const auto child = platform::spawn_and_wait(
        *target, inv.args,
        fault_is(Fault::relay_without_child_switch)
            ? inv.env
            : platform::with_env(inv.env, std::string(contract::kHandoffChildVar),
                                 std::string(contract::kSwitchOn)));
    if (!child.exit_code) {
      inv.err << "zell poll: handoff relay to " << utf8_of(*target) << " failed: " << child.error
              << '\n';
      return 1;
    }
    return fault_is(Fault::relay_exits_0) ? 0 : *child.exit_code;
  }

  int code = 0;
  int signal = 0;
  {
    // From before the perch is marked online, so that it is never left online by a signal.
    const StopSignals stop_signals;
    if (auto err = register_perch(dir, req, inv, handoff_child)) {
      inv.err << "zell poll: " << *err << '\n';
      return 1;
    }
    code = deliver(dir / kInboxDir, req, inv, handoff_child);
    signal = StopSignals::caught();
  }

  // Marked offline only while it is still ours: a handoff child may have taken it over.
  if (const auto info = read_info(dir);
      (info && owner_pid(*info) == inv.pid) || fault_is(Fault::offline_after_takeover)) {
    if (auto err = mark_offline(dir)) {
      inv.err << "zell poll: " << *err << '\n';
      if (code == 0) code = 1;
    }
  }
  // Ended as the signal would have ended it, now that the perch is marked.
  if (signal != 0) {
    inv.err << std::flush;
    inv.out << std::flush;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return code;
}

}  // namespace zell::tool
