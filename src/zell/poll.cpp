#include "zell/poll.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "platform/exec.h"
#include "platform/stop_signals.h"
#include "text/path.h"
#include "text/utf8.h"
#include "zell/guarded_fs.h"
#include "zell/inbox_claim.h"
#include "zell/names.h"
#include "zell/output.h"
#include "zell/pending_handoff.h"
#include "zell/perch_inbox.h"
#include "zell/perch_lock.h"
#include "zell/perch_paths.h"
#include "zell/perch_state.h"
#include "zell/session_id.h"
#include "zell/shown_name.h"
#include "zell/switches.h"
#include "zell/user_home.h"
#include "zell/utc_timestamp.h"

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

Result<void> register_perch(const fs::path& dir, const PollRequest& req, const Invocation& inv,
                            bool handoff_child) {
  std::error_code ec;
  fs::create_directories(dir / kInboxDir, ec);
  if (ec) return "cannot create perch " + text::path_bytes(dir) + ": " + ec.message();
  // A handoff child leaves the inbox exactly as it finds it, --setup or not: the run that
  // relayed to it has already prepared the perch.
  if (req.setup && !handoff_child) empty_inbox(dir / kInboxDir);

  nlohmann::ordered_json info;
  info["zell_id"] = req.id;
  info["started"] = utc_timestamp_now();
  info["mode"] = req.mode;
  info["pid"] = inv.pid;
  info["session_id"] = session_id_for(inv, req.session_id);
  info["state"] = state_for(req);
  if (req.parent) info["parent"] = *req.parent;
  if (auto done = write_info(dir, info); !done) return done;
  return mark_online(dir);
}

// While it is alive, the signals that ask a poll to end are only noted, so that the poll can put
// back a message it claimed and mark its perch offline before it ends. A write to standard output
// that one of them interrupts gives up (DescriptorBuf::set_stop).
using platform::StopSignals;

// What a message file looks like from outside: its modification time and size.
using Stamp = std::pair<fs::file_time_type, std::uintmax_t>;

Stamp stamp_of(const fs::path& msg) {
  std::error_code ec;
  const auto time = fs::last_write_time(msg, ec);
  const auto size = fs::file_size(msg, ec);
  return {time, ec ? 0 : size};
}

// The messages a poll passes over, by name and stamp: those it left in the inbox with a note
// (too large, not UTF-8, not to be claimed), which it does not take up again until they change,
// and, for a handoff child, which leaves every message in place, those it delivered. Only names
// still in the inbox are kept, so it holds no more than the inbox does.
class PassedOver {
 public:
  bool has(const std::string& name, const Stamp& stamp) const {
    const auto it = seen_.find(name);
    return it != seen_.end() && it->second == stamp;
  }
  void add(const fs::path& msg) { seen_[text::path_bytes(msg.filename())] = stamp_of(msg); }
  void keep_only(const std::vector<fs::path>& inbox) {
    std::map<std::string, Stamp> kept;
    for (const auto& msg : inbox) {
      const auto it = seen_.find(text::path_bytes(msg.filename()));
      if (it != seen_.end()) kept.insert(*it);
    }
    seen_.swap(kept);
  }

 private:
  std::map<std::string, Stamp> seen_;
};

// Writes the event line of a message. Returns false when it could not be written.
bool put_event(const std::string& file, const std::string& body, const PollRequest& req,
               const Invocation& inv) {
  nlohmann::ordered_json event;
  event["file"] = file;
  event["body"] = body;
  return put_line(inv.out,
                  std::string(kEventTag) + req.id + ' ' +
                      event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
}

enum class Sent { skipped, delivered, failed };

// The message `name` read from `file`, or none after saying on standard error why it is not
// delivered: too large, unreadable, or not UTF-8 (an event line carries text, and a body is
// never altered to make it text).
std::optional<std::string> readable_body(const fs::path& file, const std::string& name,
                                         const Invocation& inv) {
  auto body = read_file(file, kMessageLimit);
  const auto note = [&](const std::string& what) {
    inv.err << "zell poll: message " << shown_name(name) << ' ' << what
            << "; left in the inbox undelivered\n"
            << std::flush;
    return std::nullopt;
  };
  if (!body && body.error() == ReadFailure::too_large) {
    return note("is larger than " + std::to_string(kMessageLimit >> 20) + " MiB");
  }
  if (!body) return note("cannot be read");
  if (!text::is_valid_utf8(*body)) return note("is not UTF-8 text");
  return std::move(*body);
}

// Says that the message `name` could not be delivered because its event line could not be
// written, and where the message is now.
void report_undelivered(const std::string& name, const Invocation& inv,
                        const std::string& where) {
  const auto reason = take_write_failure(inv.out).value_or("write failed");
  inv.err << "zell poll: cannot deliver message " << shown_name(name)
          << ": cannot write to standard output: " << reason << "; " << where << '\n'
          << std::flush;
}

// A handoff child delivers the message `msg` where it is and leaves it there, unless it
// delivered it already.
Sent deliver_in_place(const fs::path& msg, const PollRequest& req, const Invocation& inv,
                      PassedOver& passed) {
  const auto name = text::path_bytes(msg.filename());
  if (passed.has(name, stamp_of(msg))) return Sent::skipped;
  passed.add(msg);
  const auto body = readable_body(msg, name, inv);
  if (!body) return Sent::skipped;
  if (!put_event(name, *body, req, inv)) {
    report_undelivered(name, inv, "it stays in the inbox");
    return Sent::failed;
  }
  return Sent::delivered;
}

// Where the body of the claimed message `claimed`, found in the inbox as `msg`, is read: the file
// itself, or the target of a link as the link named it in the inbox (a relative target is taken
// from the inbox, where the sender made the link, not from the claims directory).
fs::path read_through(const fs::path& claimed, const fs::path& msg) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(claimed, ec))) return claimed;
  const auto target = fs::read_symlink(claimed, ec);
  if (ec || target.is_absolute()) return claimed;
  return msg.parent_path() / target;
}

// Claims the message `msg`, delivers it and removes it. A claimed message that is not delivered
// goes back to the inbox.
Sent deliver_claimed(const fs::path& msg, const PollRequest& req, const Invocation& inv,
                     InboxClaims& claims, PassedOver& passed) {
  const auto name = text::path_bytes(msg.filename());
  if (passed.has(name, stamp_of(msg))) return Sent::skipped;
  auto claim = claims.claim(msg);
  if (!claim) {
    // Gone, or still open by its writer: nothing to say.
    if (claim.error().reason != InboxClaims::NotClaimed::Reason::failed) return Sent::skipped;
    inv.err << "zell poll: cannot claim message " << shown_name(name) << ": "
            << claim.error().why.message() << "; left in the inbox undelivered\n"
            << std::flush;
    passed.add(msg);
    return Sent::skipped;
  }
  const fs::path claimed = std::move(claim).value();
  const auto put_back = [&] { return claims.put_back(claimed); };
  const auto body = readable_body(read_through(claimed, msg), name, inv);
  if (!body) {
    const auto back = put_back();
    if (back) passed.add(*back);
    if (!back) inv.err << "zell poll: " << back.error() << '\n' << std::flush;
    return Sent::skipped;
  }
  // The message leaves the inbox only once its event line is out: a reader that went away or a
  // full disk must not cost it.
  if (!put_event(name, *body, req, inv)) {
    const auto back = put_back();
    report_undelivered(name, inv, back ? "it stays in the inbox" : back.error());
    return Sent::failed;
  }
  std::error_code ec;
  fs::remove(claimed, ec);
  if (ec) {
    inv.err << "zell poll: delivered message " << shown_name(name) << " cannot be removed from "
            << text::path_bytes(claimed) << ": " << ec.message() << '\n'
            << std::flush;
  }
  return Sent::delivered;
}

// The pulse interval of a request, or none for "never".
std::optional<Clock::duration> pulse_of(const PollRequest& req) {
  if (!req.pulse_interval) return std::nullopt;
  return std::chrono::seconds(
      static_cast<std::int64_t>(std::min(*req.pulse_interval, kMaxPulseSeconds)));
}

int fire_pulse(const Invocation& inv) {
  inv.out << contract::kPulseTrigger << '\n' << std::flush;
  return 0;
}

// Waits until the next look at the inbox, or until the pulse is due when that comes first.
void wait_for_next_scan(const std::optional<Clock::duration>& pulse, Clock::duration quiet) {
  auto nap = std::chrono::duration_cast<Clock::duration>(kScanPeriod);
  if (pulse) nap = std::min(nap, *pulse - quiet);
  std::this_thread::sleep_for(nap);
}

// The exit code of a poll that stops listening because its perch was taken from it.
constexpr int kPerchLost = -1;

// Delivers inbox messages as event lines until --once is satisfied or the pulse interval passes
// without a message. `lock`, when the poll holds one, must stay in place: a perch directory that
// was removed or replaced is no longer this poll's, and another poll may listen on its successor.
// Returns the exit code, or kPerchLost.
int deliver(const fs::path& dir, const PollRequest& req, const Invocation& inv,
            bool handoff_child, const PerchLock* lock) {
  const auto inbox = dir / kInboxDir;
  const auto pulse = pulse_of(req);
  auto last_message = Clock::now();
  PassedOver passed;
  InboxClaims claims(inbox, inv.pid);
  if (!handoff_child) claims.return_abandoned();
  for (;;) {
    if (StopSignals::caught() != 0) return 1;
    if (lock != nullptr && !lock->in_place()) {
      inv.err << "zell poll: the perch " << text::path_bytes(dir)
              << " was removed or replaced while this poll listened on it; it stops listening\n";
      return kPerchLost;
    }
    bool any = false;
    const auto messages = inbox_messages(inbox);
    passed.keep_only(messages);
    for (const auto& msg : messages) {
      const Sent sent = handoff_child ? deliver_in_place(msg, req, inv, passed)
                                      : deliver_claimed(msg, req, inv, claims, passed);
      if (sent == Sent::failed) return 1;
      if (sent == Sent::skipped) continue;
      any = true;
      if (req.once) return 0;
    }
    const auto now = Clock::now();
    if (any) last_message = now;
    if (pulse && now - last_message >= *pulse) return fire_pulse(inv);
    wait_for_next_scan(pulse, now - last_message);
  }
}

// A newer copy is installed. A handoff child hands the decision back to the run that started it;
// a psyche poll under the wrapper lets the wrapper restart on the new copy. Returns the exit code
// when the poll ends here.
std::optional<int> defer_to_handoff(const PollRequest& req, const Invocation& inv,
                                    const std::optional<fs::path>& target, bool handoff_child) {
  const bool under_wrapper = switch_on(inv.env, contract::kUnderWrapperVar);
  if (target && handoff_child) {
    inv.err << contract::kBubbleMarker << req.id << '\n';
    return contract::HANDOFF_DEFER_EXIT_CODE;
  }
  if (target && under_wrapper && req.psyche) {
    inv.err << contract::kDeferMarker << req.id << '\n';
    return contract::kWrapperDeferExitCode;
  }
  return std::nullopt;
}

// The duplicate-listener guard. A handoff child polls on behalf of the run that relayed to it,
// which is still alive and may be the recorded owner, so it is exempt. Returns the exit code
// when the poll must not go on; `lock` holds the perch otherwise.
std::optional<int> guard_against_duplicates(const fs::path& dir, const PollRequest& req,
                                            const Invocation& inv, bool handoff_child,
                                            std::optional<PerchLock>& lock) {
  if (handoff_child) return std::nullopt;
  if (auto err = take_perch_lock(dir, "poll", req.id, lock, inv)) return *err;
  // The lock is free, yet the perch may be online for a process that holds no lock: a live
  // agent, or a listener of an older build.
  if (const auto pid = online_owner(dir); pid && *pid != inv.pid) {
    inv.err << duplicate_message(req.id) << " (pid " << *pid << ")\n";
    return contract::kDuplicateExitCode;
  }
  return std::nullopt;
}

// The chain root: runs the installed copy's poll as a handoff child, sharing our streams, and
// returns its exit code.
int relay(const fs::path& dir, const PollRequest& req, const Invocation& inv,
          const fs::path& target) {
  if (req.setup) {
    std::error_code ignored;
    fs::create_directories(dir / kInboxDir, ignored);
    empty_inbox(dir / kInboxDir);
  }
  inv.err << contract::kRelayMarkerHead << req.id << contract::kRelayMarkerTail
          << text::path_bytes(target) << '\n'
          << std::flush;
  inv.out << std::flush;
  const auto child = platform::spawn_and_wait(
      target, inv.args,
      platform::with_env(inv.env, std::string(contract::kHandoffChildVar),
                         std::string(contract::kSwitchOn)));
  if (!child.exit_code) {
    inv.err << "zell poll: handoff relay to " << text::path_bytes(target)
            << " failed: " << child.error << '\n';
    return 1;
  }
  return *child.exit_code;
}

// Marks the perch offline, only while it is still ours: a handoff child may have taken it over.
// Returns `code`, or 1 for a success whose perch could not be marked.
int mark_offline_if_ours(const fs::path& dir, const Invocation& inv, int code) {
  const auto info = read_info(dir);
  if (!info || owner_pid(*info) != inv.pid) return code;
  if (auto marked = mark_offline(dir); !marked) {
    inv.err << "zell poll: " << marked.error() << '\n';
    if (code == 0) return 1;
  }
  return code;
}

// Ends the process as the signal would have ended it, now that the perch is marked.
void end_by_signal(int signal, const Invocation& inv) {
  inv.err << std::flush;
  inv.out << std::flush;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// While alive, a write to standard output that a stop signal interrupts gives up.
class WritesStopOnSignal {
 public:
  explicit WritesStopOnSignal(std::ostream& out)
      : buf_(dynamic_cast<DescriptorBuf*>(out.rdbuf())) {
    if (buf_ != nullptr) buf_->set_stop(&StopSignals::any_caught);
  }
  WritesStopOnSignal(const WritesStopOnSignal&) = delete;
  WritesStopOnSignal& operator=(const WritesStopOnSignal&) = delete;
  ~WritesStopOnSignal() {
    if (buf_ != nullptr) buf_->set_stop(nullptr);
  }

 private:
  DescriptorBuf* buf_;
};

// Registers the perch, delivers its messages and marks it offline again. Returns the exit code.
int listen(const fs::path& dir, const PollRequest& req, const Invocation& inv,
           bool handoff_child, const PerchLock* lock) {
  int code = 0;
  int signal = 0;
  {
    // From before the perch is marked online, so that it is never left online by a signal.
    const StopSignals stop_signals;
    const WritesStopOnSignal writes_stop(inv.out);
    if (auto registered = register_perch(dir, req, inv, handoff_child); !registered) {
      inv.err << "zell poll: " << registered.error() << '\n';
      return 1;
    }
    code = deliver(dir, req, inv, handoff_child, lock);
    signal = StopSignals::caught();
  }
  // A perch taken from this poll is left to whoever has it now.
  if (code == kPerchLost) return 1;
  code = mark_offline_if_ours(dir, inv, code);
  if (signal != 0) end_by_signal(signal, inv);
  return code;
}

}  // namespace

int run_poll(const PollRequest& req, const Invocation& inv) {
  const auto opening =
      open_perch_home("poll", {{"perch id", req.id}, {"parent id", req.parent}}, inv);
  if (!opening.home) return opening.exit_code;
  const PerchHome& home = *opening.home;

  const bool handoff_child = switch_on(inv.env, contract::kHandoffChildVar);
  const auto target = pending_handoff(home_directory(inv.env), inv.running_exe);
  if (auto code = defer_to_handoff(req, inv, target, handoff_child)) return *code;

  const auto dir = req.parent ? nested_perch_dir(home.root, *req.parent, req.id)
                              : flat_perch_dir(home.root, req.id);
  if (auto refused = refuse_links(home.base, dir); !refused) {
    inv.err << "zell poll: " << refused.error() << '\n';
    return 1;
  }
  std::optional<PerchLock> lock;  // held until this poll returns
  if (auto code = guard_against_duplicates(dir, req, inv, handoff_child, lock)) return *code;
  if (target) return relay(dir, req, inv, *target);
  return listen(dir, req, inv, handoff_child, lock ? &*lock : nullptr);
}

}  // namespace zell::tool
