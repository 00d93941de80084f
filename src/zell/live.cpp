#include "zell/live.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "text/quote.h"
#include "zell/fault.h"
#include "zell/names.h"
#include "zell/perch.h"
#include "zell/text.h"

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

std::string quoted(const fs::path& p) { return text::json_string(utf8_of(p)); }

// Renames a directory. Windows refuses that for a moment while another process has a file open
// near it (a command that just looked at the perch, a virus scanner, an indexer), so a refusal
// there is tried again for a short while before it counts.
void rename_directory(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
#ifdef _WIN32
  for (int attempt = 0; ec && attempt < 20; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    fs::rename(from, to, ec);
  }
#endif
}

// `dir / name`, or, when that is taken, the first free `dir / "legacy-[n-]name"`. When whether a
// name is taken cannot be told, `error` says why and that name is returned.
fs::path free_name(const fs::path& dir, const fs::path& name, std::error_code& error) {
  fs::path candidate = dir / name;
  for (int n = 1;; ++n) {
    const auto presence = presence_of(candidate, &error);
    if (presence != Presence::present) return candidate;
    const std::string prefix = n == 1 ? "legacy-" : "legacy-" + std::to_string(n) + "-";
    candidate = dir / (path_from_utf8(prefix) += name);
  }
}

// Merges the legacy flat psyche perch `legacy` into the existing nested one `nested`: nested
// files win, inbox messages of both are kept (a clashing legacy message gets a "legacy-" name),
// and the emptied legacy directory is removed. Returns an error text, in which case nothing was
// lost.
std::optional<std::string> merge_legacy_psyche(const fs::path& legacy, const fs::path& nested) {
  auto fail = [&](const fs::path& what, const std::error_code& e) {
    return "cannot merge the legacy psyche perch " + quoted(legacy) + " into " + quoted(nested) +
           " (at " + quoted(what) + "): " + e.message() + "; nothing was deleted";
  };
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(legacy, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return fail(legacy, ec);

  for (const auto& entry : entries) {
    const auto name = entry.filename();
    const bool is_dir = fs::symlink_status(entry, ec).type() == fs::file_type::directory;
    // The nested perch's own files win; one that cannot be looked at stops the merge, since
    // either way something could be lost.
    const bool own_file = name == kInfoFile || name == kReadyFile || name == kStatusFile;
    const auto nested_own = own_file ? presence_of(nested / name, &ec) : Presence::absent;
    if (nested_own == Presence::unknown) return fail(nested / name, ec);
    if (name == kInboxDir && is_dir) {
      fs::create_directories(nested / kInboxDir, ec);
      if (ec) return fail(nested / kInboxDir, ec);
      std::vector<fs::path> messages;
      for (fs::directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec)) {
        messages.push_back(it->path());
      }
      if (ec) return fail(entry, ec);
      for (const auto& m : messages) {
        const auto to = free_name(nested / kInboxDir, m.filename(), ec);
        if (ec) return fail(to, ec);
        fs::rename(m, to, ec);
        if (ec) return fail(m, ec);
      }
      fs::remove(entry, ec);
      if (ec) return fail(entry, ec);
    } else if (nested_own == Presence::present) {
      fs::remove(entry, ec);
      if (ec) return fail(entry, ec);
    } else {
      const auto to = free_name(nested, name, ec);
      if (ec) return fail(to, ec);
      fs::rename(entry, to, ec);
      if (ec) return fail(entry, ec);
    }
  }
  fs::remove(legacy, ec);
  if (ec) return fail(legacy, ec);
  return std::nullopt;
}

// Moves the legacy flat psyche perch `legacy` to `nested`, or merges it into `nested` when that
// exists already (merge_legacy_psyche). Returns an error text, in which case nothing was moved
// or, in a merge, nothing was lost.
std::optional<std::string> relocate_legacy_psyche(const fs::path& legacy, const fs::path& nested) {
  std::error_code ec;
  const auto legacy_type = fs::symlink_status(legacy, ec).type();
  if (legacy_type == fs::file_type::not_found) return std::nullopt;
  if (legacy_type != fs::file_type::directory) {
    return "the legacy psyche perch " + quoted(legacy) +
           " is not a directory; move it out of the way and start again";
  }
  const auto cannot_move = [&](const std::string& why) {
    return "cannot move the legacy psyche perch " + quoted(legacy) + " to " + quoted(nested) +
           ": " + why;
  };
  // Every step of the way to the nested place must be a directory or not exist yet.
  for (fs::path p = nested;; p = p.parent_path()) {
    std::error_code sec;
    const auto t = fs::status(p, sec).type();
    if (t != fs::file_type::not_found && t != fs::file_type::directory) {
      return cannot_move(quoted(p) + " is not a directory");
    }
    if (p == legacy.parent_path() || !p.has_relative_path()) break;
  }

  if (fault_is(Fault::legacy_psyche_replaced_fresh)) {
    fs::remove_all(legacy, ec);
    return std::nullopt;
  }
  switch (presence_of(nested, &ec)) {
    case Presence::present: return merge_legacy_psyche(legacy, nested);
    case Presence::unknown: return cannot_move(ec.message());
    case Presence::absent: break;
  }
  fs::create_directories(nested.parent_path(), ec);
  if (!ec && fault_is(Fault::legacy_psyche_deleted_first)) fs::remove_all(legacy, ec);
  if (!ec && fault_is(Fault::legacy_psyche_copied)) {
    fs::copy(legacy, nested, fs::copy_options::recursive, ec);
  } else if (!ec) {
    rename_directory(legacy, nested, ec);
  }
  if (!ec && fault_is(Fault::legacy_psyche_dir_left_empty)) fs::create_directory(legacy, ec);
  if (ec) return cannot_move(ec.message());
  return std::nullopt;
}

std::optional<std::string> lay_out_agent(const fs::path& dir, const LiveStartRequest& req,
                                         const Invocation& inv, const std::string& session) {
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
  if (auto err = write_info(dir, info)) return err;
  return mark_online(dir);
}

// The psyche perch keeps what its info.json already says (a relocated or earlier perch) and is
// brought up to date as belonging to this start.
std::optional<std::string> lay_out_psyche(const fs::path& dir, const std::string& id,
                                          const Invocation& inv, const std::string& session) {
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
  if (auto err = write_info(dir, info)) return err;
  return mark_online(dir);
}

// Marks the agent and its psyche perch offline, or returns why it cannot.
std::optional<std::string> stop_agent(const fs::path& base, const fs::path& root,
                                      const std::string& id) {
  const auto agent = flat_perch_dir(root, id);
  const auto psyche = nested_perch_dir(root, id, psyche_id(id));
  for (const auto& dir : {agent, psyche}) {
    if (auto err = refuse_links(base, dir)) return err;
  }
  if (auto err = mark_offline(agent)) return err;
  if (presence_of(psyche) != Presence::absent) return mark_offline(psyche);
  return std::nullopt;
}

}  // namespace

int run_live_start(const LiveStartRequest& req, const Invocation& inv) {
  const auto opening = open_perch_home("live start", {{"agent id", req.id}}, inv);
  if (!opening.home) return opening.exit_code;
  const auto& root = opening.home->root;
  const auto agent = flat_perch_dir(root, req.id);
  const auto pid_text = psyche_id(req.id);
  const auto legacy = flat_perch_dir(root, pid_text);
  const auto nested = fault_is(Fault::psyche_perch_flat) ? flat_perch_dir(root, pid_text)
                                                         : nested_perch_dir(root, req.id, pid_text);
  for (const auto& dir : {agent, nested, legacy}) {
    if (auto err = refuse_links(opening.home->base, dir)) {
      inv.err << "zell live start: " << *err << '\n';
      return 1;
    }
  }

  // The agent's perch is claimed under its lock, as a poll claims it: of a poll and a start, or
  // two starts, of one id at the same moment, one goes on.
  std::optional<PerchLock> lock;
  if (auto code = take_perch_lock(agent, "live start", req.id, lock, inv)) return *code;
  if (is_running_agent(agent)) {
    inv.err << "zell live start: live agent " << req.id
            << " is already running; stop it first with: zell live stop " << req.id << '\n';
    return 1;
  }
  if (const auto pid = online_owner(agent)) {
    inv.err << "zell live start: perch " << req.id << " is in use by a running listener (pid "
            << *pid << ")\n";
    return 1;
  }

  // A legacy psyche perch that a poll still listens on is not moved from under it. Only a perch
  // that some poll has locked holds the lock file; none is made in one that holds none, since
  // Windows may refuse, for a moment after, to rename a directory in which a file was just open.
  std::optional<PerchLock> legacy_lock;
  std::error_code ec;
  if (fs::symlink_status(legacy, ec).type() == fs::file_type::directory &&
      presence_of(legacy / path_from_utf8(kPerchLockFile)) == Presence::present) {
    if (PerchLock::take(legacy, legacy_lock, ec) == PerchLock::Outcome::busy) {
      inv.err << "zell live start: the legacy psyche perch " << quoted(legacy)
              << " is polled by a running process; end that poll, then start again\n";
      return 1;
    }
#ifdef _WIN32
    // Windows does not rename a directory while a file in it is open.
    legacy_lock.reset();
#endif
  }
  if (auto err = relocate_legacy_psyche(legacy, nested)) {
    inv.err << "zell live start: " << *err << '\n';
    return 1;
  }

  const auto session = session_id_for(inv);
  if (auto err = lay_out_agent(agent, req, inv, session)) {
    inv.err << "zell live start: " << *err << '\n';
    return 1;
  }
  if (auto err = lay_out_psyche(nested, pid_text, inv, session)) {
    (void)mark_offline(agent);
    inv.err << "zell live start: " << *err << '\n';
    return 1;
  }
  if (fault_is(Fault::psyche_perch_both_places)) {
    (void)lay_out_psyche(flat_perch_dir(root, pid_text), pid_text, inv, session);
  }
  inv.out << "started live agent " << req.id << "; psyche perch " << utf8_of(nested) << '\n';
  return 0;
}

int run_live_stop(const LiveStopRequest& req, const Invocation& inv) {
  if (!req.id && !req.all) {
    inv.err << "zell live stop: name an agent id, or pass --all to stop every live agent\n";
    return 2;
  }
  const auto opening = open_perch_home("live stop", {{"agent id", req.id}}, inv);
  if (!opening.home) return opening.exit_code;
  const auto& root = opening.home->root;
  const auto& base = opening.home->base;

  if (req.all) {
    int stopped = 0;
    int code = 0;
    for (const auto& p : scan_perches(root)) {
      if (p.parent || !is_running_agent(p.dir)) continue;
      if (auto err = stop_agent(base, root, p.id)) {
        inv.err << "zell live stop: " << *err << '\n';
        code = 1;
        continue;
      }
      inv.out << "stopped live agent " << shown_name(p.id) << '\n';
      ++stopped;
    }
    if (stopped == 0 && code == 0) inv.err << "No live agents are running.\n";
    return code;
  }

  const auto agent = flat_perch_dir(root, *req.id);
  if (!has_state(read_info(agent), kStateLive)) {
    inv.err << "zell live stop: no live agent named " << *req.id << '\n';
    return 1;
  }
  const bool was_running = is_running_agent(agent);
  if (auto err = stop_agent(base, root, *req.id)) {
    inv.err << "zell live stop: " << *err << '\n';
    return 1;
  }
  inv.out << (was_running ? "stopped live agent " : "live agent was not running: ") << *req.id
          << '\n';
  return 0;
}

}  // namespace zell::tool
