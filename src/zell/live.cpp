#include "zell/live.h"

#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "platform/file_system.h"
#include "text/path.h"
#include "text/quote.h"
#include "zell/fault.h"
#include "zell/guarded_fs.h"
#include "zell/names.h"
#include "zell/perch_lock.h"
#include "zell/perch_paths.h"
#include "zell/perch_scan.h"
#include "zell/perch_state.h"
#include "zell/session_id.h"
#include "zell/shown_name.h"
#include "zell/utc_timestamp.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

bool has_state(const std::optional<nlohmann::json>& info, std::string_view state) {
  if (!info) return false;
  const auto it = info->find("state");
  return it != info->end() && it->is_string() && it->get<std::string>() == state;
}

// A `ready` whose status cannot be read counts as marked: `live start` then refuses rather than
// lay out over the agent.
bool is_running_agent(const fs::path& agent_dir) {
  return presence_of(agent_dir / kReadyFile) != Presence::absent &&
         has_state(read_info(agent_dir), kStateLive);
}

std::string quoted(const fs::path& p) { return text::json_string(text::path_bytes(p)); }

// `dir / name`, or, when that is taken, the first free `dir / "legacy-[n-]name"`. When whether a
// name is taken cannot be told, `error` says why and that name is returned.
fs::path free_name(const fs::path& dir, const fs::path& name, std::error_code& error) {
  fs::path candidate = dir / name;
  for (int n = 1;; ++n) {
    const auto presence = presence_of(candidate, &error);
    if (presence != Presence::present) return candidate;
    const std::string prefix = n == 1 ? "legacy-" : "legacy-" + std::to_string(n) + "-";
    candidate = dir / (fs::path(prefix) += name);
  }
}

// The error text of a merge of `legacy` into `nested` that stopped at `what`.
struct MergeFailure {
  const fs::path& legacy;
  const fs::path& nested;

  std::string operator()(const fs::path& what, const std::error_code& e) const {
    return "cannot merge the legacy psyche perch " + quoted(legacy) + " into " + quoted(nested) +
           " (at " + quoted(what) + "): " + e.message() + "; nothing was deleted";
  }
};

// The entries of the directory `dir`; `ec` says when they cannot all be listed.
std::vector<fs::path> entries_of(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

// Moves `entry` into `dir`, under a "legacy-" name when its own is taken there.
Result<void> move_to_free_name(const fs::path& entry, const fs::path& dir,
                               const MergeFailure& fail) {
  std::error_code ec;
  const auto to = free_name(dir, entry.filename(), ec);
  if (ec) return fail(to, ec);
  fs::rename(entry, to, ec);
  if (ec) return fail(entry, ec);
  return {};
}

Result<void> remove_entry(const fs::path& entry, const MergeFailure& fail) {
  std::error_code ec;
  fs::remove(entry, ec);
  if (ec) return fail(entry, ec);
  return {};
}

// Moves every message of the legacy inbox `from` into the nested inbox `to`, then removes `from`.
Result<void> merge_inbox(const fs::path& from, const fs::path& to, const MergeFailure& fail) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail(to, ec);
  const auto messages = entries_of(from, ec);
  if (ec) return fail(from, ec);
  for (const auto& m : messages) {
    if (auto done = move_to_free_name(m, to, fail); !done) return done;
  }
  return remove_entry(from, fail);
}

// Merges one entry of the legacy perch into the nested perch `nested`.
Result<void> merge_entry(const fs::path& entry, const fs::path& nested, const MergeFailure& fail) {
  std::error_code ec;
  const auto name = entry.filename();
  const bool is_dir = fs::symlink_status(entry, ec).type() == fs::file_type::directory;
  // The nested perch's own files win; one that cannot be looked at stops the merge, since
  // either way something could be lost.
  const bool own_file = name == kInfoFile || name == kReadyFile || name == kStatusFile;
  const auto nested_own = own_file ? presence_of(nested / name, &ec) : Presence::absent;
  if (nested_own == Presence::unknown) return fail(nested / name, ec);
  if (name == kInboxDir && is_dir) return merge_inbox(entry, nested / kInboxDir, fail);
  if (nested_own == Presence::present) return remove_entry(entry, fail);
  return move_to_free_name(entry, nested, fail);
}

// Merges the legacy flat psyche perch `legacy` into the existing nested one `nested`: nested
// files win, inbox messages of both are kept (a clashing legacy message gets a "legacy-" name),
// and the emptied legacy directory is removed. After an error nothing was lost.
Result<void> merge_legacy_psyche(const fs::path& legacy, const fs::path& nested) {
  const MergeFailure fail{legacy, nested};
  std::error_code ec;
  const auto entries = entries_of(legacy, ec);
  if (ec) return fail(legacy, ec);
  for (const auto& entry : entries) {
    if (auto done = merge_entry(entry, nested, fail); !done) return done;
  }
  return remove_entry(legacy, fail);
}

// What stands in the way to the nested place: the first of `nested` and the directories above it,
// up to the perch root, that exists and is not a directory, or none. Each step of the way must be
// a directory or not exist yet.
std::optional<fs::path> not_a_directory_on_the_way(const fs::path& legacy,
                                                   const fs::path& nested) {
  for (fs::path p = nested;; p = p.parent_path()) {
    std::error_code ec;
    const auto t = fs::status(p, ec).type();
    if (t != fs::file_type::not_found && t != fs::file_type::directory) return p;
    if (p == legacy.parent_path() || !p.has_relative_path()) return std::nullopt;
  }
}

// Moves the directory `legacy` to `nested`, where nothing is yet, making the directories above
// `nested` first.
void move_to_free_place(const fs::path& legacy, const fs::path& nested, std::error_code& ec) {
  fs::create_directories(nested.parent_path(), ec);
  if (!ec && fault_is(Fault::legacy_psyche_deleted_first)) fs::remove_all(legacy, ec);
  if (!ec && fault_is(Fault::legacy_psyche_copied)) {
    fs::copy(legacy, nested, fs::copy_options::recursive, ec);
  } else if (!ec) {
    if (auto renamed = platform::rename_retrying(legacy, nested); !renamed) ec = renamed.error();
  }
  if (!ec && fault_is(Fault::legacy_psyche_dir_left_empty)) fs::create_directory(legacy, ec);
}

// Moves the legacy flat psyche perch `legacy` to `nested`, or merges it into `nested` when that
// exists already (merge_legacy_psyche). After an error nothing was moved or, in a merge, nothing
// was lost.
Result<void> relocate_legacy_psyche(const fs::path& legacy, const fs::path& nested) {
  std::error_code ec;
  const auto legacy_type = fs::symlink_status(legacy, ec).type();
  if (legacy_type == fs::file_type::not_found) return {};
  if (legacy_type != fs::file_type::directory) {
    return "the legacy psyche perch " + quoted(legacy) +
           " is not a directory; move it out of the way and start again";
  }
  const auto cannot_move = [&](const std::string& why) {
    return "cannot move the legacy psyche perch " + quoted(legacy) + " to " + quoted(nested) +
           ": " + why;
  };
  if (const auto blocker = not_a_directory_on_the_way(legacy, nested)) {
    return cannot_move(quoted(*blocker) + " is not a directory");
  }

  if (fault_is(Fault::legacy_psyche_replaced_fresh)) {
    fs::remove_all(legacy, ec);
    return {};
  }
  switch (presence_of(nested, &ec)) {
    case Presence::present: return merge_legacy_psyche(legacy, nested);
    case Presence::unknown: return cannot_move(ec.message());
    case Presence::absent: break;
  }
  move_to_free_place(legacy, nested, ec);
  if (ec) return cannot_move(ec.message());
  return {};
}

Result<void> lay_out_agent(const fs::path& dir, const LiveStartRequest& req, const Invocation& inv,
                           const std::string& session) {
  std::error_code ec;
  fs::create_directories(dir / kInboxDir, ec);
  if (ec) return "cannot create perch " + quoted(dir) + ": " + ec.message();
  nlohmann::ordered_json info;
  info["zell_id"] = req.id;
  info["started"] = utc_timestamp_now();
  info["mode"] = "live";
  info["pid"] = inv.parent_pid;
  info["session_id"] = session;
  info["state"] = kStateLive;
  info["period"] = req.period ? nlohmann::ordered_json(*req.period) : nlohmann::ordered_json();
  info["pulse_psyche"] = req.pulse_psyche;
  if (auto done = write_info(dir, info); !done) return done;
  return mark_online(dir);
}

// The psyche perch keeps what its info.json already says (a relocated or earlier perch) and is
// brought up to date as belonging to this start.
Result<void> lay_out_psyche(const fs::path& dir, const std::string& id, const Invocation& inv,
                            const std::string& session) {
  std::error_code ec;
  fs::create_directories(dir / kInboxDir, ec);
  if (ec) return "cannot create perch " + quoted(dir) + ": " + ec.message();
  auto info = read_info<nlohmann::ordered_json>(dir).value_or(nlohmann::ordered_json::object());
  info["zell_id"] = id;
  info["started"] = utc_timestamp_now();
  if (!info.contains("mode") || !info["mode"].is_string()) info["mode"] = "poll";
  info["pid"] = inv.parent_pid;
  if (!info.contains("session_id") || !info["session_id"].is_string()) info["session_id"] = session;
  info["state"] = kStatePsyche;
  if (auto done = write_info(dir, info); !done) return done;
  return mark_online(dir);
}

// The places of a live agent: its perch, its psyche perch, and the flat place of a legacy psyche
// perch.
struct AgentPlaces {
  std::string psyche;  // the psyche perch id
  fs::path agent;
  fs::path nested;
  fs::path legacy;
};

AgentPlaces agent_places(const fs::path& root, const std::string& id) {
  auto psyche = psyche_id(id);
  auto nested = fault_is(Fault::psyche_perch_flat) ? flat_perch_dir(root, psyche)
                                                   : nested_perch_dir(root, id, psyche);
  auto legacy = flat_perch_dir(root, psyche);
  return {std::move(psyche), flat_perch_dir(root, id), std::move(nested), std::move(legacy)};
}

int start_failed(const Invocation& inv, const std::string& why) {
  inv.err << "zell live start: " << why << '\n';
  return 1;
}

int already_running(const std::string& id, const Invocation& inv) {
  return start_failed(inv, "live agent " + id +
                               " is already running; stop it first with: zell live stop " + id);
}

// Refuses an agent's perch that is claimed already: by a running agent or a running listener.
// Returns the exit code when it is.
std::optional<int> refuse_claimed_agent(const fs::path& agent, const std::string& id,
                                        const Invocation& inv) {
  if (is_running_agent(agent)) return already_running(id, inv);
  if (const auto pid = online_owner(agent)) {
    return start_failed(inv, "perch " + id + " is in use by a running listener (pid " +
                                 std::to_string(*pid) + ")");
  }
  return std::nullopt;
}

// Refuses, while another command holds the agent's lock, a perch that a running process claims:
// a running agent (its start or stop still at work), or a listening poll.
std::optional<int> refuse_claimed_while_locked(const fs::path& agent, const std::string& id,
                                               const Invocation& inv) {
  if (is_running_agent(agent)) return already_running(id, inv);
  if (const auto pid = online_owner(agent)) {
    inv.err << duplicate_message(id) << " (pid " << *pid << ")\n";
    return contract::kDuplicateExitCode;
  }
  return std::nullopt;
}

// A legacy psyche perch that a poll still listens on is not moved from under it. Only a perch
// that some poll has locked holds the lock file; none is made in one that holds none, since
// Windows may refuse, for a moment after, to rename a directory in which a file was just open.
// Returns the exit code when a poll holds it; else `lock` may hold it meanwhile.
std::optional<int> hold_legacy_psyche(const fs::path& legacy, std::optional<PerchLock>& lock,
                                      const Invocation& inv) {
  std::error_code ec;
  if (fs::symlink_status(legacy, ec).type() != fs::file_type::directory ||
      presence_of(legacy / fs::path(kPerchLockFile)) != Presence::present) {
    return std::nullopt;
  }
  auto taken = PerchLock::take(legacy);
  if (!taken && taken.error().busy) {
    return start_failed(inv, "the legacy psyche perch " + quoted(legacy) +
                                 " is polled by a running process; end that poll, then start "
                                 "again");
  }
  if (taken) lock.emplace(std::move(taken).value());
  // The perch is renamed next, which some systems do not do while a file in it is open.
  if (platform::open_file_blocks_directory_rename()) lock.reset();
  return std::nullopt;
}

// Lays out the agent's perch and its psyche perch, both online. After an error the agent's perch
// is not left online.
Result<void> lay_out(const AgentPlaces& places, const LiveStartRequest& req, const Invocation& inv,
                     const fs::path& root) {
  const auto session = session_id_for(inv);
  if (auto done = lay_out_agent(places.agent, req, inv, session); !done) return done;
  if (auto done = lay_out_psyche(places.nested, places.psyche, inv, session); !done) {
    (void)mark_offline(places.agent);
    return done;
  }
  if (fault_is(Fault::psyche_perch_both_places)) {
    (void)lay_out_psyche(flat_perch_dir(root, places.psyche), places.psyche, inv, session);
  }
  return {};
}

}  // namespace

int run_live_start(const LiveStartRequest& req, const Invocation& inv) {
  const auto opening = open_perch_home("live start", {{"agent id", req.id}}, inv);
  if (!opening.home) return opening.exit_code;
  if (!is_valid_perch_id(psyche_id(req.id))) {
    // The psyche perch could be laid out, but never polled.
    inv.err << "zell live start: agent id " << req.id << " is too long: its psyche perch id "
            << psyche_id(req.id) << " would be over 64 characters; a live agent's id has at most "
            << kMaxPerchIdLength - contract::kPsycheSuffix.size() << '\n';
    return 2;
  }
  const auto places = agent_places(opening.home->root, req.id);
  for (const auto& dir : {places.agent, places.nested, places.legacy}) {
    if (auto done = refuse_links(opening.home->base, dir); !done)
      return start_failed(inv, done.error());
  }
  // The agent's perch is claimed under its lock, as a poll claims it and `live stop` changes it:
  // of a poll and a start, or two starts, of one id at the same moment, one goes on, and a stop
  // comes before or after a start, never in the middle of it.
  // The wait is for a start or a stop, which end in some milliseconds. A poll keeps the lock for
  // as long as it listens: a start that outwaited one that its pulse ends would claim the perch
  // of a listener that polls again right after, so the start is refused as soon as it sees the
  // perch claimed by a running process while another command holds the lock.
  std::optional<PerchLock> lock;
  if (auto code = take_perch_lock(places.agent, "live start", req.id, lock, inv,
                                  kCommandLockWait, [&] {
                                    return refuse_claimed_while_locked(places.agent, req.id, inv);
                                  })) {
    return *code;
  }
  if (auto code = refuse_claimed_agent(places.agent, req.id, inv)) return *code;
  std::optional<PerchLock> legacy_lock;
  if (auto code = hold_legacy_psyche(places.legacy, legacy_lock, inv)) return *code;
  if (auto moved = relocate_legacy_psyche(places.legacy, places.nested); !moved) {
    return start_failed(inv, moved.error());
  }
  if (auto done = lay_out(places, req, inv, opening.home->root); !done)
    return start_failed(inv, done.error());
  inv.out << "started live agent " << req.id << "; psyche perch "
          << text::path_bytes(places.nested) << '\n';
  return 0;
}

namespace {

// What a stop did to one agent.
enum class Stopped { now, already, not_an_agent, failed };

// Marks the agent `id` and its psyche perch offline under the agent perch's lock, as it finds
// them once it holds the lock: a start or a poll of the id may have changed them meanwhile.
// Says on standard error why it failed.
Stopped stop_agent(const PerchHome& home, const std::string& id, const Invocation& inv) {
  const auto agent = flat_perch_dir(home.root, id);
  const auto psyche = nested_perch_dir(home.root, id, psyche_id(id));
  for (const auto& dir : {agent, psyche}) {
    if (auto refused = refuse_links(home.base, dir); !refused) {
      inv.err << "zell live stop: " << refused.error() << '\n';
      return Stopped::failed;
    }
  }
  if (!has_state(read_info(agent), kStateLive)) return Stopped::not_an_agent;
  std::optional<PerchLock> lock;
  if (take_perch_lock(agent, "live stop", id, lock, inv, kCommandLockWait)) {
    return Stopped::failed;
  }
  if (!has_state(read_info(agent), kStateLive)) return Stopped::not_an_agent;
  const bool was_running = is_running_agent(agent);
  auto marked = mark_offline(agent);
  if (marked && presence_of(psyche) != Presence::absent) marked = mark_offline(psyche);
  if (!marked) {
    inv.err << "zell live stop: " << marked.error() << '\n';
    return Stopped::failed;
  }
  return was_running ? Stopped::now : Stopped::already;
}

// Stops every running live agent. Returns the exit code.
int stop_all_agents(const PerchHome& home, const Invocation& inv) {
  int stopped = 0;
  int code = 0;
  for (const auto& p : scan_perches(home.root)) {
    if (p.parent || !is_running_agent(p.dir)) continue;
    switch (stop_agent(home, p.id, inv)) {
      case Stopped::now:
        inv.out << "stopped live agent " << shown_name(p.id) << '\n';
        ++stopped;
        break;
      case Stopped::failed: code = 1; break;
      case Stopped::already:
      case Stopped::not_an_agent: break;
    }
  }
  if (stopped == 0 && code == 0) inv.err << "No live agents are running.\n";
  return code;
}

// Stops the live agent `id`. Returns the exit code.
int stop_one_agent(const PerchHome& home, const std::string& id, const Invocation& inv) {
  switch (stop_agent(home, id, inv)) {
    case Stopped::now: inv.out << "stopped live agent " << id << '\n'; return 0;
    case Stopped::already: inv.out << "live agent was not running: " << id << '\n'; return 0;
    case Stopped::not_an_agent:
      inv.err << "zell live stop: no live agent named " << id << '\n';
      return 1;
    case Stopped::failed: break;
  }
  return 1;
}

}  // namespace

int run_live_stop(const LiveStopRequest& req, const Invocation& inv) {
  if (!req.id && !req.all) {
    inv.err << "zell live stop: name an agent id, or pass --all to stop every live agent\n";
    return 2;
  }
  const auto opening = open_perch_home("live stop", {{"agent id", req.id}}, inv);
  if (!opening.home) return opening.exit_code;
  if (req.all) return stop_all_agents(*opening.home, inv);
  return stop_one_agent(*opening.home, *req.id, inv);
}

}  // namespace zell::tool
