#include "zell/listing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "text/path.h"
#include "text/quote.h"
#include "zell/names.h"
#include "zell/perch_inbox.h"
#include "zell/perch_paths.h"
#include "zell/perch_scan.h"
#include "zell/shown_name.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

// An info.json object as one line of JSON for a terminal. Its strings come from whoever wrote the
// file, so the C1 controls (U+0080 to U+009F; a terminal may take U+009B for the start of a
// control sequence) are written as \u escapes, as the C0 controls already are: in a JSON string
// the escape stands for the same character, so the dump still reads back as the same object.
std::string dump(const nlohmann::json& j) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (text[i] == '\xC2' && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xF];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every perch of the product home, or none after an error on stderr when there is no usable home:
// none set, or one that exists but is not a directory.
std::optional<std::vector<PerchEntry>> perches(std::string_view command, const Invocation& inv) {
  const auto opening = open_perch_home(command, {}, inv);
  if (!opening.home) return std::nullopt;
  const PerchHome& home = *opening.home;
  // A home that is missing altogether only holds no perches yet.
  for (const auto& dir : {home.base, home.kiv}) {
    std::error_code ec;
    const auto type = fs::status(dir, ec).type();
    if (type != fs::file_type::not_found && type != fs::file_type::directory) {
      inv.err << "zell " << command << ": the home " << shown_name(text::path_bytes(dir))
              << " is not a directory; set HOME or KIV_HOME to one\n";
      return std::nullopt;
    }
  }
  return scan_perches(home.root);
}

}  // namespace

int run_list(const ListRequest& req, const Invocation& inv) {
  if (req.here) {
    inv.err << "zell list --here: not supported by this build\n";
    return 2;
  }
  const auto found = perches("list", inv);
  if (!found) return 1;
  std::size_t shown = 0;
  for (const auto& p : *found) {
    if (req.offline ? p.online : (!p.online && !req.all)) continue;
    ++shown;
    inv.out << (p.online ? kTagOnline : kTagOffline) << ':' << shown_name(p.id) << '\n';
    if (req.verbose) {
      if (p.parent) inv.out << "  parent: " << shown_name(*p.parent) << '\n';
      inv.out << "  path: " << shown_name(text::path_bytes(p.dir)) << '\n';
      inv.out << "  info: " << (p.info ? dump(*p.info) : std::string("(unreadable)")) << '\n';
      inv.out << "  pending: " << inbox_messages(p.dir / kInboxDir).size() << '\n';
    }
  }
  if (shown == 0) {
    if (req.offline) {
      inv.err << "No offline perches.\n";
    } else if (req.all) {
      inv.err << "No perches registered.\n";
    } else {
      inv.err << contract::kNoListenersHint << '\n';
    }
  }
  return 0;
}

int run_whoami(const Invocation& inv) {
  const auto session = platform::find_env(inv.env, std::string(kSessionIdVar));
  if (!session || session->empty()) {
    inv.err << "zell whoami: this session has no id; set " << kSessionIdVar
            << " to the session id your perch was registered with (zell poll <id> --session-id "
               "<session>)\n";
    return 1;
  }
  auto found = perches("whoami", inv);
  if (!found) return 1;
  auto& mine = *found;
  mine.erase(std::remove_if(mine.begin(), mine.end(),
                            [&](const PerchEntry& p) {
                              if (!p.info) return true;
                              const auto it = p.info->find("session_id");
                              return it == p.info->end() || !it->is_string() ||
                                     it->get<std::string>() != *session;
                            }),
             mine.end());
  if (mine.empty()) {
    inv.err << "zell whoami: no perch belongs to session " << text::json_string(*session)
            << "; register one with: zell poll <id>\n";
    return 1;
  }
  std::stable_partition(mine.begin(), mine.end(), [](const PerchEntry& p) { return p.online; });
  for (const auto& p : mine) inv.out << shown_name(p.id) << '\n';
  return 0;
}

}  // namespace zell::tool
