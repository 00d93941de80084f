// Names and texts of the tool itself that the handoff suite does not look at (those live in
// handoff/contract.h).
#pragma once

#include <string_view>

#include "handoff/contract.h"

namespace zell::tool {

// The variable that identifies the agent session a command runs in. `poll` records it (unless
// --session-id is given) and `whoami` looks for the perch that carries it.
inline constexpr std::string_view kSessionIdVar = contract::kSessionIdVar;

// Files of a perch directory.
inline constexpr std::string_view kInfoFile = "info.json";
inline constexpr std::string_view kReadyFile = "ready";
inline constexpr std::string_view kStatusFile = "status";
inline constexpr std::string_view kInboxDir = "inbox";

// Contents of `status`.
inline constexpr std::string_view kStatusOnline = "online";
inline constexpr std::string_view kStatusOffline = "offline";

// `state` member of info.json.
inline constexpr std::string_view kStateListener = "listener";
inline constexpr std::string_view kStatePsyche = "psyche";
inline constexpr std::string_view kStateLive = "live";

// Tags of `list`.
inline constexpr std::string_view kTagOnline = "ONLINE";
inline constexpr std::string_view kTagOffline = "OFFLINE";

// Event line of a delivered message: the tag, the perch id, a blank, then one JSON object.
inline constexpr std::string_view kEventTag = "EVENT:";

}  // namespace zell::tool
