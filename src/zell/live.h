// `zell live start` / `zell live stop`: a live agent's perch and its psyche perch.
//
// A live agent is a state of its perch, not a process: `live start` lays out the agent perch
// `zellery/{id}/` and the psyche perch nested under it, `zellery/{id}/nested/{id}-psyche/`, marks
// both online and returns; `live stop` marks both offline. No background process is left behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zell/invocation.h"

namespace zell::tool {

struct LiveStartRequest {
  std::string id;
  std::optional<std::uint64_t> period;
  bool pulse_psyche = false;
};

struct LiveStopRequest {
  std::optional<std::string> id;
  bool all = false;
};

// Exit codes: 0 started; 1 already running, perch held by a running listener, or the perch
// cannot be laid out (a legacy psyche perch that cannot be moved stays where it was); 2 bad id.
int run_live_start(const LiveStartRequest& request, const Invocation& inv);

// Exit codes: 0 stopped (or, with --all, every running agent stopped); 1 no live agent of that
// id; 2 bad id, or neither an id nor --all.
int run_live_stop(const LiveStopRequest& request, const Invocation& inv);

}  // namespace zell::tool
