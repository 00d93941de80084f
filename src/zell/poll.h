// `zell poll`: register a perch and deliver the messages that arrive in its inbox.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zell/invocation.h"

namespace zell::tool {

struct PollRequest {
  std::string id;
  std::string mode = "listen";
  bool setup = false;
  bool live = false;
  bool psyche = false;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> pulse_interval;  // seconds
  std::optional<std::string> parent;
  bool once = false;
};

// Runs the poll and returns the process exit code:
//  2  invalid id or parent id (nothing created), or a wrapped psyche poll deferring to a pending
//     handoff ("HANDOFF_DEFER:{id}")
//  42 a handoff child that finds a handoff pending ("HANDOFF_BUBBLE:{id}")
//  1  another live process polls this perch ("DUPLICATE: ..."), or the perch cannot be set up
//  0  one message delivered with --once, or the pulse interval passed without a message
// With a handoff pending and neither switch set, the poll relays to the installed copy as a
// handoff child and returns that run's exit code.
int run_poll(const PollRequest& request, const Invocation& inv);

}  // namespace zell::tool
